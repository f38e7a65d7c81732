// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SetsDBusInterface.h"
#include "sets/SynchronizeConfirmation.h"

#include "app/SetFields.h"
#include "app/Vantory3Controller.h"
#include "engine/BackupProgressWindowController.h"
#include "ftp/FTPController.h"
#include "ftp/SFTPConnection.h"
#include "schedule/BackupSchedule.h"
#include "sets/BackupSetStore.h"
#include "sets/SetBounds.h"
#include "sets/BackupSetTreeController.h"
#include "util/FileName.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QRegularExpression>

#include <optional>

namespace {

// Answers session bus calls about backup sets and announces how their runs go. A call that names a
// set resolves it through find, which sends the error reply itself, so a caller that gets null
// just returns. The calls then act on the controller's tree, run queue, schedule writer or
// scripting commands. Where the outcome comes later, the reply is marked as delayed, and copies of
// the message and connection go into the callback or pool task that answers. Separately, watch and
// dropped turn run events into signals, sharing the per-set counter m_runNumbers so that a client
// can tell one run of a set from the next.
constexpr const char* kNotFound = "org.vantory.Vantory3.Error.NotFound";
constexpr const char* kInvalidArgs = "org.vantory.Vantory3.Error.InvalidArgs";
constexpr const char* kCannotRun = "org.vantory.Vantory3.Error.CannotRun";
constexpr const char* kCannotSchedule = "org.vantory.Vantory3.Error.CannotSchedule";
constexpr const char* kCannotConnect = "org.vantory.Vantory3.Error.CannotConnect";
constexpr const char* kNotTrusted = "org.vantory.Vantory3.Error.NotTrusted";

// A path relative to the backup as the bus carries it: text, or a name with
// bytes that are not UTF-8 in FileName's portable form ("/" and the base64 of
// its bytes; taken so only when it is exactly that form).
QString pathFromBus(const QString& path)
{
    // A path relative to the backup has no leading slash, so "a/b" is plain text and only a
    // leading "/" can mean the portable form.
    if (!path.startsWith(QLatin1Char('/')))
        return path;
    const QString name = FileName::fromPortable(path);
    // The decoded name counts only if it holds raw bytes and encodes back to exactly the text
    // received. Anything else is passed on unchanged, so text that merely resembles the form is
    // not turned into another name.
    return FileName::hasRawBytes(name) && FileName::portable(name) == path ? name : path;
}

// Names in a listing of versions, for the bus (UTF-8 only): portable.
QVariantList namesForBus(QVariantList entries)
{
    for (QVariant& entry : entries) {
        // toMap gives a copy, so the changed map has to be assigned back to the entry below.
        QVariantMap fields = entry.toMap();
        for (const char* key : {"name", "generation", "version"}) {
            // Without this test, insert would add an empty field to entries that never had the
            // key.
            if (fields.contains(QLatin1String(key)))
                fields.insert(QLatin1String(key), FileName::portable(fields.value(QLatin1String(key)).toString()));
        }
        entry = fields;
    }
    return entries;
}

} // namespace

SetsDBusInterface::SetsDBusInterface(Vantory3Controller& controller)
    : m_controller(controller)
{
    // Runs are picked up where their controllers are announced, not in Run, so runs started in
    // other ways are signalled too. A queued run that is dropped is reported through its own
    // connection.
    connect(&BackupProgressWindowController::announcer(), &RunControllerAnnouncer::created, this, &SetsDBusInterface::watch);
    connect(&m_controller, &Vantory3Controller::queuedRunDropped, this, &SetsDBusInterface::dropped);
}

