// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/FTPCommandSession.h"

#include "ftp/FTPListing.h"
#include "util/FileName.h"
#include "util/PathUtility.h"

#include <QCoreApplication>
#include <QDir>

#include <cerrno>
#include <sys/stat.h>

namespace {

using PathUtility::lastComponent;

// Interprets ftp-client scripts line by line and turns them into calls on one RemoteConnection,
// gathering the printed text and the failures in an Outcome. run splits the script, words undoes
// the quoting, runCommand acts, and failed decides whether a server result ends the script or is
// only recorded. The current folders are just strings kept here: cd and lcd send nothing, and
// resolved makes remote names absolute before they go out. Both folders carry over from one run to
// the next until resetFolders.
QString localized(const char* text)
{
    return QCoreApplication::translate("Vantory3", text);
}

// A relative local name that stays inside its folder.
bool staysInside(const QString& name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')))
        return false;
    // Only whole parts are compared, so "a/..b" passes while "a/../b" does not. Empty parts refuse
    // "a//b" and "a/" as well.
    const QStringList parts = name.split(QLatin1Char('/'));
    return std::none_of(parts.begin(), parts.end(),
                        [](const QString& part) { return part == u".." || part == u"." || part.isEmpty(); });
}

} // namespace

FTPCommandSession::FTPCommandSession(RemoteConnection& connection)
    : m_connection(connection)
    , m_localFolder(QDir::homePath())
{
}

void FTPCommandSession::resetFolders()
{
    m_remoteFolder = QStringLiteral("/");
    m_localFolder = QDir::homePath();
}

QString FTPCommandSession::escaped(const QString& text)
{
    QString written;
    written.reserve(text.size() + 8);
    // One pass over the original characters, so a backslash added here is not escaped again.
    for (const QChar c : text) {
        if (c == u'\\' || c == u' ' || c == u'"')
            written.append(QLatin1Char('\\')).append(c);
        else if (c == u'\n')
            written.append(QStringLiteral("\\n"));
        else if (c == u'\r')
            written.append(QStringLiteral("\\r"));
        else if (c == u'\t')
            written.append(QStringLiteral("\\t"));
        else
            written.append(c);
    }
    return written;
}

QString FTPCommandSession::quoted(const QString& text)
{
    QString written = escaped(text);
    // Each blank got its own backslash from escaped, and only that one goes. A backslash and a
    // blank become three backslashes and a blank, then two and a blank, which words reads back as
    // the original.
    written.replace(QStringLiteral("\\ "), QStringLiteral(" "));
    return QLatin1Char('"') + written + QLatin1Char('"');
}

QStringList FTPCommandSession::words(const QString& line)
{
    QStringList result;
    QString word;
    // Tracked apart from the text, so that an empty pair of quotes still yields an empty word.
    bool inWord = false;
    bool inQuotes = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        // Works inside quotes too, and takes the next character with it, so an escaped quote does
        // not toggle inQuotes. A backslash that ends the line is kept as text.
        if (c == u'\\' && i + 1 < line.size()) {
            const QChar next = line.at(++i);
            word.append(next == u'n' ? QChar(u'\n') : next == u'r' ? QChar(u'\r') : next == u't' ? QChar(u'\t') : next);
            inWord = true;
        } else if (c == u'"') {
            inQuotes = !inQuotes;
            inWord = true;
        } else if ((c == u' ' || c == u'\t') && !inQuotes) {
            if (inWord)
                result.append(std::exchange(word, {}));
            inWord = false;
        } else {
            word.append(c);
            inWord = true;
        }
    }
    if (inWord)
        result.append(word);
    return result;
}

