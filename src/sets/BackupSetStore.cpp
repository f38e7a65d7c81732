// SPDX-License-Identifier: GPL-3.0-or-later
#include "sets/BackupSetStore.h"

#include "platform/UserDefaults.h"
#include "sets/BackupSetTreeController.h"
#include "sets/OldDataConverter.h"
#include "sets/SetBounds.h"
#include "util/BoundedFile.h"
#include "util/PathUtility.h"
#include "util/SystemLog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

// Reads and writes the backup set tree as one JSON document, held in the data file, in a copy in
// the settings and in export files. Loading checks the bytes in setArchives, turns the entries
// into sets in setsFromArchives and cuts overlong texts, falling back to other sources when the
// data file gives no sets. Saving runs in two steps: snapshot collects plain values from the sets,
// then write stores them without touching a set. Imports go through the same parsing but must also
// pass limits on depth and text size, which readExportFile applies before a set is built.
QString BackupSetStore::dataFilePath()
{
    return PathUtility::applicationSupportPathForName(QStringLiteral("Vantory"))
        + QStringLiteral("/backupsetdata.vantory3data");
}

QString BackupSetStore::oldDataFilePath()
{
    return PathUtility::applicationSupportPathForName(QStringLiteral("Vantory"))
        + QStringLiteral("/backupdata.vantory3data");
}

// Turns each node into its JSON form and hands the list to the other overload, so that an export
// and a save, which already holds JSON entries, get the same document wrapper.
QByteArray BackupSetStore::archive(const QList<BackupSetPtr>& sets)
{
    QJsonArray list;
    for (const BackupSetPtr& set : sets)
        list.append(set->toArchive());
    return archive(list);
}

QByteArray BackupSetStore::archive(const QJsonArray& setArchives)
{
    const QJsonObject document{{QStringLiteral("format"), QLatin1String(kFormat)},
                               {QStringLiteral("version"), BackupSet::kArchiveVersion},
                               {QStringLiteral("sets"), setArchives}};
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

namespace {

QString localized(const char* text)
{
    // Callers fill in %1 after this returns, so the lookup sees the unfilled text, and a
    // translation has to keep the placeholders.
    return QCoreApplication::translate("Vantory3", text);
}

// How many folders deep the sets of an entry go (1: a set or an empty
// folder), counted no further than `bound` + 1.
int folderDepth(const QJsonObject& entry, int bound)
{
    // An entry without a "children" array gives an empty array here, so it counts as 1. A folder
    // holding a folder holding a set gives 1 for the set, 2 for the inner folder and 3 for the
    // outer one.
    const QJsonArray children = entry.value(QStringLiteral("children")).toArray();
    int deepest = 0;
    for (const QJsonValue& child : children) {
        // Each level down gets a bound one smaller, so on a very deep tree the bound falls below
        // zero, this test is true at once and the recursion ends. The result is then no exact
        // depth, only one large enough to exceed the limit the caller compares it with.
        if (deepest > bound)
            break;
        if (child.isObject())
            deepest = std::max(deepest, folderDepth(child.toObject(), bound - 1));
    }
    return deepest + 1;
}

} // namespace

std::optional<QJsonArray> BackupSetStore::setArchives(const QByteArray& bytes, QString* error)
{
    // Callers may pass no error pointer, so the reason is stored only when there is somewhere to
    // put it.
    auto fail = [error](const QString& reason) -> std::optional<QJsonArray> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parse);
    // Tested before the general parse error below, which would also catch this case but would call
    // the file damaged.
    if (parse.error == QJsonParseError::DeepNesting)
        return fail(localized("it is nested too deeply to be read (sets in folders more than %1 levels deep are not taken)")
                        .arg(kMaxFolderDepth));
    if (parse.error != QJsonParseError::NoError)
        return fail(localized("it is damaged or not a backup set file (%1 at byte %2)").arg(parse.errorString()).arg(parse.offset));
    const QJsonObject root = document.object();
    // For JSON that is not an object, such as a bare array, object() gives an empty object, so
    // reading "format" from it above is harmless and the file is refused here.
    if (!document.isObject() || root.value(QStringLiteral("format")).toString() != QLatin1String(kFormat))
        return fail(localized("it is not a Vantory3 backup set file"));
    if (!root.value(QStringLiteral("sets")).isArray())
        return fail(localized("it holds no list of sets"));
    return root.value(QStringLiteral("sets")).toArray();
}

