// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Vantory3Controller.h"

#include "app/SetFields.h"
#include "app/SetTriggers.h"
#include "engine/BackupProgressWindowController.h"
#include "engine/RunPreview.h"
#include "engine/finder/FinderInfo.h"
#include "ftp/RemoteConnection.h"
#include "platform/DesktopNotifications.h"
#include "platform/DistributedNotifications.h"
#include "platform/UserDefaults.h"
#include "schedule/BackupSchedule.h"
#include "schedule/PowerActions.h"
#include "schedule/SystemActions.h"
#include "sets/BackupSetImport.h"
#include "sets/BackupSetStore.h"
#include "util/SystemLog.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFutureWatcher>
#include <QFileInfo>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QPointer>
#include <QProcess>
#include <QThread>
#include <QScopeGuard>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace {

QString localized(const char* text)
{
    return QCoreApplication::translate("Vantory3", text);
}

} // namespace

Vantory3Controller::Vantory3Controller(std::unique_ptr<Questions> questions)
    : m_questions(std::move(questions))
    , m_scripting(*this)
    , m_saveTimer(new QTimer(this))
    , m_scheduleTimer(new QTimer(this))
{
    m_saveTimer->setSingleShot(true);
    m_saveTimer->setInterval(1000);
    connect(m_saveTimer, &QTimer::timeout, this, &Vantory3Controller::saveEdits);
    m_scheduleTimer->setSingleShot(true);
    m_scheduleTimer->setInterval(250);
    connect(m_scheduleTimer, &QTimer::timeout, this, &Vantory3Controller::writeSchedules);
    BackupProgressWindowController::installAsRunController();
    connect(&m_tree, &BackupSetTreeController::backupSetsReplaced, this, [this] {
        for (const BackupSetPtr& set : m_tree.arrayOfBackupSets())
            watch(set);
    });
    // Whatever changes the tree (a window, the bus, a script, an import, an
    // undo) changes what is stored; a redrawn row does not.
    const auto treeChanged = [this] {
        observeForSaving();
        setsEdited(true);
    };
    connect(&m_tree, &QAbstractItemModel::modelReset, this, treeChanged);
    connect(&m_tree, &QAbstractItemModel::layoutChanged, this, treeChanged);
    connect(&m_tree, &QAbstractItemModel::rowsInserted, this, treeChanged);
    connect(&m_tree, &QAbstractItemModel::rowsRemoved, this, treeChanged);
    connect(&m_tree, &QAbstractItemModel::rowsMoved, this, treeChanged);
    connect(&m_tree, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                if (roles.contains(Qt::EditRole))
                    setsEdited(true);
            });
}

Vantory3Controller::~Vantory3Controller()
{
    m_stopNetwork->store(true);
    m_networkPool.waitForDone();
    waitForSchedules();
}

void Vantory3Controller::observeForSaving()
{
    for (const BackupSetPtr& node : m_tree.arrayOfBackupSets())
        observeForSaving(*node);
}

