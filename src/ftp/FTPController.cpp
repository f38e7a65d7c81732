#include "ftp/FTPController.h"

#include "util/StringUtility.h"

FTPController::FTPController(QObject* parent)
    : FTPController(QString(), QString(), QString(), parent)
{
}

FTPController::FTPController(const QString& hostName, const QString& userName, const QString& password,
                             QObject* parent)
    : QObject(parent)
    , m_hostName(normalizedHostName(hostName))
    , m_userName(userName)
    , m_password(password)
{
}

QString FTPController::normalizedHostName(const QString& hostName)
{
    if (hostName.size() < 3)
        return hostName;
    QString host = StringUtility::removeString(hostName, QStringLiteral("ftp://"));
    if (host.size() >= 3 && host.endsWith(QLatin1Char('/')))
        host.chop(1);
    return host;
}

QString FTPController::normalizedDirectory(const QString& directory)
{
    if (directory.size() < 3)
        return directory;
    QString folder = directory;
    if (folder.startsWith(QLatin1Char('/')))
        folder.remove(0, 1);
    if (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

QString FTPController::hostName() const
{
    return normalizedHostName(m_hostName);
}

void FTPController::setHostName(const QString& hostName)
{
    const QString normalized = normalizedHostName(hostName);
    if (normalized == m_hostName)
        return;
    m_hostName = normalized;
    emit hostNameChanged();
}

void FTPController::setUserName(const QString& userName)
{
    if (userName == m_userName)
        return;
    m_userName = userName;
    emit userNameChanged();
}

QString FTPController::directory() const
{
    return normalizedDirectory(m_directory);
}

void FTPController::setDirectory(const QString& directory)
{
    const QString normalized = normalizedDirectory(directory);
    if (normalized == m_directory)
        return;
    m_directory = normalized;
    emit directoryChanged();
}

void FTPController::setPassword(const QString& password)
{
    if (password == m_password)
        return;
    m_password = password;
    emit passwordChanged();
}

std::unique_ptr<FTPController> FTPController::copy() const
{
    auto account = std::make_unique<FTPController>();
    account->setHostName(hostName());
    account->setUserName(userName());
    account->setDirectory(directory());
    return account;
}
