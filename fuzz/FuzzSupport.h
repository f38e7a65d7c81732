// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QCoreApplication>

#include <cstddef>
#include <cstdint>

// What every fuzz target shares: the bytes as a QByteArray, and one
// QCoreApplication for the parsers that ask for translations or paths.
namespace FuzzSupport {

inline QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

inline void ensureApplication()
{
    static int argc = 1;
    static char name[] = "vantory3-fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    (void)application;
}

} // namespace FuzzSupport
