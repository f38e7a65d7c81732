// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The copy styles' test fixture: a set from S to D run to its end on the
// real file system, or on one with a failure on the way.
#include "engine/BackupBasicUnit.h"
#include "engine/BackupProgressWindowController.h"

#include "engine/finder/FinderInfo.h"
#include "platform/ExtendedAttributes.h"
#include "platform/ImmutableFlag.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace CopyStylesSupport {

// Tests give modification times as offsets from this fixed second, so which side counts as newer
// depends on the numbers in a test and not on when it runs.
constexpr qint64 kBase = 1'700'000'000;

// Sets access and modification time alike, and on a link itself rather than on its target. Call it
// after the last write to a file, or after the last entry was made in a folder, because either
// moves the time again. The result is not checked, so a missing path goes unnoticed.
inline void setModified(const QString& path, qint64 seconds, long nanoseconds = 0)
{
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW);
}

// Lists what lies below the root, with links to folders named but not entered. The cut of
// root.size() + 1 takes off the root and its slash ("/t/D/sub/b.txt" becomes "sub/b.txt" for
// "/t/D"), so the root must not end in a slash. Sorting makes two lists comparable, since the
// iterator promises no order.
inline QStringList tree(const QString& root)
{
    QStringList items;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        items.append(it.next().mid(root.size() + 1));
    items.sort();
    return items;
}

// The real file system with one failure on the way.
class FaultyFileSystem : public FileSystem {
public:
    // Chooses the copies to disturb by their source path. While it is empty, both overrides pass
    // straight on to the real file system.
    std::function<bool(const QString& from)> failCopyOf;
    int failErrno = ENOSPC;
    bool halfWritten = false;
    bool removeSourceFirst = false;

    // Notes the source path before the copy starts, because copyData() is handed only descriptors
    // and could not otherwise ask failCopyOf about the file.
    FileResult copyFileBeside(const QString& from, const QString& to, QString* building, bool* attributesCopied,
                              bool* unsupported) override
    {
        m_current = from;
        if (removeSourceFirst && failCopyOf && failCopyOf(from))
            QFile::remove(from);
        return FileSystem::copyFileBeside(from, to, building, attributesCopied, unsupported);
    }

protected:
    bool copyData(int fromFd, int toFd, qint64 size) override
    {
        // With removeSourceFirst set, the error has to come from the missing source itself, so the
        // artificial one is held back here.
        if (failCopyOf && failCopyOf(m_current) && !removeSourceFirst) {
            if (halfWritten) {
                char buffer[4096];
                // Moves at most 2048 bytes, so an 8192-byte source leaves a partial file behind
                // when the failure comes.
                const ssize_t got = ::read(fromFd, buffer, sizeof buffer / 2);
                if (got > 0 && ::write(toFd, buffer, static_cast<size_t>(got)) < 0)
                    return false;
            }
            // Set last, because the read and write above may change errno themselves.
            errno = failErrno;
            return false;
        }
        return FileSystem::copyData(fromFd, toFd, size);
    }

private:
    QString m_current;
};

} // namespace CopyStylesSupport

using namespace CopyStylesSupport;

class CopyStylesTest : public VantoryTest {
protected:
    void SetUp() override
    {
        VantoryTest::SetUp();
        set = BackupSet::backupSet();
        set->setName("Docs");
        set->setOriginalPath(path("S"));
        set->setBackupPath(path("D"));
        QDir().mkpath(path("S"));
        QDir().mkpath(path("D"));
    }

    // The date is set after the contents are written. With the default date, the same file put on
    // both sides counts as unchanged.
    QString put(const QString& relative, const QByteArray& contents, qint64 modified = kBase)
    {
        const QString file = writeFile(relative, contents);
        setModified(file, modified);
        return file;
    }

