#pragma once
// The program's icon: a contactless card (packaging/numora.svg, rendered at build time).

#include <QIcon>

namespace numora {

QIcon MakeAppIcon();

}  // namespace numora
