// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/PasswordStore.h"

#include "util/SystemLog.h"

// libsecret's headers use "signals" as a name; Qt's keyword must not see them.
#undef signals
#include <libsecret/secret.h>

namespace PasswordStore {

namespace {

// Finds, stores and removes passwords in the desktop's secret service through libsecret's
// synchronous calls. Each operation splits the server text into host and port, builds the same
// attribute table from it, and releases that table after the call. Since the attributes identify
// the item, all three operations must derive them in the same way, or a stored password would not
// be found again. Errors go to this logging helper, which also frees the GError, so callers must
// not use the error afterwards.
void logError(const char* what, GError* error)
{
    if (!error)
        return;
    SystemLog::write(QStringLiteral("%1: %2 (%3)")
                         .arg(QLatin1String(what), QString::fromUtf8(error->message), QString::number(error->code)));
    g_error_free(error);
}

// "host" or "host:port" ("[v6]:port"): the item's server and port attributes.
struct Server {
    // Holds the whole server text when no valid port could be split off.
    QByteArray host;
    int port = 0;
};

Server serverOf(const QString& server)
{
    // Starts with the whole text as host and port 0, which remains the result unless a valid port
    // is found.
    Server result{server.toUtf8(), 0};
    qsizetype colon = -1;
    if (server.startsWith(QLatin1Char('['))) {
        const qsizetype close = server.indexOf(QLatin1Char(']'));
        // The brackets stay in the host: "[::1]:2121" gives "[::1]" and 2121.
        if (close > 0 && close + 1 < server.size() && server.at(close + 1) == QLatin1Char(':'))
            colon = close + 1;
    } else if (server.count(QLatin1Char(':')) == 1) {
        // Only a single colon separates a port; a bare IPv6 address such as "::1" has several and
        // stays whole.
        colon = server.indexOf(QLatin1Char(':'));
    }
    bool ok = false;
    const int port = colon > 0 ? server.mid(colon + 1).toInt(&ok) : 0;
    // "host:2121" is split, while "host:0", "host:70000" and "host:abc" stay complete as the host.
    if (ok && port > 0 && port < 65536) {
        result.host = server.left(colon).toUtf8();
        result.port = port;
    }
    return result;
}

// The attributes of an item: a port only when the account names one, so
// items of accounts on the standard port are found as they always were.
GHashTable* attributesOf(const Server& server, const QByteArray& user, const QString& protocol)
{
    // The keys are string literals and get no free function; the values are copies that the table
    // frees with g_free.
    GHashTable* attributes = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
    g_hash_table_insert(attributes, const_cast<char*>("server"), g_strdup(server.host.constData()));
    g_hash_table_insert(attributes, const_cast<char*>("user"), g_strdup(user.constData()));
    g_hash_table_insert(attributes, const_cast<char*>("protocol"), g_strdup(protocol.toUtf8().constData()));
    if (server.port > 0)
        g_hash_table_insert(attributes, const_cast<char*>("port"), g_strdup(QByteArray::number(server.port).constData()));
    return attributes;
}

} // namespace

// Gives nothing for an empty server, a failed lookup or a missing item; only the failure is
// logged.
std::optional<QString> findInternetPassword(const QString& server, const QString& user, const QString& protocol)
{
    if (server.isEmpty())
        return std::nullopt;
    GError* error = nullptr;
    GHashTable* attributes = attributesOf(serverOf(server), user.toUtf8(), protocol);
    // The call blocks until the service answers, which can include the user unlocking the keyring.
    gchar* password = secret_password_lookupv_sync(SECRET_SCHEMA_COMPAT_NETWORK, attributes, nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) {
        logError("Keychain search failed", error);
        return std::nullopt;
    }
    if (!password)
        return std::nullopt; // not found: nothing to say
    QString found = QString::fromUtf8(password);
    // The text was copied into a QString first; libsecret's own free function clears the buffer
    // before releasing it.
    secret_password_free(password);
    return found;
}

bool storeInternetPassword(const QString& server, const QString& user, const QString& password, const QString& protocol)
{
    GError* error = nullptr;
    const QByteArray secret = password.toUtf8();
    // The label is only for display in keyring programs; lookups go by the attributes. It keeps
    // the server as given, including a port.
    const QByteArray label = QStringLiteral("Vantory3 %1 %2@%3").arg(protocol.toUpper(), user, server).toUtf8();
    // Storing with the same attributes replaces the item's password.
    GHashTable* attributes = attributesOf(serverOf(server), user.toUtf8(), protocol);
    const gboolean stored = secret_password_storev_sync(SECRET_SCHEMA_COMPAT_NETWORK, attributes,
                                                        SECRET_COLLECTION_DEFAULT, label.constData(),
                                                        secret.constData(), nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) {
        logError("Keychain storage failed", error);
        return false;
    }
    return stored;
}

// Blocks like the lookup. It gives false both on an error, which is logged, and when no item
// matched, which is not.
bool removeInternetPassword(const QString& server, const QString& user, const QString& protocol)
{
    GError* error = nullptr;
    GHashTable* attributes = attributesOf(serverOf(server), user.toUtf8(), protocol);
    const gboolean removed = secret_password_clearv_sync(SECRET_SCHEMA_COMPAT_NETWORK, attributes, nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) {
        logError("Keychain update failed", error);
        return false;
    }
    return removed;
}

} // namespace PasswordStore
