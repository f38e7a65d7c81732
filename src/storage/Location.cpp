// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/Location.h"

#include "ftp/FTPController.h"
#include "ftp/FTPListing.h"

#include <QDir>

#include <array>
#include <utility>

namespace {

// Turns the text of an address into a Location and back. parse() tells plain paths, file addresses
// and remote ones apart, cuts a remote one into user, host, port and folder, and returns nullopt
// at the first part that does not fit. local() and remote() normalise the folder, and toString()
// joins the parts again. This table serves both directions, and port 0 means that none was given.
constexpr std::array<std::pair<const char*, Location::Kind>, 3> kSchemes{{
    {"ftp", Location::Kind::FTP},
    {"ftps", Location::Kind::FTPS},
    {"sftp", Location::Kind::SFTP},
}};

// "host", "host:port", "[v6]", "[v6]:port" into host and port (0 when none).
std::optional<std::pair<QString, int>> splitHostAndPort(const QString& text)
{
    QString host = text;
    QString port;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype end = text.indexOf(QLatin1Char(']'));
        if (end < 0)
            return std::nullopt;
        // In "[::1]:22" the bracket closes at 4, so the host is mid(1, 3), "::1", and the rest
        // ":22" gives the port "22".
        host = text.mid(1, end - 1);
        const QString rest = text.mid(end + 1);
        if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':')))
            return std::nullopt;
        port = rest.mid(1);
        // "[::1]" and "[::1]:" both leave the port empty; only the first is valid, so the lone
        // colon is caught here.
        if (rest == QLatin1String(":"))
            return std::nullopt;
    } else if (const qsizetype colon = text.lastIndexOf(QLatin1Char(':')); colon >= 0) {
        if (text.indexOf(QLatin1Char(':')) != colon)
            return std::nullopt; // an IPv6 address goes in brackets
        host = text.left(colon);
        port = text.mid(colon + 1);
        if (port.isEmpty())
            return std::nullopt;
    }
    if (host.isEmpty())
        return std::nullopt;
    int number = 0;
    if (!port.isEmpty()) {
        bool ok = false;
        number = port.toInt(&ok);
        // toInt() accepts "+22", hence the extra test for the sign. A written 0 is refused, as it
        // would read as no port at all.
        if (!ok || number < 1 || number > 65535 || port.startsWith(QLatin1Char('+')))
            return std::nullopt;
    }
    return std::pair{host, number};
}

} // namespace

Location Location::local(const QString& folder)
{
    Location location;
    // A relative folder is taken from the current directory. cleanPath() works on the text alone:
    // "/a/../b" becomes "/b" even if "a" is a link.
    location.path = QDir::cleanPath(QDir(folder).absolutePath());
    return location;
}

Location Location::remote(Kind kind, const QString& host, int port, const QString& user, const QString& folder)
{
    Location location;
    location.kind = kind;
    location.host = host;
    location.port = port;
    location.user = user;
    location.path = FTPController::normalizedDirectory(folder);
    return location;
}

QString Location::schemeOf(Kind kind)
{
    for (const auto& [scheme, schemeKind] : kSchemes) {
        if (schemeKind == kind)
            return QString::fromLatin1(scheme);
    }
    // A kind that is not in the table ends here.
    return QStringLiteral("file");
}

std::optional<Location> Location::parse(const QString& address)
{
    if (address.isEmpty() || FTPListing::hasControlCharacters(address))
        return std::nullopt;
    if (address.startsWith(QLatin1Char('/')))
        return local(address);
    const qsizetype separator = address.indexOf(QLatin1String("://"));
    if (separator <= 0)
        return std::nullopt;
    const QString scheme = address.left(separator).toLower();
    const QString rest = address.mid(separator + 3);
    if (scheme == QLatin1String("file"))
        return rest.startsWith(QLatin1Char('/')) ? std::optional(local(rest)) : std::nullopt;
    std::optional<Kind> kind;
    for (const auto& [name, schemeKind] : kSchemes) {
        if (scheme == QLatin1String(name))
            kind = schemeKind;
    }
    if (!kind)
        return std::nullopt;
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    const QString authority = slash < 0 ? rest : rest.left(slash);
    const QString folder = slash < 0 ? QString() : rest.mid(slash);
    // A user name may hold "@" (a mail address): the host follows the last one.
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    const QString user = at < 0 ? QString() : authority.left(at);
    if (user.contains(QLatin1Char(':')) || (at >= 0 && user.isEmpty()))
        return std::nullopt; // "user:password@": a password is never part of a location
    // Without a user `at` is -1, so mid(0) hands over the whole authority.
    const auto hostAndPort = splitHostAndPort(authority.mid(at + 1));
    if (!hostAndPort)
        return std::nullopt;
    return remote(*kind, hostAndPort->first, hostAndPort->second, user, folder);
}

QString Location::toString() const
{
    if (!isRemote())
        return path;
    QString text = schemeOf(kind) + QLatin1String("://");
    if (!user.isEmpty())
        text += user + QLatin1Char('@');
    text += endpointHost() + QLatin1Char('/') + path;
    return text;
}

QString Location::remoteFolder() const
{
    // Normalised again, since path can also be set directly, without remote().
    return QLatin1Char('/') + FTPController::normalizedDirectory(path);
}

QString Location::endpointHost() const
{
    // A colon in the host marks an IPv6 address, whose brackets keep it apart from the port: "::1"
    // with 22 gives "[::1]:22", which splitHostAndPort() can read back.
    const bool bracketed = host.contains(QLatin1Char(':'));
    QString text = bracketed ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    if (port > 0)
        text += QLatin1Char(':') + QString::number(port);
    return text;
}
