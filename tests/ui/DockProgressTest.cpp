// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/DockProgress.h"

#include <QColor>

#include <gtest/gtest.h>

using DockProgress::drawProgressStatusToDock;

namespace {

// Draws the dock progress image at chosen fractions and samples single pixels of the result. The
// image is 128 pixels square with its centre at (64, 64), so a sample 20 pixels off in both
// directions lies well inside one quadrant. The icon is plain white, which makes a blue tint easy
// to tell.
QImage whiteIcon()
{
    QImage icon(256, 256, QImage::Format_ARGB32);
    icon.fill(Qt::white);
    return icon;
}

// White has equal channels and fails this; the margin of 40 keeps small rounding differences from
// passing as a tint.
bool isTintedBlue(const QColor& color)
{
    return color.blue() > color.red() + 40 && color.blue() > color.green() + 40;
}

} // namespace

TEST(DockProgress, PieGrowsClockwiseFromTwelve)
{
    const QImage image = drawProgressStatusToDock(0.25, whiteIcon());
    ASSERT_EQ(image.size(), QSize(128, 128));
    // A quarter: the sector from twelve to three o'clock.
    EXPECT_TRUE(isTintedBlue(image.pixelColor(84, 44))) << "upper right lies in the sector";
    EXPECT_FALSE(isTintedBlue(image.pixelColor(44, 44))) << "upper left does not";
    EXPECT_FALSE(isTintedBlue(image.pixelColor(84, 84))) << "lower right does not";
    // Outside the sector the icon shows at 80 % opacity.
    EXPECT_NEAR(image.pixelColor(44, 44).alphaF(), 0.8, 0.02);
    // pixelColor gives the colour without alpha multiplied in, so white at 80 % still reads 255.
    EXPECT_EQ(image.pixelColor(44, 44).red(), 255);

    // Three quarters reach from twelve round to nine o'clock, leaving just the upper left free.
    const QImage threeQuarters = drawProgressStatusToDock(0.75, whiteIcon());
    EXPECT_TRUE(isTintedBlue(threeQuarters.pixelColor(84, 84)));
    EXPECT_TRUE(isTintedBlue(threeQuarters.pixelColor(44, 84)));
    EXPECT_FALSE(isTintedBlue(threeQuarters.pixelColor(44, 44)));
}

TEST(DockProgress, CircleUsesTheRadius)
{
    // With a null icon only the drawing itself can leave opaque pixels. Radius 40 puts the stroke
    // at x = 104; x = 114 lies beyond it.
    const QImage image = drawProgressStatusToDock(0, 40, QImage());
    EXPECT_GT(image.pixelColor(64 + 40, 64).alpha(), 0) << "the stroke on the circle";
    EXPECT_EQ(image.pixelColor(64 + 50, 64).alpha(), 0) << "nothing outside it";
    EXPECT_EQ(image.pixelColor(64, 64 + 20).alpha(), 0) << "no sector at zero progress";
}

TEST(DockProgress, CompleteProgressGivesTheIconBack)
{
    const QImage image = drawProgressStatusToDock(1.0, whiteIcon());
    ASSERT_EQ(image.size(), QSize(128, 128));
    // QColor compares alpha as well, so a leftover tint or the 80 % opacity would both fail here.
    EXPECT_EQ(image.pixelColor(64, 64), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(84, 44), QColor(Qt::white));
}