void Vantory3Controller::observeForSaving(BackupSet& node)
{
    // The notify signals of the stored fields but the children (the tree's
    // signals tell of those) and the account (its own signals, below).
    static const QList<QMetaMethod> storedSignals = [] {
        QList<QMetaMethod> notifiers;
        const QMetaObject& type = BackupSet::staticMetaObject;
        for (const QString& key : BackupSet::archiveKeys()) {
            if (key == u"children" || key == u"FTPInfo")
                continue;
            const QMetaProperty property = type.property(type.indexOfProperty(key.toLatin1().constData()));
            if (property.hasNotifySignal())
                notifiers.append(property.notifySignal());
        }
        return notifiers;
    }();
    static const QMetaMethod stored = staticMetaObject.method(staticMetaObject.indexOfSlot("storedFieldChanged()"));
    // Each node and account is connected once (marked so): a tree of many
    // thousands of sets is not connected anew at every change.
    static const char* const kObserved = "vantoryObservedForSaving";
    FTPController* account = node.FTPInfo();
    const bool nodeObserved = node.property(kObserved).toULongLong() == m_observerMark;
    if (account && account->property(kObserved).toULongLong() != m_observerMark) {
        // The password is not stored with the sets (the password store keeps it).
        for (const auto signal : {&FTPController::hostNameChanged, &FTPController::userNameChanged,
                                  &FTPController::directoryChanged, &FTPController::useTLSChanged,
                                  &FTPController::acceptedCertificateChanged, &FTPController::protocolChanged,
                                  &FTPController::keyFileChanged})
            connect(account, signal, this, &Vantory3Controller::storedFieldChanged, Qt::UniqueConnection);
        account->setProperty(kObserved, QVariant::fromValue(m_observerMark));
    }
    if (nodeObserved)
        return;
    node.setProperty(kObserved, QVariant::fromValue(m_observerMark));
    for (const QMetaMethod& signal : storedSignals)
        connect(&node, signal, this, stored, Qt::UniqueConnection);
    connect(&node, &BackupSet::FTPInfoChanged, this, &Vantory3Controller::storedFieldChanged, Qt::UniqueConnection);
    // Stored as one object of its own, beside the archive keys.
    connect(&node, &BackupSet::historyThinningChanged, this, &Vantory3Controller::storedFieldChanged, Qt::UniqueConnection);
    connect(&node, &BackupSet::triggersChanged, this, &Vantory3Controller::storedFieldChanged, Qt::UniqueConnection);
    // Fields an agent is made of: its name, its times and its finish action.
    for (const auto signal : {&BackupSet::nameChanged, &BackupSet::backupSetIDChanged, &BackupSet::doPeriodicBackupChanged,
                              &BackupSet::dayOfWeekChanged, &BackupSet::hourChanged, &BackupSet::minuteChanged,
                              &BackupSet::shutdownChanged, &BackupSet::scheduleOptionsChanged})
        connect(&node, signal, this, &Vantory3Controller::scheduleFieldChanged, Qt::UniqueConnection);
}

void Vantory3Controller::storedFieldChanged()
{
    setsEdited(false);
}

void Vantory3Controller::scheduleFieldChanged()
{
    setsEdited(true);
    if (!m_scheduleTimer->isActive())
        m_scheduleTimer->start();
}

void Vantory3Controller::writeSchedules()
{
    m_scheduleTimer->stop();
    if (!m_scheduleChanged)
        return;
    // Read here, written there: systemctl and crontab may take their time.
    m_schedules.write(BackupSchedule::scheduledSetsOf(m_tree.backupSets()));
    m_scheduleChanged = false;
}

void Vantory3Controller::startUp(bool startRelauncher)
{
    FinderInfo::prepareTempFolder();
    QList<BackupSetPtr> loaded = BackupSetStore::loadBackupSets();
    // Nothing stored yet: the one new set the store offers has no source and
    // no destination, and is dropped; the user makes the first set.
    const bool firstStart = !QFileInfo::exists(BackupSetStore::dataFilePath()) && loaded.size() == 1
        && !loaded.first()->isFolder() && loaded.first()->originalPath() == BackupSet::notSelectedPathText()
        && loaded.first()->backupPath() == BackupSet::notSelectedPathText();
    if (firstStart)
        loaded.clear();
    m_tree.setBackupSets(std::move(loaded));
    m_tree.checkDuplicationOfSetID();
    m_tree.checkDuplicationOfFTPController();
    m_workWhenBackupDone = 30;
    for (const BackupSetPtr& set : m_tree.arrayOfBackupSets())
        watch(set);
    if (startRelauncher) {
        // Through the bus, so that it lives apart from this application.
        const QString relighter = QCoreApplication::applicationDirPath() + QStringLiteral("/Relighter");
        SystemActions::startServiceOnBus(QStringLiteral("org.vantory.Relighter"), relighter);
    }
    BackupSchedule::runBackupWithTimer();
    m_triggers = std::make_unique<SetTriggers>(m_tree, [this](const BackupSetPtr& set) {
        // A set that runs only on mains power waits while the computer is on battery.
        if (!set->onlyOnMainsPower())
            return runBackup(set);
        m_mainsPower.whenOnMains(this, [this, weak = std::weak_ptr<BackupSet>(set)] {
            if (const BackupSetPtr waited = weak.lock())
                runBackup(waited);
        });
    });
    m_tree.checkCanRunBackup();
    // What was just read is stored already.
    m_saveTimer->stop();
    m_scheduleChanged = false;
}

void Vantory3Controller::watch(const BackupSetPtr& set)
{
    connect(set.get(), &BackupSet::syncBackupHasDone, this, &Vantory3Controller::backupFinished,
            Qt::UniqueConnection);
    // A run stopped by the user does not start again for a request that came during it.
    connect(set.get(), &BackupSet::backupStopRequested, this, &Vantory3Controller::dropRunAgain, Qt::UniqueConnection);
}

