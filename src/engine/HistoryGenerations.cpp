// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/HistoryGenerations.h"

#include "engine/finder/FileSystem.h"
#include "util/FileName.h"
#include "util/PathUtility.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HistoryGenerations {

namespace {

// Decides which entries of a history folder belong to a set, and reads and writes the small JSON
// files behind that decision. A caller takes the adoption state from unrecordedIn() and an entry's
// record from readRecord(), then hands both to isGenerationOf(), which tests the name's stamp
// first. Both readers start from readWhole(), whose absent flag keeps a missing file apart from an
// unusable one, and both writers end in writeWhole(). Nothing is remembered between calls; the
// files hold all the state.
constexpr qsizetype kStampLength = 13; // "yymmdd_hhmmss"
constexpr const char* kRecordSuffix = ".vantory3-generation";
constexpr const char* kAdoptionSuffix = ".vantory3-adopted";
constexpr qint64 kLargestRecord = 64 << 20; // some hundred thousand further copies

QByteArray readWhole(const QString& path, bool* absent)
{
    *absent = false;
    // With O_NOFOLLOW a symbolic link at this name fails with ELOOP, not ENOENT, so it counts as
    // unusable and not as absent.
    const int fd = ::open(FileName::encoded(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *absent = errno == ENOENT;
        return {};
    }
    struct stat facts {};
    if (::fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode) || facts.st_size > kLargestRecord) {
        ::close(fd);
        return {};
    }
    QByteArray bytes;
    char buffer[1 << 14];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // The size is tested again because the file may grow after fstat. A read error or an
        // excess drops what was gathered, so a cut-off piece is never parsed.
        if (got <= 0 || bytes.size() + got > kLargestRecord) {
            if (got != 0)
                bytes.clear();
            break;
        }
        bytes.append(buffer, got);
    }
    ::close(fd);
    return bytes;
}

} // namespace

bool writeWhole(const QString& path, const QByteArray& bytes, bool fresh);

std::optional<QDateTime> stampDate(const QString& entry, const QString& destinationName)
{
    // For "Docs", the entry "Docs_240131_235959" must have exactly 4 + 1 + 13 = 18 characters,
    // which keeps out the longer "Docs_old_240131_235959".
    if (destinationName.isEmpty() || entry.size() != destinationName.size() + 1 + kStampLength
        || !entry.startsWith(destinationName) || entry.at(destinationName.size()) != QLatin1Char('_'))
        return std::nullopt;
    const QStringView stamp = QStringView(entry).right(kStampLength);
    for (qsizetype i = 0; i < kStampLength; ++i) {
        const QChar c = stamp.at(i);
        if (i == 6 ? c != QLatin1Char('_') : (c < QLatin1Char('0') || c > QLatin1Char('9')))
            return std::nullopt;
    }
    // Two-digit years are of this century, as the names were made.
    const QDateTime date = QDateTime::fromString(QStringLiteral("20") + stamp.toString(), QStringLiteral("yyyyMMdd_HHmmss"));
    // Digits alone let "240231_120000" through; there is no 31 February, so it is refused here.
    if (!date.isValid())
        return std::nullopt;
    return date;
}

Unrecorded unrecordedIn(const QString& historyFolder, const Owner& owner)
{
    const QString cleaned = PathUtility::withoutTrailingSlashes(owner.destination);
    const QString defaultFolder = QStringLiteral("%1/%2_History").arg(PathUtility::parentPath(cleaned), PathUtility::lastComponent(cleaned));
    if (cleaned.isEmpty() || PathUtility::withoutTrailingSlashes(historyFolder) != defaultFolder)
        return {};
    // No list at all means adoption has not happened yet. An existing list ends that state, even
    // when it is empty.
    const std::optional<QStringList> adopted = readAdoption(adoptionPath(historyFolder, cleaned));
    if (!adopted)
        return {true, {}};
    return {false, QSet<QString>(adopted->begin(), adopted->end())};
}

