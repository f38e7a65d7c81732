// SPDX-License-Identifier: GPL-3.0-or-later
#include "sets/BackupSet.h"
#include "sets/SynchronizeConfirmation.h"

#include "util/RunLog.h"
#include "platform/DesktopNotifications.h"
#include "platform/DistributedNotifications.h"
#include "platform/UserDefaults.h"
#include "schedule/ScriptJob.h"
#include "schedule/SystemActions.h"
#include "sets/SetIdentifiers.h"
#include "sets/SetMountStatus.h"
#include "util/FileName.h"
#include "util/NumberUtility.h"
#include "util/PathUtility.h"
#include "util/SystemLog.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QMetaProperty>

#include <algorithm>
#include <cmath>

namespace {

// A JSON string as QJsonDocument writes it; names of plain ASCII are written
// here directly, all others by Qt's own escaping.
void appendJsonString(QByteArray& out, const QString& text)
{
    // A quote, a backslash, a control character or anything from 0x7f up sends the text to Qt's
    // writer. An empty text passes the test and is written as "".
    const bool plain = std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return c.unicode() >= 0x20 && c.unicode() < 0x7f && c != u'"' && c != u'\\';
    });
    if (plain) {
        out.append('"');
        out.append(text.toLatin1());
        out.append('"');
        return;
    }
    // A JSON document holds an array or an object at its top, not a bare string, so the text is
    // wrapped in a list of one: ["é"] loses its first and last byte and leaves "é" with its
    // quotes.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    out.append(array.mid(1, array.size() - 2)); // without the brackets
}

// The text is translated at the moment of the call, so a name or path text stored from it stays in
// the language in use then.
QString localized(const char* text)
{
    return QCoreApplication::translate("Vantory3", text);
}

// History generations a new set keeps (the run's own included).
constexpr int kNewSetGenerations = 10;

// Keys whose archived form is not their plain property value.
const QString kChildrenKey = QStringLiteral("children");
const QString kFTPInfoKey = QStringLiteral("FTPInfo");
const QString kLabelColorDataKey = QStringLiteral("labelColorData");
// Written after the archive keys, only for a set that thins its history by age.
const QString kHistoryThinningKey = QStringLiteral("historyThinning");
// Written after the archive keys when the schedule has more than a day and a time.
const QString kScheduleKey = QStringLiteral("schedule");
// Written after the archive keys once a backup run has ended: how it ended.
const QString kLastRunKey = QStringLiteral("lastRun");

// Turns a property into the form that propertyValue() accepts for the same type. The two must
// change together, or a saved field is refused as the wrong kind when it is read back.
QJsonValue archivedValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QDateTime: {
        // A date that was never set is the distant past, never an empty text.
        const QDateTime date = value.toDateTime().isValid() ? value.toDateTime() : BackupSet::distantPast();
        // UTC with milliseconds is the format propertyValue() parses, so the moment survives a
        // change of time zone between saving and loading.
        return date.toUTC().toString(Qt::ISODateWithMs);
    }
    case QMetaType::Float:
        // Every finite float has an exact double, so narrowing it again on reading gives the same
        // number.
        return static_cast<double>(value.toFloat());
    case QMetaType::QStringList:
        return QJsonArray::fromStringList(value.toStringList());
    default:
        return QJsonValue::fromVariant(value);
    }
}

// An empty list passes. A single entry that is no object, or whose "tag" is no text, fails the
// whole list, so a tag list is taken complete or not at all.
bool isTagList(const QJsonArray& array)
{
    return std::all_of(array.begin(), array.end(), [](const QJsonValue& entry) {
        return entry.isObject() && entry.toObject().value(QStringLiteral("tag")).isString();
    });
}

// The archived JSON value as the property's own kind, or nothing when the kind differs.
std::optional<QVariant> propertyValue(const QJsonValue& value, QMetaType type)
{
    // Each case either returns a converted value or breaks to the empty result at the end. The
    // caller then leaves the property as it was and notes the problem.
    switch (type.id()) {
    case QMetaType::Bool:
        if (value.isBool())
            return QVariant(value.toBool());
        break;
    case QMetaType::Int:
        // The bound is tested before the cast, because casting a double outside the range of int
        // is undefined. A fraction is cut off, so 2.7 is read as 2, while 2147483648 is refused.
        if (value.isDouble() && std::abs(value.toDouble()) < 2147483648.0)
            return QVariant(static_cast<int>(value.toDouble()));
        break;
    case QMetaType::LongLong: {
        // Whole numbers are read as they were written, never through a
        // double (2^60 + 5 is no double); a number that is not a whole
        // 64-bit one is the wrong kind.
        const QVariant exact = value.toVariant();
        // Qt hands back a LongLong here when the number was kept as a 64-bit integer. Only a
        // number held as a double goes on to the test below.
        if (exact.typeId() == QMetaType::LongLong)
            return exact;
        const double number = value.toDouble();
        // 9.2e18 lies just under 2^63 (about 9.223e18), so each value let through fits the cast.
        // 1500.0 is taken as 1500, while 1500.5 differs from its truncated value and is refused.
        if (value.isDouble() && std::isfinite(number) && number == std::trunc(number) && std::abs(number) < 9.2e18)
            return QVariant(static_cast<qint64>(number));
        break;
    }
    case QMetaType::Float:
        // The size limits: a number of kilobytes a float holds, never below 0
        // (an infinite one would be written as null and lost).
        if (value.isDouble() && BackupSet::isFileSizeLimit(value.toDouble()))
            return QVariant(static_cast<float>(value.toDouble()));
        break;
    case QMetaType::QString:
        if (value.isString())
            return QVariant(value.toString());
        break;
    case QMetaType::QDateTime:
        if (value.isString()) {
            const QDateTime date = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
            if (date.isValid())
                return QVariant(date);
        }
        break;
    case QMetaType::QStringList:
        if (value.isArray()) {
            const QJsonArray array = value.toArray();
            // One entry that is no text refuses the list as a whole, since toStringList() would
            // otherwise turn it into some text of its own. An empty list is accepted.
            if (std::all_of(array.begin(), array.end(), [](const QJsonValue& v) { return v.isString(); }))
                return QVariant(value.toVariant().toStringList());
        }
        break;
    case QMetaType::QVariantList:
        if (value.isArray() && isTagList(value.toArray()))
            return QVariant(value.toArray().toVariantList());
        break;
    default:
        break;
    }
    return std::nullopt;
}

} // namespace