bool Vantory3Controller::makeAttentionIfNeeded(BackupSet& set)
{
    // Not only before the very first run: before the first synchronize in
    // this style, from this source and into this destination.
    const SynchronizeConfirmation::Reason reason = SynchronizeConfirmation::reason(set);
    if (reason == SynchronizeConfirmation::Reason::None)
        return false;
    // Asked once: a second start of the set while its question is open (a
    // trigger, a script) waits for that answer.
    if (m_askingFirstSynchronize.contains(set.backupSetID()))
        return true;
    m_askingFirstSynchronize.insert(set.backupSetID());
    const auto asked = qScopeGuard([this, id = set.backupSetID()] { m_askingFirstSynchronize.remove(id); });
    for (;;) {
        switch (m_questions->confirmFirstSynchronize(set, reason)) {
        case Questions::FirstSynchronize::Run:
            return false;
        case Questions::FirstSynchronize::Cancel:
            return true;
        case Questions::FirstSynchronize::Confirm:
            m_questions->revealDestination(set);
            break;
        case Questions::FirstSynchronize::Preview:
            if (m_questions->previewFirstSynchronize(set))
                return false;
            break;
        }
    }
}

void Vantory3Controller::runBackup(const BackupSetPtr& node)
{
    if (!node)
        return;
    if (node->isFolder()) {
        for (const BackupSetPtr& child : QList<BackupSetPtr>(node->children()))
            runBackup(child);
        return;
    }
    // Asked while it runs: the run going on may have walked past what the
    // request is about, so one more run follows it (once, however often asked).
    if (node->backupController()) {
        m_runAgain.insert(node->backupSetID());
        return;
    }
    node->checkReadyToBackup();
    if (makeAttentionIfNeeded(*node) || !node->readyToBackup())
        return;
    if (!m_keepingAwake) {
        PowerActions::current().inhibitSleep();
        m_keepingAwake = true;
    }
    const qint64 limit = UserDefaults::standardUserDefaults().integerForKey(QStringLiteral("BackupLimit"));
    if (limit != 0 && numberOfRunningBackup() >= limit) {
        if (!m_backupQue.contains(node))
            m_backupQue.append(node);
        return;
    }
    {
        const QMutexLocker locker(&m_lock);
        m_progressDictionary.insert(node->backupSetID(), 0.0);
    }
    watch(node);
    // The relauncher resumes this run if the application vanishes (told
    // before the launch script runs, which may take its time).
    DistributedNotifications::post(QStringLiteral("Vantory3ASStartBackupNotification"),
                                   QStringLiteral("Vantory!3BackupSet"),
                                   {{QStringLiteral("backupSetName"), node->name()}});
    node->runBackup();
    if (RunController* controller = node->backupController()) {
        connect(controller->backupUnit(), &BackupUnit::vantry3ReportBackupProgress, this,
                [this, unit = controller->backupUnit()](const QVariantMap& report) { drawProgress(unit, report); });
    } else {
        DistributedNotifications::post(QStringLiteral("Vantory3ASStoppedBackupNotification"),
                                       QStringLiteral("Vantory!3BackupSet"),
                                       {{QStringLiteral("backupSetName"), node->name()}});
    }
    m_tree.checkCanRunBackup();
}

void Vantory3Controller::backup()
{
    for (const BackupSetPtr& node : QList<BackupSetPtr>(m_tree.selectedSets()))
        runBackup(node);
    m_tree.checkCanRunBackup();
}

bool Vantory3Controller::switchDirectory(BackupSet& set, const QString& newSource, const QString& newDestination)
{
    if (set.isFolder() || set.isFTPBackup() || set.runningBackup()
        || !m_questions->confirmSwitchDirectory(set, newSource, newDestination))
        return false;
    set.setValueForKey(QStringLiteral("originalPath"), newSource);
    set.setValueForKey(QStringLiteral("backupPath"), newDestination);
    // Nothing was copied in this direction yet: the first-synchronize
    // question guards the next run, and the dates of the old direction go.
    set.setLastBackupDate(BackupSet::distantPast());
    set.changeDateString();
    if (set.useCache())
        set.storeCacheDict({});
    setsEdited();
    return true;
}

