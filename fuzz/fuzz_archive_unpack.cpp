// SPDX-License-Identifier: GPL-3.0-or-later
// A tar.gz archive in a destination, unpacked as a restore does: into a
// scratch folder, and nothing may be written beside it.
#include "FuzzSupport.h"

#include "engine/finder/FileManagerUtility.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

namespace {

// Everything below a folder, links not followed.
qsizetype itemsBelow(const QString& folder)
{
    qsizetype count = 0;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::ensureApplication();
    // work/archive.tar.gz, work/outside/into: "outside" holds the scratch folder and nothing else.
    static const QString work = QDir::tempPath() + QStringLiteral("/vantory3-fuzz-unpack-%1").arg(QCoreApplication::applicationPid());
    const QString outside = work + QStringLiteral("/outside");
    const QString into = outside + QStringLiteral("/into");
    QDir(work).removeRecursively();
    QDir().mkpath(into);
    const QString archive = work + QStringLiteral("/archive.tar.gz");
    QFile file(archive);
    if (!file.open(QIODevice::WriteOnly))
        return 0;
    file.write(FuzzSupport::bytes(data, size));
    file.close();
    FileManagerUtility::UnpackLimits limits;
    limits.freeSpace = [](const QString&) -> std::optional<qint64> { return qint64(64) << 20; };
    (void)FileManagerUtility::unpackItem(archive, QString(), into, false, limits);
    // Only the scratch folder may have grown.
    if (QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot) != QStringList{QStringLiteral("into")})
        __builtin_trap();
    if (QDir(work).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size() != 2)
        __builtin_trap();
    (void)itemsBelow(into);
    return 0;
}
