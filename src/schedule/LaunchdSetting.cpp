// SPDX-License-Identifier: GPL-3.0-or-later
#include "schedule/LaunchdSetting.h"

#include "platform/UserDefaults.h"
#include "util/SystemLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// Turns a schedule held in memory into systemd user units and back. The setters, or readBack for
// units that exist already, fill the fields; save renders a service, a timer and, with watched
// paths, a path unit, writes them and has LaunchdFiles call systemctl. The units share one base
// name, so every path is derived from that of the service. A calendar field of -1 means "any", and
// the fields hold one entry being built until addSchedule or save moves it to the finished list.
// readBack recognises exactly the lines that serviceText and timerText write, so both sides must
// change together.
const char* const kWeekdayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
// systemd ignores keys that begin with "X-", so the label can stand in the unit without a warning.
const QString kLabelKey = QStringLiteral("X-Vantory-Label=");
// How long a scheduled start may wait for its run (systemd time span).
constexpr const char* kRunnerTimeout = "20h";


// A negative value means "any" and gives "*"; others are padded with zeros, so 9 gives "09".
// readBack compares texts, so the padding matters.
QString field(qint64 value, int width = 2)
{
    return value < 0 ? QStringLiteral("*") : QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

// The old file stays whole unless commit succeeds, so systemd never reads a half-written unit.
bool writeText(const QString& path, const QString& text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
        SystemLog::write(QStringLiteral("Vantory3 could not write the agent %1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

// A file that cannot be opened gives no lines, so readBack leaves the fields it would have filled
// as they are.
QStringList unitLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
}

// The path must end in ".service": its last eight characters are cut without a check. "x.service"
// with ".timer" gives "x.timer".
QString withSuffix(const QString& servicePath, const char* suffix)
{
    QString path = servicePath;
    path.chop(QStringLiteral(".service").size());
    return path + QLatin1String(suffix);
}

} // namespace

LaunchdSetting::LaunchdSetting() = default;

// Empty arguments leave the defaults in place. When the service file exists already its settings
// are loaded, so a caller that wants to describe the agent from nothing must call clear() first,
// or the old times stay beside the new ones.
LaunchdSetting::LaunchdSetting(const QString& domain, const QString& name)
{
    if (!domain.isEmpty())
        m_domain = domain;
    if (!name.isEmpty()) {
        m_name = name;
        m_label = name;
    }
    if (QFileInfo::exists(filePath()))
        readBack();
}

QString LaunchdSetting::agentsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/systemd/user");
}

QString LaunchdSetting::unitName() const
{
    return QStringLiteral("%1.%2").arg(m_domain, m_name);
}

// Asking for the path also creates the agents folder. The result is empty for an empty domain or a
// null label; a label that is empty but not null passes, and serviceText then uses the name
// instead.
QString LaunchdSetting::filePath() const
{
    if (m_domain.isEmpty() || m_label.isNull())
        return {};
    QDir().mkpath(agentsFolder());
    return agentsFolder() + QLatin1Char('/') + unitName() + QStringLiteral(".service");
}

QString LaunchdSetting::timerFilePath() const
{
    const QString service = filePath();
    return service.isEmpty() ? QString() : withSuffix(service, ".timer");
}

// Both 0 and 7 are Sunday; anything outside 0 to 7 becomes "any" instead of being wrapped.
void LaunchdSetting::setWeekday(qint64 weekday)
{
    m_weekday = weekday >= 0 && weekday <= 7 ? weekday : -1;
}

void LaunchdSetting::setMonth(qint64 month)
{
    m_month = month >= 1 && month <= 12 ? month : -1;
}

void LaunchdSetting::setDay(qint64 day)
{
    m_day = day >= 1 && day <= 31 ? day : -1;
}

// Hours wrap where days and months do not: 24 becomes 0 and 25 becomes 1. A negative hour means
// "any".
void LaunchdSetting::setHour(qint64 hour)
{
    m_hour = hour < 0 ? -1 : hour % 24;
}

// Wraps without a carry into the hour: 75 becomes 15 and the hour stays as it was.
void LaunchdSetting::setMinute(qint64 minute)
{
    m_minute = minute < 0 ? -1 : minute % 60;
}

// Fields that are "any" are left out, so an empty map says that no entry is being built.
QVariantMap LaunchdSetting::calendarDict() const
{
    QVariantMap entry;
    const std::pair<const char*, qint64> fields[] = {
        {"Minute", m_minute}, {"Hour", m_hour}, {"Day", m_day}, {"Month", m_month}, {"Weekday", m_weekday}};
    for (const auto& [key, value] : fields) {
        if (static_cast<qint32>(value) != -1)
            entry.insert(QString::fromLatin1(key), value);
    }
    return entry;
}

// Finishes the entry being built and starts a blank one. With no field set nothing is added, so an
// extra call does no harm.
void LaunchdSetting::addSchedule()
{
    const QVariantMap entry = calendarDict();
    if (!entry.isEmpty())
        m_scheduleArray.append(entry);
    m_minute = m_hour = m_day = m_month = m_weekday = -1;
}

// Finishes the previous entry first, then leaves this one in the fields as the entry being built.
// The keys read here are lower case, while the finished entries use capitals ("minute" against
// "Minute"); a finished entry passed in would set nothing.
void LaunchdSetting::addScheduleDictionary(const QVariantMap& entry)
{
    addSchedule();
    if (entry.contains(QStringLiteral("minute")))
        setMinute(entry.value(QStringLiteral("minute")).toLongLong());
    if (entry.contains(QStringLiteral("hour")))
        setHour(entry.value(QStringLiteral("hour")).toLongLong());
    if (entry.contains(QStringLiteral("day")))
        setDay(entry.value(QStringLiteral("day")).toLongLong());
    if (entry.contains(QStringLiteral("month")))
        setMonth(entry.value(QStringLiteral("month")).toLongLong());
    if (entry.contains(QStringLiteral("weekday")))
        setWeekday(entry.value(QStringLiteral("weekday")).toLongLong());
}

// With three entries, the first two end up in the finished list and the third stays in the fields
// until save or the next addSchedule.
void LaunchdSetting::addScheduleDictionarys(const QVariantList& entries)
{
    for (const QVariant& entry : entries)
        addScheduleDictionary(entry.toMap());
}

// Drops only calendar times; the interval, the login delay and the start on load are left for
// clear() to reset.
void LaunchdSetting::clearSchedule()
{
    m_scheduleArray.clear();
    m_calendarTexts.clear();
    m_minute = m_hour = m_day = m_month = m_weekday = -1;
}

// Domain, name and label stay, so a later save still writes to the same files.
void LaunchdSetting::clear()
{
    m_programArguments.clear();
    m_runAtLoad = false;
    m_watchPaths.clear();
    m_startInterval = -1;
    m_startupDelay = -1;
    m_onlyOnACPower = false;
    clearSchedule();
}

void LaunchdSetting::addWatchPath(const QString& path)
{
    m_watchPaths.append(path);
}

// For values that run to the end of their line. Line breaks become spaces so that the value cannot
// begin another setting, "%" is doubled because systemd expands specifiers, and backslashes at the
// end go because they would join the next line on. "50% done\" becomes "50%% done".
QString LaunchdSetting::unitText(const QString& text)
{
    QString value = text;
    value.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    value.replace(QLatin1Char('%'), QLatin1String("%%"));
    while (value.endsWith(QLatin1Char('\\')))
        value.chop(1);
    return value;
}

// Writes one word of an ExecStart= line. The quotes keep spaces inside the word and let an empty
// argument survive as "". "$" is doubled against the expansion of variables and "%" against
// specifiers, so cost $5 becomes "cost $$5". splitCommandLine undoes each of these, so a new
// escape needs its counterpart there.
QString LaunchdSetting::quotedArgument(const QString& argument)
{
    QString quoted;
    for (const QChar c : argument) {
        switch (c.unicode()) {
        case '\\':
            quoted += QLatin1String("\\\\");
            break;
        case '"':
            quoted += QLatin1String("\\\"");
            break;
        case '\n':
            quoted += QLatin1String("\\n");
            break;
        case '\r':
            quoted += QLatin1String("\\r");
            break;
        case '\t':
            quoted += QLatin1String("\\t");
            break;
        case '%':
            quoted += QLatin1String("%%");
            break;
        case '$':
            quoted += QLatin1String("$$");
            break;
        default:
            quoted += c;
        }
    }
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// Undoes quotedArgument; it is not a full parser of systemd's syntax. hasArgument remembers that
// quotes were seen, so that "" comes back as an empty argument instead of vanishing.
QStringList LaunchdSetting::splitCommandLine(const QString& line)
{
    QStringList arguments;
    QString current;
    bool inQuotes = false;
    bool hasArgument = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        // A backslash counts only inside quotes and with a character after it. Besides n, t and r,
        // the next character stands for itself, which covers the escaped backslash and quote.
        if (inQuotes && c == u'\\' && i + 1 < line.size()) {
            const QChar next = line.at(++i);
            current += next == u'n' ? QChar(u'\n') : next == u't' ? QChar(u'\t') : next == u'r' ? QChar(u'\r') : next;
        } else if ((c == u'%' || c == u'$') && i + 1 < line.size() && line.at(i + 1) == c) {
            // Of a doubled "%" or "$" one is kept and the second skipped, so "$$5" reads as "$5";
            // a single one is kept as it is.
            current += c;
            ++i;
        } else if (c == u'"') {
            inQuotes = !inQuotes;
            hasArgument = true;
        } else if (c == u' ' && !inQuotes) {
            if (hasArgument || !current.isEmpty())
                arguments.append(current);
            current.clear();
            hasArgument = false;
        } else {
            current += c;
        }
    }
    // No space follows the last argument, so it is added here.
    if (hasArgument || !current.isEmpty())
        arguments.append(current);
    return arguments;
}

// Weekday 6, Hour 9 and Minute 0 give "Sat *-*-* 09:00:00". A missing field becomes "*", so Hour 9
// alone gives "*-*-* 09:*:00", which means every minute of that hour.
QString LaunchdSetting::onCalendarFor(const QVariantMap& entry)
{
    auto value = [&](const char* key) {
        return entry.contains(QString::fromLatin1(key)) ? entry.value(QString::fromLatin1(key)).toLongLong() : -1;
    };
    QString calendar;
    const qint64 weekday = value("Weekday");
    if (weekday >= 0 && weekday <= 7)
        calendar = QLatin1String(kWeekdayNames[weekday]) + QLatin1Char(' ');
    calendar += QStringLiteral("*-%1-%2 %3:%4:00")
                    .arg(field(value("Month")), field(value("Day")), field(value("Hour")), field(value("Minute")));
    return calendar;
}

// The power condition must come before the [Service] heading, since systemd looks for it in
// [Unit].
QString LaunchdSetting::serviceText() const
{
    const QString label = m_domain + QLatin1Char('.') + (m_label.isEmpty() ? m_name : m_label);
    QStringList quoted;
    for (const QString& argument : m_programArguments)
        quoted.append(quotedArgument(argument));
    QString text = QStringLiteral("# Written by Vantory3 whenever the schedule changes.\n[Unit]\n");
    text += QStringLiteral("Description=%1\n").arg(unitText(m_serviceDescription.isEmpty() ? label : m_serviceDescription));
    text += kLabelKey + unitText(label) + QLatin1Char('\n');
    // On battery the start is skipped; the next one comes at its time.
    if (m_onlyOnACPower)
        text += QStringLiteral("ConditionACPower=true\n");
    // The runner asks the session bus to start the application, which then
    // lives in a unit of its own; should anything it started stay in this
    // unit's group, the end of the runner does not take it along.
    text += QStringLiteral("\n[Service]\nType=oneshot\nKillMode=process\nExecStart=%1\n").arg(quoted.join(QLatin1Char(' ')));
    // A oneshot service waits for ever by default. The runner ends by itself
    // when its run ends or the application leaves the bus; this is the bound
    // for anything else. Long first backups take hours, so it is generous,
    // yet below a day, so that a daily schedule is never held up by a wait
    // that hangs. Only the runner's wait ends: the run goes on in the
    // application, which lives in a unit of its own.
    text += QLatin1String("TimeoutStartSec=") + QLatin1String(kRunnerTimeout) + QLatin1Char('\n');
    return text;
}

// Several OnCalendar= lines add up: the timer fires at each of them. Only finished entries are
// written, so save moves the one being built into the list before it calls this.
QString LaunchdSetting::timerText() const
{
    QString text = QStringLiteral("# Written by Vantory3 whenever the schedule changes.\n[Unit]\n");
    text += QStringLiteral("Description=%1\n").arg(unitText(m_serviceDescription.isEmpty() ? unitName() : m_serviceDescription));
    text += QStringLiteral("\n[Timer]\n");
    for (const QVariant& entry : m_scheduleArray)
        text += QStringLiteral("OnCalendar=%1\n").arg(onCalendarFor(entry.toMap()));
    for (const QString& calendar : m_calendarTexts)
        text += QStringLiteral("OnCalendar=%1\n").arg(unitText(calendar));
    // Counted from the start of the user's service manager: once per login.
    if (m_startupDelay >= 0)
        text += QStringLiteral("OnStartupSec=%1s\n").arg(m_startupDelay);
    // With 3600 the first start comes an hour after the timer is activated, and the next ones an
    // hour after the service was last activated. An interval takes precedence over the start on
    // load, which would write a second OnActiveSec= line.
    if (static_cast<qint32>(m_startInterval) != -1 && m_startInterval > 0)
        text += QStringLiteral("OnActiveSec=%1s\nOnUnitActiveSec=%1s\n").arg(m_startInterval);
    else if (m_runAtLoad)
        text += QStringLiteral("OnActiveSec=0\n");
    // Persistent= concerns the calendar times only: one that passed while the timer was inactive
    // is made up for when it is activated again.
    text += QStringLiteral("Persistent=true\nUnit=%1.service\n\n[Install]\nWantedBy=timers.target\n").arg(unitName());
    return text;
}

bool LaunchdSetting::save()
{
    m_saveError.clear();
    const QString service = filePath();
    if (service.isEmpty())
        return false;
    const QString timer = withSuffix(service, ".timer");
    const QString watcher = withSuffix(service, ".path");
    // Results of the removals are ignored, as a file that does not exist is the wanted state
    // anyway.
    if (m_disabled) {
        QFile::remove(service);
        QFile::remove(timer);
        QFile::remove(watcher);
        return true;
    }
    // timerText reads only the finished list, so without this step the last entry would be missing
    // from the timer.
    if (!calendarDict().isEmpty())
        m_scheduleArray.append(calendarDict());
    // The timer is written only after its service succeeded.
    bool written = writeText(service, serviceText()) && writeText(timer, timerText());
    if (m_watchPaths.isEmpty()) {
        // An old path unit must go, because loadLaunchdFile enables one whenever its file exists.
        QFile::remove(watcher);
    } else {
        QString text = QStringLiteral("[Path]\n");
        for (const QString& path : m_watchPaths)
            text += QStringLiteral("PathChanged=%1\n").arg(unitText(path));
        text += QStringLiteral("Unit=%1.service\n\n[Install]\nWantedBy=paths.target\n").arg(unitName());
        // The write stands first in the condition, so the path unit is written even when an
        // earlier file failed.
        written = writeText(watcher, text) && written;
    }
    if (!written)
        m_saveError = QCoreApplication::translate("Vantory3", "its units could not be written in %1").arg(agentsFolder());
    const QString loading = reloadLaunchdFile(service);
    // A failed write is the reason reported, even if systemctl then complains as well.
    if (m_saveError.isEmpty())
        m_saveError = loading;
    return m_saveError.isEmpty();
}

// Unlike the function of the same name in LaunchdFiles, each half here depends on its own flag,
// and without loading the answer is empty, which save takes as success.
QString LaunchdSetting::reloadLaunchdFile(const QString& path)
{
    // Disabling a timer that is gone anyway may fail without harm; what
    // counts is that the new one is enabled.
    if (m_clearBeforeSave)
        LaunchdFiles::unloadLaunchdFile(path);
    return m_loadAfterSave ? LaunchdFiles::loadLaunchdFile(path) : QString();
}

namespace {

// The calendar entry of one OnCalendar= value that onCalendarFor wrote.
QVariantMap entryFromCalendar(const QString& calendar)
{
    // Three parts mean that a weekday stands in front, as in "Sat *-*-* 09:00:00"; once it is
    // taken off, two parts must remain, the date and the time.
    QStringList parts = calendar.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QVariantMap entry;
    if (parts.size() == 3) {
        const QByteArray name = parts.takeFirst().toLatin1();
        // Stops before the second "Sun", so a Sunday written from 7 reads back as 0. Both give the
        // same text, so the comparison in readBack still holds.
        for (int day = 0; day < 7; ++day) {
            if (name == kWeekdayNames[day])
                entry.insert(QStringLiteral("Weekday"), day);
        }
    }
    if (parts.size() != 2)
        return entry;
    auto put = [&entry](const char* key, const QString& text) {
        bool ok = false;
        const int value = text.toInt(&ok);
        // "*" is no number, so the field stays out of the entry and means "any" again.
        if (ok)
            entry.insert(QString::fromLatin1(key), value);
    };
    const QStringList date = parts.at(0).split(QLatin1Char('-'));
    const QStringList time = parts.at(1).split(QLatin1Char(':'));
    if (date.size() == 3) {
        put("Month", date.at(1));
        put("Day", date.at(2));
    }
    if (time.size() >= 2) {
        put("Hour", time.at(0));
        put("Minute", time.at(1));
    }
    return entry;
}

} // namespace

// The timer's and the path unit's names derive from the service's, so all three files are read.
// Settings are added to what the object holds; the constructor calls this while it is still new.
void LaunchdSetting::readBack()
{
    for (const QString& line : unitLines(filePath())) {
        if (line.startsWith(QLatin1String("ExecStart=")))
            m_programArguments = splitCommandLine(line.mid(QStringLiteral("ExecStart=").size()));
        else if (line == QLatin1String("ConditionACPower=true"))
            m_onlyOnACPower = true;
    }
    QVariantList entries;
    for (const QString& line : unitLines(timerFilePath())) {
        if (line.startsWith(QLatin1String("OnCalendar="))) {
            const QString calendar = line.mid(QStringLiteral("OnCalendar=").size());
            const QVariantMap entry = entryFromCalendar(calendar);
            // An entry is accepted only if it gives back the very same text. "*-*-* 02/4:30:00"
            // loses its hour, as "02/4" is no number, and would come back as "*-*-* *:30:00"; such
            // a line is kept as text so that the next save does not change it.
            if (onCalendarFor(entry) == calendar)
                entries.append(entry);
            else
                m_calendarTexts.append(calendar);
        } else if (line.startsWith(QLatin1String("OnStartupSec="))) {
            QString seconds = line.mid(QStringLiteral("OnStartupSec=").size());
            // Drops the unit letter that timerText wrote: "180s" reads as 180.
            seconds.chop(1);
            m_startupDelay = seconds.toLongLong();
        } else if (line.startsWith(QLatin1String("OnUnitActiveSec="))) {
            // The OnActiveSec= line written beside this one holds the same number, so reading one
            // of the two is enough.
            QString seconds = line.mid(QStringLiteral("OnUnitActiveSec=").size());
            seconds.chop(1);
            m_startInterval = seconds.toLongLong();
        } else if (line == QLatin1String("OnActiveSec=0")) {
            m_runAtLoad = true;
        }
    }
    for (const QString& line : unitLines(withSuffix(filePath(), ".path"))) {
        if (line.startsWith(QLatin1String("PathChanged=")))
            m_watchPaths.append(line.mid(QStringLiteral("PathChanged=").size()));
    }
    // The last entry is the one being built, the others are finished.
    if (!entries.isEmpty()) {
        // The last entry returns to the fields, where save or addSchedule appends it again, so the
        // order of the times is kept.
        const QVariantMap building = entries.takeLast().toMap();
        m_scheduleArray = entries;
        auto value = [&](const char* key) { return building.value(QString::fromLatin1(key), -1).toLongLong(); };
        setMinute(value("Minute"));
        setHour(value("Hour"));
        setDay(value("Day"));
        setMonth(value("Month"));
        setWeekday(value("Weekday"));
    }
}

namespace LaunchdFiles {

namespace {

// Why the call did not succeed: empty when it did.
QString systemctl(const QStringList& arguments)
{
    // Runs without a shell, and the caller is blocked until systemctl ends or a minute has passed.
    // The joined command serves only for the messages.
    QProcess process;
    const QStringList all = QStringList{QStringLiteral("--user")} + arguments;
    const QString command = QStringLiteral("%1 %2").arg(systemctlProgram(), all.join(QLatin1Char(' ')));
    process.start(systemctlProgram(), all);
    if (!process.waitForStarted())
        return QCoreApplication::translate("Vantory3", "%1 could not be started (%2)").arg(command, process.errorString());
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return QCoreApplication::translate("Vantory3", "%1 did not answer within a minute").arg(command);
    }
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return {};
    const QString said = QString::fromUtf8(process.readAllStandardError()).trimmed();
    return said.isEmpty() ? QCoreApplication::translate("Vantory3", "%1 failed (exit status %2)").arg(command).arg(process.exitCode())
                          : QCoreApplication::translate("Vantory3", "%1 failed: %2").arg(command, said);
}

// Only the last suffix goes, since unit names hold dots themselves:
// "org.vantory.Vantory.7_RegularSchedule.service" keeps everything before ".service", where
// baseName() would leave just "org".
QString unitOf(const QString& path)
{
    return QFileInfo(path).completeBaseName();
}

// Matches the text anywhere in the file name: "7_Regular" also finds set 17, and an empty text
// finds every service in the folder. Callers stop or delete what this returns, so the text must be
// specific enough.
QStringList matchingServices(const QString& text)
{
    QStringList paths;
    const QDir folder(LaunchdSetting::agentsFolder());
    for (const QString& entry : folder.entryList(QDir::Files)) {
        if (entry.contains(text) && QFileInfo(entry).suffix() == u"service")
            paths.append(folder.filePath(entry));
    }
    return paths;
}

} // namespace

// The setting wins; otherwise the bare name is looked up on the PATH. It is read again at each
// call, so a change takes effect at once.
QString systemctlProgram()
{
    const QString configured = UserDefaults::standardUserDefaults().stringForKey(QStringLiteral("SystemctlProgram"));
    return configured.isEmpty() ? QStringLiteral("systemctl") : configured;
}

// The files must be in place first. The reload makes systemd read them, and "--now" starts the
// timer at once instead of at the next login. The service itself is not enabled, as the timer or
// the path unit starts it. When both calls fail, the reason from enabling is the one returned.
QString loadLaunchdFile(const QString& path)
{
    const QString reloaded = systemctl({QStringLiteral("daemon-reload")});
    QStringList units{unitOf(path) + QStringLiteral(".timer")};
    if (QFileInfo::exists(withSuffix(path, ".path")))
        units.append(unitOf(path) + QStringLiteral(".path"));
    const QString enabled = systemctl(QStringList{QStringLiteral("enable"), QStringLiteral("--now")} + units);
    return enabled.isEmpty() ? reloaded : enabled;
}

QString unloadLaunchdFile(const QString& path)
{
    // Only units that exist: systemctl refuses the whole call for one it does
    // not know, and the timer would go on.
    QStringList units;
    for (const char* suffix : {".timer", ".path"}) {
        if (QFileInfo::exists(withSuffix(path, suffix)))
            units.append(unitOf(path) + QLatin1String(suffix));
    }
    // With neither unit on disk there is nothing to stop, and the empty answer counts as success.
    return units.isEmpty() ? QString() : systemctl(QStringList{QStringLiteral("disable"), QStringLiteral("--now")} + units);
}

// The answer is that of loading alone; a failure to disable the old units is dropped.
QString reloadLaunchdFile(const QString& path)
{
    unloadLaunchdFile(path);
    return loadLaunchdFile(path);
}

// Stops the timers but leaves the files, so loadLaunchdFile can bring them back.
void unloadLaunchdFiles(const QString& text)
{
    for (const QString& path : matchingServices(text))
        unloadLaunchdFile(path);
}

void clearLaunchdFiles(const QString& text)
{
    for (const QString& path : matchingServices(text)) {
        // Comes before the removals, because unloading looks at which files exist to decide what
        // to disable.
        unloadLaunchdFile(path);
        QFile::remove(path);
        QFile::remove(withSuffix(path, ".timer"));
        QFile::remove(withSuffix(path, ".path"));
    }
}

// Any folder in the name is dropped, so "../x.service" means x.service in the agents folder. The
// name needs its ".service" ending, from which the other two paths are made.
void clearLaunchdFilesWithName(const QString& fileName)
{
    // The name is one argument, never shell text.
    const QString path = LaunchdSetting::agentsFolder() + QLatin1Char('/') + QFileInfo(fileName).fileName();
    unloadLaunchdFile(path);
    QFile::remove(path);
    QFile::remove(withSuffix(path, ".timer"));
    QFile::remove(withSuffix(path, ".path"));
}

// Takes the service's file name with its ending, and the units must have been written already.
void loadLaunchdFilesWithName(const QString& fileName)
{
    loadLaunchdFile(LaunchdSetting::agentsFolder() + QLatin1Char('/') + QFileInfo(fileName).fileName());
}

} // namespace LaunchdFiles
