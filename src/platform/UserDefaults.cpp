// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/UserDefaults.h"

#include "util/BoundedFile.h"
#include "util/SystemLog.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Keeps the settings of one domain in a JSON file that several programs may read and write, with
// registered defaults in memory behind it. Reads go through refreshLocked(), which loads the file
// again only when its path or signature has changed. Writes go through writeLocked(), which takes
// the file lock, loads what is on disk, merges the changes and replaces the file whole. The public
// methods that touch the shared maps hold m_mutex, and the methods ending in Locked rely on that.
// toJson() and fromJson() carry dates and bytes through JSON as objects with a single marker key.
const QString kDateKey = QStringLiteral("$date");
const QString kDataKey = QStringLiteral("$data");

// An exclusive lock on "<file>.lock" for the lifetime of the object; other
// programs of the application wait for it.
class FileLock {
public:
    // The lock sits on a file of its own because saving replaces the settings file, and a lock on
    // the replaced file would no longer keep others out. O_CLOEXEC keeps a program started
    // meanwhile from inheriting the descriptor and holding the lock on.
    explicit FileLock(const QString& path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (m_fd < 0)
            return;
        // A signal can interrupt the wait, which is then taken up again. Any other error leaves
        // m_fd at -1, so isLocked() tells the caller.
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(m_fd);
                m_fd = -1;
                return;
            }
        }
    }
    ~FileLock()
    {
        if (m_fd >= 0)
            ::close(m_fd); // releases the lock
    }
    // A copy would close the same descriptor a second time.
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool isLocked() const { return m_fd >= 0; }

private:
    int m_fd;
};

} // namespace

UserDefaults::UserDefaults(QString domain, QString folder)
    : m_domain(std::move(domain))
    , m_folder(std::move(folder))
{
}

UserDefaults& UserDefaults::standardUserDefaults()
{
    static UserDefaults instance;
    return instance;
}

QVariantMap UserDefaults::persistentDomainForName(const QString& domain)
{
    UserDefaults other(domain);
    return other.dictionaryRepresentation();
}

// Worked out on each call; refreshLocked() compares the resulting path with m_loadedPath, so a
// changed configuration location leads to a reload.
QString UserDefaults::folderPath() const
{
    if (!m_folder.isEmpty())
        return m_folder;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Vantory");
}

QString UserDefaults::filePath() const
{
    return folderPath() + QLatin1Char('/') + m_domain + QStringLiteral(".json");
}