// Numbers the run and ties its reports and its end to the set's id. A set without an entry starts
// from 0, so its first run is number 1. The id and number are captured by value because the
// counter moves on with later runs.
void SetsDBusInterface::watch(BackupProgressWindowController* run)
{
    BackupUnit* unit = run->backupUnit();
    const qlonglong id = run->backupSet().backupSetID();
    const qulonglong number = ++m_runNumbers[id];
    connect(unit, &BackupUnit::vantry3ReportBackupProgress, this, [this, id](const QVariantMap& report) {
        // Reports come in two kinds. With EstimateTimeToEnd present, HandledFileNum already is a
        // percentage; otherwise it is a count of files and the percentage is worked out from the
        // total.
        const bool percentage = report.contains(QStringLiteral("EstimateTimeToEnd"));
        const double handled = report.value(QStringLiteral("HandledFileNum")).toDouble();
        const qlonglong total = report.value(QStringLiteral("TotalFileNum")).toLongLong();
        // A count of 50 out of 200 gives 25.0, and a total of 0 gives 0.0 instead of a division by
        // zero. The seconds left are -1 when the report has no estimate. In a percentage report
        // the second argument is that percentage cut to a whole number, 42.7 becoming 42.
        emit Progress(id, qlonglong(handled), total, report.value(QStringLiteral("HandledBytes")).toLongLong(),
                      report.value(QStringLiteral("TotalBytes")).toLongLong(),
                      percentage ? handled : (total > 0 ? handled * 100.0 / double(total) : 0.0),
                      percentage ? report.value(QStringLiteral("SecondsToEnd")).toDouble() : -1.0,
                      report.value(QStringLiteral("StatusMessage")).toString());
    });
    // The run controller ends every run once, also one that never began
    // (cancelled in its launch script, a style that cannot run, nothing to
    // connect to): the unit's own end signals do not come then.
    using Outcome = BackupProgressWindowController::Outcome;
    connect(run, &BackupProgressWindowController::runHasEnded, this, [this, run, unit, id, number](Outcome outcome, const QString& why) {
        // Ending comes first and carries the run's number, which NotDone and Finished do not: a
        // client uses it to know which run the following signals belong to.
        emit Ending(id, number);
        if (outcome == Outcome::Failed)
            emit NotDone(id, why);
        // A failed run reports at least one failed item, so one that broke off before handling any
        // file shows 1 and not 0. A restore gives an empty log path.
        emit Finished(id, outcome == Outcome::Completed, unit->copiedFiles(),
                      outcome == Outcome::Failed ? std::max<qint64>(1, unit->failedItems()) : unit->failedItems(),
                      unit->removedFiles(), run->isRestore() ? QString() : run->backupSet().logFilePath());
    });
}

// Sends the same signals in the same order as a watched run, for a run that left the queue without
// starting. The counter is read but not advanced: after two runs of the set, the number sent is 3.
void SetsDBusInterface::dropped(qlonglong id, const QString& why)
{
    // The run that was to come next.
    emit Ending(id, m_runNumbers.value(id) + 1);
    // An empty reason means the run was dropped without a failure: NotDone is left out and
    // Finished counts 0 failed items instead of 1.
    if (!why.isEmpty())
        emit NotDone(id, why);
    emit Finished(id, false, 0, why.isEmpty() ? 0 : 1, 0, QString());
}

void SetsDBusInterface::fail(const char* error, const QString& message)
{
    // An error reply needs a bus call to answer. In-process callers learn of the failure from the
    // return value alone, where there is one. On the bus, the error takes the place of whatever
    // the method returns afterwards.
    if (calledFromDBus())
        sendErrorReply(QLatin1String(error), message);
}

// Takes "#12" as the set with id 12 and any other text as a name, so a set whose name begins with
// "#" is reachable by its id only. "#abc" is no number and counts as not found. The shared pointer
// ends with this method: the result is borrowed from the tree and must not be kept past a removal.
BackupSet* SetsDBusInterface::find(const QString& set)
{
    BackupSetTreeController& tree = m_controller.treeController();
    BackupSetPtr found;
    if (set.startsWith(QLatin1Char('#'))) {
        bool ok = false;
        const qlonglong id = set.mid(1).toLongLong(&ok);
        if (ok)
            found = tree.backupSetWithID(id);
    } else {
        found = tree.backupSetWithName(set);
    }
    if (!found)
        fail(kNotFound, QStringLiteral("no set is named \"%1\"").arg(set));
    return found.get();
}