bool isGenerationOf(const QString& entry, const Found& found, const Owner& owner, const Unrecorded& unrecorded)
{
    const std::optional<QDateTime> date = stampDate(entry, PathUtility::lastComponent(owner.destination));
    if (!date)
        return false;
    switch (found.state) {
    case Found::State::Absent:
        return unrecorded.adopted.contains(entry)
            || (unrecorded.beforeAdoption && *date <= QDateTime::currentDateTime());
    case Found::State::Unreadable:
        // The record may be another set's, so an entry that has one is not claimed on its name
        // alone.
        return false;
    case Found::State::Read:
        break;
    }
    // The same set, or another one (imported, its copy) of the same backup.
    return (owner.setID != 0 && found.record.setID == owner.setID)
        || (!owner.destination.isEmpty() && found.record.destination == owner.destination);
}

QString recordPath(const QString& historyFolder, const QString& generation)
{
    return historyFolder + QStringLiteral("/.") + generation + QLatin1String(kRecordSuffix);
}

bool isRecordName(const QString& entry)
{
    return entry.startsWith(QLatin1Char('.'))
        && (entry.endsWith(QLatin1String(kRecordSuffix)) || entry.endsWith(QLatin1String(kAdoptionSuffix)));
}

Found readRecord(const QString& path)
{
    Found found;
    bool absent = false;
    const QByteArray bytes = readWhole(path, &absent);
    if (absent)
        return found;
    // Set before parsing, so each early return below reports Unreadable. The record may be partly
    // filled by then, so state has to be looked at before its fields.
    found.state = Found::State::Unreadable;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return found;
    const QJsonObject object = document.object();
    bool numeric = false;
    // The identifier is kept as text because a JSON number read as a double is exact only up to
    // 2^53.
    found.record.setID = object.value(QStringLiteral("set")).toString().toLongLong(&numeric);
    // Base64 carries the path's encoded bytes through JSON, which could not hold bytes that are
    // not valid Unicode.
    found.record.destination =
        FileName::decoded(QByteArray::fromBase64(object.value(QStringLiteral("destination")).toString().toLatin1()));
    if (!numeric || found.record.destination.isEmpty())
        return found;
    const QJsonObject copies = object.value(QStringLiteral("copies")).toObject();
    for (auto it = copies.begin(); it != copies.end(); ++it)
        found.record.copies.insert(FileName::fromPortable(it.key()), FileName::fromPortable(it.value().toString()));
    found.state = Found::State::Read;
    return found;
}

QString furtherCopyEnding(int counter)
{
    return QStringLiteral("_Old") + (counter == 0 ? QString() : QString::number(counter));
}

QString furtherCopyName(const QString& relativePath, int counter)
{
    // Only the part after the last dot of the last component counts: "a.tar.gz" becomes
    // "a.tar_Old.gz", "d.x/a" becomes "d.x/a_Old", and ".profile" becomes "_Old.profile".
    const QString extension = QFileInfo(relativePath).suffix();
    const QString stem = extension.isEmpty() ? relativePath : relativePath.left(relativePath.size() - extension.size() - 1);
    return stem + furtherCopyEnding(counter) + (extension.isEmpty() ? QString() : QLatin1Char('.') + extension);
}

QString adoptionPath(const QString& historyFolder, const QString& destination)
{
    return historyFolder + QStringLiteral("/.") + PathUtility::lastComponent(PathUtility::withoutTrailingSlashes(destination))
        + QLatin1String(kAdoptionSuffix);
}

std::optional<QStringList> readAdoption(const QString& path)
{
    bool absent = false;
    const QByteArray bytes = readWhole(path, &absent);
    if (absent)
        return std::nullopt;
    // One that cannot be read adopts nothing.
    QStringList adopted;
    // Failed parsing ends in an empty list, not in nullopt, so a damaged file does not bring back
    // the state before adoption.
    const QJsonArray names = QJsonDocument::fromJson(bytes).object().value(QStringLiteral("adopted")).toArray();
    for (const QJsonValue& name : names)
        adopted.append(FileName::fromPortable(name.toString()));
    return adopted;
}

