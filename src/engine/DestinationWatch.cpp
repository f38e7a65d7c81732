// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/DestinationWatch.h"

#include "util/FileName.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Takes a fingerprint of a folder in begin() and holds a newly read one against it in
// stillThere(), both through identify(), so begin() has to run before the answer means anything.
constexpr unsigned int kUniqueMountID = 0x4000U; // STATX_MNT_ID_UNIQUE (Linux 6.8)

} // namespace

bool DestinationWatch::identify(const QString& folder, Identity* identity)
{
    struct statx info {};
    const unsigned int wanted = STATX_TYPE | STATX_INO | STATX_BTIME | STATX_MNT_ID | kUniqueMountID;
    if (::statx(AT_FDCWD, FileName::encoded(folder).constData(), AT_NO_AUTOMOUNT, wanted, &info) != 0
        || !S_ISDIR(info.stx_mode))
        return false;
    *identity = Identity{};
    identity->device = (std::uint64_t(info.stx_dev_major) << 32) | info.stx_dev_minor;
    identity->inode = info.stx_ino;
    // Without either bit the mount stays 0, which still compares equal when both readings lack it.
    if (info.stx_mask & (STATX_MNT_ID | kUniqueMountID))
        identity->mount = info.stx_mnt_id;
    if (info.stx_mask & STATX_BTIME) {
        identity->bornSeconds = info.stx_btime.tv_sec;
        identity->bornNanoseconds = info.stx_btime.tv_nsec;
    }
    return true;
}

void DestinationWatch::begin(const QString& folder)
{
    m_folder = folder;
    m_watching = identify(folder, &m_identity);
}

bool DestinationWatch::stillThere() const
{
    // No folder at the start means nothing to compare with, so the answer is true even if one
    // appears later.
    if (!m_watching)
        return true;
    Identity now;
    return identify(m_folder, &now) && now == m_identity;
}
