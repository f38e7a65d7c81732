// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/RemoteConnection.h"

#include "ftp/FTPConnection.h"
#include "ftp/SFTPConnection.h"

#include "util/FileName.h"
#include "util/PartialName.h"

#include <QCoreApplication>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <sys/statvfs.h>

// A default-built result stands for success in this class, so ok has to be cleared explicitly.
FTPResult FTPResult::failure(const QString& message)
{
    FTPResult result;
    result.ok = false;
    result.message = message;
    return result;
}

QString FTPResult::describe() const
{
    // The server's reply is added in brackets only when the message does not quote it already.
    if (reply.isEmpty() || message.contains(reply))
        return message;
    return QStringLiteral("%1 (%2)").arg(message, reply);
}

RemoteConnection::RemoteConnection(FTPEndpoint endpoint, const std::atomic<bool>* stop)
    : m_endpoint(std::move(endpoint))
    , m_stop(stop)
{
}

std::unique_ptr<RemoteConnection> RemoteConnection::open(FTPEndpoint endpoint, const std::atomic<bool>* stop)
{
    if (endpoint.protocol == RemoteProtocol::SFTP)
        return std::make_unique<SFTPConnection>(std::move(endpoint), stop);
    // FTPS always switches TLS on, while for plain FTP the caller's own flag decides. This has to
    // happen before the endpoint is moved away.
    endpoint.useTLS = endpoint.useTLS || endpoint.protocol == RemoteProtocol::FTPS;
    return std::make_unique<FTPConnection>(std::move(endpoint), stop);
}

bool RemoteConnection::isSendable(const QString& path)
{
    // FTP commands end at a line end, so a path holding one would be cut into two commands.
    return !FTPListing::hasControlCharacters(path);
}

FTPResult RemoteConnection::setMode(const QString& path, int mode)
{
    Q_UNUSED(path)
    Q_UNUSED(mode)
    return FTPResult::failure(QCoreApplication::translate("Vantory3", "the server keeps no modes that can be set"));
}

QString RemoteConnection::temporaryNameFor(const QString& name)
{
    Q_UNUSED(name)
    return PartialName::make();
}

std::optional<qint64> RemoteConnection::localFreeSpace(const QString& folder)
{
    struct statvfs facts {};
    // No value means the space could not be found out, which is different from 0 bytes free.
    if (::statvfs(FileName::encoded(folder).constData(), &facts) != 0)
        return std::nullopt;
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize, so the product is
    // in bytes.
    return qint64(facts.f_bavail) * qint64(facts.f_frsize);
}

FTPResult RemoteConnection::checkRoomFor(const QString& name, qint64 bytes, const QString& folder)
{
    const std::optional<qint64> free = localFreeSpace(folder);
    // Unknown space does not hold a transfer back; a disk that is full after all shows up as a
    // write error, which localWriteFailure words. A file of exactly the free size passes.
    if (!free || bytes <= *free)
        return {};
    return FTPResult::failure(QCoreApplication::translate("Vantory3", "Not enough free space for %1 (%2 bytes, %3 free)")
                                  .arg(name, QString::number(bytes), QString::number(*free)));
}

FTPResult RemoteConnection::localWriteFailure(int error, const QString& name)
{
    // A used-up quota (EDQUOT) is told like a full disk. `error` is an errno value, to be saved by
    // the caller before another call changes it.
    if (error == ENOSPC || error == EDQUOT)
        return FTPResult::failure(QCoreApplication::translate("Vantory3", "Not enough free space for %1").arg(name));
    return FTPResult::failure(QString::fromLocal8Bit(std::strerror(error)));
}

FTPResult RemoteConnection::setModified(const QString& path, qint64 seconds)
{
    Q_UNUSED(path)
    Q_UNUSED(seconds)
    return FTPResult::failure(QCoreApplication::translate("Vantory3", "The server does not let dates be set"));
}

// Moves a finished upload from `building` to its final name, trying a plain rename first and
// falling back to three steps.
FTPResult RemoteConnection::putInPlace(const QString& building, const QString& target, const QString& parent)
{
    FTPResult renamed = rename(building, target);
    // After a cancel, a lost connection or a refused login, further renames would be pointless, so
    // only other failures reach the fallback.
    if (renamed || renamed.canceled || renamed.connectionLost || renamed.loginRefused)
        return renamed;
    // Some servers do not rename over an existing file: the old copy steps
    // aside first and comes back when the new one cannot take its place.
    // Its name tells what it stood for, so that the next run puts it back
    // when this one ends between the two renames.
    const QString name = target.mid(target.lastIndexOf(QLatin1Char('/')) + 1);
    // `parent` is joined without a separator, so it must bring its own closing slash. Where no
    // telling name can be made, a temporary one serves.
    const QString aside = parent + PartialName::aside(name).value_or(temporaryNameFor(QString()));
    // If the old copy cannot be moved, nothing has changed yet, and the first rename's error is
    // the one reported.
    if (!rename(target, aside))
        return renamed;
    // Between the two renames nothing stands at `target`. If the second one fails, the old copy is
    // moved back and the failure returned.
    if (FTPResult placed = rename(building, target); !placed) {
        rename(aside, target);
        return placed;
    }
    // The new file is in place by now, so a failed delete does not turn the result into a failure;
    // it leaves the old copy under its aside name.
    command("DELE", aside);
    return {};
}
