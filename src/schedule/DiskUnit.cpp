// SPDX-License-Identifier: GPL-3.0-or-later
#include "schedule/DiskUnit.h"

#include "platform/VolumePaths.h"
#include "schedule/BackupSchedule.h"
#include "schedule/LaunchdSetting.h"
#include "util/PathUtility.h"
#include "util/SystemLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QSet>

namespace DiskUnit {

namespace {

// Keeps a systemd user service for each set that is to run when the volume of its backup folder
// gets mounted. updateDiskUnits renders every trigger with unitText, compares the result with the
// file in the agents folder, writes what differs, sweeps away units of sets no longer listed, then
// reloads systemd once and enables what it wrote. The text depends on the mount unit name that
// escapedPath derives and on the stamp file that writeStamp keeps. The unit file is the only
// record of the earlier state, so unitText must give equal text for equal triggers.
constexpr const char* kUnitSuffix = "_DiskConnected";

QString localized(const char* text)
{
    return QCoreApplication::translate("Vantory3", text);
}

// The byte is made unsigned before the shift: where char is signed, a byte from 0x80 up would
// otherwise give a negative index. 0xc3 becomes "\xc3", from hex[12] and hex[3].
void appendEscapedByte(QByteArray& out, char byte)
{
    static const char hex[] = "0123456789abcdef";
    const auto value = static_cast<unsigned char>(byte);
    out += "\\x";
    out += hex[value >> 4];
    out += hex[value & 0xf];
}

// A hyphen is not plain: it stands for a slash in unit names, so a real one has to become "\x2d".
bool plainByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '_' || c == '.';
}


// A missing or unreadable file gives empty text, which never equals a unit's text, so
// updateDiskUnits writes it.
QString fileText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Why systemctl did not do it; empty when it did.
QString systemctl(const QStringList& arguments)
{
    QProcess process;
    const QStringList all = QStringList{QStringLiteral("--user")} + arguments;
    const QString program = LaunchdFiles::systemctlProgram();
    const QString command = QStringLiteral("%1 %2").arg(program, all.join(QLatin1Char(' ')));
    process.start(program, all);
    if (!process.waitForStarted())
        return localized("%1 could not be started (%2)").arg(command, process.errorString());
    if (!process.waitForFinished(60000)) {
        // After the kill the process is waited for, so that the QProcess is not destroyed while
        // its child still runs.
        process.kill();
        process.waitForFinished();
        return localized("%1 did not answer within a minute").arg(command);
    }
    // The exit code means something only after a normal exit, so a crash counts as a failure
    // whatever the code says.
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return {};
    const QString said = QString::fromUtf8(process.readAllStandardError()).trimmed();
    return said.isEmpty() ? localized("%1 failed (exit status %2)").arg(command).arg(process.exitCode())
                          : localized("%1 failed: %2").arg(command, said);
}

} // namespace

// Works on the UTF-8 bytes, as systemd does, so one accented letter gives two escapes.
// "/media/usb-disk 1/" becomes "media-usb\x2ddisk\x201": the outer slashes go, the inner one turns
// into a hyphen, and the hyphen and the space are escaped.
QString escapedPath(const QString& path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return {};
    QStringList parts;
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == u"." || part == u"..")
            return {};
        parts.append(part);
    }
    if (parts.isEmpty())
        return QStringLiteral("-");
    const QByteArray bytes = parts.join(QLatin1Char('/')).toUtf8();
    QByteArray out;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        // Only a dot that opens the whole path is escaped; "/.a/.b" gives "\x2ea-.b".
        if (c == '/')
            out += '-';
        else if ((i == 0 && c == '.') || !plainByte(c))
            appendEscapedByte(out, c);
        else
            out += c;
    }
    return QString::fromLatin1(out);
}

// A refused path stays empty here instead of becoming a bare ".mount".
QString mountUnitFor(const QString& mountPoint)
{
    const QString escaped = escapedPath(mountPoint);
    return escaped.isEmpty() ? QString() : escaped + QStringLiteral(".mount");
}

// The suffix keeps this unit apart from the set's schedule agent in the same folder, and the sweep
// in updateDiskUnits finds its files by it.
QString unitNameFor(qint64 backupSetID)
{
    return QStringLiteral("%1.%2%3").arg(QLatin1String(BackupSchedule::kAgentDomain)).arg(backupSetID).arg(QLatin1String(kUnitSuffix));
}

