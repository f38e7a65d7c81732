#include "ftp/FTPController.h"

#include "platform/PasswordStore.h"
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

bool FTPController::findFTPPasswordFromKeyChain()
{
    const std::optional<QString> found = PasswordStore::findInternetPassword(hostName(), m_userName);
    if (!found)
        return false;
    setPassword(*found);
    return true;
}

QString FTPController::passwordOnDemand()
{
    if (m_password.isEmpty())
        findFTPPasswordFromKeyChain();
    return m_password;
}

QString FTPController::FTPURLStringWithoutDirectory() const
{
    return QStringLiteral("ftp://%1/").arg(hostName());
}

QString FTPController::FTPURLStringWithUser() const
{
    return QStringLiteral("ftp://%1@%2/%3/").arg(m_userName, hostName(), directory());
}

QString FTPController::FTPURLStringWithUserAndPassword() const
{
    return QStringLiteral("ftp://%1:%2@%3/%4/").arg(m_userName, m_password, hostName(), directory());
}

QString FTPController::FTPURLStringWithPath(const QString& path) const
{
    QString tail = path;
    if (tail.size() >= 2 && tail.startsWith(QLatin1Char('/')))
        tail.remove(0, 1);
    return FTPURLStringWithoutDirectory() + tail;
}

QString FTPController::FTPURLStringWithPath(const QString& path, bool isDirectory) const
{
    QString url = FTPURLStringWithPath(path);
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    if (isDirectory)
        url.append(QLatin1Char('/'));
    return url;
}
