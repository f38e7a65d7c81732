// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SetTriggers.h"

#include "platform/MountPaths.h"
#include "platform/MountTable.h"
#include "platform/MountWatcher.h"
#include "platform/SourceWatch.h"
#include "sets/BackupSetTreeController.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace {

constexpr qint64 kDaySeconds = 86400;
constexpr qint64 kWeekSeconds = 7 * kDaySeconds;
// A source that never settles still runs, at the latest after this long
// (or ten delays, when that is longer).
constexpr qint64 kLongestWaitSeconds = 600;
// The property holds the address of the SetTriggers that connected to the set, so followSet can
// tell its own mark from another instance's.
const char* const kFollowedMark = "vantoryTriggersFollowed";

// Styles that write into the source themselves (switch back): their own
// runs' changes are not changes to back up.
bool writesSource(const BackupSet& set)
{
    return set.backupStyle() == 4 || set.backupStyle() == 10;
}

// False for an empty or relative path too, so such a source is not watched and such a destination
// is not excluded.
bool isLocalFolder(const QString& path)
{
    return path.startsWith(QLatin1Char('/'));
}

// The mounts a source's watch stands on: the one holding it and any inside
// it. A mount over the source (or into it) hides what was watched.
QString mountsUnder(const QString& root, const QList<MountTable::Volume>& mounted)
{
    QStringList marks;
    if (const auto holding = MountTable::volumeHolding(root, mounted))
        marks.append(holding->mountPoint + QLatin1Char('#') + QString::number(holding->mountID));
    const QString inside = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    for (const MountTable::Volume& volume : mounted) {
        if (volume.mountPoint.startsWith(inside))
            marks.append(volume.mountPoint + QLatin1Char('#') + QString::number(volume.mountID));
    }
    return marks.join(QLatin1Char('\n'));
}

} // namespace

struct SetTriggers::ChangeWatch {
    std::unique_ptr<SourceWatch> watch;
    QString root;
    QStringList excluded;
    QString mounts; // mountsUnder when the watch began
    int delaySeconds = BackupSet::kDefaultChangeDelaySeconds;
    QTimer settle;
    QElapsedTimer firstChange; // valid while changes wait
    QElapsedTimer lastStart;   // since the last run this trigger started
    bool pending = false;
};

SetTriggers::SetTriggers(BackupSetTreeController& tree, Start start, std::optional<qint64> watchLimit, QObject* parent)
    : QObject(parent)
    , m_tree(tree)
    , m_start(std::move(start))
    , m_watchLimit(watchLimit)
{
    m_unitPool.setMaxThreadCount(1);
    m_mountTable = MountTable::mountedVolumes();
    m_mounted = currentMounts(m_mountTable);
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(0);
    connect(&m_refreshTimer, &QTimer::timeout, this, &SetTriggers::refresh);
    const auto later = [this] { m_refreshTimer.start(); };
    connect(&m_tree, &BackupSetTreeController::backupSetsReplaced, this, later);
    connect(&m_tree, &QAbstractItemModel::modelReset, this, later);
    connect(&m_tree, &QAbstractItemModel::layoutChanged, this, later);
    connect(&m_tree, &QAbstractItemModel::rowsInserted, this, later);
    connect(&m_tree, &QAbstractItemModel::rowsRemoved, this, later);
    connect(&m_tree, &QAbstractItemModel::rowsMoved, this, later);
    connect(&MountWatcher::shared(), &MountWatcher::mountTableChanged, this, &SetTriggers::mountsChanged);
    refresh();
}

SetTriggers::~SetTriggers()
{
    m_unitPool.waitForDone();
    for (const BackupSetPtr& set : m_tree.arrayOfBackupSetsWithoutFolder())
        set->setWatchState(false, {});
}

