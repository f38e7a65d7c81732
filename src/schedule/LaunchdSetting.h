// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

// One scheduled agent, kept as systemd user units in
// $XDG_CONFIG_HOME/systemd/user/: "<domain>.<name>.service" runs the program
// and "<domain>.<name>.timer" starts it (one OnCalendar= per calendar entry,
// Persistent=true). Loading and unloading go through `systemctl --user`, whose
// program is the setting "SystemctlProgram" so that tests can record the calls.
//
// Every value written into a unit is escaped: no name can add a line or a
// directive, and arguments reach the program exactly as given.
class LaunchdSetting : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString domain MEMBER m_domain)
    Q_PROPERTY(QString name MEMBER m_name)
    Q_PROPERTY(QString label MEMBER m_label)
    Q_PROPERTY(bool disabled READ disabled WRITE setDisabled)
    Q_PROPERTY(bool clearBeforeSave MEMBER m_clearBeforeSave)
    Q_PROPERTY(bool loadAfterSave MEMBER m_loadAfterSave)
    Q_PROPERTY(QStringList programArguments MEMBER m_programArguments)
    Q_PROPERTY(bool runAtLoad MEMBER m_runAtLoad)
    Q_PROPERTY(QStringList watchPaths MEMBER m_watchPaths)
    Q_PROPERTY(qint64 startInterval MEMBER m_startInterval)
    Q_PROPERTY(qint64 minute READ minute WRITE setMinute)
    Q_PROPERTY(qint64 hour READ hour WRITE setHour)
    Q_PROPERTY(qint64 day READ day WRITE setDay)
    Q_PROPERTY(qint64 month READ month WRITE setMonth)
    Q_PROPERTY(qint64 weekday READ weekday WRITE setWeekday)
    Q_PROPERTY(QString serviceDescription MEMBER m_serviceDescription)
    // OnCalendar= texts written after the calendar entries (ones no entry
    // can say, such as "Mon *-*-* 02/4:30:00").
    Q_PROPERTY(QStringList calendarTexts MEMBER m_calendarTexts)
    // Seconds after the user's service manager starts (a login): -1 none.
    Q_PROPERTY(qint64 startupDelay MEMBER m_startupDelay)
    // The service starts only on mains power (ConditionACPower=true).
    Q_PROPERTY(bool onlyOnACPower MEMBER m_onlyOnACPower)

public:
    LaunchdSetting();
    // Reads the agent back when its units exist.
    LaunchdSetting(const QString& domain, const QString& name);

    static QString agentsFolder();
    // The service unit's path; empty without a domain or a label.
    QString filePath() const;
    QString timerFilePath() const;
    QString unitName() const; // "<domain>.<name>"

    bool disabled() const { return m_disabled; }
    void setDisabled(bool disabled) { m_disabled = disabled; }

    qint64 minute() const { return m_minute; }
    qint64 hour() const { return m_hour; }
    qint64 day() const { return m_day; }
    qint64 month() const { return m_month; }
    qint64 weekday() const { return m_weekday; }
    void setMinute(qint64 minute);
    void setHour(qint64 hour);
    void setDay(qint64 day);
    void setMonth(qint64 month);
    void setWeekday(qint64 weekday);

    // The entry being built ("Minute", "Hour", "Day", "Month", "Weekday"),
    // empty when every field is −1; the finished entries.
    QVariantMap calendarDict() const;
    QVariantList scheduleArray() const { return m_scheduleArray; }
    void addSchedule();
    void addScheduleDictionary(const QVariantMap& entry);
    void addScheduleDictionarys(const QVariantList& entries);
    void clearSchedule();
    void clear();
    void addWatchPath(const QString& path);

    // Writes the units (or, when disabled, removes them) and reloads them.
    // False when a unit could not be written or its timer not enabled
    // (saveError says why).
    bool save();
    // Empty when systemctl did what was asked; else why not.
    QString reloadLaunchdFile(const QString& path);
    QString saveError() const { return m_saveError; }

    // The unit texts that save writes.
    QString serviceText() const;
    QString timerText() const;
    // "Sat *-*-* 00:00:00" for one calendar entry.
    static QString onCalendarFor(const QVariantMap& entry);
    // Free text for a unit's value: one line, no specifier, no continuation.
    static QString unitText(const QString& text);
    // An argument quoted as systemd reads ExecStart=, and back.
    static QString quotedArgument(const QString& argument);
    static QStringList splitCommandLine(const QString& line);

private:
    void readBack();

    QString m_domain;
    QString m_name;
    QString m_label;
    bool m_disabled = false;
    bool m_clearBeforeSave = true;
    bool m_loadAfterSave = true;
    QStringList m_programArguments;
    bool m_runAtLoad = false;
    QStringList m_watchPaths;
    qint64 m_startInterval = -1;
    QVariantList m_scheduleArray;
    qint64 m_minute = -1;
    qint64 m_hour = -1;
    qint64 m_day = -1;
    qint64 m_month = -1;
    qint64 m_weekday = -1;
    QString m_serviceDescription;
    QStringList m_calendarTexts;
    qint64 m_startupDelay = -1;
    bool m_onlyOnACPower = false;
    QString m_saveError;
};

// Loading, unloading and removing agents through `systemctl --user`.
namespace LaunchdFiles {

QString systemctlProgram();
// Each answers why systemctl did not do it (empty when it did).
QString loadLaunchdFile(const QString& path);
QString unloadLaunchdFile(const QString& path);
QString reloadLaunchdFile(const QString& path);
// Every service unit whose name contains the text.
void unloadLaunchdFiles(const QString& text);
void clearLaunchdFiles(const QString& text);
void clearLaunchdFilesWithName(const QString& fileName);
void loadLaunchdFilesWithName(const QString& fileName);

} // namespace LaunchdFiles