// The fields of a stored set, in the order they are read. Apart from "children", "FTPInfo" and
// "labelColorData", each name must be a property of the class, because fromArchive(), toArchive()
// and copy() reach the fields by these names. "name" stands near the front so that notes about
// later keys can quote it.
const QStringList& BackupSet::archiveKeys()
{
    static const QStringList keys{
        "backupSetID", "name", "logFilePath", "originalPath", "backupPath", "lastBackupDate", "canceledDate",
        "backupTime", "backupStyle", "makeLog", "doPeriodicBackup", "dayOfWeek", "hour", "minute", "shutdown",
        "copyInvisibleFile", "copyInvisibleFolder", "copySubFolder", "exceptAlias", "minFileSize", "maxFileSize",
        "exceptExtensions", "exceptCompleteExtensions", "exceptNames", "exceptCompleteNames", "exceptionPathArray",
        "forceCopyPathArray", "exceptionTagArray", "forceCopyTagArray", "label0", "label1", "label2", "label3",
        "label4", "label5", "label6", "label7", "makeHistory", "numberOfGenerations", "historyFolder",
        "checkOnlyLabel", "launchScript", "finishScript", "isFolder", "children", "labelColorData", "labelColorTag",
        "FTPInfo"};
    return keys;
}

QDateTime BackupSet::distantPast()
{
    // A valid date rather than a null one, so it can be compared, written as text and read back
    // like any other.
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

// Example: the item "/data/Photos.2024/" and the folder "/mnt/disk" give
// "/mnt/disk/Photos.tar.gz". The trailing slash goes first, as the part after the last slash would
// otherwise be empty.
QString BackupSet::archivePathFor(const QString& item, const QString& folder)
{
    const QString cleaned = PathUtility::withoutTrailingSlashes(item);
    const QString name = cleaned.mid(cleaned.lastIndexOf(QLatin1Char('/')) + 1);
    // Only the last dot counts, and not one at the very start: "a.b.c" becomes "a.b.tar.gz", but
    // ".config" keeps its name and becomes ".config.tar.gz".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return PathUtility::withoutTrailingSlashes(folder) + QLatin1Char('/') + (dot > 0 ? name.left(dot) : name)
        + QStringLiteral(".tar.gz");
}

QString BackupSet::compressedArchivePath() const
{
    return archivePathFor(m_originalPath, m_backupPath);
}

QString BackupSet::logFilePathForID(qint64 backupSetID)
{
    // The path follows from the ID alone, so whoever gives a set another ID must set its log path
    // again, as both forms of assignNewIdentifiers() do.
    return QStringLiteral("%1/%2.vantory3Log")
        .arg(PathUtility::applicationSupportPathForName(QStringLiteral("Vantory")), QString::number(backupSetID));
}

qint64 BackupSet::newID()
{
    return newIDs(1);
}

// Reserves count numbers in a row and returns the first; the caller hands out the rest by counting
// up.
qint64 BackupSet::newIDs(qint64 count)
{
    // One settings write for the whole block: an import of many sets would
    // otherwise rewrite the settings file once per set. None of the block is
    // held by a node now, and none passes the top of the range.
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // LastID is left at the last number of the block: with first at 41 and a count of 3, 43 is
    // stored and 41 to 43 belong to the caller. A count of 0 or less still uses up one number.
    const qint64 first = SetIdentifiers::freeBlockAfter(defaults.integerForKey(QStringLiteral("LastID")), count);
    defaults.setObject(QStringLiteral("LastID"), first + std::max<qint64>(count, 1) - 1);
    return first;
}

// Renumbers this set and all below it, drawing each number by itself and so writing the settings
// once per set. For large trees the other form works from a block reserved beforehand.
void BackupSet::assignNewIdentifiers()
{
    setBackupSetID(newID());
    setLogFilePath(logFilePathForID(m_backupSetID));
    for (const BackupSetPtr& child : std::as_const(m_children))
        child->assignNewIdentifiers();
}

// Numbers the tree from the top down out of the caller's block. With next at 50, a folder of two
// sets gets 50 and its sets 51 and 52, and next comes back as 53. The caller must have reserved at
// least as many numbers with newIDs() as the tree has nodes.
void BackupSet::assignNewIdentifiers(qint64& next)
{
    setBackupSetID(next++);
    setLogFilePath(logFilePathForID(m_backupSetID));
    for (const BackupSetPtr& child : std::as_const(m_children))
        child->assignNewIdentifiers(next);
}

// With defaults this makes a new set ready for the user; without them it makes a bare one for
// fromArchive() to fill. The account object exists in both cases, as other methods use it without
// a null check.
BackupSet::BackupSet(PassKey, bool withDefaults)
    : m_FTPInfo(std::make_unique<FTPController>())
{
    m_lastBackupDate = distantPast();
    m_canceledDate = distantPast();
    // A set about to be read from an archive brings its own ID, so no number is drawn from the
    // settings for it.
    if (withDefaults)
        m_backupSetID = newID();
    // This stands before the early return because the destructor releases the ID of either kind of
    // set.
    SetIdentifiers::hold(m_backupSetID);
    if (!withDefaults)
        return;
    m_name = localized("Untitled");
    m_logFilePath = logFilePathForID(m_backupSetID);
    m_originalPath = notSelectedPathText();
    m_backupPath = notSelectedPathText();
    m_lastBackupDate = distantPast();
    m_canceledDate = distantPast();
    m_backupStyle = 1;
    m_makeLog = 1;
    m_dayOfWeek = 6;
    m_copySubFolder = true;
    // The items whose names begin with a dot are the user's settings, keys
    // and mail: a new set copies them. A stored set without these keys kept
    // them off, and still does (an archive's missing key is off).
    m_copyInvisibleFile = true;
    m_copyInvisibleFolder = true;
    m_isFTPBackup = false;
    // A new set keeps the files replaced by its last ten runs once history is
    // on; stored sets keep their own count (0 and 1 keep only the latest run's).
    m_numberOfGenerations = kNewSetGenerations;
}

// The run controller is taken out of its holder and deleted directly. The holder's own deleter,
// DeleteLater, would let it live until the event loop runs again, when the set it refers to is
// already gone.
BackupSet::~BackupSet()
{
    if (m_followsMounts)
        SetMountStatus::shared().forget(*this);
    // The counterpart of the hold in the constructor, for the ID the set has now, which may differ
    // from the one it started with.
    SetIdentifiers::release(m_backupSetID);
    m_launchJob.reset();
    // The run controller refers to its set: a run still going ends here,
    // stopped and its worker joined, before the set is gone.
    delete m_backupController.release();
}

BackupSetPtr BackupSet::backupSet()
{
    BackupSetPtr set = std::make_shared<BackupSet>(PassKey{}, true);
    // Registration is left to the factories instead of the constructor: here it follows at once,
    // while fromArchive() does it only after the stored values are in place.
    set->registerMyNotifications();
    return set;
}

// A folder is a full set with its own ID and log path. Its two paths hold a translated word
// instead of the text for a path not yet selected.
BackupSetPtr BackupSet::backupSetFolder()
{
    BackupSetPtr folder = backupSet();
    folder->setIsFolder(true);
    folder->setOriginalPath(localized("Unused"));
    folder->setBackupPath(localized("Unused"));
    return folder;
}

// One known key is enough, so archives with fields missing still count as sets. An empty object,
// or one with nothing but "version", does not.
bool BackupSet::isSetArchive(const QJsonObject& archive)
{
    const QStringList& keys = archiveKeys();
    return std::any_of(keys.begin(), keys.end(), [&](const QString& key) { return archive.contains(key); });
}

// Returns null only for an object without a single known key. Otherwise reading goes on past bad
// parts: each is noted, and its field keeps what the bare constructor gave it. Children are read
// by the same method, so their problems reach the same list.
BackupSetPtr BackupSet::fromArchive(const QJsonObject& archive, QStringList* problems)
{
    const QStringList& keys = archiveKeys();
    if (!isSetArchive(archive))
        return nullptr;
    // With a list the caller decides how to show the problems; without one they go to the system
    // log, so they are not lost.
    auto note = [&](const QString& problem) {
        if (problems)
            problems->append(problem);
        else
            SystemLog::write(QStringLiteral("Vantory3 backup set archive: %1").arg(problem));
    };
    // The keys named here are known but lie outside archiveKeys(); all except "version" are read
    // after the main loop. An additional key of that kind must be added to this test, or loading
    // reports it as unknown.
    for (auto it = archive.begin(); it != archive.end(); ++it) {
        if (!keys.contains(it.key()) && it.key() != QLatin1String("version") && it.key() != kHistoryThinningKey
            && it.key() != kLastRunKey && it.key() != kScheduleKey && it.key() != SynchronizeConfirmation::kArchiveKey)
            note(QStringLiteral("unknown key \"%1\" ignored").arg(it.key()));
    }

    auto set = std::make_shared<BackupSet>(PassKey{}, false);
    const QMetaObject* meta = set->metaObject();
    // The loop follows the key list and not the order in the archive, so the name is in place
    // before later notes quote it.
    for (const QString& key : keys) {
        const QJsonValue value = archive.value(key);
        // A missing key is no problem: the field stays as constructed, and nothing is noted.
        if (value.isUndefined())
            continue;
        if (key == kChildrenKey) {
            QList<BackupSetPtr> children;
            const QJsonArray array = value.toArray();
            for (const QJsonValue& child : array) {
                // An entry that is no object, or an object without any known key, is dropped by
                // itself; the other children are kept in their order.
                if (BackupSetPtr read = child.isObject() ? fromArchive(child.toObject(), problems) : nullptr)
                    children.append(read);
                else
                    note(QStringLiteral("a child of \"%1\" is no set and was left out").arg(set->name()));
            }
            // For any other kind of value toArray() gave an empty list, so the set ends up without
            // children and the note tells why.
            if (!value.isArray())
                note(QStringLiteral("\"children\" of \"%1\" is not a list").arg(set->name()));
            set->setChildren(children);
        } else if (key == kFTPInfoKey) {
            // A missing field reads as empty text or false, which is why toArchive() can leave out
            // the optional ones.
            const QJsonObject account = value.toObject();
            auto ftp = std::make_unique<FTPController>();
            ftp->setHostName(account.value(QStringLiteral("hostName")).toString());
            ftp->setUserName(account.value(QStringLiteral("userName")).toString());
            ftp->setDirectory(account.value(QStringLiteral("directory")).toString());
            ftp->setUseTLS(account.value(QStringLiteral("useTLS")).toBool());
            // Accounts written before the protocol was named are FTP, or FTPS by "useTLS".
            if (account.contains(QStringLiteral("protocol"))
                && !FTPController::protocolFromKeyword(account.value(QStringLiteral("protocol")).toString()))
                note(QStringLiteral("the server protocol of \"%1\" is unknown; FTP is used").arg(set->name()));
            ftp->setProtocol(account.value(QStringLiteral("protocol")).toString());
            ftp->setAcceptedCertificate(account.value(QStringLiteral("acceptedCertificate")).toString());
            ftp->setKeyFile(account.value(QStringLiteral("keyFile")).toString());
            set->setFTPInfo(std::move(ftp));
        } else if (key == kLabelColorDataKey) {
            set->setLabelColorData(value.toArray().toVariantList());
        } else {
            // The type of the property, not that of the JSON value, decides what is acceptable, so
            // text in the place of a number is refused instead of being converted.
            const QMetaProperty property = meta->property(meta->indexOfProperty(key.toLatin1().constData()));
            const auto converted = propertyValue(value, property.metaType());
            if (converted)
                property.write(set.get(), *converted);
            else
                note(QStringLiteral("\"%1\" of \"%2\" has the wrong kind and was skipped").arg(key, set->name()));
        }
    }
    // The presence of the object is itself the switch: toArchive() writes it only while thinning
    // is on, so there is no separate flag to read.
    if (const QJsonValue thinning = archive.value(kHistoryThinningKey); thinning.isObject()) {
        const QJsonObject rule = thinning.toObject();
        const auto days = [&](const char* key, int fallback) {
            const QJsonValue value = rule.value(QLatin1String(key));
            // Days are kept within 0 to 36500, so -5 becomes 0 and 50000 becomes 36500. A missing
            // entry, one that is no number, or a fraction such as 30.5 gives the fallback, which
            // is the value the set already has.
            return value.isDouble() ? std::clamp(value.toInt(fallback), 0, 36500) : fallback;
        };
        set->setThinHistoryByAge(true);
        set->setHistoryKeepAllDays(days("keepAllDays", set->historyKeepAllDays()));
        set->setHistoryDailyDays(days("dailyDays", set->historyDailyDays()));
        set->setHistoryWeeklyDays(days("weeklyDays", set->historyWeeklyDays()));
    } else if (!thinning.isUndefined()) {
        note(QStringLiteral("\"%1\" of \"%2\" has the wrong kind and was skipped").arg(kHistoryThinningKey, set->name()));
    }
    // Each missing entry means off, none or the default delay. toArchive() relies on this when it
    // writes only what differs, so a changed default here would alter sets already stored.
    if (const QJsonValue schedule = archive.value(kScheduleKey); schedule.isObject()) {
        const QJsonObject more = schedule.toObject();
        set->setEveryHours(more.value(QStringLiteral("everyHours")).toInt(0));
        QStringList times;
        for (const QJsonValue& time : more.value(QStringLiteral("moreTimes")).toArray())
            times.append(time.toString());
        set->setMoreTimes(times);
        set->setRunAtLogin(more.value(QStringLiteral("atLogin")).toBool());
        set->setOnlyOnMainsPower(more.value(QStringLiteral("onlyOnMains")).toBool());
        set->setRunWhenDiskConnected(more.value(QStringLiteral("whenDiskConnected")).toBool());
        set->setRunOnChange(more.value(QStringLiteral("onChange")).toBool());
        set->setChangeDelaySeconds(more.value(QStringLiteral("changeDelaySeconds")).toInt(kDefaultChangeDelaySeconds));
    } else if (!schedule.isUndefined()) {
        note(QStringLiteral("\"%1\" of \"%2\" has the wrong kind and was skipped").arg(kScheduleKey, set->name()));
    }
    // The four fields describe one run and are taken together or not at all: the outcome must be
    // one of the three words, the date must parse and the failures may not be negative.
    if (const QJsonValue lastRun = archive.value(kLastRunKey); lastRun.isObject()) {
        const QJsonObject run = lastRun.toObject();
        const QString outcome = run.value(QStringLiteral("outcome")).toString();
        const QDateTime date = QDateTime::fromString(run.value(QStringLiteral("date")).toString(), Qt::ISODateWithMs);
        const qint64 failures = run.value(QStringLiteral("failures")).toInteger(0);
        if ((outcome == QLatin1String("completed") || outcome == QLatin1String("failed")
             || outcome == QLatin1String("cancelled"))
            && date.isValid() && failures >= 0) {
            set->m_lastRunOutcome = outcome;
            set->m_lastRunDate = date;
            set->m_lastRunProblem = run.value(QStringLiteral("problem")).toString();
            set->m_lastBackupFailures = failures;
        } else {
            note(QStringLiteral("\"%1\" of \"%2\" is not understood and was skipped").arg(kLastRunKey, set->name()));
        }
    } else if (!lastRun.isUndefined()) {
        note(QStringLiteral("\"%1\" of \"%2\" has the wrong kind and was skipped").arg(kLastRunKey, set->name()));
    }
    // Reads its record after the fields are filled, as it is handed the set itself, and reports
    // through the same note function.
    SynchronizeConfirmation::readRecord(*set, archive, note);
    set->registerMyNotifications();
    // The log path read from the archive is replaced by the one derived from the ID, so a path
    // stored under another user or on another machine is not used.
    set->setLogFilePath(logFilePathForID(set->m_backupSetID));
    return set;
}

// The counterpart of fromArchive(). Children are written inside their folder by recursion, so one
// call on the top folder gives the whole tree.
QJsonObject BackupSet::toArchive() const
{
    // The properties of the stored fields, looked up once: by name each read
    // is a search through the type's properties, and a save reads them all
    // for every set of the tree.
    static const QList<QMetaProperty> properties = [] {
        // Every key gets an entry, even those the loop below handles apart, so that position i
        // means the same field in both lists. Skipping one here would shift all the later fields.
        QList<QMetaProperty> found;
        for (const QString& key : archiveKeys())
            found.append(staticMetaObject.property(staticMetaObject.indexOfProperty(key.toLatin1().constData())));
        return found;
    }();
    QJsonObject archive;
    const QStringList& keys = archiveKeys();
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const QString& key = keys.at(i);
        if (key == kChildrenKey) {
            QJsonArray children;
            for (const BackupSetPtr& child : m_children)
                children.append(child->toArchive());
            // Written even when empty, so a set without children has an empty list and not a
            // missing key.
            archive.insert(key, children);
        } else if (key == kFTPInfoKey) {
            QJsonObject account{{QStringLiteral("hostName"), m_FTPInfo->hostName()},
                                {QStringLiteral("userName"), m_FTPInfo->userName()},
                                {QStringLiteral("directory"), m_FTPInfo->directory()}};
            // Only written when set, so files of plain FTP accounts stay as they were.
            if (m_FTPInfo->useTLS())
                account.insert(QStringLiteral("useTLS"), true);
            if (m_FTPInfo->remoteProtocol() != RemoteProtocol::FTP)
                account.insert(QStringLiteral("protocol"), m_FTPInfo->protocol());
            if (!m_FTPInfo->keyFile().isEmpty())
                account.insert(QStringLiteral("keyFile"), m_FTPInfo->keyFile());
            if (!m_FTPInfo->acceptedCertificate().isEmpty())
                account.insert(QStringLiteral("acceptedCertificate"), m_FTPInfo->acceptedCertificate());
            archive.insert(key, account);
        } else if (key == kLabelColorDataKey) {
            archive.insert(key, QJsonArray::fromVariantList(labelColorData()));
        } else {
            // The property is fetched by position, not by name, which holds only while both lists
            // are walked with the same index.
            archive.insert(key, archivedValue(properties.at(i).read(this)));
        }
    }
    // With thinning off the day counts are not stored, so a set read back then starts from the
    // class's own values for them.
    if (m_thinHistoryByAge) {
        archive.insert(kHistoryThinningKey, QJsonObject{{QStringLiteral("keepAllDays"), m_historyKeepAllDays},
                                                        {QStringLiteral("dailyDays"), m_historyDailyDays},
                                                        {QStringLiteral("weeklyDays"), m_historyWeeklyDays}});
    }
    // Collects only the settings that differ from what fromArchive() assumes for a missing entry.
    // If none does, the key is left out altogether.
    QJsonObject schedule;
    if (m_everyHours > 0)
        schedule.insert(QStringLiteral("everyHours"), m_everyHours);
    if (!m_moreTimes.isEmpty())
        schedule.insert(QStringLiteral("moreTimes"), QJsonArray::fromStringList(m_moreTimes));
    if (m_runAtLogin)
        schedule.insert(QStringLiteral("atLogin"), true);
    if (m_onlyOnMainsPower)
        schedule.insert(QStringLiteral("onlyOnMains"), true);
    if (m_runWhenDiskConnected)
        schedule.insert(QStringLiteral("whenDiskConnected"), true);
    if (m_runOnChange)
        schedule.insert(QStringLiteral("onChange"), true);
    if (m_changeDelaySeconds != kDefaultChangeDelaySeconds)
        schedule.insert(QStringLiteral("changeDelaySeconds"), m_changeDelaySeconds);
    if (!schedule.isEmpty())
        archive.insert(kScheduleKey, schedule);
    // fromArchive() refuses a record without a valid date or with a negative count, so the first
    // is not written and the second is raised to 0.
    if (!m_lastRunOutcome.isEmpty() && m_lastRunDate.isValid()) {
        QJsonObject run{{QStringLiteral("outcome"), m_lastRunOutcome},
                        {QStringLiteral("date"), m_lastRunDate.toUTC().toString(Qt::ISODateWithMs)},
                        {QStringLiteral("failures"), std::max<qint64>(0, m_lastBackupFailures)}};
        if (!m_lastRunProblem.isEmpty())
            run.insert(QStringLiteral("problem"), m_lastRunProblem);
        archive.insert(kLastRunKey, run);
    }
    SynchronizeConfirmation::writeRecord(*this, archive);
    return archive;
}

