// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sets/BackupSet.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

// The logic of the attribute sheet of one set: the label names, the alert
// when unlabelled items are to be left out, which dropped paths the path
// lists take, new tag entries, and what happens when the sheet closes. The
// sheet's window shows it; its fields are the set's keys.
class AttrPanelController : public QObject {
    Q_OBJECT

public:
    explicit AttrPanelController(QObject* parent = nullptr);

    // Holds the set while the sheet is open; its source folder is where the
    // path lists take drops from.
    void setBackupSet(BackupSet* set);
    BackupSet* backupSet() const { return m_backupSet; }
    QString parentDirectory() const;

    // The names of labels 1 to 7: the setting "LabelNames" (a list of seven
    // texts) or the usual colour names.
    static QStringList labelNames();
    // The colour of label 1 to 7, from the colour table of the sets' labels
    // (grey, green, purple, blue, yellow, red, orange).
    static RGBAColor labelColor(int label);
    // A path dragged onto the excluded or forced list is taken only from
    // inside the folder.
    static bool dragOperationForPath(const QString& parentDirectory, const QString& path);
    // Adds the dragged paths that may be added to the list under the key
    // ("exceptionPathArray" or "forceCopyPathArray"); the number added.
    int addPaths(const QString& listKey, const QStringList& paths);
    void removePath(const QString& listKey, int row);
    // A new entry {"tag": "New Tag"} in the tag list under the key, the list sorted.
    void addTag(const QString& listKey);
    void setTag(const QString& listKey, int row, const QString& tag);
    void removeTag(const QString& listKey, int row);
    // The sheet ended (any button): the history folder field's text is kept.
    void sheetDidEnd(int returnCode, const QString& historyFolderText);

signals:
    // "label0" was turned on: items without a label will be left out.
    void ignoreUnlabeledFilesAttention();

private:
    QPointer<BackupSet> m_backupSet;
    QMetaObject::Connection m_label0;
    bool m_label0On = false;
};
