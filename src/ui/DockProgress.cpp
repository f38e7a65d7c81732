// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/DockProgress.h"

#include <QPainter>

namespace DockProgress {

// Scales the icon to fit the square and, below full progress, paints it at 80 % opacity under the
// ring and the pie. A null icon gives only the ring and pie, or a null image at full progress.
QImage drawProgressStatusToDock(double progress, double radius, const QImage& icon)
{
    const QImage plainIcon = icon.isNull() ? QImage() : icon.scaled(kImageSize, kImageSize, Qt::KeepAspectRatio,
                                                                    Qt::SmoothTransformation);
    if (progress >= 1)
        return plainIcon;

    QImage image(kImageSize, kImageSize, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it is cleared before painting.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!plainIcon.isNull()) {
        painter.setOpacity(0.8);
        painter.drawImage(0, 0, plainIcon);
        // Restored so that the ring and pie are not dimmed with the icon.
        painter.setOpacity(1.0);
    }
    const QPointF centre(kImageSize / 2.0, kImageSize / 2.0);
    const QRectF circle(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    QColor blue(Qt::blue);
    blue.setAlphaF(0.35f);

    painter.setPen(QPen(blue, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(circle);

    // Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock.
    const int start = 90 * 16;
    // Negative spans run clockwise. A progress of 0.25 gives -1440, a quarter turn ending at three
    // o'clock; progress below 0 counts as 0.
    const int span = -static_cast<int>(std::max(0.0, progress) * 360 * 16);
    painter.setPen(Qt::NoPen);
    painter.setBrush(blue);
    painter.drawPie(circle, start, span);
    return image;
}

QImage drawProgressStatusToDock(double progress, const QImage& icon)
{
    return drawProgressStatusToDock(progress, kDefaultRadius, icon);
}

} // namespace DockProgress
