// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/RunPreview.h"

#include "engine/BackupUnit.h"
#include "util/FileName.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

namespace RunPreview {

namespace {

// Asks a set's own backup unit, switched to a dry run, what it would do, and turns the answer into
// tab-separated text. The blocking and the callback way both start at previewUnit(), which refuses
// the set or hands over a unit ready to walk. In start() the walk and the watcher's connection
// share that unit, so it lives until both let go.
QString escaped(QString text)
{
    // The backslash goes first: replaced last, it would double the backslashes just written for
    // tabs and line breaks.
    return text.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('\t'), QLatin1String("\\t"))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"));
}

bool isPreviewable(int style)
{
    return style == 1 || style == 2 || style == 4 || style == 7 || (style >= 8 && style <= 10);
}

// The unit that decides like the set's run, or why there is none.
std::unique_ptr<BackupUnit> previewUnit(BackupSet& set, QString* whyNot)
{
    if (set.isFolder()) {
        *whyNot = QCoreApplication::translate("Vantory3", "a set folder has no backup of its own");
        return nullptr;
    }
    if (!isPreviewable(set.backupStyle())) {
        *whyNot = QCoreApplication::translate("Vantory3", "a preview is made for the copy styles on this computer only");
        return nullptr;
    }
    for (const QString& folder : {set.originalPath(), set.backupPath()}) {
        if (folder.isEmpty() || !QFileInfo::exists(folder)) {
            *whyNot = QCoreApplication::translate("Vantory3", "the folder \"%1\" is not found").arg(folder);
            return nullptr;
        }
    }
    std::unique_ptr<BackupUnit> unit = BackupUnit::unitForStyle(set.backupStyle(), set, nullptr);
    unit->setDryRun(true);
    return unit;
}

} // namespace

std::optional<QList<PreviewItem>> compute(BackupSet& set, QString* whyNot)
{
    QString why;
    const std::unique_ptr<BackupUnit> unit = previewUnit(set, &why);
    if (!unit) {
        if (whyNot)
            *whyNot = why;
        return std::nullopt;
    }
    // A bare pointer is enough, since result() blocks until the walk has ended and `unit` is
    // destroyed after that.
    BackupUnit* worker = unit.get();
    return QtConcurrent::run([worker] { return worker->preview(); }).result();
}

void start(BackupSet& set, QObject* context, Done done)
{
    QString why;
    std::shared_ptr<BackupUnit> unit = previewUnit(set, &why);
    if (!unit) {
        // Queued, so that even a refusal does not call `done` from inside start().
        QMetaObject::invokeMethod(context, [done, why] { done(std::nullopt, why); }, Qt::QueuedConnection);
        return;
    }
    auto* watcher = new QFutureWatcher<QList<PreviewItem>>(context);
    // Both connections are made before setFuture(), so that a walk that ends at once is still
    // heard.
    QObject::connect(watcher, &QFutureWatcher<QList<PreviewItem>>::finished, context, [watcher, done] {
        // Deferred, because this runs inside the watcher's own signal and its result is still read
        // below.
        watcher->deleteLater();
        done(watcher->result(), QString());
    });
    // A context that goes first (a closed window) stops the walk.
    QObject::connect(watcher, &QObject::destroyed, [unit] { unit->stopBackup(); });
    // The walk holds its unit until it has ended; the unit is the main
    // thread's, and its last hold is let go there.
    watcher->setFuture(QtConcurrent::run([unit]() mutable {
        QList<PreviewItem> items = unit->preview();
        QMetaObject::invokeMethod(QCoreApplication::instance(), [held = std::move(unit)] {}, Qt::QueuedConnection);
        return items;
    }));
}

QString lineOf(const PreviewItem& item)
{
    // Indexed by the value of PreviewItem::Action, so the words must keep the order of that enum.
    static const char* const actions[] = {"copy", "update", "remove", "leave-out"};
    const bool directed = item.action == PreviewItem::Action::Copy || item.action == PreviewItem::Action::Update;
    // The direction keeps its place even when empty, so the path is the third field: removing a/b
    // gives "remove", two tabs, "a/b".
    QString line = QLatin1String(actions[static_cast<int>(item.action)]) + QLatin1Char('\t')
        + (directed ? (item.intoSource ? QStringLiteral("<") : QStringLiteral(">")) : QString()) + QLatin1Char('\t')
        + escaped(FileName::displayed(item.path));
    if (item.action == PreviewItem::Action::LeaveOut)
        line += QLatin1Char('\t') + escaped(FileName::displayed(item.reason));
    return line;
}

QString text(const QList<PreviewItem>& items)
{
    QString result;
    for (const PreviewItem& item : items)
        result += lineOf(item) + QLatin1Char('\n');
    return result;
}

} // namespace RunPreview