void Vantory3Controller::FTPInfoHasBeenUpdated(BackupSet* set)
{
    const FTPController* account = set ? set->FTPInfo() : nullptr;
    if (!account)
        return;
    set->updateFTPInfo();
    if (account->hostName().isEmpty())
        return;
    // The check logs in with a copy of the account on a thread of its own:
    // the password store and the server may each take their time, and
    // neither the main thread nor the shared pool waits for them. Only the
    // latest check of a set is told.
    std::shared_ptr<FTPController> copy = account->copy();
    copy->setPassword(account->password()); // in memory; else the check's thread asks the password store
    copy->moveToThread(nullptr);
    const qint64 id = set->backupSetID();
    const quint64 check = ++m_connectionChecks[id];
    const QPointer<BackupSet> checked(set);
    auto* watcher = new QFutureWatcher<FTPResult>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, checked, id, check] {
        watcher->deleteLater();
        const FTPResult result = watcher->result();
        if (!checked || m_connectionChecks.value(id) != check || result.canceled)
            return;
        emit FTPConnectionChecked(checked, result.ok);
        if (result)
            return;
        // An unknown SSH host, or a certificate no authority signed: the user may trust it.
        const bool hostKey = !result.hostKeyFingerprint.isEmpty();
        const QString refused = hostKey ? result.hostKeyFingerprint : result.certificateFingerprint;
        if (!m_questions->trustAfterConnectionFailure(*checked, result.describe(), refused) || refused.isEmpty()
            || !checked || !checked->FTPInfo())
            return;
        if (hostKey) {
            trustHostKey(checked, refused);
            return;
        }
        checked->FTPInfo()->setAcceptedCertificate(refused);
        setsEdited();
        FTPInfoHasBeenUpdated(checked);
    });
    watcher->setFuture(QtConcurrent::run(&m_networkPool, [copy, stop = m_stopNetwork] {
        return RemoteConnection::open(copy->endpoint(), stop.get())->login();
    }));
}

void Vantory3Controller::trustHostKey(BackupSet* set, const QString& fingerprint)
{
    const FTPController* account = set ? set->FTPInfo() : nullptr;
    if (!account)
        return;
    // The host is reached again off the main thread; its key is written to
    // known_hosts only when it still has the fingerprint the user saw. Then
    // the connection is checked again.
    std::shared_ptr<FTPController> copy = account->copy();
    copy->moveToThread(nullptr);
    const QPointer<BackupSet> trusted(set);
    auto* watcher = new QFutureWatcher<FTPResult>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, trusted] {
        watcher->deleteLater();
        const FTPResult result = watcher->result();
        if (!trusted)
            return;
        if (!result) {
            m_questions->trustAfterConnectionFailure(*trusted, result.describe(), QString());
            return;
        }
        FTPInfoHasBeenUpdated(trusted);
    });
    watcher->setFuture(QtConcurrent::run(&m_networkPool, [copy, fingerprint] { return copy->trustHostKey(fingerprint); }));
}

void Vantory3Controller::setsEdited(bool scheduleChanged)
{
    m_scheduleChanged = m_scheduleChanged || scheduleChanged;
    // Counted from the first unsaved change: a stream of changes does not put the save off.
    if (!m_saveTimer->isActive())
        m_saveTimer->start();
}

void Vantory3Controller::saveEditsNow()
{
    saveEdits();
    m_saver.waitForDone();
}

void Vantory3Controller::saveEdits()
{
    m_saveTimer->stop();
    observeForSaving(); // an account replaced since
    m_saver.save(m_tree.backupSets());
    writeSchedules();
}

void Vantory3Controller::waitForSchedules()
{
    m_schedules.waitForDone();
}

int Vantory3Controller::numberOfRunningBackup() const
{
    return static_cast<int>(runningBackupArray().size());
}

QList<BackupSetPtr> Vantory3Controller::runningBackupArray() const
{
    QList<BackupSetPtr> running;
    for (const BackupSetPtr& set : m_tree.arrayOfBackupSetsWithoutFolder()) {
        if (set->runningBackup())
            running.append(set);
    }
    return running;
}

