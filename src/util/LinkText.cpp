// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/LinkText.h"

#include "util/FileName.h"

#include <climits>
#include <unistd.h>

namespace LinkText {

// Takes the link's text from one readlink call, which adds no terminating zero, so the returned
// length alone sets the size of the result.
std::optional<QByteArray> of(const QString& path)
{
    QByteArray text(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlink(FileName::encoded(path).constData(), text.data(), static_cast<size_t>(text.size()));
    if (length < 0)
        return std::nullopt;
    text.resize(length);
    return text;
}

} // namespace LinkText
