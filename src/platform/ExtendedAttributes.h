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

// Copies every attribute of one descriptor to another; false when one could not be written.
bool copyAll(int sourceFd, int targetFd);

} // namespace ExtendedAttributes