void Vantory3Controller::backupFinished(BackupSet* set)
{
    const QMutexLocker locker(&m_lock);
    DistributedNotifications::post(QStringLiteral("Vantory3ASStoppedBackupNotification"),
                                   QStringLiteral("Vantory!3BackupSet"),
                                   {{QStringLiteral("backupSetName"), set->name()}});
    m_saver.save(m_tree.backupSets());
    m_tree.checkCanRunBackup();
    if (m_progressDictionary.contains(set->backupSetID()))
        m_progressDictionary.insert(set->backupSetID(), 1.0);
    emit overallProgressChanged(overallProgress());

    if (m_terminating) {
        // Ending: no queued set starts and no finish action (sleep, shut
        // down) fires; the quit comes when the last run has written its end.
        if (m_runAgain.remove(set->backupSetID()))
            emit queuedRunDropped(set->backupSetID(), QString());
        if (numberOfRunningBackup() == 0)
            emit quitRequested();
        return;
    }
    runAgainIfAsked(*set);
    startQueuedSets();
    // The finish action waits for the whole batch: nothing running, nothing queued.
    if (numberOfRunningBackup() != 0 || !m_backupQue.isEmpty())
        return;

    m_progressDictionary.clear();
    if (m_keepingAwake) {
        PowerActions::current().releaseSleep();
        m_keepingAwake = false;
    }
    DistributedNotifications::post(QStringLiteral("Vantory3ASClearBackup"), QStringLiteral("Vantory!3BackupController"));
    UserDefaults::standardUserDefaults().setObject(QStringLiteral("finishWork"), 30);
    if (m_quitMenu.value(33)) {
        PowerActions::current().powerOff();
    } else if (m_quitMenu.value(32)) {
        PowerActions::current().suspend();
        emit quitRequested();
    } else if (m_quitMenu.value(31) || m_quitMenu.value(99) || m_quitWhenDone) {
        emit quitRequested();
    } else {
        emit attentionRequested();
    }
}

void Vantory3Controller::startQueuedSets()
{
    const qint64 limit = UserDefaults::standardUserDefaults().integerForKey(QStringLiteral("BackupLimit"));
    while (!m_backupQue.isEmpty() && (limit == 0 || numberOfRunningBackup() < limit)) {
        BackupSetPtr next;
        {
            const QMutexLocker queueLocker(&m_quelock);
            next = m_backupQue.takeFirst();
        }
        runBackup(next);
        if (!next->runningBackup() && !m_backupQue.contains(next))
            reportSkippedSet(*next);
    }
}

void Vantory3Controller::dropRunAgain(BackupSet* set)
{
    if (m_runAgain.remove(set->backupSetID()))
        emit queuedRunDropped(set->backupSetID(), QString());
}

void Vantory3Controller::runAgainIfAsked(const BackupSet& set)
{
    const qint64 id = set.backupSetID();
    if (!m_runAgain.remove(id))
        return;
    const BackupSetPtr again = m_tree.backupSetWithID(id);
    if (!again || again->isFolder()) {
        emit queuedRunDropped(id, localized("it is no longer in the list of sets"));
        return;
    }
    runBackup(again);
    if (!again->backupController() && !m_backupQue.contains(again))
        reportSkippedSet(*again);
}

void Vantory3Controller::reportSkippedSet(const BackupSet& set)
{
    // A queued set that cannot run any more is passed over, and said so.
    const QString why = set.statusMessage().isEmpty() ? localized("it cannot run now") : set.statusMessage();
    SystemLog::write(QStringLiteral("Vantory3 passed over the queued backup \"%1\": %2").arg(set.name(), why));
    emit queuedRunDropped(set.backupSetID(), why);
    DesktopNotifications::deliver({localized("Vantory Error"),
                                   localized("Backup \"%1\" did not run: %2").arg(set.name(), why),
                                   {{QStringLiteral("BackupID"), set.backupSetID()}}});
}

void Vantory3Controller::drawProgress(BackupUnit* unit, const QVariantMap& report)
{
    const QMutexLocker locker(&m_lock);
    const double handled = report.value(QStringLiteral("HandledFileNum")).toDouble();
    const double total = report.value(QStringLiteral("TotalFileNum")).toDouble();
    const double fraction = report.contains(QStringLiteral("EstimateTimeToEnd")) ? handled / 100.0
                                                                                  : (total > 0 ? handled / total : 0.0);
    m_progressDictionary.insert(unit->backupSetID(), fraction);
    emit overallProgressChanged(overallProgress());
}

