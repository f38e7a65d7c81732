// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/SafeOpen.h"

#include <cerrno>
#include <fcntl.h>

namespace SafeOpen {

int forReading(const char* path, int flags)
{
    const int fd = ::open(path, flags | O_NONBLOCK);
    if (fd >= 0 || errno != EWOULDBLOCK)
        return fd;
    // Only a regular file takes a lease: no FIFO waits here.
    return ::open(path, flags);
}

} // namespace SafeOpen
