#include "engine/RunPreview.h"

#include "engine/BackupUnit.h"
#include "util/FileName.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

namespace RunPreview {

namespace {

QString escaped(QString text)
{
    return text.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('\t'), QLatin1String("\\t"))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"));
}

bool isPreviewable(int style)
{
    return style == 1 || style == 2 || style == 4 || style == 7 || (style >= 8 && style <= 10);
}

} // namespace

std::optional<QList<PreviewItem>> compute(BackupSet& set, QString* whyNot)
{
    const auto refuse = [&](const QString& why) -> std::optional<QList<PreviewItem>> {
        if (whyNot)
            *whyNot = why;
        return std::nullopt;
    };
    if (set.isFolder())
        return refuse(QCoreApplication::translate("Vantory3", "a set folder has no backup of its own"));
    if (!isPreviewable(set.backupStyle()))
        return refuse(QCoreApplication::translate("Vantory3", "a preview is made for the copy styles on this computer only"));
    for (const QString& folder : {set.originalPath(), set.backupPath()}) {
        if (folder.isEmpty() || !QFileInfo::exists(folder))
            return refuse(QCoreApplication::translate("Vantory3", "the folder \"%1\" is not found").arg(folder));
    }
    const std::unique_ptr<BackupUnit> unit = BackupUnit::unitForStyle(set.backupStyle(), set, nullptr);
    unit->setDryRun(true);
    BackupUnit* worker = unit.get();
    return QtConcurrent::run([worker] { return worker->preview(); }).result();
}

QString lineOf(const PreviewItem& item)
{
    static const char* const actions[] = {"copy", "update", "remove", "leave-out"};
    const bool directed = item.action == PreviewItem::Action::Copy || item.action == PreviewItem::Action::Update;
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
