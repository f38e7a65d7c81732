// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/ArchiveRecord.h"

#include "util/FileName.h"
#include "util/PathUtility.h"
#include "util/SystemLog.h"

#include <QByteArrayList>
#include <QFile>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ArchiveRecord {

namespace {

// Past this many lines the record is written anew: the identities of the
// archives still in the backup folder, and the newest of the rest (archives
// moved into the history keep their identity).
constexpr qsizetype kMostLines = 20000;
// A rewrite keeps up to 10000 identities that are not in the backup folder; those found there are
// kept on top of that number.
constexpr qsizetype kKeptOthers = kMostLines / 2;

// Gives text like "2049 131 5000 1700000000.5". The nanoseconds are not padded, so this is a key
// to compare whole, not a decimal time. A change of the format would make the lines already
// recorded stop matching.
QByteArray identityOf(const struct stat& facts)
{
    return QByteArray::number(quint64(facts.st_dev)) + ' ' + QByteArray::number(quint64(facts.st_ino)) + ' '
        + QByteArray::number(qint64(facts.st_size)) + ' ' + QByteArray::number(qint64(facts.st_mtim.tv_sec)) + '.'
        + QByteArray::number(qint64(facts.st_mtim.tv_nsec));
}

QByteArrayList recordedLines(const QString& file)
{
    QFile record(file);
    if (!record.open(QIODevice::ReadOnly))
        return {};
    return record.readAll().split('\n');
}

// The identities of the files in a folder (not below it).
QSet<QByteArray> identitiesIn(const QString& folder)
{
    QSet<QByteArray> identities;
    DIR* listing = ::opendir(FileName::encoded(folder).constData());
    if (!listing)
        return identities;
    while (const dirent* child = ::readdir(listing)) {
        struct stat facts {};
        // A link is looked at as itself, so it does not count as the archive it points to.
        if (::fstatat(::dirfd(listing), child->d_name, &facts, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(facts.st_mode))
            identities.insert(identityOf(facts));
    }
    ::closedir(listing);
    return identities;
}

} // namespace

void compact(qint64 setID, const QString& backupFolder)
{
    const QString file = recordFilePath(setID);
    const QByteArrayList lines = recordedLines(file);
    // The empty piece after the last newline counts too: 20000 recorded lines split into 20001
    // pieces.
    if (lines.size() <= kMostLines)
        return;
    const QSet<QByteArray> present = identitiesIn(backupFolder);
    QByteArrayList kept;
    qsizetype others = 0;
    // Lines are appended, so going backwards meets the newest first, and prepend puts the kept
    // ones back in their old order.
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const QByteArray& line = lines.at(i);
        if (line.isEmpty())
            continue;
        // The order of the two tests matters: an identity that is present does not use up one of
        // the places for the others.
        if (present.contains(line) || others++ < kKeptOthers)
            kept.prepend(line);
    }
    // QSaveFile replaces the old record only at commit, so a failed write leaves the old one as it
    // was.
    QSaveFile rewritten(file);
    if (!rewritten.open(QIODevice::WriteOnly) || rewritten.write(kept.join('\n') + '\n') < 0 || !rewritten.commit())
        SystemLog::write(QStringLiteral("Vantory3 could not write the record of archives %1: %2").arg(file, rewritten.errorString()));
}

QString recordFilePath(qint64 setID)
{
    return QStringLiteral("%1/%2.archives")
        .arg(PathUtility::applicationSupportPathForName(QStringLiteral("Vantory")), QString::number(setID));
}

void record(qint64 setID, const QString& archivePath)
{
    struct stat facts {};
    if (::lstat(FileName::encoded(archivePath).constData(), &facts) != 0 || !S_ISREG(facts.st_mode))
        return;
    const QString file = recordFilePath(setID);
    const QByteArray line = identityOf(facts) + '\n';
    // One write of one line, appended: a run killed meanwhile leaves whole lines.
    const int fd = ::open(FileName::encoded(file).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, line.constData(), size_t(line.size())) != line.size())
        SystemLog::write(QStringLiteral("Vantory3 could not record the archive %1 in %2: %3")
                             .arg(archivePath, file, QString::fromLocal8Bit(std::strerror(errno))));
    if (fd >= 0)
        ::close(fd);
}

bool madeBySet(qint64 setID, const struct stat& facts)
{
    // The cheap tests on type, mode and owner come before the record is read at all.
    if (!S_ISREG(facts.st_mode) || (facts.st_mode & S_IWOTH))
        return false;
    if (facts.st_uid != ::geteuid() && facts.st_uid != 0)
        return false;
    const QByteArray identity = identityOf(facts);
    const QByteArrayList lines = recordedLines(recordFilePath(setID));
    // Searched from the end, where the newest archives stand.
    return std::find(lines.rbegin(), lines.rend(), identity) != lines.rend();
}

} // namespace ArchiveRecord
