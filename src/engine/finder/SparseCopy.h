// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>
#include <sys/stat.h>

// Copies the data of a file with holes (a disk image, a database that grew by
// seeking) so that the copy has the same holes: only the parts the file system
// reports as data (SEEK_DATA/SEEK_HOLE) are copied, and the hole at the end is
// made by the copy's size. A file without holes is copied as it is.
namespace SparseCopy {

// Whether a file may have holes: fewer blocks than its size takes.
inline bool mayHaveHoles(const struct stat& info)
{
    return S_ISREG(info.st_mode) && info.st_size > 0 && qint64(info.st_blocks) * 512 < qint64(info.st_size);
}

// What a copy of the file at `path` takes on a disk that keeps holes: its
// blocks, at most `sizeBytes`; `sizeBytes` when it cannot be read.
qint64 allocatedBytes(const QString& path, qint64 sizeBytes);

enum class Outcome {
    Copied,
    Unsupported, // the file system cannot tell where the holes are: nothing was written
    Failed,      // errno tells why (EAGAIN: the file changed size while it was copied)
};

// Copies `sizeBytes` of `fromFd` to the empty `toFd`, holes kept; `copyRange`
// copies one part of data (from the same offset of both, offsets of the
// descriptors left alone), false with errno set.
using CopyRange = std::function<bool(int fromFd, int toFd, qint64 offset, qint64 length)>;
Outcome copy(int fromFd, int toFd, qint64 sizeBytes, const CopyRange& copyRange);

// One part of data, in the kernel where it can (copy_file_range), else
// with pread and pwrite.
bool copyRange(int fromFd, int toFd, qint64 offset, qint64 length);

} // namespace SparseCopy
