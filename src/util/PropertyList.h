// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QVariant>

#include <optional>

// Reads an XML property list (dict, array, string, integer, real, true,
// false, date, data) into QVariant values; nothing when it is not one.
namespace PropertyList {

std::optional<QVariant> fromXml(const QByteArray& xml);

} // namespace PropertyList
