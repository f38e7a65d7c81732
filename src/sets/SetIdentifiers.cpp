// SPDX-License-Identifier: GPL-3.0-or-later
#include "sets/SetIdentifiers.h"

#include <QHash>
#include <QMutex>

#include <limits>

namespace SetIdentifiers {

namespace {

constexpr qint64 kLargest = std::numeric_limits<qint64>::max();

struct Held {
    QMutex mutex;
    QHash<qint64, int> counts; // an undo state holds copies with the same identifiers
};

Held& held()
{
    static Held registry;
    return registry;
}

} // namespace

void hold(qint64 id)
{
    Held& registry = held();
    const QMutexLocker locker(&registry.mutex);
    ++registry.counts[id];
}

void release(qint64 id)
{
    Held& registry = held();
    const QMutexLocker locker(&registry.mutex);
    const auto it = registry.counts.find(id);
    if (it == registry.counts.end())
        return;
    if (--it.value() <= 0)
        registry.counts.erase(it);
}

bool isHeld(qint64 id)
{
    Held& registry = held();
    const QMutexLocker locker(&registry.mutex);
    return registry.counts.contains(id);
}

qint64 successor(qint64 last)
{
    return last < kLargest ? last + 1 : last;
}

qint64 freeBlockAfter(qint64 last, qint64 count)
{
    count = std::max<qint64>(count, 1);
    Held& registry = held();
    const QMutexLocker locker(&registry.mutex);
    const auto fits = [count](qint64 first) { return first >= 1 && first <= kLargest - (count - 1); };
    qint64 first = last >= 0 && last < kLargest ? last + 1 : 1;
    bool wrapped = false;
    for (;;) {
        if (!fits(first)) {
            if (wrapped)
                return 1; // every identifier is held: cannot happen with the memory of a machine
            first = 1;
            wrapped = true;
        }
        // The block is free, or the search goes on after the identifier that is held.
        qint64 taken = 0;
        for (qint64 i = 0; i < count && taken == 0; ++i) {
            if (registry.counts.contains(first + i))
                taken = first + i;
        }
        if (taken == 0)
            return first;
        if (taken == kLargest) {
            first = 0; // does not fit: starts again at 1
            continue;
        }
        first = taken + 1;
    }
}

} // namespace SetIdentifiers
