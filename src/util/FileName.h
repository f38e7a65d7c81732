// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// File names as Linux has them: bytes. Inside the application a name is a
// QString that keeps every byte recoverably: valid UTF-8 decodes as usual, and
// each byte that is not part of valid UTF-8 becomes the unpaired code unit
// U+DC80 + byte (the "surrogate escape" of Python and others), which no valid
// text holds. encoded() gives the very bytes back.
namespace FileName {

// Items being written (a copy, an upload, a download) carry a name that
// begins with this prefix until they are complete (PartialName makes and
// recognises those names; the prefix alone makes nothing ours).
inline constexpr const char* kPartialPrefix = ".vantory3-partial-";

QString decoded(QByteArrayView bytes);
QByteArray encoded(QStringView name);

// Whether the name holds bytes that are not UTF-8.
bool hasRawBytes(QStringView name);
// The name for people: raw bytes written as \xNN.
QString displayed(QStringView name);

// A text form that survives any UTF-8 channel (JSON, settings): the name
// itself when it is all text, else "/" followed by the base64 of its bytes
// (a relative path never begins with "/").
QString portable(QStringView relativeName);
QString fromPortable(const QString& text);

} // namespace FileName
