// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <cstring>

// The outcome of one file operation: success, or the operation, the path and
// the system's error number. Each layer may add its own words to the message.
struct FileResult {
    int errorCode = 0;
    QString operation;
    QString path;

    static FileResult success() { return {}; }
    static FileResult failure(int code, QString operation, QString path)
    {
        return FileResult{code == 0 ? -1 : code, std::move(operation), std::move(path)};
    }

    bool ok() const { return errorCode == 0; }
    explicit operator bool() const { return ok(); }

    // "copy /a/b: No space left on device"
    QString message() const
    {
        if (ok())
            return {};
        const QString reason = errorCode > 0 ? QString::fromLocal8Bit(std::strerror(errorCode))
                                             : QStringLiteral("failed");
        return QStringLiteral("%1 %2: %3").arg(operation, path, reason);
    }
};