// Copies the set with everything below it. The copy also takes over the ID and the log path, as
// both are archive keys; where it is to stand as a set of its own, assignNewIdentifiers() gives
// the tree fresh ones.
BackupSetPtr BackupSet::copy() const
{
    BackupSetPtr copied = backupSet();
    for (const QString& key : archiveKeys()) {
        // The children and the account are objects, and the copy must have its own. They are
        // duplicated further down, so that editing the copy leaves the original alone.
        if (key == kChildrenKey || key == kFTPInfoKey)
            continue;
        const QByteArray name = key.toLatin1();
        copied->setProperty(name.constData(), property(name.constData()));
    }
    // These settings are not in archiveKeys(), so the loop above misses them. A new setting of
    // this kind needs a line here as well as in toArchive() and fromArchive().
    copied->setThinHistoryByAge(m_thinHistoryByAge);
    copied->setHistoryKeepAllDays(m_historyKeepAllDays);
    copied->setHistoryDailyDays(m_historyDailyDays);
    copied->setHistoryWeeklyDays(m_historyWeeklyDays);
    copied->setEveryHours(m_everyHours);
    copied->setMoreTimes(m_moreTimes);
    copied->setRunAtLogin(m_runAtLogin);
    copied->setOnlyOnMainsPower(m_onlyOnMainsPower);
    copied->setRunWhenDiskConnected(m_runWhenDiskConnected);
    copied->setRunOnChange(m_runOnChange);
    copied->setChangeDelaySeconds(m_changeDelaySeconds);
    copied->setFTPInfo(m_FTPInfo->copy());
    copied->setLastSynchronize(m_lastSynchronize);
    QList<BackupSetPtr> children;
    for (const BackupSetPtr& child : m_children)
        children.append(child->copy());
    copied->setChildren(children);
    return copied;
}

