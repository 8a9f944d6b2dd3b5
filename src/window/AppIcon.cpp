/*
 * Turns the built-in pixel tables into one QIcon with a pixmap per size, from which Qt picks the
 * fitting one.
 */
#include "window/AppIcon.h"

#include <QImage>
#include <QPixmap>

namespace numora::window {

QIcon MakeAppIcon() {
    QIcon icon;
    for (const AppIconImage& image : kAppIconImages) {
        icon.addPixmap(QPixmap::fromImage(QImage(reinterpret_cast<const uchar*>(image.pixels), image.size, image.size,
                                                 QImage::Format_ARGB32_Premultiplied)));
    }
    return icon;
}

}  // namespace numora::window
