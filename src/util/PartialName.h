#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Names of items being written (a copy, an upload, a download, an archive):
// the partial prefix, a random part and a check of that random part. A name
// that merely begins with the prefix is someone else's item; only a name
// whose check holds was made here, so only such an item is ever skipped by
// a walk or cleaned up as a leftover of an interrupted run.
namespace PartialName {

// A new name, different at every call.
QString make();

// Whether the name was made by make().
bool isOurs(QStringView name);
bool isOurs(QByteArrayView name);

} // namespace PartialName
