// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sets/BackupSet.h"

#include <QDateTime>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <optional>

class KeyBinder;
class PathField;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class ScheduleWriter;

// The editor beside the set tree: the selected set's name, paths, style, log
// level, history, schedule and scripts. Every edit is written by key, so the
// tree, the status and the schedules follow. A set folder shows its name
// only; several selected nodes or none leave the editor disabled.
class SetEditor : public QWidget {
    Q_OBJECT

public:
    explicit SetEditor(QWidget* parent = nullptr);

    void setBackupSet(BackupSet* set);
    BackupSet* backupSet() const;
    KeyBinder& binder() const { return *m_binder; }
    QLineEdit* nameField() const { return m_name; }
    // Puts the keys in the name field, its text selected (a set just made).
    void focusName();
    PathField* sourceField() const { return m_source; }
    PathField* destinationField() const { return m_destination; }
    QComboBox* styleBox() const { return m_style; }

    // The texts of the styles and log levels, by code.
    static QString styleName(int style);
    // The status line: a run, why the set cannot run, or that it can.
    static QString statusText(const BackupSet& set);
    // What a style copies, removes and keeps, in one line under the style's box.
    static QString styleExplanation(int style);
    QLabel* styleExplanationLabel() const { return m_styleExplanation; }
    static QString logLevelName(int level);
    // What a count of history generations keeps, in words.
    static QString historyDescription(int generations, bool thinnedByAge = false);
    QSpinBox* generationsBox() const { return m_generations; }
    QLabel* historyKeptLabel() const { return m_historyKept; }
    // When the set last backed up and how that went: "14 Dec 14:02 — 1 error".
    static QString lastBackupText(const BackupSet& set);
    QLabel* lastBackupLabel() const { return m_lastBackup; }
    // Where the set keeps replaced and removed files.
    static QString historyFolderText(const BackupSet& set);
    QLabel* historyFolderLabel() const { return m_historyFolder; }
    // Whether the runner and the bus service that scheduled runs need are
    // installed, and if not, what installs them.
    enum class Installation { Installed, BuildTree, Incomplete };
    static Installation installation();
    // What the schedule does now, in words and then its next run:
    // "Every day at 14:00\nNext: today 14:00 · timer active", why its timer
    // is not active, or that scheduled runs need an install.
    // `failure`: why the timer could not be made active ("" none);
    // `active`: whether systemd has it active (none: not known).
    static QString scheduleStateText(const BackupSet& set, const QString& failure, std::optional<bool> active,
                                     Installation installation, const QDateTime& now);
    QLabel* scheduleStateLabel() const { return m_scheduleState; }
    QLineEdit* moreTimesField() const { return m_moreTimes; }
    // Why the last edit of the name was not taken (hidden when it was).
    QLabel* nameProblemLabel() const { return m_nameProblem; }

signals:
    void chooseSourceRequested();
    void chooseDestinationRequested();
    void attributesRequested();
    void edited();

private:
    QWidget* makePathsGroup();
    void bindPath(PathField* field, const QString& key);
    QWidget* makeCopyGroup();
    QWidget* makeScheduleGroup();
    QWidget* makeScriptsGroup();
    void showStatus();
    void showLastBackup();
    void showHistoryFolder();
    void showScheduleState();
    void commitName();

    KeyBinder* m_binder;
    QLineEdit* m_name = nullptr;
    QLabel* m_nameProblem = nullptr;
    QLabel* m_lastBackup = nullptr;
    QLabel* m_historyFolder = nullptr;
    PathField* m_source = nullptr;
    PathField* m_destination = nullptr;
    QComboBox* m_style = nullptr;
    QLabel* m_styleExplanation = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_attributes = nullptr;
    QSpinBox* m_generations = nullptr;
    QLabel* m_historyKept = nullptr;
    QLabel* m_scheduleState = nullptr;
    QLineEdit* m_moreTimes = nullptr;
    QSet<qint64> m_askedActive;
    // The application's schedule writer (its failures and what systemd said).
    QPointer<ScheduleWriter> m_scheduleWriter;
    QList<QWidget*> m_setOnly;
};
