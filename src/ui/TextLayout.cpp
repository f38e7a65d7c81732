// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/TextLayout.h"

#include <QFontMetrics>

namespace TextLayout {

// Turns a line break mode into the two settings Qt keeps apart: how a text wraps and where it is
// elided. A mode sets at most one of them, so a truncating text never wraps and a wrapping text is
// never elided.
QTextOption LineBreakedText::option() const
{
    QTextOption textOption;
    switch (mode) {
    case LineBreakMode::ByWordWrapping:
        textOption.setWrapMode(QTextOption::WordWrap);
        break;
    case LineBreakMode::ByCharWrapping:
        textOption.setWrapMode(QTextOption::WrapAnywhere);
        break;
    default:
        textOption.setWrapMode(QTextOption::NoWrap);
        break;
    }
    return textOption;
}

Qt::TextElideMode LineBreakedText::elideMode() const
{
    switch (mode) {
    case LineBreakMode::ByTruncatingHead:
        return Qt::ElideLeft;
    case LineBreakMode::ByTruncatingTail:
        return Qt::ElideRight;
    case LineBreakMode::ByTruncatingMiddle:
        return Qt::ElideMiddle;
    default:
        return Qt::ElideNone;
    }
}

QSize sizeForFont(const QString& text, const QFont& font)
{
    // With no flags given, a newline in the text starts a new line, so the height covers all lines
    // and the width is that of the widest.
    return QFontMetrics(font).size(0, text);
}

LineBreakedText lineBreakedString(const QString& text, LineBreakMode mode)
{
    return LineBreakedText{text, mode};
}

} // namespace TextLayout