// Device and inode reveal a replaced file even when size and time agree. The time is in
// nanoseconds: 2 s and 5 ns give 2000000005. A missing file gives the default signature, which
// equals itself, so its absence is not loaded again on each read.
UserDefaults::FileSignature UserDefaults::currentSignature() const
{
    struct stat info {};
    if (::stat(QFile::encodeName(filePath()).constData(), &info) != 0)
        return {};
    return FileSignature{info.st_dev, info.st_ino, info.st_size,
                         static_cast<qint64>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// Renaming keeps the unreadable content for repair and frees the path for a new file. The UTC time
// down to milliseconds keeps the names of several such files apart.
void UserDefaults::setAsideLocked(const QString& reason)
{
    const QString path = filePath();
    const QString aside =
        path + QStringLiteral(".corrupt-") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmsszzz"));
    if (QFile::rename(path, aside)) {
        SystemLog::write(QStringLiteral("Vantory3 settings file %1 could not be read (%2); it was set aside as %3")
                             .arg(path, reason, aside));
    } else {
        SystemLog::write(QStringLiteral("Vantory3 settings file %1 could not be read (%2) nor set aside; "
                                        "settings are not saved until it is repaired")
                             .arg(path, reason));
    }
}

// The result says whether the file may be written afterwards. A missing file, or one that was set
// aside, gives true with no values; false means that an unreadable file still stands at the path
// and a save would destroy it. Both callers create the FileLock first.
bool UserDefaults::loadLocked()
{
    const QString path = filePath();
    // Emptied first, so keys that another program removed from the file do not linger here.
    m_values.clear();
    // Only a plain file of a sensible size: a link to a device that never
    // ends, or a pipe that never answers, is set aside unread.
    bool missing = false;
    QString why;
    const std::optional<QByteArray> bytes = BoundedFile::read(path, kMaxFileBytes, &why, &missing);
    if (missing)
        return true;
    if (!bytes) {
        setAsideLocked(why);
        return !QFile::exists(path);
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        setAsideLocked(error.error != QJsonParseError::NoError
                           ? QStringLiteral("%1 at byte %2").arg(error.errorString()).arg(error.offset)
                           : QStringLiteral("not a JSON object"));
        return !QFile::exists(path);
    }
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        m_values.insert(it.key(), fromJson(it.value()));
    return true;
}

// With force the file is loaded even if it looks unchanged.
void UserDefaults::refreshLocked(bool force)
{
    const QString path = filePath();
    const FileSignature signature = currentSignature();
    if (!force && path == m_loadedPath && signature == m_signature)
        return;
    // The lock file lies in this folder and could not be created without it.
    QDir().mkpath(folderPath());
    const FileLock lock(path + QStringLiteral(".lock"));
    loadLocked();
    m_loadedPath = path;
    // Taken anew after loading: another program may have saved while this one waited for the lock,
    // and loadLocked() may have moved the file away.
    m_signature = currentSignature();
}

// An invalid QVariant in the changes means that the key is to be removed. With a=1 and b=2 on
// disk, the changes a=1, b=invalid and c=3 leave a alone, remove b and add c.
bool UserDefaults::writeLocked(const QVariantMap& changes)
{
    const QString path = filePath();
    if (!QDir().mkpath(folderPath())) {
        SystemLog::write(QStringLiteral("Vantory3 could not create the settings folder %1").arg(folderPath()));
        return false;
    }
    const FileLock lock(path + QStringLiteral(".lock"));
    if (!lock.isLocked()) {
        SystemLog::write(QStringLiteral("Vantory3 could not lock the settings file %1").arg(path));
        return false;
    }
    // Merge into what is on disk now, so other programs' keys stay.
    if (!loadLocked()) {
        // An empty path matches no real one, so the next read loads again instead of trusting the
        // signature.
        m_loadedPath.clear();
        return false;
    }
    bool changed = false;
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        const auto present = m_values.constFind(it.key());
        if (it.value().isValid()) {
            // QVariant compares numbers by value: an int 5 equals the 64-bit 5 read from the file
            // and causes no write.
            if (present != m_values.constEnd() && present.value() == it.value())
                continue;
            m_values.insert(it.key(), it.value());
        } else {
            if (present == m_values.constEnd())
                continue;
            m_values.remove(it.key());
        }
        changed = true;
    }
    if (!changed) {
        // What is on disk already says it: no write, no sync.
        m_loadedPath = path;
        m_signature = currentSignature();
        return true;
    }
    QJsonObject object;
    for (auto it = m_values.begin(); it != m_values.end(); ++it)
        object.insert(it.key(), toJson(it.value()));

    // QSaveFile writes to a temporary file and renames it in commit(), so a reader sees the old
    // content or the new, not a half-written file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        SystemLog::write(QStringLiteral("Vantory3 could not write the settings file %1: %2").arg(path, file.errorString()));
        return false;
    }
    // Set before the content is written, so that other users cannot read it at any moment.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The result needs no check here: QSaveFile remembers a write error and commit() then fails.
    file.write(QJsonDocument(object).toJson(QJsonDocument::Indented));
    if (!file.commit()) {
        SystemLog::write(QStringLiteral("Vantory3 could not write the settings file %1: %2").arg(path, file.errorString()));
        // m_values already holds the changes that were not saved; forgetting the path makes the
        // next read go back to what is on disk.
        m_loadedPath.clear();
        return false;
    }
    m_loadedPath = path;
    // Remembering the new signature keeps the next read from loading our own save again.
    m_signature = currentSignature();
    return true;
}

// These values stay in memory and are not written to the file. Registering a key again replaces
// its earlier default.
void UserDefaults::registerDefaults(const QVariantMap& defaults)
{
    const QMutexLocker locker(&m_mutex);
    m_registered.insert(defaults);
}

// A stored value wins over a registered one, and a key found in neither gives an invalid QVariant,
// which the typed getters turn into false, 0 or an empty value. The file's signature is checked on
// each read, so another program's save shows up without a call to synchronize().
QVariant UserDefaults::objectForKey(const QString& key)
{
    const QMutexLocker locker(&m_mutex);
    refreshLocked(false);
    const auto it = m_values.constFind(key);
    if (it != m_values.constEnd())
        return it.value();
    return m_registered.value(key);
}

bool UserDefaults::boolForKey(const QString& key)
{
    return objectForKey(key).toBool();
}

qint64 UserDefaults::integerForKey(const QString& key)
{
    return objectForKey(key).toLongLong();
}

double UserDefaults::doubleForKey(const QString& key)
{
    return objectForKey(key).toDouble();
}