QVariantList SetsDBusInterface::List()
{
    // An answer past what the bus carries would cost this application its
    // connection: it is refused instead, and the application stays reachable.
    constexpr qint64 kMaxAnswerBytes = qint64(96) << 20;
    constexpr qint64 kBytesPerEntry = 512; // the keys, the numbers, the marshalling
    QVariantList sets;
    qint64 bytes = 0;
    for (const BackupSetPtr& node : m_controller.treeController().arrayOfBackupSets()) {
        // The size is estimated before the entry is built, so an oversized list stops early.
        // Lengths are taken in UTF-8, the form strings have on the bus. With 96 MiB and 512 bytes
        // for each entry, even entries with empty texts stop fitting after 196608.
        bytes += kBytesPerEntry + node->name().toUtf8().size() + node->originalPath().toUtf8().size()
            + node->backupPath().toUtf8().size();
        if (bytes > kMaxAnswerBytes) {
            fail(kInvalidArgs, QStringLiteral("the list of the %1 sets and folders is larger than the session bus carries")
                                   .arg(m_controller.treeController().arrayOfBackupSets().size()));
            return {};
        }
        sets.append(SetFields::summary(*node));
    }
    return sets;
}

// Joins the stored fields of the set with live state that only the controller and this object
// hold: the timer's failure, the queue and the run counter.
QVariantMap SetsDBusInterface::Show(const QString& set)
{
    const BackupSet* node = find(set);
    if (!node)
        return {};
    QVariantMap fields = SetFields::describe(*node);
    // Why its timer is not active ("" when it is, or when it has none).
    fields.insert(QStringLiteral("scheduleProblem"), m_controller.scheduleWriter().failureOf(node->backupSetID()));
    fields.insert(QStringLiteral("waitingInQueue"),
                  std::ranges::any_of(m_controller.backupQue(), [node](const BackupSetPtr& queued) { return queued.get() == node; }));
    fields.insert(QStringLiteral("waitingToRunAgain"), m_controller.runsAgain(node->backupSetID()));
    // The number of the set's latest run, 0 before the first one. A client that reads it before
    // asking for a run can recognise that run's Ending by a higher number.
    fields.insert(QStringLiteral("runNumber"), m_runNumbers.value(node->backupSetID()));
    return fields;
}

// Returns the new set's id, or -1 when refused. All checks, the parent folder's included, come
// before the node is made, so a refused call leaves nothing in the tree. The name is trimmed only
// for the emptiness test and is stored as given.
qlonglong SetsDBusInterface::Create(const QString& name, bool folder, const QString& parentFolder)
{
    if (name.trimmed().isEmpty()) {
        fail(kInvalidArgs, QStringLiteral("a set needs a name"));
        return -1;
    }
    if (const QString why = SetBounds::whyTooLarge(QStringLiteral("name"), name); !why.isEmpty()) {
        fail(kInvalidArgs, QStringLiteral("the name %1").arg(why));
        return -1;
    }
    BackupSetTreeController& tree = m_controller.treeController();
    BackupSetPtr parent;
    if (!parentFolder.isEmpty()) {
        if (!find(parentFolder))
            return -1;
        // find has already answered for a reference that leads nowhere; the lookups here fetch the
        // shared pointer that moveNode takes, by name or else by the number after "#".
        parent = tree.backupSetWithName(parentFolder.startsWith(QLatin1Char('#')) ? QString() : parentFolder);
        if (!parent)
            parent = tree.backupSetWithID(parentFolder.mid(1).toLongLong());
        if (!parent || !parent->isFolder()) {
            fail(kInvalidArgs, QStringLiteral("\"%1\" is not a set folder").arg(parentFolder));
            return -1;
        }
    }
    const BackupSetPtr node = folder ? BackupSet::backupSetFolder() : BackupSet::backupSet();
    node->setName(name);
    tree.addSetArray({node});
    if (parent)
        tree.moveNode(node, parent, -1);
    return node->backupSetID();
}

