#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QVariantMap>

// Entries of a remote folder's listing, read from what the server sent:
// MLSD lines (machine-readable facts) or LIST lines in the Unix ("ls -l") and
// DOS layouts. Each entry is a dictionary with
//   "kCFFTPResourceName"    the name (bytes as file names are kept inside)
//   "kCFFTPResourceType"    4 a folder, 8 a plain file, 10 a link, 0 other
//   "kCFFTPResourceSize"    bytes
//   "kCFFTPResourceModDate" the modification date (UTC) when the server told it
// Names come from outside: a name holding "/" or NUL, or "." or "..", never
// becomes an entry, whatever the layout.
namespace FTPListing {

inline constexpr int kFolderType = 4;
inline constexpr int kFileType = 8;
inline constexpr int kLinkType = 10;

// One entry, kept small: a whole remote tree is held while a run compares.
struct Entry {
    QString name;
    int type = 0;
    qint64 size = 0;
    qint64 modifiedMs = 0;
    bool hasDate = false;

    bool isValid() const { return !name.isEmpty(); }
    bool isFolder() const { return type == kFolderType; }
    QDateTime modified() const;
    // The dictionary form with the keys above.
    QVariantMap toMap() const;
};

// `now` dates LIST lines that give no year (the Unix layout's recent files).
QList<Entry> parse(const QByteArray& text, bool machineReadable,
                         const QDateTime& now = QDateTime::currentDateTimeUtc());

// Whether a name from a server may name an item inside a folder.
bool isSafeName(const QByteArray& name);

Entry parseMachineLine(const QByteArray& line);
Entry parseUnixLine(const QByteArray& line, const QDateTime& now);
Entry parseDosLine(const QByteArray& line);

} // namespace FTPListing
