// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/FTPReplies.h"

#include <QList>

#include <cctype>

namespace FTPReplies {

// Whether a server's refusal says that it wants TLS first ("530
// Non-anonymous sessions must use encryption.", "550 SSL/TLS required on the
// control channel", "421 Please reconnect using TLS security mechanisms.").
bool asksForTLS(long replyCode, const QString& reply)
{
    if (replyCode != 421 && replyCode != 521 && replyCode != 530 && replyCode != 534 && replyCode != 550)
        return false;
    for (const char* word : {"TLS", "SSL", "encrypt", "secure"}) {
        if (reply.contains(QLatin1String(word), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// The last complete reply line of a text the server sent: three digits and a blank.
QByteArray lastReplyLine(const QByteArray& text)
{
    const QList<QByteArray> lines = text.split('\n');
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QByteArray line = it->trimmed();
        if (line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line.at(0))) && line.at(3) == ' ')
            return line;
    }
    return {};
}

// The last whole reply of a text the server sent, its lines ("451-Error
// during write to file", "451 0.000 seconds") joined: the reason is often
// in the first.
QByteArray lastReply(const QByteArray& text)
{
    const QByteArray last = lastReplyLine(text);
    if (last.isEmpty())
        return {};
    const QByteArray continued = last.left(3) + '-';
    QList<QByteArray> lines;
    const QList<QByteArray> all = text.split('\n');
    bool found = false;
    for (auto it = all.crbegin(); it != all.crend(); ++it) {
        const QByteArray line = it->trimmed();
        if (!found) {
            found = line == last;
            if (found)
                lines.prepend(line.mid(4));
            continue;
        }
        if (!line.startsWith(continued))
            break;
        lines.prepend(line.mid(4));
    }
    return last.left(4) + lines.join(' ');
}

// A reply that refuses a command the server does not do (or not here):
// not a lost connection, another command may serve.
bool refusesCommand(const FTPResult& result)
{
    return !result.ok && !result.connectionLost && !result.canceled && !result.loginRefused && !result.limitReached
        && result.replyCode >= 500 && result.replyCode < 600;
}

} // namespace FTPReplies
