#pragma once
// The program's icon: a contactless card (packaging/numora.svg), as pixels made from it at build
// time (IconToPixels.cpp).

#include <QIcon>

#include <cstdint>

namespace numora::window {

struct AppIconImage {
    int size;                     // width and height
    const std::uint32_t* pixels;  // premultiplied ARGB, row after row
};
inline constexpr int kAppIconSizes = 4;  // 16, 32, 48 and 64 pixels
extern const AppIconImage kAppIconImages[kAppIconSizes];

QIcon MakeAppIcon();

}  // namespace numora::window
