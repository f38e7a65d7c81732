// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIcon>
#include <QString>

// Icons from the desktop's icon theme, with Qt's own pictures where the
// theme has none (a bare X server has no theme at all).
namespace Icons {

QIcon named(const QString& themeName);
// The application's icon (scalable).
QIcon application();
// A round swatch of a colour, for colour menus and status dots.
QIcon swatch(const QColor& color, int size = 16);

} // namespace Icons