QString unitPathFor(qint64 backupSetID)
{
    return LaunchdSetting::agentsFolder() + QLatin1Char('/') + unitNameFor(backupSetID) + QStringLiteral(".service");
}

QString mountPointFor(const QString& backupPath, const QList<MountTable::Volume>& mounted, QString* why)
{
    // Callers may leave out `why`; every refusal then shows only as the empty mount point.
    const auto refuse = [why](const QString& reason) {
        if (why)
            *why = reason;
        return QString();
    };
    if (!backupPath.startsWith(QLatin1Char('/')))
        return refuse(localized("Choose the backup folder first: a run when its disk is connected needs a folder on a disk."));
    // A removable disk is known by where it mounts, connected or not.
    const QString removable = VolumePaths::removableMountPoint(backupPath);
    if (!removable.isEmpty())
        return removable;
    const std::optional<MountTable::Volume> holding = MountTable::volumeHolding(backupPath, mounted);
    // The root volume is mounted before any user unit could wait for it, so a match on "/" is
    // refused like no match at all.
    if (!holding || holding->mountPoint == u"/")
        return refuse(localized("The backup folder is on the root file system, which is always there: "
                                "a run when its disk is connected needs a backup folder on another disk."));
    return holding->mountPoint;
}

QString stampPathFor(qint64 backupSetID)
{
    return QStringLiteral("%1/%2.diskConnected")
        .arg(PathUtility::applicationSupportPathForName(QStringLiteral("Vantory")), QString::number(backupSetID));
}

