// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class BackupSet;
class QObject;

// One thing a run would do, worked out without changing anything.
struct PreviewItem {
    enum class Action { Copy, Update, Remove, LeaveOut };
    Action action = Action::Copy;
    QString path;            // relative to the set's folders
    bool intoSource = false; // copies and updates: towards the source (switch back)
    QString reason;          // left out: why (the log's own words)

    bool operator==(const PreviewItem&) const = default;
};

// What a run of a set would copy, update, remove and leave out, computed by
// the run's own deciding passes with every change left out.
namespace RunPreview {

// Local copy styles only (1, 2, 4, 7, 8, 9, 10). Runs the passes on a
// worker and waits for them; none when the set cannot be previewed (why in
// `whyNot`). Main thread.
std::optional<QList<PreviewItem>> compute(BackupSet& set, QString* whyNot = nullptr);
// The same without waiting: `done` hears the items (none: why not) on the
// main thread, unless `context` is gone by then.
using Done = std::function<void(const std::optional<QList<PreviewItem>>& items, const QString& whyNot)>;
void start(BackupSet& set, QObject* context, Done done);

// One line per item: action, direction, path and reason, separated by tabs
// ("copy", "update", "remove" or "leave-out"; ">" into the destination, "<"
// into the source, empty for the others); a backslash, a tab and a line
// break inside a path or reason are written \\, \t and \n.
QString text(const QList<PreviewItem>& items);
QString lineOf(const PreviewItem& item);

} // namespace RunPreview
