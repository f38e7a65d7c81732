// SPDX-License-Identifier: GPL-3.0-or-later
#include "sets/OldDataConverter.h"

#include "platform/UserDefaults.h"
#include "util/PropertyList.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace OldDataConverter {

namespace {

// Old key → new field, in the order they are applied ("Schedule" and
// "ExceptLabels" come between "ExceptCompleteNames" and "MakeHistories").
const std::pair<const char*, const char*> kBeforeSchedule[] = {
    {"BUTitle", "name"},
    {"PathToWspace", "originalPath"},
    {"PathToWhouse", "backupPath"},
    {"LastBackUpDate", "lastBackupDate"},
    {"CanceledDate", "canceledDate"},
    {"BackUpTime", "backupTime"},
    {"BackUpStyle", "backupStyle"},
    {"MakeLog", "makeLog"},
    {"CopyInvisibleFolder", "copyInvisibleFolder"},
    {"CopySubFolder", "copySubFolder"},
    {"ExceptAlias", "exceptAlias"},
    {"MinFileSize", "minFileSize"},
    {"MaxFileSize", "maxFileSize"},
    {"ExceptExtensions", "exceptExtensions"},
    {"ExceptNames", "exceptNames"},
    {"ExceptCompleteNames", "exceptCompleteNames"},
};
// Applied last by convertOldData. "MaxOfHistories" replaces the count of 0 set there beforehand.
const std::pair<const char*, const char*> kAfterSchedule[] = {
    {"MakeHistories", "makeHistory"},
    {"MaxOfHistories", "numberOfGenerations"},
    {"HistoryFolderPath", "historyFolder"},
    {"SyncLabel", "checkOnlyLabel"},
    {"ScriptSource", "launchScript"},
    {"EndScriptSource", "finishScript"},
};

// Copies the pairs from begin up to, but not including, end. A key missing from the entry leaves
// the field alone, so the values convertOldData sets first remain in force.
void copyKeys(const QVariantMap& entry, BackupSet& set, const std::pair<const char*, const char*>* begin,
              const std::pair<const char*, const char*>* end)
{
    for (auto it = begin; it != end; ++it) {
        const QString oldKey = QString::fromLatin1(it->first);
        if (entry.contains(oldKey))
            set.setValueForKey(QString::fromLatin1(it->second), entry.value(oldKey));
    }
}

} // namespace

// "BackUpArrayData" takes precedence: if it exists, "BackUpArray" is not read, even when the data
// holds no entries. The bytes are tried as an XML property list first and then as JSON; if neither
// fits, the list is empty.
QVariantList oldDataArray()
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    const QVariant data = defaults.objectForKey(QStringLiteral("BackUpArrayData"));
    if (data.isValid()) {
        const QByteArray bytes = data.toByteArray();
        if (const auto list = PropertyList::fromXml(bytes))
            return list->toList();
        return QJsonDocument::fromJson(bytes).array().toVariantList();
    }
    return defaults.arrayForKey(QStringLiteral("BackUpArray"));
}

// The schedule is a nested dictionary with its own keys, so it gets its own table.
void copySchduleDataFrom(const QVariantMap& schedule, BackupSet& set)
{
    const std::pair<const char*, const char*> keys[] = {{"DoPeriodicBackUp", "doPeriodicBackup"},
                                                        {"DayOfWeek", "dayOfWeek"},
                                                        {"Hour", "hour"},
                                                        {"Minute", "minute"},
                                                        {"DoShutDown", "shutdown"}};
    copyKeys(schedule, set, std::begin(keys), std::end(keys));
}

void copyLabelDataFrom(const QVariantList& labels, BackupSet& set)
{
    // The fields run from label0 to label7. A list of three sets label0 to label2 and leaves the
    // rest; entries after the eighth are ignored.
    for (int i = 0; i < labels.size() && i < 8; ++i)
        set.setValueForKey(QStringLiteral("label%1").arg(i), labels.at(i).toBool());
}

// QFile::rename does not overwrite, so if a file already exists at the new path both files stay
// where they are.
void covertLogFileName(const QString& oldPath, const QString& newPath)
{
    if (!oldPath.isEmpty())
        QFile::rename(oldPath, newPath);
}

// Makes one new set per stored entry, in stored order. Values for missing keys are set first, then
// the keys are applied over them, and the log file is moved at the end. The sets are only
// returned; putting them into the tree is up to the caller.
QList<BackupSetPtr> convertOldData()
{
    QList<BackupSetPtr> sets;
    for (const QVariant& value : oldDataArray()) {
        const QVariantMap entry = value.toMap();
        const BackupSetPtr set = BackupSet::backupSet();
        // A stored set without a count had none (0), not a new set's count.
        set->setNumberOfGenerations(0);
        // Nor did it copy invisible items unless it said so.
        set->setCopyInvisibleFile(false);
        set->setCopyInvisibleFolder(false);
        copyKeys(entry, *set, std::begin(kBeforeSchedule), std::end(kBeforeSchedule));
        if (entry.contains(QStringLiteral("Schedule")))
            copySchduleDataFrom(entry.value(QStringLiteral("Schedule")).toMap(), *set);
        if (entry.contains(QStringLiteral("ExceptLabels")))
            copyLabelDataFrom(entry.value(QStringLiteral("ExceptLabels")).toList(), *set);
        copyKeys(entry, *set, std::begin(kAfterSchedule), std::end(kAfterSchedule));
        // The new path comes from the set just made. An entry without "LogFilePath" gives an empty
        // old path, and nothing is renamed.
        covertLogFileName(entry.value(QStringLiteral("LogFilePath")).toString(), set->logFilePath());
        sets.append(set);
    }
    return sets;
}

} // namespace OldDataConverter