qint64 SetTriggers::scheduleIntervalSeconds(const BackupSchedule::ScheduledSet& set)
{
    if (!set.doPeriodicBackup)
        return 0;
    // A day outside 0 to 7 means every day, which makes the fallback interval a day instead of a
    // week.
    const bool weekly = set.dayOfWeek >= 0 && set.dayOfWeek <= 7;
    const QList<int> minutes = BackupSchedule::minutesOfTheDay(set);
    if (minutes.size() == 1)
        return weekly ? kWeekSeconds : kDaySeconds;
    // The shortest gap between two starts; for every day, across midnight too.
    qint64 shortest = weekly ? kWeekSeconds : (minutes.first() + 1440 - minutes.last()) * 60LL;
    // Relies on the minutes being in ascending order. Daily starts at 09:00 and 17:00 are minutes
    // 540 and 1020: across midnight the gap is 540 + 1440 - 1020 = 960 minutes, between them 480,
    // so the result is 28800 seconds.
    for (qsizetype i = 1; i < minutes.size(); ++i)
        shortest = std::min<qint64>(shortest, (minutes.at(i) - minutes.at(i - 1)) * 60LL);
    return shortest;
}

bool SetTriggers::connectionRuns(const BackupSchedule::ScheduledSet& set, const QDateTime& lastBackup, const QDateTime& now)
{
    const qint64 interval = scheduleIntervalSeconds(set);
    // Without a schedule or a known last backup there is nothing to measure against, so the
    // connection runs the set.
    if (interval == 0 || !lastBackup.isValid() || lastBackup == BackupSet::distantPast())
        return true;
    // A negative age means the last backup lies in the future, as after the clock was set back;
    // the set then runs instead of waiting for that date. With a daily schedule, a backup 20 hours
    // old (72000 of 86400 seconds) holds the run back.
    const qint64 age = lastBackup.secsTo(now);
    return age < 0 || age >= interval;
}

QDateTime SetTriggers::runsFrom(const BackupSchedule::ScheduledSet& set, const QDateTime& lastBackup, const QDateTime& now)
{
    // Past this check the interval is above zero and the last backup is a valid date, so the sum
    // below is meaningful.
    if (connectionRuns(set, lastBackup, now))
        return {};
    return lastBackup.addSecs(scheduleIntervalSeconds(set));
}

void SetTriggers::writeStamp(const BackupSet& set)
{
    const qint64 id = set.backupSetID();
    // The empty stamp is written once, when a set stamped earlier no longer runs on connection;
    // remove() is false for ids not in the set, so later refreshes write nothing.
    if (!set.runWhenDiskConnected()) {
        if (m_stamped.remove(id))
            DiskUnit::writeStamp(id, {});
        return;
    }
    m_stamped.insert(id);
    DiskUnit::writeStamp(id, runsFrom(BackupSchedule::scheduledSetOf(set), set.lastBackupDate(), QDateTime::currentDateTimeUtc()));
}

qint64 SetTriggers::longestWaitSeconds(int delaySeconds)
{
    // The two bounds meet at a delay of 60 seconds: a delay of 30 gives 600, a delay of 120 gives
    // 1200.
    return std::max<qint64>(kLongestWaitSeconds, 10LL * delaySeconds);
}

bool SetTriggers::changePending(qint64 backupSetID) const
{
    const auto found = m_watches.find(backupSetID);
    return found != m_watches.end() && found->second->pending;
}

BackupSetPtr SetTriggers::setWithID(qint64 backupSetID) const
{
    const BackupSetPtr set = m_tree.backupSetWithID(backupSetID);
    return set && !set->isFolder() ? set : nullptr;
}

