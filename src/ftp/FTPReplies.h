// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ftp/RemoteConnection.h"

#include <QByteArray>
#include <QString>

// What an FTP server's replies say, read from their text.
namespace FTPReplies {

// Whether a refusal says that the server wants TLS first.
bool asksForTLS(long replyCode, const QString& reply);
// The last complete reply line of a text: three digits and a blank.
QByteArray lastReplyLine(const QByteArray& text);
// The last whole reply of a text, its lines joined.
QByteArray lastReply(const QByteArray& text);
// Whether a result is the refusal of a command (5xx), not a lost connection.
bool refusesCommand(const FTPResult& result);

} // namespace FTPReplies