// Sets a field by its name. An invalid value stands for "no value" and counts as handled, whatever
// the key. For a name that is no declared property Qt returns false, though it keeps the value as
// a dynamic property.
bool BackupSet::setValueForKey(const QString& key, const QVariant& value)
{
    if (!value.isValid()) {
        setNilValueForKey(key);
        return true;
    }
    return setProperty(key.toUtf8().constData(), value);
}

// Only the two size limits have a meaning for "no value", namely 0. Any other key is left
// unchanged.
void BackupSet::setNilValueForKey(const QString& key)
{
    if (key == QLatin1String("minFileSize"))
        setMinFileSize(0);
    else if (key == QLatin1String("maxFileSize"))
        setMaxFileSize(0);
}

// Searches the whole tree below this folder and stops at the first match. Folders on the way are
// only looked into, not compared, and a set that is no folder contains nothing.
bool BackupSet::setIsSubSet(const BackupSet& set) const
{
    if (!m_isFolder)
        return false;
    return std::any_of(m_children.begin(), m_children.end(), [&](const BackupSetPtr& child) {
        return child->m_isFolder ? child->setIsSubSet(set) : child->isEqualToSet(set);
    });
}

QString BackupSet::description() const
{
    // All three texts go into a single arg() call, which replaces the places in one pass. With
    // chained calls a set named "%2" would have its name replaced by the ID.
    return QStringLiteral("BackupSet:%1  ID:%2  IsFolder:%3").arg(m_name, QString::number(m_backupSetID), QString::number(m_isFolder ? 1 : 0));
}