// Applies the fields and, for a schedule change asked for over the bus, holds the reply back until
// the timer's state is known. A running set is refused before any field is touched.
void SetsDBusInterface::Change(const QString& set, const QVariantMap& fields)
{
    BackupSet* node = find(set);
    if (!node)
        return;
    if (node->runningBackup()) {
        fail(kCannotRun, QStringLiteral("\"%1\" is running: change it when it has ended").arg(node->name()));
        return;
    }
    if (const QString why = SetFields::apply(*node, fields); !why.isEmpty()) {
        fail(kInvalidArgs, why);
        return;
    }
    // A schedule is written at once, and its caller hears whether its timer
    // is active: a timer that could not be enabled is no success.
    const QStringList& scheduleKeys = BackupSchedule::scheduleKeys();
    // Changes without a schedule key, and in-process calls, end here: there is no timer result to
    // wait for, and saveEdits is not called on this path.
    if (!calledFromDBus() || std::ranges::none_of(fields.keys(), [&](const QString& key) { return scheduleKeys.contains(key); }))
        return;
    // A call from this application's own connection cannot wait for its answer.
    if (message().service() == connection().baseService()) {
        m_controller.saveEdits();
        return;
    }
    setDelayedReply(true);
    ScheduleWriter& writer = m_controller.scheduleWriter();
    // Must be read before saveEdits, since comparing it with latest() afterwards tells whether
    // saving led to a new write. If it was 7 and is 8 after saving, write 8 is waited for; if it
    // is still 7 and the set's timer had failed, the schedules are written again first.
    const quint64 before = writer.latest();
    m_controller.saveEdits();
    // Nothing changed, yet the caller asks again: a timer that failed is tried anew.
    if (writer.latest() == before && !writer.failureOf(node->backupSetID()).isEmpty())
        writer.write(BackupSchedule::scheduledSetsOf(m_controller.treeController().backupSets()));
    // latest() is read anew here so that a retry just made is the one waited for. The callback may
    // run after this method has returned, so it owns copies of the connection and the call. An
    // empty failure text means success.
    writer.whenWritten(writer.latest(), node->backupSetID(), [bus = connection(), call = message()](const QString& failure) {
        bus.send(failure.isEmpty() ? call.createReply() : call.createErrorReply(QLatin1String(kCannotSchedule), failure));
    });
}

void SetsDBusInterface::Remove(const QString& set)
{
    BackupSet* node = find(set);
    if (!node)
        return;
    // The shared pointer keeps the node alive through its removal, which the borrowed one from
    // find would not.
    const BackupSetPtr shared = m_controller.treeController().backupSetWithID(node->backupSetID());
    const bool running = std::ranges::any_of(BackupSetTreeController::arrayOfBackupSetsInArray({shared}),
                                             [](const BackupSetPtr& each) { return each->runningBackup(); });
    if (running) {
        fail(kCannotRun, QStringLiteral("\"%1\" is running: stop it first").arg(node->name()));
        return;
    }
    m_controller.treeController().removeNode(shared);
}

// An empty folder name leaves the target null, meaning no parent folder. Whether the move is
// allowed is left to moveNode, whose refusal becomes the error reply.
void SetsDBusInterface::Move(const QString& set, const QString& folder, int position)
{
    BackupSet* node = find(set);
    if (!node)
        return;
    BackupSetTreeController& tree = m_controller.treeController();
    BackupSetPtr target;
    if (!folder.isEmpty()) {
        BackupSet* found = find(folder);
        if (!found)
            return;
        target = tree.backupSetWithID(found->backupSetID());
    }
    if (!tree.moveNode(tree.backupSetWithID(node->backupSetID()), target, position))
        fail(kInvalidArgs, QStringLiteral("\"%1\" cannot go into \"%2\"").arg(node->name(), folder));
}

void SetsDBusInterface::Run(const QString& set)
{
    BackupSet* node = find(set);
    if (!node)
        return;
    const BackupSetPtr shared = m_controller.treeController().backupSetWithID(node->backupSetID());
    m_controller.runBackup(shared);
    // runBackup returns no result, so success is read from the state it leaves: running, queued or
    // due to run again. A folder counts as accepted without looking at its sets.
    if (node->isFolder() || node->runningBackup() || m_controller.backupQue().contains(shared)
        || m_controller.runsAgain(node->backupSetID()))
        return;
    // Not started and not waiting in the queue: say why.
    const QString why = !node->readyToBackup() ? node->statusMessage()
        : SynchronizeConfirmation::needsConfirmation(*node)
        ? QStringLiteral("the first synchronize of a set was not confirmed (without a window: the setting HeadlessFirstSynchronize)")
        : QStringLiteral("it was not started");
    fail(kCannotRun, QStringLiteral("\"%1\" did not start: %2").arg(node->name(), why));
}

