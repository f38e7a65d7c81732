// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace TestSupport {

// Makes a self-signed certificate and its key for "localhost" (python3-openssl)
// and returns the certificate's SHA-256 fingerprint ("AB:CD:…"); "" on failure,
// with what went wrong in `problem`.
QString makeSelfSignedCertificate(const QString& certificateFile, const QString& keyFile, QString* problem = nullptr);

} // namespace TestSupport