void SetTriggers::followSet(BackupSet& set)
{
    // refresh() comes here for each set every time; without the mark each refresh would add
    // another round of connections and the slots would run repeatedly.
    if (set.property(kFollowedMark).value<quintptr>() == reinterpret_cast<quintptr>(this))
        return;
    set.setProperty(kFollowedMark, QVariant::fromValue(reinterpret_cast<quintptr>(this)));
    const auto later = [this] { m_refreshTimer.start(); };
    for (const auto signal : {&BackupSet::triggersChanged, &BackupSet::originalPathChanged, &BackupSet::backupPathChanged,
                              &BackupSet::historyFolderChanged, &BackupSet::makeHistoryChanged, &BackupSet::nameChanged,
                              &BackupSet::shutdownChanged, &BackupSet::scheduleOptionsChanged,
                              &BackupSet::doPeriodicBackupChanged, &BackupSet::dayOfWeekChanged,
                              &BackupSet::hourChanged, &BackupSet::minuteChanged,
                              &BackupSet::backupSetIDChanged})
        connect(&set, signal, this, later);
    // A new backup date moves only the stamp, so the watches and units are left alone. The raw
    // pointer is good for as long as it is used, because the connection ends with the set that
    // sends the signal.
    connect(&set, &BackupSet::lastBackupDateChanged, this, [this, node = &set] { writeStamp(*node); });
    // Changes that came during a run start their run once it has ended.
    connect(&set, &BackupSet::syncBackupHasDone, this, [this](BackupSet* done) {
        // The timer gets the full delay again, counted from the end of the run; settled() had left
        // the change pending.
        const auto found = m_watches.find(done->backupSetID());
        if (found != m_watches.end() && found->second->pending)
            found->second->settle.start(found->second->delaySeconds * 1000);
    });
}

void SetTriggers::refresh()
{
    std::unordered_map<qint64, std::unique_ptr<ChangeWatch>> kept;
    const QList<MountTable::Volume> mounted = MountTable::mountedVolumes();
    // Sets whose source was mounted over (or unmounted from under): its contents changed.
    QList<qint64> remounted;
    for (const BackupSetPtr& set : m_tree.arrayOfBackupSetsWithoutFolder()) {
        followSet(*set);
        writeStamp(*set);
        const qint64 id = set->backupSetID();
        // A source that is not there is watched for its return while its folder is.
        const bool wanted = set->runOnChange() && isLocalFolder(set->originalPath())
            && (set->isPathExist(set->originalPath()) || QFileInfo(QFileInfo(set->originalPath()).absolutePath()).isDir());
        if (!wanted) {
            set->setWatchState(false, {});
            continue;
        }
        QStringList excluded;
        // Neither the destination nor the history is watched, should either lie inside the source.
        if (isLocalFolder(set->backupPath()))
            excluded.append(set->backupPath());
        if (set->makeHistory() && isLocalFolder(set->historyFolder()))
            excluded.append(set->historyFolder());
        const QString mounts = mountsUnder(set->originalPath(), mounted);
        auto found = m_watches.find(id);
        const bool same = found != m_watches.end() && found->second->root == set->originalPath()
            && found->second->excluded == excluded;
        if (same && found->second->mounts == mounts
            && (found->second->watch->watching() || !found->second->watch->problem().isEmpty())) {
            found->second->delaySeconds = set->changeDelaySeconds();
            kept.emplace(id, std::move(found->second));
            continue;
        }
        if (same && found->second->mounts != mounts)
            remounted.append(id);
        auto change = std::make_unique<ChangeWatch>();
        change->root = set->originalPath();
        change->excluded = excluded;
        change->mounts = mounts;
        if (same) { // what waited, and when the trigger last ran the set, carry over
            change->pending = found->second->pending;
            change->firstChange = found->second->firstChange;
            change->lastStart = found->second->lastStart;
        }
        change->delaySeconds = set->changeDelaySeconds();
        change->settle.setSingleShot(true);
        // Never before the delay is over (a coarse timer may fire 5 % early).
        change->settle.setTimerType(Qt::PreciseTimer);
        connect(&change->settle, &QTimer::timeout, this, [this, id] { settled(id); });
        change->watch = std::make_unique<SourceWatch>(change->root, excluded, m_watchLimit);
        connect(change->watch.get(), &SourceWatch::changed, this, [this, id] { changed(id); });
        connect(change->watch.get(), &SourceWatch::ready, this, [this, id] {
            if (const BackupSetPtr watched = setWithID(id))
                watched->setWatchState(true, {});
        });
        const auto notWatched = [this, id] {
            if (const BackupSetPtr lost = setWithID(id); lost && m_watches.count(id))
                lost->setWatchState(false, m_watches.at(id)->watch->problem());
        };
        connect(change->watch.get(), &SourceWatch::watchLost, this, notWatched);
        connect(change->watch.get(), &SourceWatch::sourceGone, this, notWatched);
        // "watching" once every folder is watched (the walk runs on a thread of its own).
        const bool started = change->watch->start();
        set->setWatchState(false, started && !change->watch->sourceIsMissing() ? QString() : change->watch->problem());
        kept.emplace(id, std::move(change));
    }
    m_watches = std::move(kept);
    for (const qint64 id : std::as_const(remounted))
        changed(id);
    // Stamps of sets that are gone.
    QSet<qint64> present;
    for (const BackupSetPtr& set : m_tree.arrayOfBackupSetsWithoutFolder())
        present.insert(set->backupSetID());
    for (const qint64 id : m_stamped - present) {
        DiskUnit::writeStamp(id, {});
        m_stamped.remove(id);
    }
    writeDiskUnits();
}