double Vantory3Controller::overallProgress() const
{
    const qsizetype count = m_progressDictionary.size() + m_backupQue.size();
    if (count == 0)
        return 0.0;
    double sum = 0;
    for (const double fraction : m_progressDictionary)
        sum += fraction;
    return sum / static_cast<double>(count);
}

QStringList Vantory3Controller::dockMenuTexts() const
{
    QStringList texts;
    for (const BackupSetPtr& set : runningBackupArray()) {
        const RunController* controller = set->backupController();
        const BackupUnit* unit = controller ? controller->backupUnit() : nullptr;
        const qint64 total = unit ? unit->willHandleFileNum() : 0;
        const qint64 handled = unit ? unit->didHandledFileNum() : 0;
        const double percent = total > 0 ? 100.0 * static_cast<double>(handled) / static_cast<double>(total) : 0.0;
        // One substitution for all: a marker inside a name stays as it is.
        texts.append(localized(set->runPaused() ? "%1: paused at %2/%3 (%4%)" : "%1: %2/%3 (%4%)")
                         .arg(set->name(), QString::number(handled), QString::number(total), QString::number(percent, 'f', 1)));
    }
    for (const BackupSetPtr& set : m_backupQue)
        texts.append(localized("%1: Stand By").arg(set->name()));
    return texts;
}

void Vantory3Controller::selectQuitMenu(int tag)
{
    if (!m_quitMenu.contains(tag))
        return;
    const bool wasOn = m_quitMenu.value(tag);
    for (const int other : {31, 32, 33})
        m_quitMenu[other] = false;
    m_quitMenu[tag] = !wasOn;
    m_workWhenBackupDone = tag;
    UserDefaults::standardUserDefaults().setObject(QStringLiteral("finishWork"), tag);
}

void Vantory3Controller::setQuitMenuStatus(int code)
{
    selectQuitMenu(code);
}

int Vantory3Controller::quitMenuStatus() const
{
    for (int code = 33; code > 30; --code) {
        if (m_quitMenu.value(code))
            return code;
    }
    return 30;
}

bool Vantory3Controller::previewBackup(const BackupSetPtr& set, QString* answer)
{
    QString why;
    const std::optional<QList<PreviewItem>> items = RunPreview::compute(*set, &why);
    *answer = items ? RunPreview::text(*items) : why;
    return items.has_value();
}

void Vantory3Controller::runInstantBackupForPath(const QString&, const BackupSetPtr&)
{
    // An instant backup of a path starts nothing in this version.
}

bool Vantory3Controller::showWindow()
{
    if (!isSignalConnected(QMetaMethod::fromSignal(&Vantory3Controller::showWindowRequested)))
        return false;
    emit showWindowRequested();
    return true;
}

bool Vantory3Controller::openFiles(const QStringList& paths)
{
    bool handled = false;
    for (const QString& path : paths) {
        const QString extension = QFileInfo(path).suffix().toLower();
        if (extension == u"vantory3log")
            continue;
        handled = true;
        if (extension == QLatin1String(BackupSetStore::kExportExtension)) {
            importSetsFromFile(path, [this, path](qsizetype, const QString& why) {
                if (why.isEmpty())
                    return;
                SystemLog::write(QStringLiteral("Vantory3 did not import %1: %2").arg(path, why));
                emit importRefused(path, why);
            });
        } else {
            runInstantBackupForPath(path, nullptr);
        }
    }
    return handled;
}

void Vantory3Controller::importSetsFromFile(const QString& path, ImportDone done)
{
    if (m_terminating) {
        done(0, localized("Vantory3 is ending"));
        return;
    }
    auto import = std::make_unique<BackupSetImport>(path);
    BackupSetImport* started = import.get();
    // Scripts held back are stored once, when the sets come into the tree.
    auto held = std::make_shared<QVariantList>();
    // Both per set, in the import's slices: neither holds the main thread at the end.
    started->setPrepare([this, held](const BackupSetPtr& set) {
        holdBackImportedWork(set, *held);
        for (const BackupSetPtr& node : BackupSetTreeController::arrayOfBackupSetsInArray({set}))
            observeForSaving(*node);
    });
    connect(started, &BackupSetImport::ended, this,
            [this, started, held, done = std::move(done)](const QList<BackupSetPtr>& sets, const QString& why) {
                importEnded(started, sets, *held, why, done);
            });
    m_imports.push_back(std::move(import));
    started->start();
}

