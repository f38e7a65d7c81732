#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>

#include <optional>

// Which entries of a history folder are generations of one set. A history
// folder may be chosen by the user and hold their own folders, and several
// sets may share one: a generation is a folder named "<name>_yymmdd_hhmmss"
// (the stamp a real date and time) that records the set that made it, in a
// hidden file beside it. Generations made before sets recorded themselves
// carry no record: they are known only in the set's default history folder,
// where no other set writes.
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

// Whether the entry, named as it is and with the record found beside it, is
// a generation of the owner's. `inDefaultFolder`: the history folder is the
// owner's default one.
bool isGenerationOf(const QString& entry, const Found& found, const Owner& owner, bool inDefaultFolder);

// The hidden file beside a generation that records it.
QString recordPath(const QString& historyFolder, const QString& generation);
// Whether a name of a history folder is a generation's record.
bool isRecordName(const QString& entry);

// The name of the `counter`th further copy of an item kept where the item
// is already: "a.txt" → "a_Old.txt" (0), "a_Old1.txt" (1), … (as renameFile
// names an item moved aside).
QString furtherCopyName(const QString& relativePath, int counter);
// The ending of the version that copy is: "_Old", "_Old1", …
QString furtherCopyEnding(int counter);

Found readRecord(const QString& path);
// Written whole under a temporary name, then put in place. `fresh`: only
// when there is none yet (another set's record is never replaced).
bool writeRecord(const QString& path, const Record& record, bool fresh);

} // namespace HistoryGenerations
