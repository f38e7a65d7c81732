// SPDX-License-Identifier: GPL-3.0-or-later
// What vantory3ctl lists and restores of a set's history, against the real
// application on the suite's private session bus: only what the set kept,
// each copy it kept a version of its item.
#include "e2e/ActivatedApplication.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

namespace {

// Waits for the next second of the clock, so that what follows runs in one
// (or begins a generation of its own).
void awaitNextSecond()
{
    const qint64 second = QDateTime::currentSecsSinceEpoch();
    TestSupport::waitUntil([&] { return QDateTime::currentSecsSinceEpoch() != second; }, std::chrono::seconds(3));
}

} // namespace

class HistoryCtlTest : public ActivatedApplicationTest {
protected:
    // A source file with its contents and a modification date of its own.
    void put(const QString& relative, const QByteArray& contents, int minutesAgo)
    {
        QFile file(writeFile(relative, contents));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-60 * minutesAgo), QFileDevice::FileModificationTime));
    }
    void makeSet(int generations)
    {
        QDir().mkpath(path("Photos"));
        ASSERT_EQ(ctl({"new", "A"}).code, 0);
        const Result changed = ctl({"set", "A", "originalPath=" + path("source"), "backupPath=" + path("Photos"),
                                    "makeHistory=true", "numberOfGenerations=" + QString::number(generations)});
        ASSERT_EQ(changed.code, 0) << changed.err.toStdString();
    }
    void runSet()
    {
        const Result ran = ctl({"run", "A"});
        ASSERT_EQ(ran.code, 0) << ran.err.toStdString() << ran.out.toStdString();
    }
};

TEST_F(HistoryCtlTest, AFolderOfTheUsersNamedLikeAGenerationIsNeitherListedNorRemoved)
{
    put("source/a.txt", "version 0", 100);
    makeSet(2);
    runSet();
    put("source/a.txt", "version 1", 90);
    runSet();
    // Put there once the set has run: the user's, however it is named.
    writeFile("Photos_History/Photos_240101_120000/mine.txt", "the user's");
    const Result listed = ctl({"versions", "A", ""});
    ASSERT_EQ(listed.code, 0) << listed.err.toStdString();
    EXPECT_FALSE(listed.out.contains("240101") || listed.out.contains("mine.txt")) << listed.out.toStdString();

    for (int edit = 2; edit <= 4; ++edit) {
        awaitNextSecond();
        put("source/a.txt", "version " + QByteArray::number(edit), 90 - 10 * edit);
        runSet();
    }
    EXPECT_EQ(TestSupport::readFile(path("Photos_History/Photos_240101_120000/mine.txt")), "the user's");
    const Result versions = ctl({"versions", "A", "a.txt"});
    EXPECT_EQ(versions.out.split('\n', Qt::SkipEmptyParts).size(), 3) << "now and two generations: " << versions.out.toStdString();
    EXPECT_FALSE(versions.out.contains("240101")) << versions.out.toStdString();
    const Result restored = ctl({"restore", "A", "mine.txt", "--version", "latest", "--wait"});
    EXPECT_EQ(restored.code, 2) << restored.out.toStdString();
    EXPECT_FALSE(QFile::exists(path("source/mine.txt")));
}

// The source holds a.txt and a_Old.txt (as an in-place restore leaves it),
// and runs in one second keep both, then a.txt twice more: every copy kept
// is a version of a.txt, by its own name, and none is an item of its own.
TEST_F(HistoryCtlTest, EveryCopyOfAnItemInOneGenerationIsListedAndRestored)
{
    makeSet(3);
    QString stamp;
    for (int attempt = 0; attempt < 3 && stamp.isEmpty(); ++attempt) {
        put("source/a.txt", "version 1", 100);
        put("source/a_Old.txt", "mine 1", 100);
        runSet();
        QDir(path("Photos_History")).removeRecursively();
        awaitNextSecond();
        put("source/a_Old.txt", "mine 2", 90);
        for (int edit = 2; edit <= 4; ++edit) {
            put("source/a.txt", "version " + QByteArray::number(edit), 90 - 10 * edit);
            runSet();
        }
        const QStringList made = QDir(path("Photos_History")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        if (made.size() == 1)
            stamp = made.first().right(13);
    }
    ASSERT_FALSE(stamp.isEmpty()) << "runs in one second";

    const Result listed = ctl({"versions", "A", "a.txt"});
    ASSERT_EQ(listed.code, 0) << listed.err.toStdString();
    QStringList names;
    for (const QString& line : listed.out.split('\n', Qt::SkipEmptyParts))
        names.append(line.section(' ', 0, 0));
    ASSERT_EQ(names, QStringList({"now", stamp + "_Old1", stamp + "_Old", stamp})) << listed.out.toStdString();
    const QByteArray expected[] = {"version 3", "version 2", "version 1"};
    for (int i = 0; i < 3; ++i) {
        const QString into = path("restored-" + QString::number(i));
        const Result restored = ctl({"restore", "A", "a.txt", "--version", names.at(i + 1), "--to", into, "--wait"});
        ASSERT_EQ(restored.code, 0) << names.at(i + 1).toStdString() << restored.err.toStdString();
        EXPECT_EQ(TestSupport::readFile(into + "/a.txt"), expected[i]) << names.at(i + 1).toStdString();
    }
    const Result root = ctl({"versions", "A", ""});
    EXPECT_FALSE(root.out.contains("deleted") || root.out.contains("a_Old1") || root.out.contains("a_Old2"))
        << root.out.toStdString();
}

// A file the synchronize took out of the backup is in the history only: a
// restore without a version says so and names the version that has it.
TEST_F(HistoryCtlTest, ARestoreOfADeletedItemNamesTheVersionThatKeepsIt)
{
    ASSERT_EQ(ctl({"config", "HeadlessFirstSynchronize", "run"}).code, 0);
    put("source/gone.txt", "deleted since", 100);
    put("source/kept.txt", "still here", 100);
    makeSet(3);
    ASSERT_EQ(ctl({"set", "A", "backupStyle=synchronize"}).code, 0);
    runSet();
    QFile::remove(path("source/gone.txt"));
    runSet();
    ASSERT_FALSE(QFile::exists(path("Photos/gone.txt")));

    const Result implicit = ctl({"restore", "A", "gone.txt", "--wait"});
    EXPECT_EQ(implicit.code, 2);
    EXPECT_TRUE(implicit.err.contains("\"gone.txt\" is only in the history; the latest kept version is Photos_"))
        << implicit.err.toStdString();
    EXPECT_TRUE(implicit.err.contains("--version latest")) << implicit.err.toStdString();
    EXPECT_FALSE(implicit.err.contains("nothing is at")) << implicit.err.toStdString();

    const Result latest = ctl({"restore", "A", "gone.txt", "--version", "latest", "--wait"});
    EXPECT_EQ(latest.code, 0) << latest.err.toStdString() << latest.out.toStdString();
    EXPECT_EQ(TestSupport::readFile(path("source/gone.txt")), "deleted since");
    const Result missing = ctl({"restore", "A", "never-was.txt", "--wait"});
    EXPECT_TRUE(missing.err.contains("nothing is at \"never-was.txt\" in the backup")) << missing.err.toStdString();
}