void Vantory3Controller::readVersions(const BackupSetPtr& set, const QString& path, VersionsDone done)
{
    // Taken from the set here; read with nothing of it on the pool.
    const SetFields::HistoryPlace place = SetFields::historyPlace(*set);
    auto* reading = new QFutureWatcher<ItemVersions>(this);
    connect(reading, &QFutureWatcher<ItemVersions>::finished, this, [reading, done = std::move(done)] {
        reading->deleteLater();
        done(reading->result());
    });
    reading->setFuture(QtConcurrent::run([place, path] { return SetFields::versions(place, path); }));
}

QString Vantory3Controller::missingVersion(const BackupSetPtr& set, const QString& path, const QString& version)
{
    return SetFields::missingVersion(SetFields::historyPlace(*set), path, version);
}

QString Vantory3Controller::latestKeptVersion(const BackupSetPtr& set, const QString& path)
{
    return SetFields::latestKeptVersion(SetFields::historyPlace(*set), path);
}

void Vantory3Controller::importEnded(BackupSetImport* import, const QList<BackupSetPtr>& sets, const QVariantList& held,
                                     const QString& why, const ImportDone& done)
{
    // The job goes once its signal has returned (its reading thread has ended).
    const auto owned = std::find_if(m_imports.begin(), m_imports.end(), [import](const auto& each) { return each.get() == import; });
    if (owned != m_imports.end()) {
        // An import ended while it asks its question goes when the question
        // has returned (the question's own events may end it).
        owned->release()->deleteWhenIdle();
        m_imports.erase(owned);
    }
    if (!why.isEmpty() || m_terminating) {
        done(0, why.isEmpty() ? localized("Vantory3 is ending") : why);
        return;
    }
    if (!held.isEmpty()) {
        // Kept for the user, within a bound: files full of scripts must not
        // grow the settings past what is read back.
        constexpr qsizetype kMaxHeldChars = qsizetype(16) << 20;
        UserDefaults& defaults = UserDefaults::standardUserDefaults();
        QVariantList kept = defaults.arrayForKey(QStringLiteral("HeldImportedScripts"));
        qsizetype characters = 0;
        const auto size = [](const QVariant& entry) {
            const QVariantMap fields = entry.toMap();
            return fields.value(QStringLiteral("name")).toString().size() + fields.value(QStringLiteral("launchScript")).toString().size()
                + fields.value(QStringLiteral("finishScript")).toString().size();
        };
        for (const QVariant& entry : std::as_const(kept))
            characters += size(entry);
        qsizetype dropped = 0;
        for (const QVariant& entry : held) {
            if (characters + size(entry) > kMaxHeldChars) {
                ++dropped;
                continue;
            }
            characters += size(entry);
            kept.append(entry);
        }
        if (dropped > 0)
            SystemLog::write(QStringLiteral("Vantory3 removed the scripts of %1 imported sets without keeping them: the "
                                            "scripts held back already fill their place in the settings")
                                 .arg(dropped));
        defaults.setObject(QStringLiteral("HeldImportedScripts"), kept);
    }
    m_tree.addSetArray(sets);
    const QList<BackupSetPtr> added = BackupSetTreeController::arrayOfBackupSetsInArray(sets);
    for (const BackupSetPtr& set : added)
        watch(set);
    done(added.size(), QString());
}

void Vantory3Controller::cancelImports()
{
    // Each import's caller hears that nothing came; each job leaves the list as it ends.
    QList<BackupSetImport*> going;
    for (const auto& import : m_imports)
        going.append(import.get());
    for (BackupSetImport* import : std::as_const(going))
        import->cancel(localized("Vantory3 is ending"));
}

void Vantory3Controller::holdBackImportedWork(const BackupSetPtr& node, QVariantList& held)
{
    // A file from elsewhere never starts anything by itself (no schedule,
    // no trigger), has never run here (its first synchronize asks), trusts
    // no certificate, and its scripts run only once the user has agreed to
    // them. While the application ends, nothing more is asked.
    node->prepareAsImported();
    const bool scripts = !node->launchScript().isEmpty() || !node->finishScript().isEmpty();
    if (scripts && (m_terminating || !m_questions->confirmImportedScripts(*node))) {
        held.append(QVariantMap{{QStringLiteral("name"), node->name()},
                                {QStringLiteral("launchScript"), node->launchScript()},
                                {QStringLiteral("finishScript"), node->finishScript()}});
        node->setLaunchScript(QString());
        node->setFinishScript(QString());
    }
    for (const BackupSetPtr& child : QList<BackupSetPtr>(node->children()))
        holdBackImportedWork(child, held);
}