void SetTriggers::changed(qint64 backupSetID)
{
    const BackupSetPtr set = setWithID(backupSetID);
    const auto found = m_watches.find(backupSetID);
    if (!set || found == m_watches.end())
        return;
    ChangeWatch& change = *found->second;
    // What the set's own run or restore writes into the source is no change to back up.
    if (set->runningBackup() && (writesSource(*set) || set->restoreFilePath().isValid()))
        return;
    // firstChange starts with the first change of a burst and is not restarted by later ones;
    // otherwise a source that keeps changing would push the longest wait ahead of itself.
    if (!change.pending) {
        change.pending = true;
        change.firstChange.start();
    }
    // Settled once nothing changed for the delay, or at the latest after the longest wait.
    const qint64 delay = change.delaySeconds * 1000LL;
    // With a delay of 30 seconds and 590 elapsed since the first change, 10 of the 600 are left
    // and the timer gets 10 seconds instead of 30. Once the bound has passed the value is negative
    // and is clamped to 0, which fires at the next turn of the event loop.
    const qint64 left = longestWaitSeconds(change.delaySeconds) * 1000LL - change.firstChange.elapsed();
    change.settle.start(static_cast<int>(std::clamp<qint64>(std::min(delay, left), 0, delay)));
}

void SetTriggers::settled(qint64 backupSetID)
{
    const BackupSetPtr set = setWithID(backupSetID);
    const auto found = m_watches.find(backupSetID);
    if (!set || found == m_watches.end() || !found->second->pending)
        return;
    ChangeWatch& change = *found->second;
    // A run goes on: the changes wait for its end (syncBackupHasDone).
    if (set->runningBackup())
        return;
    const qint64 delay = change.delaySeconds * 1000LL;
    // Keeps two starts by this trigger at least one delay apart: with a delay of 30 seconds and a
    // start 12 seconds ago, the timer is armed for the remaining 18 and the change stays pending.
    if (change.lastStart.isValid() && change.lastStart.elapsed() < delay) {
        change.settle.start(static_cast<int>(delay - change.lastStart.elapsed()));
        return;
    }
    // Cleared before the run starts, so a change arriving during it counts as a new one with its
    // own first-change time.
    change.pending = false;
    change.firstChange.invalidate();
    change.lastStart.start();
    m_start(set);
}

QHash<QString, SetTriggers::Mount> SetTriggers::currentMounts(const QList<MountTable::Volume>& mounted)
{
    QSet<QString> disks;
    for (const BackupSetPtr& set : m_tree.arrayOfBackupSetsWithoutFolder()) {
        if (set->runWhenDiskConnected())
            disks.insert(DiskUnit::mountPointFor(set->backupPath(), mounted));
    }
    QHash<QString, Mount> mounts;
    for (const MountTable::Volume& volume : mounted) {
        // A 0 here makes sameAs compare the mount table's numbers. So when a set is switched to
        // run on connection while its disk is mounted, the unique number appearing for the first
        // time does not look like a new mount.
        const quint64 unique = disks.contains(volume.mountPoint) ? MountTable::uniqueMountID(volume.mountPoint) : 0;
        mounts.insert(volume.mountPoint, {volume.mountID, unique});
    }
    return mounts;
}

