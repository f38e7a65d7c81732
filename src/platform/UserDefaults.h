// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QMutex>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <sys/types.h>

// The user-defaults store of one domain: a JSON file under
// $XDG_CONFIG_HOME/Vantory/ shared by every program of the application.
//
// Every change is written at once, as one transaction: under an exclusive lock
// on a lock file the store re-reads the file, applies only the keys this change
// sets or removes, and replaces the file atomically. Two programs changing
// different keys therefore both keep theirs. Reads see other programs' writes
// (the file is re-read when it has been replaced).
//
// Kinds survive the round trip: booleans, integers, doubles, texts, lists and
// dictionaries as JSON, dates as {"$date": ISO 8601 with milliseconds, UTC}
// and bytes as {"$data": base64}. A file that cannot be read or parsed is
// reported to the system log and set aside under a ".corrupt-<time>" name; it
// is never overwritten.
class UserDefaults {
public:
    explicit UserDefaults(QString domain = QStringLiteral("Vantory"), QString folder = {});
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The application's domain "Vantory". Its file follows $XDG_CONFIG_HOME.
    static UserDefaults& standardUserDefaults();
    // Another program's settings, read once.
    static QVariantMap persistentDomainForName(const QString& domain);

    QString filePath() const;
    // A settings file larger than this is set aside unread: it holds the
    // copy of the sets' data file (at most 512 MB) and little else.
    static constexpr qint64 kMaxFileBytes = qint64(1) << 30;

    // Values used when a key has no stored value; kept in memory only.
    void registerDefaults(const QVariantMap& defaults);

    QVariant objectForKey(const QString& key);
    bool boolForKey(const QString& key);
    qint64 integerForKey(const QString& key);
    double doubleForKey(const QString& key);
    QString stringForKey(const QString& key);
    QVariantList arrayForKey(const QString& key);
    QVariantMap dictionaryForKey(const QString& key);
    QDateTime dateForKey(const QString& key);
    QByteArray dataForKey(const QString& key);
    QVariantMap dictionaryRepresentation();

    // An invalid value removes the key. Returns false when the file could not
    // be written (the system log says why).
    bool setObject(const QString& key, const QVariant& value);
    bool setObjects(const QVariantMap& values);
    bool removeObjectForKey(const QString& key);

    // Re-reads the file now.
    void synchronize();

    // The JSON form of a value, and back (exposed for the set archive too).
    static QJsonValue toJson(const QVariant& value);
    static QVariant fromJson(const QJsonValue& value);

private:
    struct FileSignature {
        dev_t device = 0;
        ino_t inode = 0;
        qint64 size = -1;
        qint64 modifiedNs = -1;
        bool operator==(const FileSignature&) const = default;
    };

    QString folderPath() const;
    void refreshLocked(bool force);
    bool loadLocked();
    bool writeLocked(const QVariantMap& changes);
    void setAsideLocked(const QString& reason);
    FileSignature currentSignature() const;

    const QString m_domain;
    const QString m_folder;
    QMutex m_mutex;
    QString m_loadedPath;
    FileSignature m_signature;
    QVariantMap m_values;
    QVariantMap m_registered;
};
