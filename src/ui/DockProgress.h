// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>

// The progress picture shown on the application's tray icon: the icon dimmed,
// a circle and a pie sector growing clockwise from twelve o'clock.
namespace DockProgress {

constexpr int kImageSize = 128;
constexpr double kDefaultRadius = 59;

// The 128 × 128 image for a progress from 0 to 1; at 1 or more, the plain icon.
QImage drawProgressStatusToDock(double progress, double radius, const QImage& icon);
QImage drawProgressStatusToDock(double progress, const QImage& icon);

} // namespace DockProgress