QVariantMap BackupSet::dictionary() const
{
    return {{QStringLiteral("id"), m_backupSetID},
            {QStringLiteral("name"), m_name},
            {QStringLiteral("lastBackupDate"), m_lastBackupDate},
            {QStringLiteral("backupTime"), m_backupTime},
            {QStringLiteral("isFolder"), m_isFolder}};
}


void BackupSet::setBackupStyle(int value)
{
    // isFTPBackup is current before anyone hears of the new style.
    const bool changed = m_backupStyle != value;
    m_backupStyle = value;
    // The flag is set even when the style stays the same, which brings it back in line where
    // m_backupStyle was assigned directly, as the constructor does. Styles 6 and 11 are the ones
    // that count as FTP.
    setIsFTPBackup(value == 6 || value == 11);
    if (changed)
        emit backupStyleChanged();
}

namespace {

// The label colours by code, 0 to 10.
constexpr RGBAColor kLabelColors[] = {
    {0, 0, 0, 0},   {0, 0, 0, 1},       {0, 0, 1, 1},       {1, 0, 0, 1},       {1, 1, 0, 1}, {0, 1, 0, 1},
    {1, 0.5, 0, 1}, {0.5, 0.5, 0.5, 1}, {0.5, 0, 0.5, 1}, {0.6, 0.4, 0.2, 1}, {1, 1, 1, 1},
};

} // namespace