void SetsDBusInterface::Export(const QStringList& sets, const QString& path)
{
    // A relative path would be resolved against this process's working directory, not the
    // caller's.
    if (!path.startsWith(QLatin1Char('/'))) {
        fail(kInvalidArgs, QStringLiteral("the export file needs an absolute path"));
        return;
    }
    BackupSetTreeController& tree = m_controller.treeController();
    QList<BackupSetPtr> chosen;
    for (const QString& set : sets) {
        BackupSet* node = find(set);
        // One unknown set ends the call before anything is written, so no partial export is made.
        if (!node)
            return;
        chosen.append(tree.backupSetWithID(node->backupSetID()));
    }
    // No names given means all the sets of the tree.
    if (sets.isEmpty())
        chosen = tree.backupSets();
    if (!BackupSetStore::exportDataArray(chosen, path))
        fail(kInvalidArgs, QStringLiteral("the export file \"%1\" could not be written").arg(path));
}

qlonglong SetsDBusInterface::Import(const QString& path)
{
    if (!path.startsWith(QLatin1Char('/'))) {
        fail(kInvalidArgs, QStringLiteral("the export file needs an absolute path"));
        return 0;
    }
    // In-process callers get 0 at once and no outcome, as the callback given here ignores both the
    // count and the reason.
    if (!calledFromDBus()) {
        m_controller.importSetsFromFile(path, [](qsizetype, const QString&) {});
        return 0;
    }
    // The answer comes when the sets are in; the bus is served meanwhile.
    setDelayedReply(true);
    m_controller.importSetsFromFile(path, [request = message(), bus = connection(), path](qsizetype count, const QString& why) {
        bus.send(why.isEmpty() ? request.createReply(qlonglong(count))
                               : request.createErrorReply(QLatin1String(kInvalidArgs),
                                                          QStringLiteral("\"%1\" cannot be imported: %2").arg(path, why)));
    });
    // Not sent to a bus caller, whose delayed reply carries the real count.
    return 0;
}

// Gives back two lists, the versions as the return value and the deleted items through `deleted`.
// On the bus both travel in the delayed reply, and the values returned here go unused.
QVariantList SetsDBusInterface::Versions(const QString& set, const QString& given, QVariantList& deleted)
{
    const QString path = pathFromBus(given);
    BackupSet* node = find(set);
    if (!node)
        return {};
    const BackupSetPtr shared = m_controller.treeController().backupSetWithID(node->backupSetID());
    if (!calledFromDBus()) {
        // In-process callers (tests) wait here, handling events.
        std::optional<ScriptTarget::ItemVersions> read;
        // The callback writes to a local by reference, so this method must not return before it
        // has run. The optional tells "no answer yet" from an answer with empty lists.
        m_controller.readVersions(shared, path, [&read](const ScriptTarget::ItemVersions& found) { read = found; });
        while (!read)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        deleted = namesForBus(read->deleted);
        return namesForBus(read->versions);
    }
    setDelayedReply(true);
    m_controller.readVersions(shared, path, [request = message(), bus = connection(), path](const ScriptTarget::ItemVersions& found) {
        if (!found.why.isEmpty()) {
            bus.send(request.createErrorReply(
                QLatin1String(kInvalidArgs),
                QStringLiteral("the versions of \"%1\" cannot be listed: %2").arg(FileName::displayed(path), FileName::displayed(found.why))));
            return;
        }
        QDBusMessage reply = request.createReply();
        // The order is fixed by the signature: the return value first, then the out parameter.
        // Each list is wrapped in one QVariant so that it goes as a single argument.
        reply << QVariant(namesForBus(found.versions)) << QVariant(namesForBus(found.deleted));
        bus.send(reply);
    });
    return {};
}

// Returns as soon as the restore has started, with the set's id, or -1 when it was refused. The id
// is the one Progress and Finished carry, so the caller follows the restore through those signals.
qlonglong SetsDBusInterface::Restore(const QString& set, const QString& given, const QString& version, const QString& targetFolder)
{
    const QString path = pathFromBus(given);
    BackupSet* node = find(set);
    if (!node)
        return -1;
    const BackupSetPtr shared = m_controller.treeController().backupSetWithID(node->backupSetID());
    QString why;
    using Refusal = ScriptingCommands::Refusal;
    const Refusal refusal = m_controller.scripting().startRestore(shared, {path, version, targetFolder}, &why);
    if (refusal == Refusal::None)
        return node->backupSetID();
    // Refusals other than CannotRun and NotFound are reported as invalid arguments. Path and
    // reason go through displayed because they may hold bytes that are not valid text for the bus.
    fail(refusal == Refusal::CannotRun ? kCannotRun : refusal == Refusal::NotFound ? kNotFound : kInvalidArgs,
         QStringLiteral("the restore of \"%1\" of \"%2\" did not start: %3").arg(FileName::displayed(path), node->name(), FileName::displayed(why)));
    return -1;
}

