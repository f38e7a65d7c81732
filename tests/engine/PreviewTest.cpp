// SPDX-License-Identifier: GPL-3.0-or-later
// A preview says what the run then does, item by item, and changes nothing.
#include "CopyStylesFixture.h"

#include "engine/RunPreview.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace {

// The lines a run's log holds for its items: copies, removals and what it left out.
// The log's lines of copied and removed items, and those of the items the
// preview says are left out (left out items are logged black, as any
// line: they are found by the preview's words).
QStringList itemLines(const QString& logText, const QList<PreviewItem>& preview)
{
    // A left out item's log line is its path and reason joined with nothing between, because the
    // reason brings its own leading space: "x.tmp" and " has Excepted Extension" give "x.tmp has
    // Excepted Extension".
    QStringList leftOut;
    for (const PreviewItem& item : preview) {
        if (item.action == PreviewItem::Action::LeaveOut)
            leftOut.append(item.path + item.reason);
    }
    QStringList lines;
    for (const QString& line : logText.split('\n', Qt::SkipEmptyParts)) {
        // Copies and removals are found by their ending, whatever the preview says, so one that
        // the preview missed still turns up here and makes the comparison fail.
        if (line.endsWith(" is Copied") || line.endsWith(" is Removed") || leftOut.contains(line))
            lines.append(line);
    }
    // Both lists are sorted because the run may work in another order than the preview; a line
    // logged twice stays twice and would show as a difference.
    lines.sort();
    return lines;
}

QStringList expectedLines(const QList<PreviewItem>& items)
{
    QStringList lines;
    for (const PreviewItem& item : items) {
        switch (item.action) {
        // The log has one wording for a new copy and a replaced one, so Copy and Update expect the
        // same line.
        case PreviewItem::Action::Copy:
        case PreviewItem::Action::Update: lines.append(item.path + " is Copied"); break;
        case PreviewItem::Action::Remove: lines.append(item.path + " is Removed"); break;
        case PreviewItem::Action::LeaveOut: lines.append(item.path + item.reason); break;
        }
    }
    lines.sort();
    return lines;
}

} // namespace

class PreviewTest : public CopyStylesTest {
protected:
    void makeTree()
    {
        // A run changes both sides, so both are emptied first and the next style starts from the
        // same tree.
        QDir(path("S")).removeRecursively();
        QDir(path("D")).removeRecursively();
        put("S/keep.txt", "keep");
        put("D/keep.txt", "keep");
        put("S/changed.txt", "changed", kBase + 100);
        put("D/changed.txt", "old", kBase);
        put("S/new.txt", "new");
        put("S/newdir/inner.txt", "inner");
        put("S/skip.tmp", "excluded by extension");
        put("S/.hidden", "excluded as invisible");
        put("D/gone.txt", "no longer in the source");
        put("D/gonedir/x.txt", "x");
        // On both sides, the source 100 seconds newer (kBase + 200 against kBase + 100), so a
        // switch back has to pick a direction by date.
        put("S/both.txt", "edited in the source last", kBase + 200);
        put("D/both.txt", "edited in the destination", kBase + 100);
        put("D/older-here.txt", "older copy", kBase);
        put("S/older-here.txt", "newer original", kBase + 300);
    }
    // Gives one line per item with path, size and date in milliseconds, the source's items before
    // the destination's. A change that keeps both size and date would not show.
    QString snapshot() const
    {
        QString text;
        for (const QString& root : {path("S"), path("D")}) {
            for (const QString& item : tree(root)) {
                const QFileInfo info(root + '/' + item);
                text += item + ' ' + QString::number(info.size()) + ' '
                    + QString::number(info.lastModified().toMSecsSinceEpoch()) + '\n';
            }
        }
        return text;
    }
};

TEST_F(PreviewTest, ThePreviewIsWhatTheRunDoesForEachCopyStyle)
{
    set->setExceptExtensions({"tmp"});
    for (const int style : {1, 2, 4, 7}) {
        SCOPED_TRACE(style);
        makeTree();
        set->setBackupStyle(style);
        set->setLastBackupDate(QDateTime::currentDateTime());
        const QString before = snapshot();
        QString why;
        const auto preview = RunPreview::compute(*set, &why);
        ASSERT_TRUE(preview) << why.toStdString();
        // Must be compared before the run below, which does change the tree.
        EXPECT_EQ(snapshot(), before) << "a preview changes nothing";
        // This folder lies beside D, outside the two roots the snapshot walks, so it needs its own
        // check.
        EXPECT_FALSE(QFile::exists(path("D_History")));

        const QString log = run(style);
        EXPECT_EQ(itemLines(log, *preview), expectedLines(*preview)) << log.toStdString();
        // Removals are logged red just as failures are, so red lines are accepted when they end as
        // a removal does.
        for (const QString& line : redLines())
            EXPECT_TRUE(line.endsWith(" is Removed")) << "nothing failed: " << line.toStdString();
        // Without this, an empty preview and a run that did nothing would agree and pass.
        EXPECT_FALSE(preview->isEmpty());
    }
}

