// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/RemoteListing.h"

#include <algorithm>

// Groups a remote tree's entries by folder, each folder a list sorted by name with one bit per
// position that marks entries taken away. Lookups split a key with folderOf and nameIn, then
// search that folder's list by halves. Removal sets a bit and lowers the counts, so nothing moves;
// insertFolder later drops the marked entries when it merges and sorts anew. m_size must stay the
// sum of the folders' live counts, so each change adjusts both.
QString RemoteListing::folderOf(const QString& key)
{
    const qsizetype slash = key.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : key.left(slash);
}

QString RemoteListing::keyFor(const QString& folder, const QString& name)
{
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

// `folder` must be what folderOf gives for this key: for "a/b.txt" and "a" the name starts at
// position 2. The view points into `key`, which must outlive it.
QStringView RemoteListing::nameIn(const QString& key, const QString& folder)
{
    return QStringView(key).mid(folder.isEmpty() ? 0 : folder.size() + 1);
}

qsizetype RemoteListing::indexOf(const Folder& folder, QStringView name)
{
    const auto it = std::lower_bound(folder.entries.cbegin(), folder.entries.cend(), name,
                                     [](const FTPListing::Entry& entry, QStringView wanted) {
                                         return QStringView(entry.name) < wanted;
                                     });
    if (it == folder.entries.cend() || it->name != name)
        return -1;
    const qsizetype index = it - folder.entries.cbegin();
    // A removed entry still holds its place, which keeps the list sorted for the search; its bit
    // makes it count as absent.
    return folder.removed.testBit(index) ? -1 : index;
}

void RemoteListing::insertFolder(const QString& folderKey, QList<FTPListing::Entry> entries)
{
    // Leaving here keeps m_folders[...] from making a folder without entries.
    if (entries.isEmpty())
        return;
    Folder& folder = m_folders[folderKey];
    QList<FTPListing::Entry> all;
    all.reserve(folder.live + entries.size());
    for (qsizetype i = 0; i < folder.entries.size(); ++i) {
        if (!folder.removed.testBit(i))
            all.append(std::move(folder.entries[i]));
    }
    // The old count goes out and the merged one comes in below: 3 live entries plus 2 new, one of
    // a name already there, give 3 - 3 + 4.
    m_size -= folder.live;
    for (FTPListing::Entry& entry : entries)
        all.append(std::move(entry));
    // The sort must be stable: old entries were appended first, so a new one of the same name
    // stays behind them and wins below.
    std::stable_sort(all.begin(), all.end(),
                     [](const FTPListing::Entry& a, const FTPListing::Entry& b) { return a.name < b.name; });
    // Of equal names the last one counts.
    qsizetype kept = 0;
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (i + 1 < all.size() && all.at(i + 1).name == all.at(i).name)
            continue;
        if (kept != i)
            all[kept] = std::move(all[i]);
        ++kept;
    }
    all.resize(kept);
    all.squeeze();
    folder.entries = std::move(all);
    // Positions have changed, so the marks start afresh, all clear.
    folder.removed = QBitArray(kept);
    folder.live = kept;
    m_size += kept;
}

// Each call merges and sorts the whole folder again; for many entries of one folder, insertFolder
// does that once.
void RemoteListing::insert(const QString& key, const FTPListing::Entry& entry)
{
    const QString folder = folderOf(key);
    FTPListing::Entry named = entry;
    named.name = nameIn(key, folder).toString();
    insertFolder(folder, {named});
}

const FTPListing::Entry* RemoteListing::find(const QString& key) const
{
    const QString folderKey = folderOf(key);
    const auto folder = m_folders.constFind(folderKey);
    if (folder == m_folders.cend())
        return nullptr;
    const qsizetype index = indexOf(*folder, nameIn(key, folderKey));
    return index < 0 ? nullptr : &folder->entries.at(index);
}

FTPListing::Entry RemoteListing::value(const QString& key) const
{
    const FTPListing::Entry* entry = find(key);
    return entry ? *entry : FTPListing::Entry();
}

bool RemoteListing::remove(const QString& key)
{
    const QString folderKey = folderOf(key);
    const auto folder = m_folders.find(folderKey);
    if (folder == m_folders.end())
        return false;
    const qsizetype index = indexOf(*folder, nameIn(key, folderKey));
    if (index < 0)
        return false;
    folder->removed.setBit(index);
    --m_size;
    // The iterator is spent after the erase, so this comes last.
    if (--folder->live == 0)
        m_folders.erase(folder);
    return true;
}

void RemoteListing::clear()
{
    m_folders.clear();
    m_size = 0;
}

// `visit` must not change this listing, whose iterators are in use.
void RemoteListing::forEach(const std::function<void(const QString&, const FTPListing::Entry&)>& visit) const
{
    for (auto folder = m_folders.cbegin(); folder != m_folders.cend(); ++folder) {
        for (qsizetype i = 0; i < folder->entries.size(); ++i) {
            if (!folder->removed.testBit(i))
                visit(keyFor(folder.key(), folder->entries.at(i).name), folder->entries.at(i));
        }
    }
}

void RemoteListing::removeIf(const std::function<bool(const QString&, const FTPListing::Entry&)>& drop)
{
    for (auto folder = m_folders.begin(); folder != m_folders.end();) {
        for (qsizetype i = 0; i < folder->entries.size(); ++i) {
            if (!folder->removed.testBit(i) && drop(keyFor(folder.key(), folder->entries.at(i).name), folder->entries.at(i))) {
                folder->removed.setBit(i);
                --folder->live;
                --m_size;
            }
        }
        // erase gives the next folder itself, so the loop header does not step.
        folder = folder->live == 0 ? m_folders.erase(folder) : std::next(folder);
    }
}

QHash<QString, QList<FTPListing::Entry>> RemoteListing::folders() const
{
    QHash<QString, QList<FTPListing::Entry>> result;
    for (auto folder = m_folders.cbegin(); folder != m_folders.cend(); ++folder) {
        QList<FTPListing::Entry>& entries = result[folder.key()];
        for (qsizetype i = 0; i < folder->entries.size(); ++i) {
            if (!folder->removed.testBit(i))
                entries.append(folder->entries.at(i));
        }
    }
    return result;
}
