// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ftp/RemoteConnection.h"

#include <QString>
#include <QStringList>

// The command session: small scripts in the language of the classic
// command-line ftp client (cd, lcd, put, get, mkdir, del, rmdir, ls, pwd,
// ascii, binary, bye), run in process over one connection. It answers with
// the text such a client prints, so the account's output watcher finds the
// same markers: "Remote directory: /" after "pwd" in the root, "Login
// incorrect", "Not connected." when the server is gone.
//
// Every command's outcome is checked; each failure is kept with the server's
// reply. Files move in binary whatever "ascii" asks: a backup keeps every byte.
class FTPCommandSession {
public:
    explicit FTPCommandSession(RemoteConnection& connection);

    struct Outcome {
        QString output;
        QStringList failures; // "put a.txt: why (server reply)"
        bool loginRefused = false;
        bool connectionLost = false;
        bool canceled = false;
        QString problem; // why the connection or the login failed
    };
    // Runs a script; stops at a lost connection, a refused login or a stop.
    Outcome run(const QString& script);
    void resetFolders();

    // How names are written into scripts: a backslash before a blank, a
    // backslash, a double quote, tabs and line breaks (as \t, \n, \r), so that no name
    // can end a command or add one. quoted() puts the same between quotes.
    static QString escaped(const QString& text);
    static QString quoted(const QString& text);
    // The words of one script line, escapes and quotes undone.
    static QStringList words(const QString& line);
    // A remote path against the current folder ("/." is the root).
    static QString resolved(const QString& folder, const QString& path);

private:
    void runCommand(const QStringList& words, Outcome& outcome);
    bool failed(const QString& what, const FTPResult& result, Outcome& outcome);

    RemoteConnection& m_connection;
    QString m_remoteFolder = QStringLiteral("/");
    QString m_localFolder;
};