TEST_F(PreviewTest, ItemsAndDirectionsOfASwitchBack)
{
    makeTree();
    set->setExceptExtensions({"tmp"});
    set->setBackupStyle(4);
    const auto preview = RunPreview::compute(*set);
    ASSERT_TRUE(preview);
    // The direction has to match too: intoSource is false for S to D and true for D to S.
    const auto has = [&](PreviewItem::Action action, const QString& item, bool intoSource) {
        return std::any_of(preview->begin(), preview->end(), [&](const PreviewItem& entry) {
            return entry.action == action && entry.path == item && entry.intoSource == intoSource;
        });
    };
    EXPECT_TRUE(has(PreviewItem::Action::Copy, "new.txt", false));
    EXPECT_TRUE(has(PreviewItem::Action::Copy, "gone.txt", true)) << "only in the destination: back to the source";
    EXPECT_TRUE(has(PreviewItem::Action::Update, "both.txt", false)) << "the newer side wins";
    EXPECT_TRUE(has(PreviewItem::Action::LeaveOut, "skip.tmp", false));
    // Fields are parted by tabs, so a tab inside a path is written as backslash and t. "<" marks
    // the way into the source; the other direction leaves its field empty but keeps the tab, and
    // an empty reason adds no field.
    EXPECT_EQ(RunPreview::lineOf({PreviewItem::Action::Update, "a\tb.txt", true, {}}), "update\t<\ta\\tb.txt");
    EXPECT_EQ(RunPreview::lineOf({PreviewItem::Action::LeaveOut, "x.tmp", false, " has Excepted Extension"}),
              "leave-out\t\tx.tmp\t has Excepted Extension");
}

TEST_F(PreviewTest, SelectionalStylesPreviewTheirLists)
{
    makeTree();
    set->setExceptExtensions({"tmp"});
    set->setBackupStyle(9);
    const auto preview = RunPreview::compute(*set);
    ASSERT_TRUE(preview);
    QStringList removals;
    for (const PreviewItem& item : *preview) {
        if (item.action == PreviewItem::Action::Remove)
            removals.append(item.path);
    }
    removals.sort();
    // gonedir/x.txt goes with gonedir, so two removals stand for three items.
    EXPECT_EQ(removals, QStringList({"gone.txt", "gonedir"})) << "what lies below a folder that goes is not listed";

    set->setBackupStyle(3);
    QString why;
    // A style that cannot be previewed gives an empty optional, with the reason in why.
    EXPECT_FALSE(RunPreview::compute(*set, &why));
    EXPECT_FALSE(why.isEmpty());
}

// A window that closes while its preview still walks (the first-synchronize
// question answered at once) stops the walk; the walk keeps its unit until
// it has ended, and nothing is told to the window that is gone.
TEST_F(PreviewTest, APreviewWhoseWindowClosesFirstStopsItsWalk)
{
    // So many files make it likely that the walk is still going when the window is destroyed.
    for (int i = 0; i < 2000; ++i)
        put(QStringLiteral("S/many/file%1.txt").arg(i), "x");
    QDir().mkpath(path("D"));
    set->setBackupStyle(2);
    bool told = false;
    auto window = std::make_unique<QObject>();
    RunPreview::start(*set, window.get(), [&told](const std::optional<QList<PreviewItem>>&, const QString&) { told = true; });
    window.reset();
    // The pool is drained first, then the events: an answer queued for this thread would arrive
    // only in processEvents, and told would stay false for the wrong reason without it. Waiting
    // also keeps told and the set alive for as long as the walk may use them.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_FALSE(told);
    // The set previews again as before.
    const auto preview = RunPreview::compute(*set);
    ASSERT_TRUE(preview);
    // D is empty, so everything is listed: 2000 files and the folder "many".
    EXPECT_EQ(preview->size(), 2001) << "the folder and its files";
}
