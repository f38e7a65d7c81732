// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/NaturalSortProxyModel.h"

#include "util/StringUtility.h"

// Compares two cells by their sort-role data, in natural order only when both are strings; a mixed
// pair, such as text against a number, gets the base class's order.
bool NaturalSortProxyModel::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    const QVariant a = left.data(sortRole());
    const QVariant b = right.data(sortRole());
    if (a.typeId() == QMetaType::QString && b.typeId() == QMetaType::QString)
        return StringUtility::naturalCompare(a.toString(), b.toString()) < 0;
    return QSortFilterProxyModel::lessThan(left, right);
}
