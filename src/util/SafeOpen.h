// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace SafeOpen {

// open(2) for reading what an item holds, never waiting on a FIFO that
// nobody writes to (put where a file was): O_NONBLOCK first. A file under a
// lease (another program holds it) answers that with EWOULDBLOCK: then it is
// opened again and waited for, as any reader waits. -1 with errno set.
int forReading(const char* path, int flags);

} // namespace SafeOpen