QString UserDefaults::stringForKey(const QString& key)
{
    const QVariant value = objectForKey(key);
    // Only a real string counts: a stored number 5 gives an empty string, not "5".
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

QVariantList UserDefaults::arrayForKey(const QString& key)
{
    return objectForKey(key).toList();
}

QVariantMap UserDefaults::dictionaryForKey(const QString& key)
{
    return objectForKey(key).toMap();
}

QDateTime UserDefaults::dateForKey(const QString& key)
{
    const QVariant value = objectForKey(key);
    // A date written as a plain string in the file is not converted; only the marked form that
    // toJson() writes is read as a date.
    return value.typeId() == QMetaType::QDateTime ? value.toDateTime() : QDateTime();
}

QByteArray UserDefaults::dataForKey(const QString& key)
{
    const QVariant value = objectForKey(key);
    // Without the type check QVariant would turn an ordinary string into bytes.
    return value.typeId() == QMetaType::QByteArray ? value.toByteArray() : QByteArray();
}

QVariantMap UserDefaults::dictionaryRepresentation()
{
    const QMutexLocker locker(&m_mutex);
    refreshLocked(false);
    QVariantMap all = m_registered;
    // Inserted second, so stored values replace the registered ones of the same key.
    all.insert(m_values);
    return all;
}

bool UserDefaults::setObject(const QString& key, const QVariant& value)
{
    return setObjects({{key, value}});
}

// All changes share one lock and one save, so other programs see them together. Calling
// setObject() in a loop would load and save for each key.
bool UserDefaults::setObjects(const QVariantMap& values)
{
    const QMutexLocker locker(&m_mutex);
    return writeLocked(values);
}

bool UserDefaults::removeObjectForKey(const QString& key)
{
    return setObject(key, QVariant());
}

// Only reads: setters save before they return, so there is nothing waiting to be written.
void UserDefaults::synchronize()
{
    const QMutexLocker locker(&m_mutex);
    refreshLocked(true);
}

// Containers are converted item by item through recursion, so dates and bytes inside maps and
// lists are marked too.
QJsonValue UserDefaults::toJson(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return QJsonValue::Null;
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return value.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QDateTime:
        // Stored in UTC with milliseconds: noon at two hours ahead of UTC is written as
        // 10:00:00.000Z. The moment is kept, the original time zone is not.
        return QJsonObject{{kDateKey, value.toDateTime().toUTC().toString(Qt::ISODateWithMs)}};
    case QMetaType::QByteArray:
        return QJsonObject{{kDataKey, QString::fromLatin1(value.toByteArray().toBase64())}};
    case QMetaType::QVariantMap: {
        QJsonObject object;
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            object.insert(it.key(), toJson(it.value()));
        return object;
    }
    case QMetaType::QVariantHash: {
        QJsonObject object;
        const QVariantHash hash = value.toHash();
        for (auto it = hash.begin(); it != hash.end(); ++it)
            object.insert(it.key(), toJson(it.value()));
        return object;
    }
    default:
        break;
    }
    // A QStringList comes through here and becomes an array of strings. Plain strings are kept out
    // so that they stay strings.
    if (value.canConvert<QVariantList>() && value.typeId() != QMetaType::QString) {
        QJsonArray array;
        for (const QVariant& item : value.toList())
            array.append(toJson(item));
        return array;
    }
    // Types without a case of their own are saved as text and come back as strings.
    return value.toString();
}

// Values come back by their JSON kind, not their first C++ type: an int returns as a 64-bit
// integer and a QStringList as a QVariantList.
QVariant UserDefaults::fromJson(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double: {
        // A whole number written as one is read exactly (identifiers near
        // 2^63 are no doubles); other numbers are doubles, whole ones among
        // them read as integers.
        const QVariant exact = value.toVariant();
        if (exact.typeId() == QMetaType::LongLong)
            return exact;
        const double number = value.toDouble();
        const qint64 integer = value.toInteger();
        // The limit lies just below 2^53 (about 9.007e15), up to which a double holds each whole
        // number exactly. For 3.5, toInteger() gives its default 0, which differs from 3.5, so the
        // double is returned.
        if (static_cast<double>(integer) == number && std::abs(number) < 9.0e15)
            return integer;
        return number;
    }
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array: {
        QVariantList list;
        for (const QJsonValue& item : value.toArray())
            list.append(fromJson(item));
        return list;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        // The marker counts only as the sole key; an object that has other keys beside it is read
        // as an ordinary map.
        if (object.size() == 1 && object.contains(kDateKey))
            return QDateTime::fromString(object.value(kDateKey).toString(), Qt::ISODateWithMs);
        if (object.size() == 1 && object.contains(kDataKey))
            return QByteArray::fromBase64(object.value(kDataKey).toString().toLatin1());
        QVariantMap map;
        for (auto it = object.begin(); it != object.end(); ++it)
            map.insert(it.key(), fromJson(it.value()));
        return map;
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return {};
}
