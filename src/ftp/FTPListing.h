// SPDX-License-Identifier: GPL-3.0-or-later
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
// becomes an entry, whatever the layout; nor does a name holding a control
// character (a tab, a line break, …), which no command may carry: those are
// told to the caller, so that a run can say what it left out.
namespace FTPListing {

inline constexpr int kFolderType = 4;
inline constexpr int kFileType = 8;
inline constexpr int kLinkType = 10;

// One entry, kept small: a whole remote tree is held while a run compares.
struct Entry {
    QString name;
    qint64 size = 0;
    qint64 modifiedMs = 0;
    int type = 0;
    bool hasDate = false;
    bool refusedName = false; // a name with control characters: never an item
    int mode = -1; // the permission bits, where the server tells them (SFTP)

    bool isValid() const { return !name.isEmpty() && !refusedName; }
    bool isFolder() const { return type == kFolderType; }
    QDateTime modified() const;
    // The dictionary form with the keys above.
    QVariantMap toMap() const;
};

// `now` dates LIST lines that give no year (the Unix layout's recent files).
// `refused` receives the names left out for their control characters, shown
// with those characters escaped.
QList<Entry> parse(const QByteArray& text, bool machineReadable,
                   const QDateTime& now = QDateTime::currentDateTimeUtc(), QStringList* refused = nullptr);

// Whether a name from a server may name an item inside a folder.
bool isSafeName(const QByteArray& name);
// Whether a text holds a control character (below a blank, or DEL).
bool hasControlCharacters(QStringView text);
// The text with its control characters written as \t, \r, \n or \xHH, for a log line.
QString withControlCharactersShown(QStringView text);

// An entry from what a server told of one item; invalid when the name may
// not name an item, marked refused when it holds control characters.
Entry makeEntry(const QByteArray& name, int type, qint64 size, const QDateTime& modified);

Entry parseMachineLine(const QByteArray& line);
Entry parseUnixLine(const QByteArray& line, const QDateTime& now);
Entry parseDosLine(const QByteArray& line);

} // namespace FTPListing
