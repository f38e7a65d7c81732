// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMetaType>
#include <QVariantList>

#include <optional>

// A colour as red, green, blue and alpha from 0 to 1. The engine keeps colours
// without the GUI library; windows turn them into QColor.
struct RGBAColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 0;

    bool operator==(const RGBAColor&) const = default;

    // [r, g, b, a], the form archives keep.
    QVariantList toList() const { return {red, green, blue, alpha}; }
    // A colour only from four numbers between 0 and 1.
    static std::optional<RGBAColor> fromList(const QVariantList& list)
    {
        if (list.size() != 4)
            return std::nullopt;
        double parts[4] = {};
        for (int i = 0; i < 4; ++i) {
            bool ok = false;
            parts[i] = list.at(i).toDouble(&ok);
            if (!ok || list.at(i).typeId() == QMetaType::QString || parts[i] < 0 || parts[i] > 1)
                return std::nullopt;
        }
        return RGBAColor{parts[0], parts[1], parts[2], parts[3]};
    }
};

Q_DECLARE_METATYPE(RGBAColor)
