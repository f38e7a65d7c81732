#include "engine/finder/HardLinkMap.h"

#include <cerrno>
#include <cstdlib>

namespace {

// Times of copies agree to the nanosecond where the file system keeps them;
// some keep whole seconds, or two.
constexpr qint64 kSameTimeNs = 2'000'000'000;

} // namespace

void HardLinkMap::notePlaced(const ItemInfo& source, const QString& copy)
{
    if (!source.hasFurtherNames())
        return;
    QStringList& copies = m_copies[keyOf(source)];
    // A copy made because no link could be made to the others (another file
    // system below the destination, too many links) takes further names too.
    if (copies.size() < kMostCopies && !copies.contains(copy))
        copies.append(copy);
}

HardLinkMap::Linked HardLinkMap::linkBeside(FileSystem& files, const ItemInfo& source, const QString& to,
                                            const std::optional<ItemInfo>& present, QString* building)
{
    if (!source.hasFurtherNames())
        return Linked::No;
    const auto found = m_copies.find(keyOf(source));
    if (found == m_copies.end())
        return Linked::No;
    QStringList& copies = *found;
    for (qsizetype i = 0; i < copies.size();) {
        const QString earlier = copies.at(i);
        if (earlier == to) {
            ++i;
            continue;
        }
        const std::optional<ItemInfo> copy = files.itemInfo(earlier);
        if (!copy || copy->kind != ItemInfo::Kind::File || copy->sizeBytes != source.sizeBytes
            || std::llabs(copy->modifiedNs - source.modifiedNs) > kSameTimeNs) {
            copies.removeAt(i); // no longer the copy it was noted as
            continue;
        }
        if (present && present->kind == ItemInfo::Kind::File && present->device == copy->device
            && present->inode == copy->inode)
            return Linked::Already;
        const QString name = FileSystem::partialNameBeside(to);
        // Another file system, too many links, no links at all (FAT, some
        // shares): the next copy, or the name is copied on its own.
        if (files.linkItem(earlier, name)) {
            *building = name;
            return Linked::Made;
        }
        ++i;
    }
    return Linked::No;
}
