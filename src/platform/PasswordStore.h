// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>

// Internet passwords in the desktop's Secret Service (GNOME Keyring,
// KWallet) through libsecret, with the standard network-password schema:
// server = host, user = user name, protocol = "ftp" (FTP and FTPS accounts)
// or "sftp". The password lives in
// memory and in the store only. Errors go to the system log with their text
// and number; a missing or locked store gives no password.
namespace PasswordStore {

std::optional<QString> findInternetPassword(const QString& server, const QString& user,
                                           const QString& protocol = QStringLiteral("ftp"));
bool storeInternetPassword(const QString& server, const QString& user, const QString& password,
                           const QString& protocol = QStringLiteral("ftp"));
bool removeInternetPassword(const QString& server, const QString& user, const QString& protocol = QStringLiteral("ftp"));

} // namespace PasswordStore
