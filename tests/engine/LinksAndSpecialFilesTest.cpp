// SPDX-License-Identifier: GPL-3.0-or-later
// Symbolic links, FIFOs, devices and sockets in the local styles: copied the
// way cp -a copies them (a link as a link with its text, whatever it points
// to), compared as what they are in later runs, and restored as they were.
#include "CopyStylesFixture.h"

#include "engine/SelectionalBackupWindowController.h"

#include <QProcess>

#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

namespace {

// readlink() writes no terminating zero, so the array is built from the returned length. A missing
// path or an item that is no link gives an empty array, which equals none of the texts used here.
QByteArray linkText(const QString& path)
{
    char text[4096];
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), text, sizeof text);
    return length < 0 ? QByteArray() : QByteArray(text, static_cast<qsizetype>(length));
}

// Looks at the item itself and never follows a link. On failure the mode is set to 0, which
// matches no file type, so tests such as S_ISFIFO are simply false for a missing path.
struct stat lstatOf(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        info.st_mode = 0;
    return info;
}

// True for a dangling link as well, where QFileInfo::exists() would say false because it looks at
// the target.
bool isLink(const QString& path)
{
    return S_ISLNK(lstatOf(path).st_mode);
}

} // namespace

class LinksAndSpecialFilesTest : public CopyStylesTest {
protected:
    void SetUp() override
    {
        CopyStylesTest::SetUp();
        // The selectional styles copy what they offer.
        BackupProgressWindowController::setSelectionWindowPresenter(
            [](BackupProgressWindowController&, SelectionalBackupWindowController& selection) { selection.sheetOK(); });
        set->setMinFileSize(-1);
    }
    void TearDown() override
    {
        // The presenter is set on the class and not on one object, so it would outlive this test
        // and answer the selection windows of later ones.
        BackupProgressWindowController::setSelectionWindowPresenter({});
        CopyStylesTest::TearDown();
    }

    // The text is stored as given; nothing checks that it leads anywhere. A relative text is
    // resolved from the folder the link is in. An existing item of that name makes symlink() fail,
    // so a test that changes a link removes it first.
    void makeLink(const QString& relative, const QByteArray& text, qint64 modified = kBase)
    {
        QDir().mkpath(QFileInfo(path(relative)).path());
        ASSERT_EQ(::symlink(text.constData(), QFile::encodeName(path(relative)).constData()), 0) << relative.toStdString();
        // The time must belong to the link itself, not to its target: some of the links made here
        // dangle and have no target to date.
        setModified(path(relative), modified);
    }

    // The links of a source: relative, absolute, dangling both ways, to a
    // folder inside the tree and outside it, to a file outside.
    QList<std::pair<QString, QByteArray>> links()
    {
        // Built on each call because the absolute texts contain the folder of the running test.
        // "../release" is read from S/sub and so leads to S/release, whereas "release" is read
        // from S.
        return {
            {"relative", "sub/b.txt"},
            {"absolute", QFile::encodeName(path("S/a.txt"))},
            {"dangling", "nowhere/missing.txt"},
            {"dangling-absolute", QFile::encodeName(path("no-such-folder/x"))},
            {"current", "release"},
            {"sub/up", "../release"},
            {"outside-folder", QFile::encodeName(path("Outside"))},
            {"outside-file", QFile::encodeName(path("Outside/o.txt"))},
        };
    }
    void makeSourceWithLinks()
    {
        put("S/a.txt", "alpha");
        put("S/sub/b.txt", "bravo");
        put("S/release/c.txt", "charlie");
        put("Outside/o.txt", "outside");
        put("Outside/deeper/p.txt", "outside too");
        for (const auto& [name, text] : links())
            makeLink("S/" + name, text);
    }

    void restore(const QStringList& items, const QString& targetFolder)
    {
        set->setRestoreFilePath(items);
        set->setRestoreVersion(QString());
        set->setRestoreTargetFolder(targetFolder);
        set->syncRestoreFile();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return set->backupController() == nullptr; }, std::chrono::seconds(60)));
    }
};

