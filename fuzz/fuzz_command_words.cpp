// SPDX-License-Identifier: GPL-3.0-or-later
// The words of a command-session script line, and the escaping that keeps any name one word.
#include "FuzzSupport.h"

#include "ftp/FTPCommandSession.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::ensureApplication();
    const QString text = QString::fromUtf8(FuzzSupport::bytes(data, size));
    (void)FTPCommandSession::words(text);
    (void)FTPCommandSession::resolved(QStringLiteral("/backup"), text);
    // A name, escaped or quoted, comes back as one word, the same name.
    for (const QString& line : {QStringLiteral("put ") + FTPCommandSession::escaped(text),
                                QStringLiteral("put ") + FTPCommandSession::quoted(text)}) {
        const QStringList words = FTPCommandSession::words(line);
        if (!text.isEmpty() && (words.size() != 2 || words.at(1) != text))
            __builtin_trap();
    }
    return 0;
}