// Works on a half-open range so that a caller can build the sets in slices. An end past the list
// is clamped: with 250 entries, the range 200 to 300 builds the last 50. The start is not clamped
// and must not be negative.
QList<BackupSetPtr> BackupSetStore::setsFromArchives(const QJsonArray& entries, qsizetype from, qsizetype to)
{
    QList<BackupSetPtr> sets;
    for (qsizetype i = from; i < std::min(to, entries.size()); ++i) {
        const QJsonValue value = entries.at(i);
        // Entries that are not objects and objects that fromArchive turns down both end up as a
        // null pointer, so one bad entry costs only itself and the rest still load.
        if (BackupSetPtr set = value.isObject() ? BackupSet::fromArchive(value.toObject()) : nullptr)
            sets.append(set);
        else
            SystemLog::write(QStringLiteral("Vantory3 skipped an entry that is no backup set"));
    }
    return sets;
}

// An empty optional means the document was refused. A valid document without usable entries still
// succeeds, with an empty list.
std::optional<QList<BackupSetPtr>> BackupSetStore::unarchive(const QByteArray& bytes, QString* error)
{
    const std::optional<QJsonArray> entries = setArchives(bytes, error);
    if (!entries)
        return std::nullopt;
    return setsFromArchives(*entries, 0, entries->size());
}

void BackupSetStore::keepWithinBounds(const QList<BackupSetPtr>& sets, const QString& readFrom)
{
    // Sets stored before their texts were bounded (an import of a name of
    // many megabytes) would make every answer about the sets too large for
    // the bus. They are brought within the bounds; the file as it was stays
    // beside the data file for the user.
    QStringList changed;
    // Goes through the flattened tree, so sets inside folders are cut too. The cut is made on the
    // nodes themselves, so the caller's list needs no replacing.
    for (const BackupSetPtr& node : BackupSetTreeController::arrayOfBackupSetsInArray(sets)) {
        const QStringList cut = SetBounds::cutToBounds(*node);
        if (!cut.isEmpty())
            changed.append(QStringLiteral("%1 of #%2").arg(cut.join(QStringLiteral(", "))).arg(node->backupSetID()));
    }
    if (changed.isEmpty())
        return;
    // An empty readFrom means the sets did not come from a file, so there is nothing to copy and
    // the log line leaves out the kept name.
    const QString kept = readFrom.isEmpty() ? QString()
        : readFrom + QStringLiteral(".oversized-") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss"));
    // A copy, not a rename: the data file stays where the next start looks for it. It has to be
    // made during loading, because the next save replaces the file with the shortened texts.
    if (!kept.isEmpty())
        QFile::copy(readFrom, kept);
    SystemLog::write(QStringLiteral("Vantory3 shortened texts of its backup sets that were longer than it takes (%1)%2")
                         .arg(changed.join(QStringLiteral("; ")),
                              kept.isEmpty() ? QString() : QStringLiteral("; the data file as it was is kept as %1").arg(kept)));
}

