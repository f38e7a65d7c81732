// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ftp/FTPListing.h"

#include <QBitArray>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>

// The listing of a remote tree, by remote path in key form ("backup/a/b.txt",
// no leading "/"; the name alone for an item of the empty folder). Each
// folder's entries are kept together, in order of name, their names without
// the folder: a tree of many thousand items costs little more than its
// names. A folder whose entries have all been taken away goes at once.
class RemoteListing {
public:
    // Adds the entries of one folder (key form); those of a name already
    // there replace it, as does the last of equal names.
    void insertFolder(const QString& folder, QList<FTPListing::Entry> entries);
    void insert(const QString& key, const FTPListing::Entry& entry);
    // The entry of a key, or nullptr (valid until the listing next changes).
    const FTPListing::Entry* find(const QString& key) const;
    bool contains(const QString& key) const { return find(key) != nullptr; }
    // The entry of a key, or an invalid one.
    FTPListing::Entry value(const QString& key) const;
    bool remove(const QString& key);
    void clear();
    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }

    // Every entry with its key, in no particular order.
    void forEach(const std::function<void(const QString& key, const FTPListing::Entry& entry)>& visit) const;
    // Takes away the entries for which `drop` holds.
    void removeIf(const std::function<bool(const QString& key, const FTPListing::Entry& entry)>& drop);
    // The entries of each folder that holds any (folder key → its entries).
    QHash<QString, QList<FTPListing::Entry>> folders() const;

    static QString folderOf(const QString& key);
    static QString keyFor(const QString& folder, const QString& name);

private:
    struct Folder {
        QList<FTPListing::Entry> entries; // in order of name
        QBitArray removed;                // by position in entries
        qsizetype live = 0;
    };
    // The position of a name among a folder's entries that are still there, or -1.
    static qsizetype indexOf(const Folder& folder, QStringView name);
    static QStringView nameIn(const QString& key, const QString& folder);

    QHash<QString, Folder> m_folders;
    qsizetype m_size = 0;
};
