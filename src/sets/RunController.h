// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class BackupSet;
class BackupUnit;

// One run of a set (a backup or a restore) as the set sees it. The engine
// provides it (the run controller of the run window) and registers the
// factory below, so the sets need nothing of the engine to be built.
class RunController : public QObject {
    Q_OBJECT

public:
    using Factory = std::function<std::unique_ptr<RunController>(BackupSet&)>;

    // Which factory the sets use; installed once by the layer that has an engine.
    static void setFactory(Factory factory);
    static std::unique_ptr<RunController> make(BackupSet& set);

    // Starts a backup in the set's style.
    virtual void runSync() = 0;
    // Starts a restore of the set's restore list (from the destination, the
    // style-3 archive or the server).
    virtual void syncRestoreFile() = 0;
    virtual void syncRestoreCompressedFile() = 0;
    virtual void syncRestoreFTPFile() = 0;
    // The user's stop; with the Shift key held it pauses or resumes instead.
    virtual void stopBackupWork(bool shiftModifier = false) = 0;
    // The set's launch script runs: the run starts when it has ended.
    virtual void launchScriptStarted() {}
    // What the launch script printed and how it ended, put after the header.
    virtual void setLaunchScriptReport(const QString& report) = 0;
    // The run was cancelled before it began (its launch script was stopped).
    virtual void cancelBeforeStart() = 0;
    // The unit doing the work, for those who follow its progress.
    virtual BackupUnit* backupUnit() const = 0;
    // A restore, not a backup.
    virtual bool isRestore() const = 0;

    // How the run ended, once it has: "completed", "failed" or "cancelled";
    // the items that failed; why a failed run could not do its work.
    const QString& endOutcome() const { return m_endOutcome; }
    qint64 endFailures() const { return m_endFailures; }
    const QString& endProblem() const { return m_endProblem; }

protected:
    void setEnding(const QString& outcome, qint64 failures, const QString& why = QString())
    {
        m_endOutcome = outcome;
        m_endFailures = failures;
        m_endProblem = why;
    }

private:
    QString m_endOutcome;
    qint64 m_endFailures = 0;
    QString m_endProblem;
};
