#include "engine/finder/HardLinkMap.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

// Times of copies agree to the nanosecond where the file system keeps them;
// some keep whole seconds, or two.
constexpr qint64 kSameTimeNs = 2'000'000'000;

} // namespace

bool HardLinkMap::isFirstName(const ItemInfo& source)
{
    if (!source.hasFurtherNames())
        return true;
    const qsizetype before = m_met.size();
    m_met.insert(keyOf(source));
    return m_met.size() != before;
}

void HardLinkMap::notePlaced(const ItemInfo& source, const QString& copy, bool madeNow)
{
    if (!source.hasFurtherNames())
        return;
    QList<Copy>& copies = m_copies[keyOf(source)];
    // A copy made because no link could be made to the others (another file
    // system below the destination, too many links) takes further names too.
    if (copies.size() < kMostCopies
        && std::none_of(copies.cbegin(), copies.cend(), [&](const Copy& noted) { return noted.path == copy; }))
        copies.append(Copy{copy, madeNow});
}

HardLinkMap::Linked HardLinkMap::linkBeside(FileSystem& files, const ItemInfo& source, const QString& to,
                                            const std::optional<ItemInfo>& present, QString* building)
{
    if (!source.hasFurtherNames())
        return Linked::No;
    const auto found = m_copies.find(keyOf(source));
    if (found == m_copies.end())
        return Linked::No;
    QList<Copy>& copies = *found;
    for (qsizetype i = 0; i < copies.size();) {
        const Copy earlier = copies.at(i);
        if (earlier.path == to) {
            ++i;
            continue;
        }
        // A copy found in place is looked at again; one this run made is as it was made.
        if (!earlier.madeNow) {
            const std::optional<ItemInfo> copy = files.itemInfo(earlier.path);
            if (!copy || copy->kind != ItemInfo::Kind::File || copy->sizeBytes != source.sizeBytes
                || std::llabs(copy->modifiedNs - source.modifiedNs) > kSameTimeNs) {
                copies.removeAt(i); // no longer the copy it was noted as
                continue;
            }
            if (present && present->kind == ItemInfo::Kind::File && present->device == copy->device
                && present->inode == copy->inode)
                return Linked::Already;
        }
        // Nothing in the way: the name itself, in one step (a name that
        // appears meanwhile makes it fail).
        const QString name = present ? FileSystem::partialNameBeside(to) : to;
        // Another file system, too many links, no links at all (FAT, some
        // shares): the next copy, or the name is copied on its own.
        if (files.linkItem(earlier.path, name)) {
            *building = name;
            return present ? Linked::Made : Linked::Placed;
        }
        ++i;
    }
    return Linked::No;
}
