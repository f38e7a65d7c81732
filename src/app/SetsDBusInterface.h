// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusContext>
#include <QHash>
#include <QObject>
#include <QThreadPool>
#include <QVariantList>
#include <QVariantMap>

class BackupProgressWindowController;
class Vantory3Controller;

// The sets over the session bus, typed: object "/Vantory3/Sets", interface
// "org.vantory.Vantory3.Sets" (docs/SCRIPTING.md has its introspection).
// Sets are named by name or "#ID". Errors are D-Bus errors whose message
// says what was wrong: org.vantory.Vantory3.Error.NotFound, .InvalidArgs,
// .CannotRun, .CannotSchedule, .CannotConnect, .NotTrusted. Nothing of it runs a shell; the application stays the one
// owner of the tree, and every change is saved like an edit in the window.
class SetsDBusInterface : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.vantory.Vantory3.Sets")

public:
    static constexpr const char* kPath = "/Vantory3/Sets";

    explicit SetsDBusInterface(Vantory3Controller& controller);

public slots:
    // Every node in tree order: id, name, folder, style, source,
    // destination, ready, running, lastBackup, seconds.
    QVariantList List();
    // One set's fields by archive key, with what only the running
    // application knows: "waitingInQueue", "waitingToRunAgain", "runNumber".
    QVariantMap Show(const QString& set);
    // A new set (or set folder) at the end of the tree or of a folder; its id.
    qlonglong Create(const QString& name, bool folder, const QString& parentFolder);
    // Changes fields, all or none (see SetFields). A change to the schedule
    // answers once the set's timer has been written: CannotSchedule, with
    // the reason, when it could not be made active (the fields are stored).
    void Change(const QString& set, const QVariantMap& fields);
    void Remove(const QString& set);
    // Into a folder ("" for the top level) at a position (-1: at the end).
    void Move(const QString& set, const QString& folder, int position);
    // Starts a run now (it may wait in the queue; while the set runs, one
    // more run follows that run); CannotRun says why not.
    void Run(const QString& set);
    void Cancel(const QString& set);
    // Writes the sets named (none: every top-level node) to an export file
    // at an absolute path, as File ▸ Export does.
    void Export(const QStringList& sets, const QString& path);
    // Adds the sets of an export file (an absolute path) at the top level;
    // answers, once they are in, the number of sets and folders added, or
    // InvalidArgs saying why the file was refused.
    qlonglong Import(const QString& path);
    // What the set's history keeps of the item at `path` (relative to the
    // backup's root, "" the root): its versions, the backup's first
    // (generation "") then each generation's, newest first, each a map of
    // generation, date (ISO 8601, "" for the backup's), size, modified and
    // folder; and in `deleted`, for a folder, the items only the history
    // still holds (name, folder, generation, date). Read off the main
    // thread; the answer comes when it has been read. A name whose bytes
    // are not UTF-8 travels, both ways, in FileName's portable form ("/"
    // and the base64 of its bytes).
    QVariantList Versions(const QString& set, const QString& path, QVariantList& deleted);
    // Starts the restore of `path` (as Versions names it) from the version
    // named `version` ("" or "now" the backup's, "latest" the newest kept,
    // a generation's stamp "yymmdd_hhmmss" or name) into `targetFolder`
    // (absolute; "" the source, each item in its place, the present one
    // moved aside under its _Old name). Answers the identifier the run's
    // Progress and Finished carry; InvalidArgs when no such version is kept.
    qlonglong Restore(const QString& set, const QString& path, const QString& version, const QString& targetFolder);
    // An SFTP set's host as the user's known hosts see it: the fingerprint
    // of a key not trusted yet ("SHA256:…"), and in `state` "trusted",
    // "unknown" or "changed". Asked off the main thread; nothing is logged
    // in. CannotConnect when the host cannot be reached.
    QString HostKey(const QString& set, QString& state);
    // Trusts an SFTP set's host when the key it shows has this fingerprint
    // (written to ~/.ssh/known_hosts, off the main thread); a changed key is
    // never trusted this way. NotTrusted (or CannotConnect) says why not.
    void TrustHostKey(const QString& set, const QString& fingerprint);

signals:
    // A run's progress: items handled of total (for a percentage run: the
    // percentage of 100), bytes copied of the bytes to copy (0 of 0 before
    // the copy phase), the percentage, seconds to the end (-1 unknown), the
    // current item.
    void Progress(qlonglong id, qlonglong handled, qlonglong total, qlonglong handledBytes, qlonglong totalBytes,
                  double percent, double secondsToEnd, const QString& item);
    // A run's end: completed or cancelled, counts, and the log file. Sent
    // exactly once for every run that was accepted (started or queued),
    // also when it ended before it began.
    void Finished(qlonglong id, bool completed, qlonglong copied, qlonglong failed, qlonglong removed,
                  const QString& logPath);
    // Sent just before Finished (which then says not completed) when a run
    // could not do its work, or a queued run could not start: why.
    void NotDone(qlonglong id, const QString& why);
    // Sent just before NotDone and Finished: which of the set's runs ends
    // (numbered from 1 as they start while the application runs; Show's
    // "runNumber" is the latest started). A request during a run is answered
    // by the run after it, so a waiter waits for a number past the one it saw.
    void Ending(qlonglong id, qulonglong run);

private:
    void watch(BackupProgressWindowController* run);
    // A queued run that will not start after all.
    void dropped(qlonglong id, const QString& why);
    // The node named, or an error reply (and null).
    class BackupSet* find(const QString& set);
    void fail(const char* error, const QString& message);
    // The account of a set that backs up to an SFTP server, or an error reply (and null).
    const class FTPController* sftpAccount(const QString& set);

    Vantory3Controller& m_controller;
    // Each set's latest started run (Ending, Show's "runNumber").
    QHash<qlonglong, qulonglong> m_runNumbers;
    // Connections to SSH hosts, off the main thread; waited for when the interface goes.
    QThreadPool m_hostChecks;
};
