#include "window/AppIcon.h"

#include <QImageReader>
#include <QPixmap>

namespace numora {

QIcon MakeAppIcon() {
    QIcon icon;
    for (const int size : {16, 32, 48, 64}) {
        // Read as PNG by Qt's own reader: no image format plugin is looked for.
        QImageReader reader(QStringLiteral(":/numora/icons/%1/numora.png").arg(size), "png");
        reader.setAutoDetectImageFormat(false);
        icon.addPixmap(QPixmap::fromImage(reader.read()));
    }
    return icon;
}

}  // namespace numora
