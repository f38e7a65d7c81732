// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// Extended attributes of an item, never following a symbolic link (the link's
// own attributes). Reads answer nothing when the attribute is absent or the
// file system has none; writes answer whether they succeeded.
namespace ExtendedAttributes {

std::optional<QByteArray> get(const QString& path, const char* name);
bool set(const QString& path, const char* name, const QByteArray& value);
bool remove(const QString& path, const char* name);
QStringList names(const QString& path);

// The same on open descriptors (the copy works on those).
std::optional<QByteArray> get(int fd, const char* name);
bool set(int fd, const char* name, const QByteArray& value);
QStringList names(int fd);

// Every extended attribute of one open file given to another. With
// `unsupported`, attributes the target's file system cannot hold at all are
// not failures; it is set when there were such.
bool copyAll(int sourceFd, int targetFd, bool* unsupported = nullptr);

} // namespace ExtendedAttributes
