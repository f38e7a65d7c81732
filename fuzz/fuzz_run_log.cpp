// SPDX-License-Identifier: GPL-3.0-or-later
// Run logs shown again: the runs read back from a log file.
#include "FuzzSupport.h"

#include "util/RunLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::ensureApplication();
    (void)RunLog::runsFromHtml(QString::fromUtf8(FuzzSupport::bytes(data, size)));
    return 0;
}
