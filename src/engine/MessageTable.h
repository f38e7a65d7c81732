// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QString>

// The log fragments of the backup engine: the resource "Backup", a JSON
// dictionary from English fragment to the text written into log and status
// lines. Every key the engine looks up has an entry.
class MessageTable {
public:
    // The table, loaded once for the process, in the words of the translator
    // installed by then (the application installs its own at start).
    static const MessageTable& shared();

    // The text for a key; the key itself (and a system-log line) when missing.
    QString message(const QString& key) const;
    bool contains(const QString& key) const { return m_texts.contains(key); }
    QStringList keys() const { return m_texts.keys(); }

private:
    MessageTable();
    QHash<QString, QString> m_texts;
};