TEST_F(LinksAndSpecialFilesTest, LinksAreCopiedAsLinksWithTheirTextInEveryStyleAndRestored)
{
    for (const int style : {1, 2, 4, 8, 9, 10}) {
        SCOPED_TRACE(style);
        // Each style starts from empty folders. Leftovers of the style before would make its
        // copies look up to date, and would stand in the way of the links made anew.
        for (const char* folder : {"S", "D", "R"}) {
            QDir(path(folder)).removeRecursively();
            QDir().mkpath(path(folder));
        }
        QDir(path("Outside")).removeRecursively();
        makeSourceWithLinks();

        const QString log = run(style);
        EXPECT_TRUE(redLines().isEmpty()) << log.toStdString();
        for (const auto& [name, text] : links()) {
            EXPECT_TRUE(isLink(path("D/" + name))) << name.toStdString() << "\n" << log.toStdString();
            EXPECT_EQ(linkText(path("D/" + name)), text) << name.toStdString();
            // The link's own time is compared, read without following it. That also works for the
            // dangling links.
            EXPECT_EQ(lstatOf(path("D/" + name)).st_mtim.tv_sec, kBase) << name.toStdString();
            EXPECT_TRUE(log.contains(name + " is Copied")) << name.toStdString() << "\n" << log.toStdString();
        }
        // Nothing of what the links point to was copied through them.
        EXPECT_EQ(tree(path("Outside")), QStringList({"deeper", "deeper/p.txt", "o.txt"}));
        // The relative text "release" is resolved from D here, so it reaches D/release and not the
        // folder in the source.
        EXPECT_EQ(TestSupport::readFile(path("D/current/c.txt")), "charlie") << "the link leads to the copied folder";

        // A second run finds every link as it was.
        const QString again = run(style);
        EXPECT_FALSE(again.contains(" is Copied")) << again.toStdString();
        EXPECT_TRUE(redLines().isEmpty()) << again.toStdString();

        // A restore gives back links, not folders or copies of their targets.
        restore({""}, path("R"));
        // Restoring everything puts the items under the source folder's name, hence R/S.
        for (const auto& [name, text] : links()) {
            EXPECT_TRUE(isLink(path("R/S/" + name))) << name.toStdString();
            EXPECT_EQ(linkText(path("R/S/" + name)), text) << name.toStdString();
        }
    }
}

TEST_F(LinksAndSpecialFilesTest, AChangedLinkTextIsCopiedAgainAndItemsOfAnotherKindReplaceEachOther)
{
    for (const int style : {1, 2, 4, 7, 8}) {
        SCOPED_TRACE(style);
        for (const char* folder : {"S", "D", "Victim"}) {
            QDir(path(folder)).removeRecursively();
            QDir().mkpath(path(folder));
        }
        // A two-way copy takes the newer side: there the source's items are newer.
        const bool twoWay = style == 4;
        // In the other styles the source's items keep the very time of the copies, so a run going
        // by times alone would find nothing to do. Style 4 would then have no newer side to
        // choose, so the source is dated 100 seconds later.
        const qint64 changed = twoWay ? kBase + 100 : kBase;
        put("Victim/v.txt", "not the backup's", kBase + 500);
        makeLink("S/link", "first");
        put("S/was-link.txt", "a file now", changed);
        makeLink("S/was-file", "a link now", changed);
        put("S/target.txt", "the source's", changed);
        // The copies of an earlier run: the same times, other items.
        makeLink("D/link", "first");
        makeLink("D/was-link.txt", "old");
        put("D/was-file", "an old file");
        // Outside the two-way style this link is even newer than the source's file, by 500
        // seconds, and must be replaced all the same. For style 4 it is the older side, kBase
        // against kBase + 100.
        makeLink("D/target.txt", QFile::encodeName(path("Victim/v.txt")), twoWay ? kBase : kBase + 500);
        // The link's text changes; its time is set back to the copy's.
        QFile::remove(path("S/link"));
        makeLink("S/link", "second", changed);

        const QString log = run(style);
        EXPECT_TRUE(redLines().isEmpty()) << log.toStdString();
        EXPECT_EQ(linkText(path("D/link")), "second") << log.toStdString();
        // The kind is checked apart from the content, because reading a file follows links: a link
        // leading to the right text would pass the next check.
        EXPECT_FALSE(isLink(path("D/was-link.txt")));
        EXPECT_EQ(TestSupport::readFile(path("D/was-link.txt")), "a file now");
        EXPECT_EQ(linkText(path("D/was-file")), "a link now");
        // A link in the backup where the source has a file is replaced, never written through.
        EXPECT_FALSE(isLink(path("D/target.txt")));
        EXPECT_EQ(TestSupport::readFile(path("D/target.txt")), "the source's");
        // Had the copy been written through D/target.txt, the source's text would be found here.
        EXPECT_EQ(TestSupport::readFile(path("Victim/v.txt")), "not the backup's");
    }
}