    // Runs the set in a style to its end and answers the text of its log.
    QString run(int style)
    {
        set->setBackupStyle(style);
        // The lambda reads files and freeSpace from the fixture when it makes the unit, so a test
        // has to set both before it calls run().
        auto factory = [this, style](BackupSet& backupSet, BackupProgressWindowController* controller) {
            std::unique_ptr<BackupUnit> unit = BackupUnit::unitForStyle(style, backupSet, controller);
            unit->setFileSystem(files);
            if (auto* basic = dynamic_cast<BackupBasicUnit*>(unit.get()); basic && freeSpace)
                basic->filters().freeSpace = freeSpace;
            return unit;
        };
        set->setBackupController(std::make_unique<BackupProgressWindowController>(*set, factory));
        set->setRunningBackup(true);
        BackupProgressWindowController* controller = BackupProgressWindowController::of(*set);
        controller->runSync();
        // The set's controller turning null marks the end of the run. It is tested first, so
        // whileRunning is not called once the run is over. The second wait lets the run finish
        // after whileRunning has answered true, without calling it again.
        EXPECT_TRUE(TestSupport::waitUntil([&] { return set->backupController() == nullptr || (whileRunning && whileRunning(controller)); },
                                           std::chrono::seconds(60)));
        EXPECT_TRUE(TestSupport::waitUntil([&] { return set->backupController() == nullptr; },
                                           std::chrono::seconds(60)));
        QString text;
        for (const auto& r : RunLog::runsFromHtml(QString::fromUtf8(TestSupport::readFile(set->logFilePath()))))
            text += r.text;
        return text;
    }
    QStringList redLines()
    {
        QStringList lines;
        for (const auto& r : RunLog::runsFromHtml(QString::fromUtf8(TestSupport::readFile(set->logFilePath())))) {
            if (r.color == RunLog::Color::Red)
                lines.append(r.text.split('\n', Qt::SkipEmptyParts));
        }
        return lines;
    }
    QString historyGeneration()
    {
        const QStringList generations =
            QDir(path("D_History")).entryList({"D_*"}, QDir::Dirs | QDir::NoDotAndDotDot);
        // entryList() sorts by name, so this is the last D_* folder in name order; the answer is
        // empty when there is none.
        return generations.isEmpty() ? QString() : path("D_History/" + generations.last());
    }

    // A synchronize onto a server whose copy of a file that left the source
    // cannot be removed (it is locked there): the run says so in red and
    // counts it as a failure. `serverFolder`: the server's backup folder.
    void expectARefusedRemovalFails(int style, const QString& serverFolder)
    {
        put("S/keep.txt", "keep");
        put("S/gone.txt", "gone");
        run(style);
        const QString copy = serverFolder + "/gone.txt";
        // ASSERT_TRUE and GTEST_SKIP leave this helper only; the test that called it carries on
        // after the call.
        ASSERT_TRUE(QFile::exists(copy));
        if (!ImmutableFlag::setLocked(copy, true))
            GTEST_SKIP() << "the immutable flag cannot be set here";
        QFile::remove(path("S/gone.txt"));
        const QString log = run(style);
        // Unlocked before the checks, so the copy can be deleted again whatever they find.
        ImmutableFlag::setLocked(copy, false);
        EXPECT_TRUE(QFile::exists(copy));
        EXPECT_EQ(set->lastBackupFailures(), 1) << log.toStdString();
        const QStringList red = redLines();
        EXPECT_TRUE(std::any_of(red.begin(), red.end(), [](const QString& line) { return line.contains("gone.txt"); }))
            << log.toStdString();
        EXPECT_FALSE(log.contains("gone.txt is Removed")) << log.toStdString();
    }

    BackupSetPtr set;
    // Not owned: a test that points this at its own file system must keep that object alive until
    // run() has returned.
    FileSystem* files = &FileSystem::standard();
    std::function<std::optional<qint64>(const QString&)> freeSpace;
    // Looked at while the run goes on; true when it has done its part.
    std::function<bool(BackupProgressWindowController*)> whileRunning;
};

