// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/DestinationResult.h"

#include "engine/finder/FileResult.h"
#include "ftp/RemoteConnection.h"

#include <QCoreApplication>

#include <libssh/sftp.h>

#include <cerrno>

namespace {

using Kind = DestinationResult::Kind;

// Brings errno values, SFTP status codes and FTP reply codes down to one set of kinds, so that
// callers can decide without knowing the backend. Both from() functions return early on success,
// then pick a kind through a switch and keep the lower layer's message as the reason. A code
// without a case of its own becomes Failed.
Kind kindOfError(int error)
{
    switch (error) {
    case ENOENT:
    // A name on the way is not a folder, so no item can exist at the path.
    case ENOTDIR:
        return Kind::NotFound;
    case EEXIST:
    case EISDIR:
        return Kind::Exists;
    case ENOTEMPTY:
        return Kind::NotEmpty;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return Kind::NoSpace;
    case EACCES:
    case EPERM:
    case EROFS:
        return Kind::Permission;
    case ECANCELED:
        return Kind::Cancelled;
    case ENAMETOOLONG:
    case ELOOP:
        return Kind::Refused;
    case ENOTSUP:
        return Kind::Unsupported;
    default:
        return Kind::Failed;
    }
}

// SFTP status codes (below 100) and FTP reply codes (three digits).
Kind kindOfReply(long code)
{
    switch (code) {
    case SSH_FX_NO_SUCH_FILE:
    case SSH_FX_NO_SUCH_PATH:
        return Kind::NotFound;
    case SSH_FX_PERMISSION_DENIED:
    case SSH_FX_WRITE_PROTECT:
        return Kind::Permission;
    case SSH_FX_FILE_ALREADY_EXISTS:
        return Kind::Exists;
    case SSH_FX_OP_UNSUPPORTED:
        return Kind::Unsupported;
    case 452: // insufficient storage
    case 552: // exceeded storage allocation
        return Kind::NoSpace;
    case 530:
    case 532:
        return Kind::Permission;
    default:
        return Kind::Failed;
    }
}

} // namespace

DestinationResult DestinationResult::failure(Kind kind, QString why)
{
    // ok() tests for None alone, so a failure carrying None would pass as a success; it becomes
    // Failed instead.
    return DestinationResult{kind == Kind::None ? Kind::Failed : kind, std::move(why)};
}

DestinationResult DestinationResult::failure(Kind kind, const char* text, const QString& path)
{
    // The path is added after the lookup, so that the text to translate stays the same for every
    // path.
    return failure(kind, QCoreApplication::translate("Vantory3", text) + QStringLiteral(": ") + path);
}

DestinationResult DestinationResult::fileOnly(bool isFile, const QString& path)
{
    return isFile ? success() : failure(Kind::Unsupported, "Only files can be fetched", path);
}

DestinationResult DestinationResult::from(const FileResult& result)
{
    if (result.ok())
        return success();
    return failure(kindOfError(result.errorCode), result.message());
}

DestinationResult DestinationResult::from(const FTPResult& result)
{
    if (result.ok)
        return success();
    // The reply code is only a first guess, which the flags below override in their order. A
    // cancelled call whose connection also dropped is Cancelled, not ConnectionLost, so a stop is
    // not taken for something worth another attempt.
    Kind kind = kindOfReply(result.replyCode);
    if (result.canceled)
        kind = Kind::Cancelled;
    else if (result.connectionLost)
        kind = Kind::ConnectionLost;
    else if (result.loginRefused)
        kind = Kind::Permission;
    else if (result.limitReached)
        kind = Kind::LimitReached;
    return failure(kind, result.describe());
}
