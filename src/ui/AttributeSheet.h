// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/AttrPanelController.h"

#include <QDialog>
#include <QListWidget>

class KeyBinder;
class QCheckBox;
class QLineEdit;
class QSpinBox;

// A path list of the attribute sheet (excluded or forced paths): shows the
// set's list under its key and takes folders and files dropped from inside
// the set's source folder only.
class PathListWidget : public QListWidget {
    Q_OBJECT

public:
    PathListWidget(AttrPanelController& panel, QString listKey, QWidget* parent = nullptr);
    void showList();
    const QString& listKey() const { return m_listKey; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool acceptsDrop(const QMimeData* data) const;

    AttrPanelController& m_panel;
    QString m_listKey;
};

// The attribute sheet of one set: filters, labels, path and tag lists and
// the history folder, each field bound to the set's key.
class AttributeSheet : public QDialog {
    Q_OBJECT

public:
    explicit AttributeSheet(QWidget* parent = nullptr);

    // Shows the sheet for the set, on the window.
    void runAsSheetForWindow(BackupSet* set);
    AttrPanelController& panel() { return m_panel; }
    PathListWidget* exceptionList() const { return m_exceptionList; }
    PathListWidget* forceCopyList() const { return m_forceCopyList; }
    QListWidget* exceptionTagList() const { return m_exceptionTags; }
    QLineEdit* historyFolderField() const { return m_historyFolder; }
    QCheckBox* thinByAgeBox() const { return m_thinByAge; }
    QSpinBox* dailyDaysBox() const { return m_dailyDays; }

signals:
    void edited();

protected:
    void done(int returnCode) override;

private:
    QWidget* makeFilesTab();
    QWidget* makeLabelsTab();
    QWidget* makePathsTab();
    QWidget* makeTagsTab();
    QWidget* makeHistoryTab();
    QWidget* makeTagList(const QString& key, const QString& title, QListWidget*& list);
    void showTags(QListWidget* list, const QString& key);
    void showIgnoreUnlabeledAlert();

    AttrPanelController m_panel;
    KeyBinder* m_binder;
    PathListWidget* m_exceptionList = nullptr;
    PathListWidget* m_forceCopyList = nullptr;
    QListWidget* m_exceptionTags = nullptr;
    QListWidget* m_forceCopyTags = nullptr;
    QLineEdit* m_historyFolder = nullptr;
    QCheckBox* m_thinByAge = nullptr;
    QSpinBox* m_keepAllDays = nullptr;
    QSpinBox* m_dailyDays = nullptr;
    QSpinBox* m_weeklyDays = nullptr;
};