// A new set holds this text in its path fields in place of a path, and it is archived like one.
// Comparing a stored path with it works only in the language it was stored in.
QString BackupSet::notSelectedPathText()
{
    return localized("Folder is not selected");
}

int BackupSet::labelColorCode(const RGBAColor& color)
{
    // The place in the table is the code, so entries may not be reordered: stored tags would then
    // mean other colours.
    for (int code = 0; code < static_cast<int>(std::size(kLabelColors)); ++code) {
        if (kLabelColors[code] == color)
            return code;
    }
    // No entry of the table has this code. Given back to colorForTag(), 99 leaves 19 after the
    // division by 20, which lies past the last code, and so gives opaque black.
    return 99;
}

RGBAColor BackupSet::colorForTag(int tag)
{
    // Tags repeat every 20: 3 and 23 both give code 3, red. A remainder of 11 to 19, or a negative
    // one as from tag -1, falls through to opaque black.
    const int code = tag % 20;
    if (code >= 0 && code < static_cast<int>(std::size(kLabelColors)))
        return kLabelColors[code];
    return {0, 0, 0, 1};
}

void BackupSet::setLabelColor(const RGBAColor& color)
{
    if (!(m_labelColor == color)) {
        m_labelColor = color;
        emit labelColorChanged();
    }
    // The tag is set on each call, even for the same colour, as it may have been changed on its
    // own. The outline is likewise told to reload every time.
    setLabelColorTag(labelColorCode(color));
    emit reloadOutlineData();
}

void BackupSet::setLabelColorData(const QVariantList& data)
{
    // A list that is no colour leaves the present one in place. Unlike setLabelColor() this does
    // not touch the tag, which has its own key in the archive and is read after the colour.
    const auto color = RGBAColor::fromList(data);
    if (!color || *color == m_labelColor)
        return;
    m_labelColor = *color;
    emit labelColorChanged();
}

void BackupSet::setFTPInfo(std::unique_ptr<FTPController> account)
{
    // A null account is replaced by an empty one, so m_FTPInfo always points to an object;
    // toArchive() and copy() use it unchecked. The previous account is destroyed here, so pointers
    // to it must not be kept.
    m_FTPInfo = account ? std::move(account) : std::make_unique<FTPController>();
    emit FTPInfoChanged();
}

