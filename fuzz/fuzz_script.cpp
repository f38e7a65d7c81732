// SPDX-License-Identifier: GPL-3.0-or-later
// Script texts as they come over the bus or from a set: tell blocks and their sentences.
#include "FuzzSupport.h"

#include "schedule/ScriptInterpreter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::ensureApplication();
    const QString text = QString::fromUtf8(FuzzSupport::bytes(data, size));
    (void)ScriptInterpreter::parse(text);
    qsizetype end = 0;
    (void)ScriptInterpreter::readQuoted(text, 0, &end);
    // A quoted text reads back as itself.
    const QString quoted = ScriptInterpreter::quoted(text);
    const std::optional<QString> back = ScriptInterpreter::readQuoted(quoted, 0, &end);
    if (!back || *back != text || end != quoted.size())
        __builtin_trap();
    return 0;
}
