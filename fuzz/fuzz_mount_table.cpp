// SPDX-License-Identifier: GPL-3.0-or-later
// The mount table (/proc/self/mountinfo's lines), from a file of the fuzzer's.
#include "FuzzSupport.h"

#include "platform/MountTable.h"

#include <QDir>
#include <QFile>

// Writes the input to a temporary file, reads it as a mount table, and passes the volumes read to
// the two lookups that take such a list; results are dropped, so only a crash counts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::ensureApplication();
    // The process id keeps fuzzers running in parallel off each other's file.
    static const QString path = QDir::tempPath() + QStringLiteral("/vantory3-fuzz-mountinfo-%1").arg(QCoreApplication::applicationPid());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(FuzzSupport::bytes(data, size));
    file.close();
    const QList<MountTable::Volume> volumes = MountTable::mountedVolumes(path);
    (void)MountTable::mountedLocalVolumes(volumes);
    (void)MountTable::volumeHolding(QStringLiteral("/home/user/file"), volumes);
    return 0;
}
