#include "sets/BackupSetStore.h"

#include "platform/UserDefaults.h"
#include "sets/BackupSetTreeController.h"
#include "sets/OldDataConverter.h"
#include "util/PathUtility.h"
#include "util/SystemLog.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

QString BackupSetStore::dataFilePath()
{
    return PathUtility::applicationSupportPathForName(QStringLiteral("Vantory"))
        + QStringLiteral("/backupsetdata.vantory3data");
}

QString BackupSetStore::oldDataFilePath()
{
    return PathUtility::applicationSupportPathForName(QStringLiteral("Vantory"))
        + QStringLiteral("/backupdata.vantory3data");
}

QByteArray BackupSetStore::archive(const QList<BackupSetPtr>& sets)
{
    QJsonArray list;
    for (const BackupSetPtr& set : sets)
        list.append(set->toArchive());
    const QJsonObject document{{QStringLiteral("format"), QLatin1String(kFormat)},
                               {QStringLiteral("version"), BackupSet::kArchiveVersion},
                               {QStringLiteral("sets"), list}};
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

std::optional<QList<BackupSetPtr>> BackupSetStore::unarchive(const QByteArray& bytes, QString* error)
{
    auto fail = [error](const QString& reason) -> std::optional<QList<BackupSetPtr>> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parse);
    if (parse.error != QJsonParseError::NoError)
        return fail(QStringLiteral("%1 at byte %2").arg(parse.errorString()).arg(parse.offset));
    const QJsonObject root = document.object();
    if (!document.isObject() || root.value(QStringLiteral("format")).toString() != QLatin1String(kFormat))
        return fail(QStringLiteral("not a Vantory3 backup set file"));
    if (!root.value(QStringLiteral("sets")).isArray())
        return fail(QStringLiteral("it holds no list of sets"));
    QList<BackupSetPtr> sets;
    for (const QJsonValue& value : root.value(QStringLiteral("sets")).toArray()) {
        if (BackupSetPtr set = value.isObject() ? BackupSet::fromArchive(value.toObject()) : nullptr)
            sets.append(set);
        else
            SystemLog::write(QStringLiteral("Vantory3 skipped an entry that is no backup set"));
    }
    return sets;
}

QList<BackupSetPtr> BackupSetStore::loadBackupSets()
{
    const QString dataFile = dataFilePath();
    if (QFileInfo::exists(dataFile)) {
        QFile file(dataFile);
        QString error;
        std::optional<QList<BackupSetPtr>> sets;
        if (file.open(QIODevice::ReadOnly))
            sets = unarchive(file.readAll(), &error);
        else
            error = file.errorString();
        file.close();
        if (sets)
            return *sets;
        // Never lost: the file is kept under another name for the user.
        const QString aside =
            dataFile + QStringLiteral(".unreadable-") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss"));
        QFile::rename(dataFile, aside);
        SystemLog::write(QStringLiteral("Vantory3 could not read its backup sets from %1 (%2); the file was set aside as "
                                        "%3 and the sets are taken from the next source")
                             .arg(dataFile, error, aside));
    }
    if (QFileInfo::exists(oldDataFilePath())) {
        SystemLog::write(QStringLiteral("Vantory3 does not read the previous version's data file %1; the next source "
                                        "is used")
                             .arg(oldDataFilePath()));
    }
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    if (defaults.objectForKey(QStringLiteral("BackUpArrayData")).isValid()
        || defaults.objectForKey(QStringLiteral("BackUpArray")).isValid()) {
        return OldDataConverter::convertOldData();
    }
    return {BackupSet::backupSet()};
}

bool BackupSetStore::writeAtomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        SystemLog::write(QStringLiteral("Vantory3 could not write %1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

bool BackupSetStore::saveData(const QList<BackupSetPtr>& sets)
{
    if (sets.isEmpty())
        return false;
    const QList<BackupSetPtr> all = BackupSetTreeController::arrayOfBackupSetsInArray(sets);
    QVariantList dictionaries;
    for (const BackupSetPtr& node : all)
        dictionaries.append(node->dictionary());
    const QByteArray bytes = archive(sets);
    UserDefaults::standardUserDefaults().setObjects({{QStringLiteral("BackupArrayData"), bytes},
                                                     {QStringLiteral("BackupSetDictionarys"), dictionaries},
                                                     {QStringLiteral("NumberOfSet"), all.size()},
                                                     {QStringLiteral("Version"), 3.5}});
    return writeAtomically(dataFilePath(), bytes);
}

bool BackupSetStore::exportDataArray(const QList<BackupSetPtr>& sets, const QString& path)
{
    if (sets.isEmpty())
        return false;
    QList<BackupSetPtr> taken;
    for (const BackupSetPtr& node : sets) {
        const bool inside = std::any_of(taken.begin(), taken.end(),
                                        [&](const BackupSetPtr& folder) { return folder->setIsSubSet(*node); });
        if (!inside)
            taken.append(node);
    }
    return writeAtomically(path, archive(taken));
}

std::optional<QList<BackupSetPtr>> BackupSetStore::importDataArrayFromFile(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    auto sets = unarchive(file.readAll(), error);
    if (sets && sets->isEmpty()) {
        if (error)
            *error = QStringLiteral("it holds no sets");
        return std::nullopt;
    }
    return sets;
}
