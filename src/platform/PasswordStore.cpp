#include "platform/PasswordStore.h"

#include "util/SystemLog.h"

// libsecret's headers use "signals" as a name; Qt's keyword must not see them.
#undef signals
#include <libsecret/secret.h>

namespace PasswordStore {

namespace {

constexpr const char* kProtocol = "ftp";

void logError(const char* what, GError* error)
{
    if (!error)
        return;
    SystemLog::write(QStringLiteral("%1: %2 (%3)")
                         .arg(QLatin1String(what), QString::fromUtf8(error->message))
                         .arg(error->code));
    g_error_free(error);
}

} // namespace

std::optional<QString> findInternetPassword(const QString& server, const QString& user)
{
    if (server.isEmpty())
        return std::nullopt;
    GError* error = nullptr;
    const QByteArray host = server.toUtf8();
    const QByteArray account = user.toUtf8();
    gchar* password = secret_password_lookup_sync(SECRET_SCHEMA_COMPAT_NETWORK, nullptr, &error, "server",
                                                  host.constData(), "user", account.constData(), "protocol",
                                                  kProtocol, nullptr);
    if (error) {
        logError("Keychain search failed", error);
        return std::nullopt;
    }
    if (!password)
        return std::nullopt; // not found: nothing to say
    QString found = QString::fromUtf8(password);
    secret_password_free(password);
    return found;
}

bool storeInternetPassword(const QString& server, const QString& user, const QString& password)
{
    GError* error = nullptr;
    const QByteArray host = server.toUtf8();
    const QByteArray account = user.toUtf8();
    const QByteArray secret = password.toUtf8();
    const QByteArray label = QStringLiteral("Vantory3 FTP %1@%2").arg(user, server).toUtf8();
    // Storing with the same attributes replaces the item's password.
    const gboolean stored = secret_password_store_sync(
        SECRET_SCHEMA_COMPAT_NETWORK, SECRET_COLLECTION_DEFAULT, label.constData(), secret.constData(), nullptr,
        &error, "server", host.constData(), "user", account.constData(), "protocol", kProtocol, nullptr);
    if (error) {
        logError("Keychain storage failed", error);
        return false;
    }
    return stored;
}

bool removeInternetPassword(const QString& server, const QString& user)
{
    GError* error = nullptr;
    const QByteArray host = server.toUtf8();
    const QByteArray account = user.toUtf8();
    const gboolean removed = secret_password_clear_sync(SECRET_SCHEMA_COMPAT_NETWORK, nullptr, &error, "server",
                                                        host.constData(), "user", account.constData(), "protocol",
                                                        kProtocol, nullptr);
    if (error) {
        logError("Keychain update failed", error);
        return false;
    }
    return removed;
}

} // namespace PasswordStore
