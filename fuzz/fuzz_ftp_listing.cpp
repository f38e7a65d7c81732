// SPDX-License-Identifier: GPL-3.0-or-later
// FTP listings as a server sends them: MLSD, and LIST in the Unix and DOS layouts.
#include "FuzzSupport.h"

#include "ftp/FTPListing.h"

#include <QDateTime>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    FuzzSupport::ensureApplication();
    const bool machineReadable = data[0] & 1;
    const QByteArray text = FuzzSupport::bytes(data + 1, size - 1);
    static const QDateTime now = QDateTime::fromSecsSinceEpoch(1'797'000'000, Qt::UTC);
    QStringList refused;
    for (const FTPListing::Entry& entry : FTPListing::parse(text, machineReadable, now, &refused)) {
        // What a listing gives may name an item inside its folder, and nothing else.
        if (entry.name.isEmpty() || entry.name == u"." || entry.name == u".." || entry.name.contains(QLatin1Char('/'))
            || FTPListing::hasControlCharacters(entry.name))
            __builtin_trap();
    }
    return 0;
}