QList<BackupSetPtr> BackupSetStore::loadBackupSets()
{
    const QString dataFile = dataFilePath();
    bool missing = false;
    QString error;
    // Tells a missing file, which is normal on a first start, from one that is there but cannot be
    // read. Only the second is set aside below.
    const std::optional<QByteArray> bytes = BoundedFile::read(dataFile, kMaxImportBytes, &error, &missing);
    if (!missing) {
        std::optional<QList<BackupSetPtr>> sets;
        if (bytes)
            sets = unarchive(*bytes, &error);
        if (sets) {
            keepWithinBounds(*sets, dataFile);
            return *sets;
        }
        // Never lost: the file is kept under another name for the user.
        const QString aside =
            dataFile + QStringLiteral(".unreadable-") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss"));
        // Moved away before another source is used, since the next save writes to dataFile and
        // would replace the bytes the user may still want.
        QFile::rename(dataFile, aside);
        SystemLog::write(QStringLiteral("Vantory3 could not read its backup sets from %1 (%2); the file was set aside as "
                                        "%3 and the sets are taken from the next source")
                             .arg(dataFile, error, aside));
        // Every save keeps the same bytes in the settings: the sets come back from there.
        const QByteArray copy = UserDefaults::standardUserDefaults().dataForKey(QStringLiteral("BackupArrayData"));
        QString copyError;
        if (!copy.isEmpty()) {
            if (std::optional<QList<BackupSetPtr>> kept = unarchive(copy, &copyError)) {
                keepWithinBounds(*kept, QString());
                SystemLog::write(QStringLiteral("Vantory3 took its %1 backup sets from the copy in the settings "
                                                "(BackupArrayData) instead")
                                     .arg(kept->size()));
                return *kept;
            }
            SystemLog::write(QStringLiteral("Vantory3 could not read the copy of its backup sets in the settings "
                                            "(BackupArrayData) either: %1")
                                 .arg(copyError));
        }
    }
    // The old file is only reported. It is neither parsed nor moved, and loading carries on with
    // the settings keys.
    if (QFileInfo::exists(oldDataFilePath())) {
        SystemLog::write(QStringLiteral("Vantory3 does not read the previous version's data file %1; the next source "
                                        "is used")
                             .arg(oldDataFilePath()));
    }
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // These older keys are spelled "BackUp" with a capital U and are not the "BackupArrayData" key
    // that write fills. Either one is enough to start the conversion.
    if (defaults.objectForKey(QStringLiteral("BackUpArrayData")).isValid()
        || defaults.objectForKey(QStringLiteral("BackUpArray")).isValid()) {
        return OldDataConverter::convertOldData();
    }
    // One new set rather than an empty list, because snapshot refuses an empty tree and nothing
    // could be saved from it.
    return {BackupSet::backupSet()};
}

bool BackupSetStore::writeAtomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and puts it in place of the target only in commit().
    // When opening, writing or committing fails, an existing file at path keeps its old content. A
    // short write counts as a failure.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        SystemLog::write(QStringLiteral("Vantory3 could not write %1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

std::optional<BackupSetStore::Snapshot> BackupSetStore::snapshot(const QList<BackupSetPtr>& sets)
{
    if (sets.isEmpty())
        return std::nullopt;
    Snapshot taken;
    // The dictionaries cover the flattened tree, while the archives below are taken from the
    // top-level nodes only, whose entries carry their children with them.
    for (const BackupSetPtr& node : BackupSetTreeController::arrayOfBackupSetsInArray(sets))
        taken.dictionaries.append(node->dictionary());
    for (const BackupSetPtr& set : sets)
        taken.sets.append(set->toArchive());
    return taken;
}

bool BackupSetStore::write(const Snapshot& snapshot)
{
    const QByteArray bytes = archive(snapshot.sets);
    // The settings receive the very bytes that go into the data file, which is what lets
    // loadBackupSets parse them with the same unarchive. "NumberOfSet" counts the flattened
    // dictionaries, not the top-level nodes.
    const bool stored = UserDefaults::standardUserDefaults().setObjects(
        {{QStringLiteral("BackupArrayData"), bytes},
         {QStringLiteral("BackupSetDictionarys"), snapshot.dictionaries},
         {QStringLiteral("NumberOfSet"), snapshot.dictionaries.size()},
         {QStringLiteral("Version"), 3.5}});
    // The file write stands first in the condition so that it runs even when the settings could
    // not be stored. The result is true only if both succeeded.
    return writeAtomically(dataFilePath(), bytes) && stored;
}