void SetTriggers::mountsChanged()
{
    const QList<MountTable::Volume> mounted = MountTable::mountedVolumes();
    // A mount point that is new, or mounted anew (an unmount and a mount
    // seen as one change), is a connection.
    const QHash<QString, Mount> now = currentMounts(mounted);
    QSet<QString> connected;
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        const auto before = m_mounted.constFind(it.key());
        if (before == m_mounted.cend() || !before->sameAs(it.value()))
            connected.insert(it.key());
    }
    m_mounted = now;
    if (!connected.isEmpty()) {
        const QDateTime time = QDateTime::currentDateTimeUtc();
        for (const BackupSetPtr& set : m_tree.arrayOfBackupSetsWithoutFolder()) {
            if (!set->runWhenDiskConnected() || set->isFTPBackup())
                continue;
            const QString mountPoint = DiskUnit::mountPointFor(set->backupPath(), mounted);
            if (!mountPoint.isEmpty())
                m_knownMountPoints.insert(set->backupPath(), mountPoint);
            if (mountPoint.isEmpty() || !connected.contains(mountPoint))
                continue;
            if (!connectionRuns(BackupSchedule::scheduledSetOf(*set), set->lastBackupDate(), time))
                continue;
            set->changeStatus();
            m_start(set);
        }
    }
    // A source on the disk that came (or went) is watched (or not) now, and
    // a disk's unit follows it; mounts that concern no such set change nothing.
    const QStringList changed = MountPaths::changedMountPoints(m_mountTable, mounted);
    m_mountTable = mounted;
    if (changed.isEmpty())
        return;
    const QList<BackupSetPtr> sets = m_tree.arrayOfBackupSetsWithoutFolder();
    if (std::any_of(sets.begin(), sets.end(), [&](const BackupSetPtr& set) {
            return (set->runOnChange() || set->runWhenDiskConnected() || m_watches.count(set->backupSetID()))
                && MountPaths::concerns(set->mountPaths(), changed);
        }))
        m_refreshTimer.start();
}

QList<DiskUnit::DiskTrigger> SetTriggers::diskTriggers()
{
    QList<DiskUnit::DiskTrigger> triggers;
    const QList<MountTable::Volume> mounted = MountTable::mountedVolumes();
    for (const BackupSetPtr& set : m_tree.arrayOfBackupSetsWithoutFolder()) {
        if (!set->runWhenDiskConnected() || set->isFTPBackup())
            continue;
        QString mountPoint = DiskUnit::mountPointFor(set->backupPath(), mounted);
        // A disk mounted elsewhere than removable disks are (an fstab line)
        // is known only while connected: its unit stays while it is away.
        if (mountPoint.isEmpty())
            mountPoint = m_knownMountPoints.value(set->backupPath());
        else
            m_knownMountPoints.insert(set->backupPath(), mountPoint);
        // A destination whose mount point is neither found now nor remembered gets no unit.
        if (mountPoint.isEmpty())
            continue;
        triggers.append({set->backupSetID(), set->name(), mountPoint, set->shutdown(), set->onlyOnMainsPower()});
    }
    return triggers;
}

void SetTriggers::writeDiskUnits()
{
    const QList<DiskUnit::DiskTrigger> triggers = diskTriggers();
    // The flag lets the first write go through even when there are no triggers, since an empty
    // list would equal the initial m_writtenTriggers.
    if (m_unitsWritten && triggers == m_writtenTriggers)
        return;
    m_unitsWritten = true;
    m_writtenTriggers = triggers;
    // The lambda carries its own copy of the list, so the pool thread touches no member.
    m_unitPool.start([triggers] { DiskUnit::updateDiskUnits(triggers); });
}

void SetTriggers::writeDiskUnitsNow()
{
    // A write still queued must finish first, or it could put an older list over this one. The
    // write below then runs on the calling thread, whether or not the triggers changed.
    m_unitPool.waitForDone();
    m_writtenTriggers = diskTriggers();
    m_unitsWritten = true;
    DiskUnit::updateDiskUnits(m_writtenTriggers);
}

void SetTriggers::waitForDiskUnits()
{
    m_unitPool.waitForDone();
}
