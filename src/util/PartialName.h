// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

// Names of items being written (a copy, an upload, a download, an archive):
// the partial prefix, a random part and a check of that random part. A name
// that merely begins with the prefix is someone else's item; only a name
// whose check holds was made here, so only such an item is ever skipped by
// a walk or cleaned up as a leftover of an interrupted run.
namespace PartialName {

// A new name, different at every call.
QString make();

// A name for the old copy of `name` while the new copy takes its place on
// a server that does not rename over a file: the partial prefix, "aside-",
// a check, and `name` itself, so that a run that ended between the two
// renames can put the old copy back. Nothing when the name would be longer
// than a file name may be.
std::optional<QString> aside(const QString& name);
// The name an aside name was made for; nothing for any other name.
std::optional<QString> asideOf(QStringView name);

// Whether the name was made by make() or aside().
bool isOurs(QStringView name);
bool isOurs(QByteArrayView name);

} // namespace PartialName
