// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/finder/HardLinkMap.h"

#include "util/FileName.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

namespace {

// Times of copies agree to the nanosecond where the file system keeps them;
// some keep whole seconds, or two.
constexpr qint64 kSameTimeNs = 2'000'000'000;

} // namespace

std::optional<HardLinkMap::Key> HardLinkMap::identityOf(const QString& path, struct stat* facts)
{
    struct stat info {};
    if (::lstat(FileName::encoded(path).constData(), &info) != 0)
        return std::nullopt;
    if (facts)
        *facts = info;
    return Key{quint64(info.st_dev), quint64(info.st_ino)};
}

bool HardLinkMap::isFirstName(const ItemInfo& source, const QString& sourcePath)
{
    if (!source.hasFurtherNames())
        return true;
    const std::optional<Key> key = identityOf(sourcePath);
    if (!key)
        return true;
    const qsizetype before = m_met.size();
    m_met.insert(*key);
    return m_met.size() != before;
}

void HardLinkMap::notePlaced(const ItemInfo& source, const QString& sourcePath, const QString& copy, bool madeNow)
{
    if (!source.hasFurtherNames())
        return;
    const std::optional<Key> key = identityOf(sourcePath);
    if (!key)
        return;
    QList<Copy>& copies = m_copies[*key];
    // A copy made because no link could be made to the others (another file
    // system below the destination, too many links) takes further names too.
    if (copies.size() < kMostCopies
        && std::none_of(copies.cbegin(), copies.cend(), [&](const Copy& noted) { return noted.path == copy; }))
        copies.append(Copy{copy, madeNow});
}

HardLinkMap::Linked HardLinkMap::linkBeside(FileSystem& files, const ItemInfo& source, const QString& sourcePath,
                                            const QString& to, QString* building)
{
    if (!source.hasFurtherNames() || m_copies.isEmpty())
        return Linked::No;
    const std::optional<Key> key = identityOf(sourcePath);
    const auto found = key ? m_copies.find(*key) : m_copies.end();
    if (found == m_copies.end())
        return Linked::No;
    QList<Copy>& copies = *found;
    const std::optional<Key> present = identityOf(to);
    for (qsizetype i = 0; i < copies.size();) {
        const Copy earlier = copies.at(i);
        if (earlier.path == to) {
            ++i;
            continue;
        }
        // A copy found in place is looked at again; one this run made is as it was made.
        if (!earlier.madeNow) {
            struct stat copy {};
            const std::optional<Key> identity = identityOf(earlier.path, &copy);
            const qint64 copyNs = qint64(copy.st_mtim.tv_sec) * 1'000'000'000 + copy.st_mtim.tv_nsec;
            if (!identity || !S_ISREG(copy.st_mode) || qint64(copy.st_size) != source.sizeBytes
                || std::llabs(copyNs - source.modifiedNs) > kSameTimeNs) {
                copies.removeAt(i); // no longer the copy it was noted as
                continue;
            }
            if (present && *present == *identity)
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
