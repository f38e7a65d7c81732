// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file: its JSON and the values made from it.
#include "FuzzSupport.h"

#include "platform/UserDefaults.h"

#include <QJsonDocument>
#include <QJsonObject>

// Parses the input as JSON and turns each member of the top object into a settings value and back;
// the results are dropped, so only a crash counts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::ensureApplication();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(FuzzSupport::bytes(data, size), &error);
    // A top-level array is refused too: it has no members to walk.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return 0;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        (void)UserDefaults::toJson(UserDefaults::fromJson(it.value()));
    return 0;
}
