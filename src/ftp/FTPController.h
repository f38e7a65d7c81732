#pragma once

#include <QObject>
#include <QString>

#include <memory>

// The FTP account of a backup set: host, user, remote folder and a password
// that lives in memory only (the password store keeps it between runs).
//
// The host name loses "ftp://" and one trailing "/"; the directory loses one
// leading and one trailing "/", so it is always relative ("backup/mac").
class FTPController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString hostName READ hostName WRITE setHostName NOTIFY hostNameChanged)
    Q_PROPERTY(QString userName READ userName WRITE setUserName NOTIFY userNameChanged)
    Q_PROPERTY(QString directory READ directory WRITE setDirectory NOTIFY directoryChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)

public:
    explicit FTPController(QObject* parent = nullptr);
    FTPController(const QString& hostName, const QString& userName, const QString& password,
                  QObject* parent = nullptr);

    QString hostName() const;
    void setHostName(const QString& hostName);
    QString userName() const { return m_userName; }
    void setUserName(const QString& userName);
    QString directory() const;
    void setDirectory(const QString& directory);
    QString password() const { return m_password; }
    void setPassword(const QString& password);

    // A new account with host, user and directory; never the password.
    std::unique_ptr<FTPController> copy() const;

    // The password in memory, looked up in the password store when empty.
    QString passwordOnDemand();
    // Looks the password up in the password store; true when found.
    bool findFTPPasswordFromKeyChain();

    // Addresses of the account. No part is escaped.
    QString FTPURLStringWithoutDirectory() const;
    QString FTPURLStringWithUser() const;
    // Only for in-process use (never handed to another process or logged).
    QString FTPURLStringWithUserAndPassword() const;
    QString FTPURLStringWithPath(const QString& path) const;
    QString FTPURLStringWithPath(const QString& path, bool isDirectory) const;

    static QString normalizedHostName(const QString& hostName);
    static QString normalizedDirectory(const QString& directory);

signals:
    void hostNameChanged();
    void userNameChanged();
    void directoryChanged();
    void passwordChanged();

private:
    QString m_hostName;
    QString m_userName;
    QString m_password;
    QString m_directory;
};
