// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/TextLayout.h"

#include <QFontMetrics>

#include <gtest/gtest.h>

using namespace TextLayout;

TEST(TextLayout, SizeGrowsWithTheText)
{
    QFont font;
    // A size in pixels, not points, keeps the font independent of the screen's resolution.
    font.setPixelSize(12);
    const QSize one = sizeForFont("Backup", font);
    const QSize two = sizeForFont("Backup Backup", font);
    EXPECT_GT(one.width(), 0);
    EXPECT_GT(two.width(), one.width());
    EXPECT_EQ(sizeForFont("a\nb", font).height(), 2 * QFontMetrics(font).lineSpacing());
}

// Wrapping and shortening exclude each other: the modes that wrap have no ellipsis, the truncating
// ones do not wrap, and clipping does neither.
TEST(TextLayout, LineBreakModes)
{
    const struct {
        LineBreakMode mode;
        QTextOption::WrapMode wrap;
        Qt::TextElideMode elide;
    } cases[] = {
        {LineBreakMode::ByWordWrapping, QTextOption::WordWrap, Qt::ElideNone},
        {LineBreakMode::ByCharWrapping, QTextOption::WrapAnywhere, Qt::ElideNone},
        {LineBreakMode::ByClipping, QTextOption::NoWrap, Qt::ElideNone},
        {LineBreakMode::ByTruncatingHead, QTextOption::NoWrap, Qt::ElideLeft},
        {LineBreakMode::ByTruncatingTail, QTextOption::NoWrap, Qt::ElideRight},
        {LineBreakMode::ByTruncatingMiddle, QTextOption::NoWrap, Qt::ElideMiddle},
    };
    for (const auto& c : cases) {
        const LineBreakedText text = lineBreakedString("some/long/path", c.mode);
        // The text comes back whole in each mode, even the truncating ones; where it is to be
        // shortened is told by the elide mode alone.
        EXPECT_EQ(text.text, "some/long/path");
        EXPECT_EQ(text.option().wrapMode(), c.wrap);
        EXPECT_EQ(text.elideMode(), c.elide);
    }
}