QString FTPCommandSession::resolved(const QString& folder, const QString& path)
{
    // For example, "../c" in "/a/b" gives "/a/c"; "x" in the root joins as "//x" and is cleaned to
    // "/x".
    const QString joined = path.startsWith(QLatin1Char('/')) ? path : folder + QLatin1Char('/') + path;
    QString clean = QDir::cleanPath(joined);
    // A climb above the root, such as "../.." from "/a", ends at the root.
    if (clean.isEmpty() || clean == u"." || clean.startsWith(QStringLiteral("/..")))
        clean = QStringLiteral("/");
    return clean.startsWith(QLatin1Char('/')) ? clean : QLatin1Char('/') + clean;
}

// True only when the script has to end. An ordinary refusal is recorded and gives false, just as
// success does, so callers also test result.ok before they print that a command worked.
bool FTPCommandSession::failed(const QString& what, const FTPResult& result, Outcome& outcome)
{
    if (result.ok)
        return false;
    if (result.canceled) {
        outcome.canceled = true;
        return true;
    }
    if (result.loginRefused) {
        outcome.loginRefused = true;
        outcome.problem = result.describe();
        outcome.output += QStringLiteral("530 Login incorrect.\nLogin incorrect.\n");
        return true;
    }
    if (result.connectionLost) {
        outcome.connectionLost = true;
        outcome.problem = result.describe();
        outcome.output += result.message + QStringLiteral("\nNot connected.\n");
        return true;
    }
    outcome.output += (result.reply.isEmpty() ? result.message : result.reply) + QLatin1Char('\n');
    outcome.failures.append(QStringLiteral("%1: %2").arg(what, result.describe()));
    return false; // the script goes on, as the classic client does
}