// The list holds plain pointers, and the set goes on owning the children. An entry is good only as
// long as something still holds that child, so the list should be fetched anew after
// childrenChanged.
QVariantList BackupSet::childrenList() const
{
    QVariantList list;
    for (const BackupSetPtr& child : m_children)
        list.append(QVariant::fromValue<QObject*>(child.get()));
    return list;
}

void BackupSet::setChildren(QList<BackupSetPtr> children)
{
    m_children = std::move(children);
    emit childrenChanged();
}

// A comma follows each entry, the last one too: "txt" and "jpg" give "txt,jpg,". arrayFromString()
// skips the one at the end.
QString BackupSet::stringFromArray(const QStringList& array)
{
    QString text;
    for (const QString& entry : array)
        text += entry + QLatin1Char(',');
    return text;
}

// Splits what the user typed or stringFromArray() wrote: ".txt,,.jpg" gives "txt" and "jpg".
// Spaces are kept as part of an entry, and a text of just "0" means an empty list.
QStringList BackupSet::arrayFromString(const QString& text)
{
    QStringList array;
    if (text.isEmpty() || text == QLatin1String("0"))
        return array;
    qsizetype position = 0;
    const qsizetype length = text.size();
    for (;;) {
        // Skips empty entries and the dot people put before an extension. Dots further inside are
        // kept, since only a comma ends an entry: ".tar.gz" gives "tar.gz".
        while (position < length && (text.at(position) == u'.' || text.at(position) == u','))
            ++position;
        if (position >= length)
            break;
        qsizetype end = text.indexOf(QLatin1Char(','), position);
        if (end < 0)
            end = length;
        const QString token = text.mid(position, end - position);
        if (!token.isEmpty())
            array.append(token);
        // After the last entry this is one past the length of the text; the check at the top of
        // the loop catches that before any character is read.
        position = end + 1;
    }
    return array;
}

QString BackupSet::backupTimeString() const
{
    // A time of 0 stands for a set that has not run yet and is not shown as a duration.
    if (m_backupTime == 0)
        return localized("Not yet");
    return NumberUtility::timeStringFromSecond(static_cast<double>(m_backupTime));
}

// Puts the deletion off until control is back in the event loop. A controller reports its own end
// to backupHasDone(), which lets go of it while the controller's code may still be on the call
// stack.
void BackupSet::DeleteLater::operator()(QObject* object) const
{
    if (object)
        object->deleteLater();
}

void BackupSet::setBackupController(std::unique_ptr<RunController> controller)
{
    // Moves the controller into the holder that deletes later. A controller already there is let
    // go and deleted by the event loop, and backupHasDone() ignores it from then on.
    m_backupController.reset(controller.release());
}

// Winds up a run: read the result, clear the running state, start the finish script, let go of the
// controller, then tell the listeners and the user.
void BackupSet::backupHasDone(RunController* sender)
{
    // A controller that has been replaced may still report its end; this must not close the run
    // that took its place.
    if (sender != m_backupController.get())
        return;
    // The result is copied out first, because the notice at the end needs it when the controller
    // is no longer held.
    const bool restore = sender->isRestore();
    const QString outcome = sender->endOutcome();
    const qint64 failures = sender->endFailures();
    const QString why = sender->endProblem();
    if (m_runPaused) {
        m_runPaused = false;
        emit runPausedChanged();
    }
    setRunningBackup(false);
    runFinishScript();
    m_backupController.reset();
    // No longer "running": the status says what holds now (a folder gone during the run, say).
    checkReadyToBackup();
    emit syncBackupHasDone(this);
    notifyFinishWithGrowl(restore, outcome, failures, why);
    if (!m_compressedDirectry.isEmpty())
        setCompressedDirectry(QVariantMap()); // rebuilt from the destination when next asked for
}

// Looks for the name anywhere in the script, with upper and lower case told apart. The answer
// decides whether a script is posted as a notification or run from here.
bool BackupSet::isScriptForTheApplication(const QString& script)
{
    return script.contains(QLatin1String("Vantory3"));
}

void BackupSet::runFinishScript()
{
    if (m_finishScript.isEmpty())
        return;
    logScript(QStringLiteral("finish"), m_finishScript);
    // Such a script is only posted to its listener, so there is no job to wait for and no report
    // to add to the log.
    if (isScriptForTheApplication(m_finishScript)) {
        runAppleScript(m_finishScript);
        return;
    }
    // Its output and how it ended go to the end of the log of the run just done.
    auto* job = new ScriptJob(m_finishScript, QStringLiteral("finish"), this);
    // The log path is copied now, so the report goes to the log of this run even if the set gets
    // another ID meanwhile. With the set as context, the connection ends if the set is destroyed
    // first.
    connect(job, &ScriptJob::finished, this, [job, log = m_logFilePath] {
        const QString report = job->report();
        // The job is still sending its signal, so it may not be deleted on the spot. A missing log
        // is not created just for the report.
        job->deleteLater();
        if (report.isEmpty() || log.isEmpty() || !QFileInfo::exists(log))
            return;
        QFile file(log);
        RunLog runs;
        if (file.open(QIODevice::ReadOnly)) {
            // The log is HTML, so it is taken apart into its pieces of text and colour and saved
            // whole, with the report as one more piece at the end.
            for (const RunLog::Run& run : RunLog::runsFromHtml(QString::fromUtf8(file.readAll())))
                runs.append(run.text, run.color);
        }
        file.close();
        runs.append(QLatin1Char('\n') + report, RunLog::Color::Black);
        runs.saveTo(log);
    });
    job->start();
}

