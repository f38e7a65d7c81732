// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/TestCertificate.h"

#include <QProcess>

namespace TestSupport {

// Runs a short Python script with pyOpenSSL that writes the certificate and key to the two paths
// it gets as arguments and prints the digest, which comes back through standard output. Success is
// judged by the length of that text, not by the exit code.
QString makeSelfSignedCertificate(const QString& certificateFile, const QString& keyFile, QString* problem)
{
    QProcess make;
    make.start("/usr/bin/python3", {"-c", R"(
import sys
from OpenSSL import crypto
k = crypto.PKey(); k.generate_key(crypto.TYPE_RSA, 2048)
c = crypto.X509(); c.get_subject().CN = "localhost"; c.set_serial_number(1)
c.gmtime_adj_notBefore(0); c.gmtime_adj_notAfter(86400); c.set_issuer(c.get_subject()); c.set_pubkey(k); c.sign(k, "sha256")
open(sys.argv[1], "wb").write(crypto.dump_certificate(crypto.FILETYPE_PEM, c))
open(sys.argv[2], "wb").write(crypto.dump_privatekey(crypto.FILETYPE_PEM, k))
print(c.digest("sha256").decode())
)", certificateFile, keyFile});
    // Also false when python3 could not be started, so both cases report the same text.
    if (!make.waitForFinished(30000)) {
        if (problem)
            *problem = QStringLiteral("python3 did not finish");
        return {};
    }
    const QString fingerprint = QString::fromUtf8(make.readAllStandardOutput()).trimmed();
    // A SHA-256 digest is 32 bytes, printed as 64 hex digits with 31 colons between the pairs: 95
    // characters.
    if (fingerprint.size() != 95) {
        if (problem)
            *problem = QString::fromUtf8(make.readAllStandardError());
        return {};
    }
    return fingerprint;
}

} // namespace TestSupport