void FTPCommandSession::runCommand(const QStringList& words, Outcome& outcome)
{
    // Needs at least one word; run skips lines that have none.
    const QString command = words.first().toLower();
    const QString argument = words.size() > 1 ? words.at(1) : QString();
    if (command == u"cd") {
        // Only the stored path changes: a folder that does not exist shows when a later command
        // uses it.
        m_remoteFolder = resolved(m_remoteFolder, argument.isEmpty() ? QStringLiteral("/") : argument);
    } else if (command == u"lcd") {
        m_localFolder = argument.startsWith(QLatin1Char('/')) ? argument : m_localFolder + QLatin1Char('/') + argument;
        outcome.output += QStringLiteral("Local directory now %1\n").arg(m_localFolder);
    } else if (command == u"pwd") {
        outcome.output += QStringLiteral("Remote directory: %1\n").arg(m_remoteFolder);
    } else if (command == u"ascii" || command == u"binary" || command == u"bye") {
        // binary always; "bye" is the account's to act on
    } else if (command == u"put") {
        const QString local = argument.startsWith(QLatin1Char('/')) ? argument : m_localFolder + QLatin1Char('/') + argument;
        // An absolute local path leaves its last component for the remote side; a relative one
        // keeps its folders, so "put sub/a.txt" in "/www" goes to "/www/sub/a.txt".
        const QString remote = resolved(m_remoteFolder, argument.startsWith(QLatin1Char('/')) ? lastComponent(argument) : argument);
        outcome.output += QStringLiteral("local: %1 remote: %2\n").arg(argument, lastComponent(remote));
        const qsizetype slash = remote.lastIndexOf(QLatin1Char('/'));
        // Split at the last slash, with at least one character kept on the left: "/a.txt" gives
        // folder "/" and name "a.txt", not an empty folder.
        const FTPResult result = m_connection.upload(local, remote.left(std::max<qsizetype>(slash, 1)), remote.mid(slash + 1));
        if (!failed(QStringLiteral("put %1").arg(argument), result, outcome) && result.ok)
            outcome.output += QStringLiteral("226 Transfer complete.\n");
    } else if (command == u"get") {
        // The name is also joined to the local folder, so it is checked before any folder is made
        // or byte fetched.
        if (!staysInside(argument)) {
            outcome.failures.append(QStringLiteral("get %1: %2").arg(argument, localized("the name leads out of the folder")));
            return;
        }
        const QString local = m_localFolder + QLatin1Char('/') + argument;
        const QString localParent = local.left(local.lastIndexOf(QLatin1Char('/')));
        // FTPConnection::download creates its temporary file beside the target, so the folders in
        // "sub/a.txt" must exist by then.
        QDir().mkpath(localParent);
        const QString remote = resolved(m_remoteFolder, argument);
        const qsizetype slash = remote.lastIndexOf(QLatin1Char('/'));
        outcome.output += QStringLiteral("local: %1 remote: %2\n").arg(argument, argument);
        const FTPResult result = m_connection.download(remote.left(std::max<qsizetype>(slash, 1)), remote.mid(slash + 1), local);
        if (!failed(QStringLiteral("get %1").arg(argument), result, outcome) && result.ok)
            outcome.output += QStringLiteral("226 Transfer complete.\n");
    } else if (command == u"mkdir" || command == u"del" || command == u"delete" || command == u"rmdir") {
        const QByteArray verb = command == u"mkdir" ? "MKD" : command == u"rmdir" ? "RMD" : "DELE";
        const FTPResult result = m_connection.command(verb, resolved(m_remoteFolder, argument));
        // The line can be blank: FTPConnection::command counts MKD on an existing folder as
        // success, without a reply text.
        if (!failed(QStringLiteral("%1 %2").arg(command, argument), result, outcome) && result.ok)
            outcome.output += result.reply + QLatin1Char('\n');
    } else if (command == u"chmod") {
        // chmod MODE NAME, the mode in octal digits.
        const QString mode = words.value(1);
        const QString name = words.value(2);
        bool octal = false;
        const int bits = mode.toInt(&octal, 8);
        // A missing mode or a digit such as 9 leaves octal false; "755" gives 493. 07777 covers
        // the permission bits with setuid, setgid and sticky.
        if (!octal || bits < 0 || bits > 07777 || name.isEmpty()) {
            outcome.failures.append(QStringLiteral("chmod %1: %2").arg(argument, localized("a mode in octal and a name")));
            return;
        }
        const FTPResult result = m_connection.setMode(resolved(m_remoteFolder, name), bits);
        if (!failed(QStringLiteral("chmod %1 %2").arg(mode, name), result, outcome) && result.ok)
            outcome.output += QStringLiteral("200 CHMOD command successful.\n");
    } else if (command == u"rename" && words.size() == 3) {
        const QString to = words.at(2);
        const FTPResult result = m_connection.rename(resolved(m_remoteFolder, argument), resolved(m_remoteFolder, to));
        if (!failed(QStringLiteral("rename %1 %2").arg(argument, to), result, outcome) && result.ok)
            outcome.output += result.reply + QLatin1Char('\n');
    } else if (command == u"ls") {
        QList<FTPListing::Entry> entries;
        const FTPResult result = m_connection.listEntries(m_remoteFolder, &entries, nullptr);
        if (failed(QStringLiteral("ls"), result, outcome) || !result.ok)
            return;
        for (const FTPListing::Entry& entry : std::as_const(entries)) {
            // The argument is an exact name within the current folder, neither a pattern nor
            // another folder to list.
            if (argument.isEmpty() || entry.name == argument)
                outcome.output += entry.name + QLatin1Char('\n');
        }
    } else {
        outcome.output += QStringLiteral("?Invalid command.\n");
        outcome.failures.append(QStringLiteral("%1: %2").arg(command, localized("unknown command")));
    }
}

FTPCommandSession::Outcome FTPCommandSession::run(const QString& script)
{
    Outcome outcome;
    // Lines can be split before unescaping because escaped writes a line break in a name as a
    // backslash and a letter.
    for (const QString& line : script.split(QLatin1Char('\n'))) {
        const QStringList parts = words(line);
        if (parts.isEmpty())
            continue;
        runCommand(parts, outcome);
        // An ordinary failure lets the next line run; these three drop the rest, and the Outcome
        // keeps what was gathered so far.
        if (outcome.connectionLost || outcome.loginRefused || outcome.canceled)
            break;
    }
    return outcome;
}
