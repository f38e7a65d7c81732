// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>

// Reordering of lists and searches in trees of lists.
namespace ArrayUtility {

// Moves the element at `from` so that it lands before the element that was at
// position `to` (positions counted before the move). A target at or past the
// old last index appends instead.
template <typename T>
void moveDataFrom(QList<T>& list, qsizetype from, qsizetype to)
{
    if (from < 0 || from >= list.size() || to < 0)
        return;
    const qsizetype lastIndex = list.size() - 1;
    qsizetype target = from < to ? to - 1 : to;
    T element = list.takeAt(from);
    if (target >= lastIndex)
        list.append(std::move(element));
    else
        list.insert(target, std::move(element));
}

// moveDataFrom with the element's index; nothing when it is not in the list.
template <typename T>
void moveData(QList<T>& list, const T& element, qsizetype to)
{
    const qsizetype from = list.indexOf(element);
    if (from >= 0)
        moveDataFrom(list, from, to);
}

// The list that holds `item`: the list itself, else the first such list among
// the children of its elements, depth first. `children(element)` returns a
// reference to the element's own list of children.
template <typename T, typename Children>
const QList<T>* searchParentOfItem(const QList<T>& list, const T& item, Children children)
{
    if (list.contains(item))
        return &list;
    for (const T& element : list) {
        if (const QList<T>* found = searchParentOfItem(children(element), item, children))
            return found;
    }
    return nullptr;
}

} // namespace ArrayUtility
