#include "window/AppIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace numora {

QIcon MakeAppIcon() {
    QIcon icon;
    for (const int size : {16, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal s = size / 32.0;
        // The card.
        p.setPen(QPen(QColor(0x1F, 0x3A, 0x68), 1.2 * s));
        p.setBrush(QColor(0x3C, 0x78, 0xC8));
        p.drawRoundedRect(QRectF(2 * s, 7 * s, 28 * s, 19 * s), 3 * s, 3 * s);
        // Its chip.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xF0, 0xC8, 0x50));
        p.drawRoundedRect(QRectF(6 * s, 12 * s, 7 * s, 6 * s), 1 * s, 1 * s);
        // Radio waves.
        p.setPen(QPen(Qt::white, 1.6 * s, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        for (int i = 0; i < 3; ++i) {
            const qreal r = (4 + 3.5 * i) * s;
            p.drawArc(QRectF(18 * s - r, 16.5 * s - r, 2 * r, 2 * r), -45 * 16, 90 * 16);
        }
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace numora
