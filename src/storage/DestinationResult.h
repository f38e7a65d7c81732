// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

struct FileResult;
struct FTPResult;

// How one operation on a destination ended: ok, or the kind of failure (as
// errno tells it, whatever the backend) and why, in the words of the layer
// below (a file operation's message, a server's reply). Cancellation is its
// own kind, never an error text.
struct DestinationResult {
    enum class Kind {
        None,           // success
        NotFound,       // no item at the path, or none of its folders
        Exists,         // an item is in the way (a folder where a file would go)
        NotEmpty,       // a folder to remove still holds items
        NoSpace,        // the disk, the quota or the server is full
        Permission,     // not allowed (also a refused login)
        ConnectionLost, // the server could not be reached or went away: worth another attempt
        Cancelled,      // the run was stopped
        LimitReached,   // an answer went past its bound of time or size
        Refused,        // the path may not be used (it leads out of the root, …): nothing was sent or touched
        Unsupported,    // the destination cannot do this (see its capabilities)
        Failed,         // any other failure
    };

    Kind kind = Kind::None;
    QString why;

    bool ok() const { return kind == Kind::None; }
    explicit operator bool() const { return ok(); }

    static DestinationResult success() { return {}; }
    static DestinationResult failure(Kind kind, QString why);
    // "<the translated text>: path".
    static DestinationResult failure(Kind kind, const char* text, const QString& path);
    // Unsupported unless the entry is a plain file: only files are fetched
    // (a link's target may lie outside the destination).
    static DestinationResult fileOnly(bool isFile, const QString& path);
    static DestinationResult from(const FileResult& result);
    static DestinationResult from(const FTPResult& result);
};