void BackupSet::runAppleScript(const QString& script)
{
    if (script.isEmpty())
        return;
    if (isScriptForTheApplication(script)) {
        // Posting does not wait for an answer, so the script has not necessarily run when this
        // returns, and it runs only if something listens for the notification.
        DistributedNotifications::post(QStringLiteral("Vantory3ASRunAppleScript"), QStringLiteral("Vantory!3Controller"),
                                       {{QStringLiteral("ScriptSource"), script}});
        return;
    }
    SystemActions::runAppleScriptWithString(script);
}

// Builds the text without showing it. The outcome is looked at before the failures: a cancelled
// run with 3 failures only says it was cancelled, while a completed one says it finished with 3
// errors. Any unknown or empty outcome is treated as completed.
BackupSet::FinishNotice BackupSet::finishNotice(bool restore, const QString& outcome, qint64 failures,
                                                const QString& why) const
{
    FinishNotice notice;
    notice.title = m_name.trimmed().isEmpty() ? localized("Untitled") : m_name;
    // Line breaks and runs of blanks become single spaces to fit a short notice. A reason made
    // only of blanks becomes empty and gets the sentence without a reason.
    const QString problem = why.simplified();
    if (outcome == QLatin1String("failed")) {
        if (problem.isEmpty())
            notice.body = restore ? localized("The restore failed.") : localized("The backup failed.");
        else
            notice.body = (restore ? localized("The restore failed: %1") : localized("The backup failed: %1")).arg(problem);
    } else if (outcome == QLatin1String("cancelled")) {
        notice.body = restore ? localized("The restore was cancelled.") : localized("The backup was cancelled.");
    } else if (failures == 1) {
        notice.body = restore ? localized("The restore finished with 1 error.") : localized("The backup finished with 1 error.");
    } else if (failures > 1) {
        notice.body = (restore ? localized("The restore finished with %1 errors.")
                               : localized("The backup finished with %1 errors."))
                          .arg(failures);
    } else {
        notice.body = restore ? localized("The restore finished.") : localized("The backup finished.");
    }
    return notice;
}

void BackupSet::notifyFinishWithGrowl(bool restore, const QString& outcome, qint64 failures, const QString& why)
{
    const FinishNotice notice = finishNotice(restore, outcome, failures, why);
    // The ID travels with the notice, so whoever handles it can find the set even if the name has
    // changed or is used twice.
    DesktopNotifications::deliver({notice.title, notice.body, {{QStringLiteral("BackupID"), m_backupSetID}}});
}

// The file is bound to the ID, so a set that gets a new ID starts without a cache, and the old
// file stays where it is.
QString BackupSet::cacheFilePath() const
{
    return QStringLiteral("%1/%2.cache")
        .arg(PathUtility::applicationSupportPathForName(QStringLiteral("Vantory")), QString::number(m_backupSetID));
}

// Gives the stored dates by file name, read from disk when first needed. An empty map means there
// is nothing to go by: the cache is off, or its file is missing, unreadable or empty.
QVariantMap BackupSet::loadedCacheDict()
{
    if (!m_useCache)
        return {};
    // Being empty also stands for "not loaded yet", so a cache without entries is read from disk
    // again on each call.
    if (!m_cacheDict.isEmpty())
        return m_cacheDict;
    QFile file(cacheFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (!document.isObject()) {
        SystemLog::write(QStringLiteral("Vantory3 ignored the unreadable modification cache %1").arg(cacheFilePath()));
        return {};
    }
    QVariantMap dictionary;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // An entry without a valid date is left out alone, and its file then counts as one the
        // cache does not know.
        const QDateTime date = QDateTime::fromString(it.value().toString(), Qt::ISODateWithMs);
        if (date.isValid())
            dictionary.insert(FileName::fromPortable(it.key()), date);
    }
    m_cacheDict = dictionary;
    return m_cacheDict;
}

bool BackupSet::storeCacheDict(const QVariantMap& dictionary)
{
    // Memory is updated before the file, so the new dates can be used in this session even when
    // writing them fails.
    setCacheDict(dictionary);
    // A compact JSON object, as QJsonDocument writes it (its keys in the
    // map's order), written a piece at a time: the dates of a large tree are
    // never held a second and a third time as a JSON object and its text.
    constexpr qsizetype kPieceBytes = 64 * 1024;
    // QSaveFile writes to a temporary file and replaces the old cache only on commit(). Any
    // failure before that leaves the previous file whole.
    QSaveFile file(cacheFilePath());
    bool written = file.open(QIODevice::WriteOnly);
    QByteArray piece;
    // A piece is measured only after an entry has been added, so it can pass the limit by that
    // entry; the extra room spares a reallocation in the usual case.
    piece.reserve(kPieceBytes + 1024);
    piece.append('{');
    for (auto it = dictionary.begin(); written && it != dictionary.end(); ++it) {
        if (it != dictionary.begin())
            piece.append(',');
        appendJsonString(piece, FileName::portable(it.key()));
        piece.append(':');
        appendJsonString(piece, it.value().toDateTime().toUTC().toString(Qt::ISODateWithMs));
        if (piece.size() >= kPieceBytes) {
            // A short write counts as a failure and ends the loop, so no further names and dates
            // are converted for a file that will be dropped.
            written = file.write(piece) == piece.size();
            piece.clear();
        }
    }
    // The closing brace goes out with whatever has not been written yet. For an empty map that
    // makes the whole file "{}", which loadedCacheDict() reads as no entries.
    piece.append('}');
    // The order of the tests matters: commit() is reached only when every piece was written in
    // full. Otherwise the temporary file is discarded when file goes out of scope.
    if (!written || file.write(piece) != piece.size() || !file.commit()) {
        SystemLog::write(QStringLiteral("Vantory3 could not write the modification cache %1: %2")
                             .arg(cacheFilePath(), file.errorString()));
        return false;
    }
    return true;
}
