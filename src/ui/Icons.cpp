// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Icons.h"

#include <QApplication>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

// The pictures are compiled into this static library; the resource must be
// registered before its first use.
static void initializeUiResources()
{
    // This macro declares a function at the place where it is used, so it must stay in a function
    // outside any namespace; inside Icons it would not link.
    Q_INIT_RESOURCE(ui);
}

namespace Icons {

QIcon named(const QString& themeName)
{
    static const QHash<QString, QStyle::StandardPixmap> fallbacks{
        {QStringLiteral("media-playback-pause"), QStyle::SP_MediaPause},
        {QStringLiteral("media-playback-start"), QStyle::SP_MediaPlay},
        {QStringLiteral("process-stop"), QStyle::SP_MediaStop},
        {QStringLiteral("document-new"), QStyle::SP_FileIcon},
        {QStringLiteral("folder-new"), QStyle::SP_FileDialogNewFolder},
        {QStringLiteral("folder"), QStyle::SP_DirIcon},
        {QStringLiteral("edit-delete"), QStyle::SP_TrashIcon},
        {QStringLiteral("edit-copy"), QStyle::SP_FileDialogContentsView},
        {QStringLiteral("document-open"), QStyle::SP_DialogOpenButton},
        {QStringLiteral("document-save-as"), QStyle::SP_DialogSaveButton},
        {QStringLiteral("edit-undo"), QStyle::SP_ArrowBack},
        {QStringLiteral("edit-redo"), QStyle::SP_ArrowForward},
        {QStringLiteral("document-properties"), QStyle::SP_FileDialogDetailedView},
        {QStringLiteral("preferences-system"), QStyle::SP_ComputerIcon},
        {QStringLiteral("view-refresh"), QStyle::SP_BrowserReload},
        {QStringLiteral("system-run"), QStyle::SP_MediaPlay},
        {QStringLiteral("object-flip-horizontal"), QStyle::SP_BrowserReload},
        {QStringLiteral("help-about"), QStyle::SP_MessageBoxInformation},
        {QStringLiteral("application-exit"), QStyle::SP_DialogCloseButton},
        {QStringLiteral("system-search"), QStyle::SP_FileDialogContentsView},
        {QStringLiteral("network-server"), QStyle::SP_DriveNetIcon},
    };
    if (QIcon::hasThemeIcon(themeName))
        return QIcon::fromTheme(themeName);
    // A name that is neither in the theme nor in the table gives a null icon, and so does a
    // missing style. To give a new name a fallback, add it to the table above.
    const auto fallback = fallbacks.constFind(themeName);
    if (fallback != fallbacks.constEnd() && QApplication::style())
        return QApplication::style()->standardIcon(*fallback);
    return {};
}

QIcon application()
{
    // The static makes the registration run once, at the first call. The comma expression is there
    // because the function returns nothing, while a static needs a value. It has to stand before
    // the ":/ui/" path is used.
    static const bool registered = (initializeUiResources(), true);
    (void)registered;
    return QIcon::fromTheme(QStringLiteral("org.vantory.Vantory3"), QIcon(QStringLiteral(":/ui/vantory3.svg")));
}

// Painted at twice the size for sharp edges on dense screens: size 16 gives 32x32 pixels,
// addressed as 16x16 units because of the pixel ratio. The circle then spans 12 units and leaves a
// margin of 2 on each side.
QIcon swatch(const QColor& color, int size)
{
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // A fully transparent colour gets a gray outline, as its own would be invisible; it shows as
    // an empty ring.
    painter.setPen(QPen(color.alpha() == 0 ? QColor(Qt::gray) : color.darker(140), 1));
    painter.setBrush(color);
    painter.drawEllipse(QRectF(2, 2, size - 4, size - 4));
    return QIcon(pixmap);
}

} // namespace Icons
