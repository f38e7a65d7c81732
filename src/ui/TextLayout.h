// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFont>
#include <QSize>
#include <QString>
#include <QTextOption>

// Measuring and breaking texts for drawing.
namespace TextLayout {

// How a text that does not fit is broken or shortened.
enum class LineBreakMode { ByWordWrapping, ByCharWrapping, ByClipping, ByTruncatingHead, ByTruncatingTail, ByTruncatingMiddle };

// A text with a paragraph style over its whole length.
struct LineBreakedText {
    QString text;
    LineBreakMode mode = LineBreakMode::ByWordWrapping;
    QTextOption option() const;     // wrapping for QPainter / QTextLayout
    Qt::TextElideMode elideMode() const; // Qt::ElideNone unless truncating
};

QSize sizeForFont(const QString& text, const QFont& font);
LineBreakedText lineBreakedString(const QString& text, LineBreakMode mode);

} // namespace TextLayout
