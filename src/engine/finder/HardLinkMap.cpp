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
    if (source.hasFurtherNames() && !m_copies.contains(keyOf(source)))
        m_copies.insert(keyOf(source), copy);
}

HardLinkMap::Linked HardLinkMap::linkBeside(FileSystem& files, const ItemInfo& source, const QString& to,
                                            const std::optional<ItemInfo>& present, QString* building)
{
    if (!source.hasFurtherNames())
        return Linked::No;
    const auto found = m_copies.constFind(keyOf(source));
    if (found == m_copies.constEnd() || *found == to)
        return Linked::No;
    const std::optional<ItemInfo> copy = files.itemInfo(*found);
    if (!copy || copy->kind != ItemInfo::Kind::File || copy->sizeBytes != source.sizeBytes
        || std::llabs(copy->modifiedNs - source.modifiedNs) > kSameTimeNs) {
        m_copies.remove(keyOf(source)); // the next name copied takes its place
        return Linked::No;
    }
    if (present && present->kind == ItemInfo::Kind::File && present->device == copy->device
        && present->inode == copy->inode)
        return Linked::Already;
    const QString name = FileSystem::partialNameBeside(to);
    // Another file system, too many links, no links at all (FAT, some
    // shares): the name is copied on its own.
    if (!files.linkItem(*found, name))
        return Linked::No;
    *building = name;
    return Linked::Made;
}
