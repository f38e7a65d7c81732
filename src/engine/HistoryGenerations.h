// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <QString>

#include <optional>

// Which entries of a history folder are generations of one set. A history
// folder may be chosen by the user and hold their own folders, and several
// sets may share one: a generation is a folder named "<name>_yymmdd_hhmmss"
// (the stamp a real date and time) that records the set that made it, in a
// hidden file beside it. Generations made before sets recorded themselves
// carry no record: they are known only in the set's default history folder,
// where no other set writes, and only those found there the first time a
// run of this kind met the folder (adopted then, and listed beside them);
// a folder put there later is never one.
namespace HistoryGenerations {

// The set asking: its identifier and its destination (no trailing slash).
struct Owner {
    qint64 setID = 0;
    QString destination;
};

// What a generation records of itself.
struct Record {
    qint64 setID = 0;
    QString destination;
    // Further copies of one item kept in the same generation (runs that
    // began in one second, an item replaced twice in one run): the relative
    // path each was kept under, to the relative path of the item.
    QMap<QString, QString> copies;
};

// A generation's record as found beside it.
struct Found {
    enum class State { Absent, Unreadable, Read };
    State state = State::Absent;
    Record record;
};

// The date of `entry` when it is named as a generation of the destination
// named `destinationName`: the name, "_", and a stamp of digits that is a
// real date and time.
std::optional<QDateTime> stampDate(const QString& entry, const QString& destinationName);

// Which entries without a record may be generations in a history folder.
struct Unrecorded {
    // The default folder before any adoption: every one not dated ahead.
    bool beforeAdoption = false;
    // After: the ones adopted.
    QSet<QString> adopted;
};
// What a history folder allows of unrecorded entries: nothing but in the
// owner's default folder, there what its adoption list says.
Unrecorded unrecordedIn(const QString& historyFolder, const Owner& owner);

// Whether the entry, named as it is and with the record found beside it, is
// a generation of the owner's.
bool isGenerationOf(const QString& entry, const Found& found, const Owner& owner, const Unrecorded& unrecorded);

// The hidden file in a default history folder that lists the unrecorded
// generations adopted as the destination's.
QString adoptionPath(const QString& historyFolder, const QString& destination);
// The names adopted; none when there is no list yet.
std::optional<QStringList> readAdoption(const QString& path);
bool writeAdoption(const QString& path, const QStringList& adopted);

// The hidden file beside a generation that records it.
QString recordPath(const QString& historyFolder, const QString& generation);
// Whether a name of a history folder is one of the files that record its
// generations: a generation's record, or the list of those adopted.
bool isRecordName(const QString& entry);

// The name of the `counter`th further copy of an item kept where the item
// is already: "a.txt" → "a_Old.txt" (0), "a_Old1.txt" (1), … (as renameFile
// names an item moved aside).
QString furtherCopyName(const QString& relativePath, int counter);
// The ending of the version that copy is: "_Old", "_Old1", …
QString furtherCopyEnding(int counter);
// The counter of `copy` when it is named as a further copy of the item.
std::optional<int> furtherCopyCounter(const QString& relativePath, const QString& copy);

Found readRecord(const QString& path);
// Written whole under a temporary name, then put in place. `fresh`: only
// when there is none yet (another set's record is never replaced).
bool writeRecord(const QString& path, const Record& record, bool fresh);

} // namespace HistoryGenerations