bool Vantory3Controller::applicationShouldTerminate()
{
    if (numberOfRunningBackup() == 0)
        return true;
    // One question at a time: a second quit while it is open waits for its answer.
    if (m_askingToQuit)
        return false;
    m_askingToQuit = true;
    const Questions::QuitWhileRunning answer = m_questions->askQuitWhileRunning();
    m_askingToQuit = false;
    switch (answer) {
    case Questions::QuitWhileRunning::QuitNow:
        return true;
    case Questions::QuitWhileRunning::Cancel:
        return false;
    case Questions::QuitWhileRunning::StopThenQuit:
        break;
    }
    dropQueue();
    // The runs may have ended while the question was open: then no run's
    // end is left to bring the quit, which comes now.
    if (numberOfRunningBackup() == 0)
        return true;
    if (quitMenuStatus() == 30)
        setQuitMenuStatus(31);
    m_quitWhenDone = true;
    for (const BackupSetPtr& set : runningBackupArray())
        set->stopBackupWork();
    return false;
}

void Vantory3Controller::requestQuit(QuitReason reason)
{
    if (reason == QuitReason::UserRequest) {
        if (applicationShouldTerminate())
            emit quitRequested();
        return;
    }
    SystemLog::write(QStringLiteral("Vantory3 was asked to end (the session or the service manager)"));
    m_terminating = true;
    cancelImports();
    dropQueue();
    if (numberOfRunningBackup() == 0) {
        emit quitRequested();
        return;
    }
    for (const BackupSetPtr& set : runningBackupArray())
        set->stopBackupWork();
    // Bounded: the quit comes when the runs have ended, or when the time is up.
    QTimer::singleShot(quitStopBound(), this, [this] { emit quitRequested(); });
}

void Vantory3Controller::dropQueue()
{
    QList<BackupSetPtr> dropped;
    {
        const QMutexLocker queueLocker(&m_quelock);
        dropped.swap(m_backupQue);
    }
    for (const BackupSetPtr& set : std::as_const(dropped))
        emit queuedRunDropped(set->backupSetID(), QString());
    const QSet<qint64> again = std::exchange(m_runAgain, {});
    for (const qint64 id : again)
        emit queuedRunDropped(id, QString());
}

std::chrono::milliseconds Vantory3Controller::quitStopBound()
{
    const QVariant configured = UserDefaults::standardUserDefaults().objectForKey(QStringLiteral("QuitStopSeconds"));
    return std::chrono::seconds(configured.isValid() ? std::max<qint64>(0, configured.toLongLong()) : 10);
}

void Vantory3Controller::stopRunsBeforeQuitting()
{
    m_terminating = true;
    cancelImports();
    dropQueue();
    if (numberOfRunningBackup() == 0)
        return;
    for (const BackupSetPtr& set : runningBackupArray())
        set->stopBackupWork();
    // The runs end on this thread's events: their cancel footers, logs and dates.
    const QDeadlineTimer deadline(quitStopBound());
    while (numberOfRunningBackup() > 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    for (const BackupSetPtr& set : runningBackupArray())
        SystemLog::write(QStringLiteral("Vantory3 quit while \"%1\" was still ending its run: it was abandoned").arg(set->name()));
}

void Vantory3Controller::applicationWillTerminate()
{
    stopRunsBeforeQuitting();
    m_saveTimer->stop();
    UserDefaults::standardUserDefaults().setObject(QStringLiteral("finishWork"), 0);
    DistributedNotifications::post(QStringLiteral("Vantory3ASLaunchQuit"), QStringLiteral("Vantory!3Controller"));
    m_saver.save(m_tree.backupSets());
    m_saver.waitForDone();
    waitForSchedules();
    BackupSchedule::updateCrontab(m_tree.backupSets());
    // Rewritten after the agents: the disk units start the runner while the application is away.
    if (m_triggers)
        m_triggers->writeDiskUnitsNow();
    if (m_keepingAwake) {
        PowerActions::current().releaseSleep();
        m_keepingAwake = false;
    }
    FinderInfo::removeTempFolder();
}