TEST_F(LinksAndSpecialFilesTest, ExceptAliasLeavesLinksOutWithItsLine)
{
    for (const int style : {1, 2, 8}) {
        SCOPED_TRACE(style);
        QDir(path("D")).removeRecursively();
        QDir().mkpath(path("D"));
        QDir(path("S")).removeRecursively();
        QDir(path("Outside")).removeRecursively();
        makeSourceWithLinks();
        set->setExceptAlias(true);
        const QString log = run(style);
        for (const auto& [name, text] : links()) {
            // Both halves are needed. isLink finds a copied link even if it dangles, and exists()
            // finds a file or folder that was copied in the link's place.
            EXPECT_FALSE(isLink(path("D/" + name)) || QFileInfo::exists(path("D/" + name))) << name.toStdString();
            EXPECT_TRUE(log.contains(name + " is Alias")) << name.toStdString() << "\n" << log.toStdString();
        }
        EXPECT_EQ(TestSupport::readFile(path("D/a.txt")), "alpha");
        set->setExceptAlias(false);
    }
}

TEST_F(LinksAndSpecialFilesTest, FIFOsAndDevicesAreMadeWithTheirModesAndTimesAndSocketsAreToldNotFailed)
{
    // Making a device node takes root's rights, so the device is made and checked only then; the
    // FIFO and the socket are tested for any user.
    const bool root = ::geteuid() == 0;
    // mkfifo() takes the bits of the umask away from the mode. 0640 loses nothing to the common
    // umask 022, and neither does the 0604 of the device.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("S/pipe")).constData(), 0640), 0);
    setModified(path("S/pipe"), kBase);
    if (root) {
        // Major 1, minor 3 is the null device on Linux. The numbers are compared again below,
        // since a copy is only the same device if they agree.
        ASSERT_EQ(::mknod(QFile::encodeName(path("S/null")).constData(), S_IFCHR | 0604, makedev(1, 3)), 0);
        setModified(path("S/null"), kBase);
    }
    const int socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(socketFd, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = QFile::encodeName(path("S/socket"));
    // sun_path is a short fixed array. Demanding strictly less leaves room for the final zero,
    // which is already there because the address was zeroed; a test folder with too long a path
    // stops here.
    ASSERT_LT(static_cast<size_t>(socketPath.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.constData(), static_cast<size_t>(socketPath.size()));
    // Binding is what creates the socket's file in the source.
    ASSERT_EQ(::bind(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    put("S/a.txt", "alpha");

    for (const int style : {1, 2, 4, 8}) {
        SCOPED_TRACE(style);
        QDir(path("D")).removeRecursively();
        QDir().mkpath(path("D"));
        const QString log = run(style);
        // The socket is not copied, yet the run counts as complete and has no red line: what
        // cannot be copied by its nature is told, not treated as a failure.
        EXPECT_TRUE(redLines().isEmpty()) << log.toStdString();
        EXPECT_TRUE(log.contains("Back up Has Completed!")) << log.toStdString();
        const struct stat pipe = lstatOf(path("D/pipe"));
        EXPECT_TRUE(S_ISFIFO(pipe.st_mode)) << log.toStdString();
        // The mask drops the file type and leaves the permissions with the set-id and sticky bits.
        EXPECT_EQ(pipe.st_mode & 07777, 0640u);
        EXPECT_EQ(pipe.st_mtim.tv_sec, kBase);
        if (root) {
            const struct stat device = lstatOf(path("D/null"));
            EXPECT_TRUE(S_ISCHR(device.st_mode)) << log.toStdString();
            EXPECT_EQ(device.st_rdev, makedev(1, 3));
            EXPECT_EQ(device.st_mode & 07777, 0604u);
            EXPECT_EQ(device.st_mtim.tv_sec, kBase);
        }
        EXPECT_FALSE(QFileInfo::exists(path("D/socket")));
        EXPECT_TRUE(log.contains("socket is a socket: sockets cannot be copied")) << log.toStdString();
        // Nothing to do the second time, and the socket still said.
        const QString again = run(style);
        EXPECT_FALSE(again.contains(" is Copied")) << again.toStdString();
        EXPECT_TRUE(again.contains("socket is a socket")) << again.toStdString();
        EXPECT_TRUE(redLines().isEmpty()) << again.toStdString();
    }
    ::close(socketFd);
    // Only at the end, so that a user without root's rights has still run the checks above, and
    // the report shows that the device part was left out.
    if (!root)
        GTEST_SKIP() << "devices are made by root only";
}

TEST_F(LinksAndSpecialFilesTest, ANonRootUserCopiesFIFOsAndIsToldOfDevicesWithoutAFailure)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make the device and to run as another user";
    // Beside the test's folder: the other user must reach it.
    const QString base = QStringLiteral("/tmp/vantory-links-nonroot-%1").arg(::getpid());
    // The process number in the name keeps parallel runs apart. A folder left by an earlier
    // process of the same number is cleared first, or mkfifo and the others would fail on existing
    // names.
    QDir(base).removeRecursively();
    QDir().mkpath(base + "/S");
    QDir().mkpath(base + "/D");
    QDir().mkpath(base + "/home");
    ASSERT_EQ(::mkfifo(QFile::encodeName(base + "/S/pipe").constData(), 0600), 0);
    ASSERT_EQ(::mknod(QFile::encodeName(base + "/S/null").constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(::symlink("pipe", QFile::encodeName(base + "/S/to-pipe").constData()), 0);
    QProcess chown;
    // With -h the link to-pipe itself changes owner, not what it points to. It has to come after
    // the items are made and before the run, since the other user must read the FIFO of mode 0600
    // and write into D.
    chown.start("chown", {"-hR", "65534:65534", base});
    ASSERT_TRUE(chown.waitForFinished(30000));

    // The copy runs in a separate tool under the other user, while this process stays root for
    // making the device and clearing up.
    const TestSupport::ToolRun run =
        TestSupport::runToolAsNobody("run_set", {"2", base + "/S", base + "/D", "min=-1"}, base + "/home");
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString() << run.errors.toStdString();
    EXPECT_TRUE(S_ISFIFO(lstatOf(base + "/D/pipe").st_mode)) << run.output.toStdString();
    EXPECT_EQ(linkText(base + "/D/to-pipe"), "pipe");
    EXPECT_FALSE(QFileInfo::exists(base + "/D/null"));
    EXPECT_TRUE(run.output.contains("null is a device: only root can make one")) << run.output.toStdString();
    // This folder lies outside the fixture's own, so the test removes it itself.
    QDir(base).removeRecursively();
}

TEST_F(LinksAndSpecialFilesTest, AFolderReplacedByALinkLeavesWhatTheLinkPointsToAlone)
{
    // Replacing an item takes two forms: with history on the old one is kept in D_History, without
    // it the old one is gone. Neither may reach through the link.
    for (const bool history : {false, true}) {
        SCOPED_TRACE(history);
        for (const char* folder : {"S", "D", "D_History", "Elsewhere"}) {
            QDir(path(folder)).removeRecursively();
            QDir().mkpath(path(folder));
        }
        set->setMakeHistory(history);
        // The names are chosen to show a step through the link: x.txt is in both folders and would
        // be overwritten, y.txt is only here and would appear in Elsewhere, and z.txt is only
        // there and would be removed as unknown to the source.
        put("S/dir/x.txt", "in the folder");
        put("S/dir/y.txt", "in the folder too");
        put("Elsewhere/x.txt", "someone else's");
        put("Elsewhere/z.txt", "someone else's too");
        run(2);
        ASSERT_EQ(TestSupport::readFile(path("D/dir/x.txt")), "in the folder");

        // The source's folder becomes a link to a folder outside; the backup
        // follows it as a link, and nothing outside is touched.
        QDir(path("S/dir")).removeRecursively();
        makeLink("S/dir", QFile::encodeName(path("Elsewhere")));
        const QString log = run(2);
        EXPECT_EQ(linkText(path("D/dir")), QFile::encodeName(path("Elsewhere"))) << log.toStdString();
        EXPECT_EQ(tree(path("Elsewhere")), QStringList({"x.txt", "z.txt"})) << log.toStdString();
        EXPECT_EQ(TestSupport::readFile(path("Elsewhere/x.txt")), "someone else's");

        // And back: a link in the backup where the source has a folder is
        // replaced by a real folder, never written through.
        QFile::remove(path("S/dir"));
        // The path is a real folder again, while D/dir is still the link to Elsewhere from the run
        // before. x.txt exists behind that link too, so writing through it would change someone
        // else's file.
        put("S/dir/x.txt", "in the folder again", kBase + 10);
        const QString back = run(2);
        EXPECT_FALSE(isLink(path("D/dir"))) << back.toStdString();
        EXPECT_EQ(TestSupport::readFile(path("D/dir/x.txt")), "in the folder again") << back.toStdString();
        EXPECT_EQ(tree(path("Elsewhere")), QStringList({"x.txt", "z.txt"})) << back.toStdString();
        EXPECT_EQ(TestSupport::readFile(path("Elsewhere/x.txt")), "someone else's");
        set->setMakeHistory(false);
    }
}

TEST_F(LinksAndSpecialFilesTest, AFolderOfTheBackupReplacedByALinkIsNeverWrittenThrough)
{
    for (const int style : {1, 2, 4}) {
        SCOPED_TRACE(style);
        for (const char* folder : {"S", "D", "Victim"}) {
            QDir(path(folder)).removeRecursively();
            QDir().mkpath(path(folder));
        }
        put("S/dir/x.txt", "the source's");
        // The same name as in the source's folder, but dated later. A two-way run that looked
        // through the link would take this for the newer side.
        put("Victim/x.txt", "someone else's", kBase + 100);
        put("Victim/extra.txt", "someone else's too");
        makeLink("D/dir", QFile::encodeName(path("Victim")));
        const QString log = run(style);
        // extra.txt has no counterpart in the source, so a synchronizing run that followed the
        // link would remove it.
        EXPECT_EQ(tree(path("Victim")), QStringList({"extra.txt", "x.txt"})) << log.toStdString();
        EXPECT_EQ(TestSupport::readFile(path("Victim/x.txt")), "someone else's") << log.toStdString();
        EXPECT_FALSE(isLink(path("D/dir"))) << log.toStdString();
        EXPECT_EQ(TestSupport::readFile(path("D/dir/x.txt")), "the source's") << log.toStdString();
    }
}

TEST_F(LinksAndSpecialFilesTest, AFIFONobodyWritesToNeverHoldsTheRun)
{
    // Put in a file's place after the walk has read it as a file.
    put("S/a.txt", "alpha");
    put("S/b.txt", "bravo");
    // The fixture's pointer does not own the object; the unique_ptr on the next line does and
    // deletes it when the test ends.
    files = new FaultyFileSystem;
    std::unique_ptr<FileSystem> owner(files);
    auto* faulty = static_cast<FaultyFileSystem*>(files);
    // The hook is used for its timing, not to make a copy fail: it is called when the copy of a
    // file is due, after the walk has already taken b.txt for a regular file.
    faulty->failCopyOf = [this](const QString& from) {
        // The second condition makes the swap happen once. If the copy is tried again, the FIFO
        // already there is left alone.
        if (from == path("S/b.txt") && !S_ISFIFO(lstatOf(from).st_mode)) {
            QFile::remove(from);
            ::mkfifo(QFile::encodeName(from).constData(), 0600);
        }
        // False means that no failure is injected, so the copy goes on and meets the FIFO.
        return false;
    };
    faulty->removeSourceFirst = true;
    const QString log = run(1);
    // Opening a FIFO for reading normally waits until someone opens it for writing, and nobody
    // does here. That the run returned at all is the main result.
    EXPECT_TRUE(log.contains("Back up Has Completed")) << log.toStdString();
    EXPECT_EQ(TestSupport::readFile(path("D/a.txt")), "alpha");
    // Must come before the end of the test, where the unique_ptr deletes the replacement and would
    // leave the pointer dangling.
    files = &FileSystem::standard();
}

TEST_F(LinksAndSpecialFilesTest, ARemovalNeverGoesThroughALinkOfTheBackup)
{
    // The backup lies deeper than the source: the same relative link text
    // leads somewhere else from each side.
    set->setBackupPath(path("B/D"));
    QDir().mkpath(path("B/D"));
    put("S/dir/x.txt", "in the folder");
    put("S/dir/y.txt", "in the folder too");
    run(2);
    ASSERT_EQ(TestSupport::readFile(path("B/D/dir/y.txt")), "in the folder too");
    // What "../Elsewhere" means from S/dir. The same text in B/D/dir leads to B/Elsewhere, one
    // level deeper.
    put("Elsewhere/x.txt", "what the source's link points to");
    // Named like a file that the backup's old folder still holds and that has to go. If the link
    // were put in place first and dir/y.txt removed afterwards, the removal would pass through the
    // new link and delete this file.
    put("B/Elsewhere/y.txt", "someone else's, beside the backup");
    QDir(path("S/dir")).removeRecursively();
    makeLink("S/dir", "../Elsewhere");

    const QString log = run(2);
    EXPECT_EQ(linkText(path("B/D/dir")), "../Elsewhere") << log.toStdString();
    EXPECT_EQ(TestSupport::readFile(path("B/Elsewhere/y.txt")), "someone else's, beside the backup") << log.toStdString();
    EXPECT_EQ(TestSupport::readFile(path("Elsewhere/x.txt")), "what the source's link points to");
    EXPECT_TRUE(redLines().isEmpty()) << log.toStdString();
}

TEST_F(LinksAndSpecialFilesTest, ASynchronizeRemovesALinkOfTheBackupNeverWhatItPointsTo)
{
    for (const bool history : {false, true}) {
        SCOPED_TRACE(history);
        set->setMakeHistory(history);
        put("S/a.txt", "alpha");
        put("Outside/o.txt", "outside");
        put("Outside/deeper/p.txt", "outside too");
        // None of the three links has a counterpart in the source, so a synchronizing run has to
        // remove them. The second pass makes them again, which succeeds only if the first pass
        // took them away.
        makeLink("D/to-folder", QFile::encodeName(path("Outside")));
        makeLink("D/to-file", QFile::encodeName(path("Outside/o.txt")));
        makeLink("D/dangling", "nowhere");
        const QString log = run(2);
        EXPECT_TRUE(log.contains("Back up Has Completed!")) << log.toStdString();
        // Asked with isLink, because the dangling link would count as not existing even if it were
        // still there.
        for (const char* name : {"to-folder", "to-file", "dangling"})
            EXPECT_FALSE(isLink(path(QStringLiteral("D/") + name))) << name << "\n" << log.toStdString();
        EXPECT_EQ(tree(path("Outside")), QStringList({"deeper", "deeper/p.txt", "o.txt"})) << log.toStdString();
        EXPECT_EQ(TestSupport::readFile(path("Outside/o.txt")), "outside");
        set->setMakeHistory(false);
    }
}

TEST_F(LinksAndSpecialFilesTest, StylesThatOnlyRefreshCopiesNeverWriteThroughALinkOfTheBackup)
{
    // The update and the selectional copy make no folder where a link is:
    // the copy below it cannot be made, and says so.
    for (const int style : {7, 8}) {
        SCOPED_TRACE(style);
        for (const char* folder : {"S", "D", "Victim"}) {
            QDir(path(folder)).removeRecursively();
            QDir().mkpath(path(folder));
        }
        // Newer than the file behind the link, so a run that looked through D/dir would see a copy
        // to refresh and overwrite Victim/x.txt.
        put("S/dir/x.txt", "the source's", kBase + 100);
        put("Victim/x.txt", "someone else's", kBase);
        makeLink("D/dir", QFile::encodeName(path("Victim")));
        const QString log = run(style);
        EXPECT_EQ(TestSupport::readFile(path("Victim/x.txt")), "someone else's") << log.toStdString();
        EXPECT_EQ(tree(path("Victim")), QStringList({"x.txt"})) << log.toStdString();
        // Here the refusal is a reported failure with a red line, unlike in styles 1, 2 and 4,
        // where the link is replaced by a real folder and the copy succeeds.
        EXPECT_TRUE(redLines().join('\n').contains("dir/x.txt cannot be Copied")) << log.toStdString();
    }
}
