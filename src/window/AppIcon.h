#pragma once
// The program's icon: a contactless card, drawn at start-up.

#include <QIcon>

namespace numora {

QIcon MakeAppIcon();

}  // namespace numora