bool BackupSetStore::saveData(const QList<BackupSetPtr>& sets)
{
    const std::optional<Snapshot> taken = snapshot(sets);
    // An empty tree gives no snapshot, so the result is false and the stored data stays as it was.
    return taken && write(*taken);
}

bool BackupSetStore::exportDataArray(const QList<BackupSetPtr>& sets, const QString& path)
{
    if (sets.isEmpty())
        return false;
    QList<BackupSetPtr> taken;
    for (const BackupSetPtr& node : sets) {
        // Compares a node only with those already taken, so a folder has to come before its
        // contents in the list. For a folder followed by a set inside it, only the folder is
        // added, and the set is written as part of it.
        const bool inside = std::any_of(taken.begin(), taken.end(),
                                        [&](const BackupSetPtr& folder) { return folder->setIsSubSet(*node); });
        if (!inside)
            taken.append(node);
    }
    return writeAtomically(path, archive(taken));
}

std::optional<QJsonArray> BackupSetStore::readExportFile(const QString& path, QString* error)
{
    auto fail = [error](const QString& reason) -> std::optional<QJsonArray> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    // A pipe or a device could keep the reading waiting for ever, or without end.
    QString why;
    const std::optional<QByteArray> read = BoundedFile::read(path, kMaxImportBytes, &why);
    if (!read) {
        // The reason is recognised by its text, so this wording has to match the one BoundedFile
        // gives; otherwise the general reason is passed on unchanged. The shift turns bytes into
        // megabytes: 536870912 >> 20 is 512.
        if (why == localized("it is larger than %1 MB").arg(kMaxImportBytes >> 20))
            return fail(localized("it is larger than %1 MB, more than an export of sets can be").arg(kMaxImportBytes >> 20));
        return fail(why);
    }
    const QByteArray& bytes = *read;
    // setArchives fills in error itself, so a refusal is passed on without calling fail.
    std::optional<QJsonArray> entries = setArchives(bytes, error);
    if (!entries)
        return std::nullopt;
    // Only imports are bounded: a data file of this application's own is read as it is.
    for (const QJsonValue& entry : std::as_const(*entries)) {
        // A depth of exactly 100 passes and 101 is refused. Entries that are not objects are
        // passed over here and left out later by setsFromArchives.
        if (entry.isObject() && folderDepth(entry.toObject(), kMaxFolderDepth) > kMaxFolderDepth)
            return fail(localized("its sets are nested in folders too deeply (more than %1 levels)").arg(kMaxFolderDepth));
    }
    // Names, paths and scripts of the sizes people use: a name of many
    // megabytes would make every answer about the sets too large for the bus.
    for (const QJsonValue& entry : std::as_const(*entries)) {
        if (const QString why = entry.isObject() ? SetBounds::whyArchiveTooLarge(entry.toObject()) : QString(); !why.isEmpty())
            return fail(why);
    }
    // True for an empty list as well, so a file with no entries is refused too. One recognised set
    // is enough to accept the file, even if other entries are unusable.
    if (std::none_of(entries->begin(), entries->end(), [](const QJsonValue& entry) {
            return entry.isObject() && BackupSet::isSetArchive(entry.toObject());
        }))
        return fail(localized("it holds no sets"));
    return entries;
}

// Differs from unarchive in that the entries have passed the import limits before any set is built
// from them.
std::optional<QList<BackupSetPtr>> BackupSetStore::importDataArrayFromFile(const QString& path, QString* error)
{
    const std::optional<QJsonArray> entries = readExportFile(path, error);
    if (!entries)
        return std::nullopt;
    return setsFromArchives(*entries, 0, entries->size());
}