// An invalid time means no waiting, so the file has to go; one that was never there counts as
// success.
bool writeStamp(qint64 backupSetID, const QDateTime& runsFrom)
{
    const QString path = stampPathFor(backupSetID);
    if (!runsFrom.isValid())
        return !QFile::exists(path) || QFile::remove(path);
    // Opening creates the file when needed. It stays empty, since the unit's condition reads only
    // its modification time, and setFileTime needs the file open.
    QFile stamp(path);
    if (!stamp.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return stamp.setFileTime(runsFrom, QFileDevice::FileModificationTime);
}

// Lines must stay under their section heading: the conditions on power and the mount binding
// belong to [Unit], the commands to [Service]. A finish action of 2 for set 7 gives the arguments
// runner, "-sleep", "-id", "7", each quoted by itself so that a space in the runner's path does
// not split it.
QString unitText(const DiskTrigger& trigger, const QString& runnerPath)
{
    const QString mount = mountUnitFor(trigger.mountPoint);
    QStringList arguments{runnerPath};
    if (const QString flag = BackupSchedule::finishFlag(trigger.shutdown); !flag.isEmpty())
        arguments.append(flag);
    arguments << QStringLiteral("-id") << QString::number(trigger.backupSetID);
    QStringList quoted;
    for (const QString& argument : arguments)
        quoted.append(LaunchdSetting::quotedArgument(argument));
    QString text = QStringLiteral("# Written by Vantory3 whenever the set's disk trigger changes.\n[Unit]\n");
    // The name is cleaned by LaunchdSetting::unitText, so a line break in it cannot begin a new
    // setting. Because the name is part of the text, renaming a set rewrites its unit.
    text += QStringLiteral("Description=%1\n")
                .arg(LaunchdSetting::unitText(localized("Back up \"%1\" when its disk is connected").arg(trigger.name)));
    text += QStringLiteral("X-Vantory-Label=%1\n").arg(LaunchdSetting::unitText(QStringLiteral("%1.%2_ID%3")
                                                                   .arg(QLatin1String(BackupSchedule::kAgentDomain), trigger.name)
                                                                   .arg(trigger.backupSetID)));
    // Started once each time the volume is mounted, and stopped with it.
    text += QStringLiteral("After=%1\nBindsTo=%1\n").arg(mount);
    if (trigger.onlyOnMainsPower)
        text += QStringLiteral("ConditionACPower=true\n");
    text += QStringLiteral("\n[Service]\nType=oneshot\nKillMode=process\n");
    // While the application runs, its own mount watcher starts the set (and
    // knows whether it ran lately); the unit starts it only otherwise.
    text += QStringLiteral("ExecCondition=/bin/sh -c \"! busctl --user status org.vantory.Vantory3 >/dev/null 2>&1\"\n");
    // Nor when the set was backed up within its schedule's interval: its
    // stamp's time is still to come. The path is an argument of the fixed
    // script, never part of its text.
    const QStringList notYet{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                             QStringLiteral("[ ! -e \"$1\" ] || [ \"$(date +%s)\" -ge \"$(stat -c %Y \"$1\")\" ]"),
                             QStringLiteral("sh"), stampPathFor(trigger.backupSetID)};
    // Quoting doubles "$" and "%", which systemd undoes before the shell sees them: "$1" is
    // written "$$1" and "%s" is written "%%s". The argument "sh" fills $0, so the stamp's path
    // arrives as $1.
    QStringList quotedCondition;
    for (const QString& argument : notYet)
        quotedCondition.append(LaunchdSetting::quotedArgument(argument));
    // systemd runs the conditions in order, and an exit status of 1 skips the start without
    // marking the unit as failed.
    text += QStringLiteral("ExecCondition=%1\n").arg(quotedCondition.join(QLatin1Char(' ')));
    text += QStringLiteral("ExecStart=%1\n").arg(quoted.join(QLatin1Char(' ')));
    text += QStringLiteral("TimeoutStartSec=20h\n");
    // Enabling links the service into the wants of this mount unit, so the link depends on the
    // mount point in the text.
    text += QStringLiteral("\n[Install]\nWantedBy=%1\n").arg(mount);
    return text;
}

QHash<qint64, QString> updateDiskUnits(const QList<DiskTrigger>& triggers)
{
    QHash<qint64, QString> failures;
    const QString folder = LaunchdSetting::agentsFolder();
    QDir().mkpath(folder);
    QSet<QString> kept;
    QList<const DiskTrigger*> changed;
    const QString runner = BackupSchedule::vantory3runnerPath();
    for (const DiskTrigger& trigger : triggers) {
        const QString path = unitPathFor(trigger.backupSetID);
        // Recorded before the comparison, so that unchanged units and those that fail to be
        // written are also spared by the sweep below.
        kept.insert(QFileInfo(path).fileName());
        const QString text = unitText(trigger, runner);
        if (fileText(path) == text)
            continue;
        // Disabled first: the mount it was bound to may have changed.
        if (QFileInfo::exists(path))
            systemctl({QStringLiteral("disable"), unitNameFor(trigger.backupSetID) + QStringLiteral(".service")});
        // QSaveFile puts the new text in place only on commit, so a failed write never leaves half
        // a unit.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
            failures.insert(trigger.backupSetID, localized("its unit could not be written in %1").arg(folder));
            continue;
        }
        // The pointers refer to the caller's list, which outlives this call and is not changed by
        // it.
        changed.append(&trigger);
    }
    // Gives "org.vantory.Vantory.*_DiskConnected.service", which passes over the schedule agents
    // in the same folder.
    const QString pattern = QStringLiteral("%1.*%2.service").arg(QLatin1String(BackupSchedule::kAgentDomain), QLatin1String(kUnitSuffix));
    bool removed = false;
    for (const QString& entry : QDir(folder).entryList({pattern}, QDir::Files)) {
        if (kept.contains(entry))
            continue;
        // Disabled while the file is still there, because systemctl looks the unit up by it.
        systemctl({QStringLiteral("disable"), entry});
        QFile::remove(folder + QLatin1Char('/') + entry);
        removed = true;
    }
    if (changed.isEmpty() && !removed)
        return failures;
    // One reload after all files are written and removed; systemd must know the new texts before
    // the units are enabled.
    const QString reloaded = systemctl({QStringLiteral("daemon-reload")});
    for (const DiskTrigger* trigger : changed) {
        // Enabled without "--now": the run comes with the next mount, not at once for a disk that
        // is already connected.
        const QString enabled = systemctl({QStringLiteral("enable"), unitNameFor(trigger->backupSetID) + QStringLiteral(".service")});
        // A failed reload is reported for every changed set, unless enabling that set gave a
        // reason of its own.
        const QString why = enabled.isEmpty() ? reloaded : enabled;
        if (!why.isEmpty())
            failures.insert(trigger->backupSetID, why);
    }
    if (!failures.isEmpty())
        SystemLog::write(QStringLiteral("Vantory3 disk triggers: %1").arg(QStringList(failures.values()).join(QStringLiteral("; "))));
    return failures;
}

} // namespace DiskUnit
