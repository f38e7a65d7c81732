// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>

// Where a destination is: a local folder, or a folder on an FTP, FTPS or
// SFTP server. A value: compared field by field, written and read as an
// address ("sftp://user@host:2222/path", "ftps://host/backup", "/local/path").
// A Location never holds a password, and its address never shows one: an
// address that carries one ("ftp://user:secret@host/") is not read.
struct Location {
    enum class Kind { Local, FTP, FTPS, SFTP };

    Kind kind = Kind::Local;
    QString host; // a name or an address; an IPv6 address without brackets
    int port = 0; // 0: the protocol's own (21, 22)
    QString user;
    // Local: an absolute path. Remote: the folder below the server's root
    // in the account's form (no slash at either end, none doubled; "" the
    // root itself).
    QString path;

    bool isRemote() const { return kind != Kind::Local; }

    // A local folder (made absolute and clean).
    static Location local(const QString& folder);
    // A folder on a server; the folder is brought to the account's form.
    static Location remote(Kind kind, const QString& host, int port, const QString& user, const QString& folder);

    // Reads an address; nothing when it is not one (no scheme and not an
    // absolute path, an unknown scheme, no host, a bad port, a password,
    // control characters).
    static std::optional<Location> parse(const QString& address);
    // The address form, which parse() reads back to an equal Location.
    QString toString() const;

    // The absolute path on the server of the folder ("/backup/mac", "/").
    QString remoteFolder() const;
    // "host", "host:port" or "[v6]:port", as a connection's endpoint names it.
    QString endpointHost() const;

    static QString schemeOf(Kind kind);

    friend bool operator==(const Location&, const Location&) = default;
};