bool writeAdoption(const QString& path, const QStringList& adopted)
{
    QJsonArray names;
    for (const QString& name : adopted)
        names.append(FileName::portable(name));
    return writeWhole(path, QJsonDocument(QJsonObject{{QStringLiteral("adopted"), names}}).toJson(QJsonDocument::Compact), false);
}

std::optional<int> furtherCopyCounter(const QString& relativePath, const QString& copy)
{
    const QString extension = QFileInfo(relativePath).suffix();
    const QString stem = extension.isEmpty() ? relativePath : relativePath.left(relativePath.size() - extension.size() - 1);
    const QString head = stem + furtherCopyEnding(0);
    const QString tail = extension.isEmpty() ? QString() : QLatin1Char('.') + extension;
    // The length test keeps head and tail from overlapping in a short name.
    if (copy.size() < head.size() + tail.size() || !copy.startsWith(head) || !copy.endsWith(tail))
        return std::nullopt;
    const QString number = copy.mid(head.size(), copy.size() - head.size() - tail.size());
    if (number.isEmpty())
        return 0;
    bool numeric = false;
    const int counter = number.toInt(&numeric);
    // Turning the number back into text admits only spellings furtherCopyName() produces:
    // "a_Old12.txt" gives 12, while "a_Old0.txt", "a_Old01.txt" and "a_Old+1.txt" are refused.
    if (!numeric || counter < 1 || number != QString::number(counter))
        return std::nullopt;
    return counter;
}

bool writeRecord(const QString& path, const Record& record, bool fresh)
{
    QJsonObject copies;
    for (auto it = record.copies.cbegin(); it != record.copies.cend(); ++it)
        copies.insert(FileName::portable(it.key()), FileName::portable(it.value()));
    QJsonObject object{{QStringLiteral("set"), QString::number(record.setID)},
                       {QStringLiteral("destination"), QString::fromLatin1(FileName::encoded(record.destination).toBase64())}};
    if (!copies.isEmpty())
        object.insert(QStringLiteral("copies"), copies);
    return writeWhole(path, QJsonDocument(object).toJson(QJsonDocument::Compact), fresh);
}

bool writeWhole(const QString& path, const QByteArray& bytes, bool fresh)
{
    // The temporary file lies beside the target because link and rename work only within one file
    // system.
    const QString building = FileSystem::partialNameBeside(path);
    const int fd = ::open(FileName::encoded(building).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // A short write counts as failure. The fsync and close below still run after one, as their
    // calls stand left of the &&.
    bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    // The data must reach the disk before the final name is given, or a crash could leave that
    // name on an incomplete file.
    written = ::fsync(fd) == 0 && written;
    written = ::close(fd) == 0 && written;
    // A fresh record takes its name only when it is free (link(2) does not
    // replace); where links are not had, the name is checked first.
    if (written && fresh) {
        const bool linked = ::link(FileName::encoded(building).constData(), FileName::encoded(path).constData()) == 0;
        // Saved at once, since later calls may overwrite errno.
        const int why = errno;
        // After a successful link the file has two names and the temporary one goes. On EEXIST the
        // record already there stays and the caller gets false.
        if (linked || why == EEXIST) {
            ::unlink(FileName::encoded(building).constData());
            return linked;
        }
        bool absent = false;
        readWhole(path, &absent);
        // Only a missing file counts as free; one that exists but cannot be read also stops the
        // rename.
        written = absent;
    }
    // rename replaces an existing target in one step, so a reader sees either the old content or
    // the new.
    if (!written || ::rename(FileName::encoded(building).constData(), FileName::encoded(path).constData()) != 0) {
        ::unlink(FileName::encoded(building).constData());
        return false;
    }
    return true;
}

} // namespace HistoryGenerations