void SetsDBusInterface::Cancel(const QString& set)
{
    // Only asks the run to stop; the reply does not wait for its end, which the signals announce.
    if (BackupSet* node = find(set))
        node->stopBackupWork();
}

// Finds the account that the host key calls work on, or answers with an error and returns null.
// The protocol is checked before the host name, so a set of another kind is told that and not that
// its server is missing. The pointer is borrowed from the set.
const FTPController* SetsDBusInterface::sftpAccount(const QString& set)
{
    const BackupSet* node = find(set);
    if (!node)
        return nullptr;
    const FTPController* account = node->isFolder() || !node->isFTPBackup() ? nullptr : node->FTPInfo();
    if (!account || account->remoteProtocol() != RemoteProtocol::SFTP) {
        fail(kInvalidArgs, QStringLiteral("\"%1\" does not back up to an SFTP server (FTPInfo.protocol=sftp)").arg(node->name()));
        return nullptr;
    }
    if (account->hostName().isEmpty()) {
        fail(kInvalidArgs, QStringLiteral("\"%1\" has no server yet (FTPInfo.hostName)").arg(node->name()));
        return nullptr;
    }
    return account;
}

QString SetsDBusInterface::HostKey(const QString& set, QString& state)
{
    const FTPController* account = sftpAccount(set);
    // Only a caller on the bus is answered: the host is reached on another thread.
    if (!account || !calledFromDBus())
        return {};
    setDelayedReply(true);
    // The endpoint is computed here, on the calling thread, and goes into the task by value, so
    // the pool thread never touches the set or its account.
    m_hostChecks.start([endpoint = account->endpointWithoutPassword(), request = message(), bus = connection()] {
        const FTPResult checked = SFTPConnection::checkHost(endpoint);
        // A failed check is still an answer if it yielded a fingerprint or found a changed key.
        // Only a failure with neither means that the host could not be asked.
        if (!checked && !checked.hostKeyChanged && checked.hostKeyFingerprint.isEmpty()) {
            bus.send(request.createErrorReply(QLatin1String(kCannotConnect), checked.describe()));
            return;
        }
        QDBusMessage reply = request.createReply();
        // The fingerprint is the return value and the word is `state`, in the order of the
        // signature. A changed key is tested before "unknown" because both arrive as failed
        // checks.
        reply << checked.hostKeyFingerprint
              << QString::fromLatin1(checked ? "trusted" : checked.hostKeyChanged ? "changed" : "unknown");
        bus.send(reply);
    });
    state.clear();
    return {};
}

void SetsDBusInterface::TrustHostKey(const QString& set, const QString& fingerprint)
{
    const FTPController* account = sftpAccount(set);
    if (!account)
        return;
    // As ssh shows it ("SHA256:" and base64), or its base64 alone.
    static const QRegularExpression shape(QStringLiteral("^(SHA256:)?[A-Za-z0-9+/]{43}=?$"));
    if (!shape.match(fingerprint.trimmed()).hasMatch()) {
        fail(kInvalidArgs, QStringLiteral("\"%1\" is not a key's fingerprint (SHA256:… as ssh shows it)").arg(fingerprint));
        return;
    }
    if (!calledFromDBus())
        return;
    setDelayedReply(true);
    // A copy without a thread goes with the call; the set may change meanwhile.
    std::shared_ptr<FTPController> copy = account->copy();
    // A QObject can be moved only from the thread it belongs to, so this has to come before the
    // task starts. Belonging to no thread, the copy can be used, and destroyed with its last
    // shared pointer, on the pool thread.
    copy->moveToThread(nullptr);
    m_hostChecks.start([copy, fingerprint = fingerprint.trimmed(), request = message(), bus = connection()] {
        const FTPResult trusted = copy->trustHostKey(fingerprint);
        // A lost connection is reported apart from a refusal of the key, so the caller can tell
        // when trying again may help.
        bus.send(trusted ? request.createReply()
                         : request.createErrorReply(QLatin1String(trusted.connectionLost ? kCannotConnect : kNotTrusted),
                                                    trusted.describe()));
    });
}
