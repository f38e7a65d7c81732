// SPDX-License-Identifier: GPL-3.0-or-later
// What the compress styles' archives hold of an item and what a restore
// gives back of it: kinds, modes, owners, ACLs, capabilities and links, as
// root and as an ordinary user, from the set's own archive and from others.
#include "CopyStylesFixture.h"

#include "engine/ArchiveRecord.h"
#include "engine/BackupCompressUnit.h"

#include <QProcess>
#include <QScopeGuard>
#include <QRegularExpression>

#include <algorithm>
#include <cstring>

#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>

namespace {

// Backs up a source folder S into archives in D, restores them into a chosen folder or over the
// source, and compares what came back with what was there. run() makes the archives, restore()
// replays them through a new run controller and leaves its red log lines in reds, and the
// ordinary-user test does both through a separate program. Whole trees are compared as text from
// factsOf(), which reads them with Python, getfacl and getcap rather than with the engine. Style 3
// puts the whole folder into D/S.tar.gz, style 5 makes an archive per item. Most tests need root
// and skip without it.
struct Tool {
    int status = -1;
    QString output;
};

Tool tool(const QString& program, const QStringList& arguments)
{
    const TestSupport::ToolRun done = TestSupport::runProgram(program, arguments);
    return {done.exitCode, done.output + done.errors};
}

// One line per item below the folder: kind, mode, owner, link target,
// device numbers, ACL (getfacl), capabilities (getcap) and user attributes.
QString factsOf(const QString& folder)
{
    // The walk uses lstat and does not descend into linked folders, so a link that came back as a
    // folder would show. Names are relative and cap[1:] cuts off the path getcap prints, as trees
    // under different roots must give equal text. Sorting makes the order of creation irrelevant.
    // The root folder itself and modification times are not among the facts.
    const Tool facts = tool("python3", {"-c", R"(
import os, stat, subprocess, sys
root = sys.argv[1]
items = []
for r, ds, fs in os.walk(root):
    for n in ds + fs:
        items.append(os.path.relpath(os.path.join(r, n), root))
for rel in sorted(items):
    p = os.path.join(root, rel)
    s = os.lstat(p)
    line = [rel, stat.filemode(s.st_mode), str(s.st_uid), str(s.st_gid)]
    if stat.S_ISLNK(s.st_mode):
        line.append("-> " + os.readlink(p))
    elif stat.S_ISCHR(s.st_mode) or stat.S_ISBLK(s.st_mode):
        line.append("dev %d,%d" % (os.major(s.st_rdev), os.minor(s.st_rdev)))
    else:
        acl = subprocess.run(["getfacl", "-cp", p], capture_output=True, text=True).stdout
        line.append("acl " + ",".join(l for l in acl.split("\n") if l))
        cap = subprocess.run(["getcap", p], capture_output=True, text=True).stdout.split()
        line.append("cap " + " ".join(cap[1:]))
        line.append("user " + str(sorted((k, os.getxattr(p, k)) for k in os.listxattr(p) if k.startswith("user."))))
    print(" ".join(line))
)",
                                        folder});
    return facts.status == 0 ? facts.output : "python: " + facts.output;
}

// The space after the name keeps "cap" from matching a longer name such as "capture". The line
// comes back without its line end; a missing item gives an empty string.
QString factLine(const QString& facts, const QString& item)
{
    for (const QString& line : facts.split('\n')) {
        if (line.startsWith(item + ' '))
            return line;
    }
    return {};
}

bool succeeds(const QString& program, const QStringList& arguments)
{
    const Tool done = tool(program, arguments);
    EXPECT_EQ(done.status, 0) << program.toStdString() << " " << arguments.join(' ').toStdString() << ": "
                              << done.output.toStdString();
    return done.status == 0;
}

} // namespace

class ArchiveRestoreFidelityTest : public CopyStylesTest {
protected:
    // S holds every kind of item and of metadata a backup may meet.
    void makeTreeOfEveryKind()
    {
        put("S/dir/inner.txt", "inner");
        put("S/acl.txt", "with an ACL");
        succeeds("setfacl", {"-m", "u:nobody:r", path("S/acl.txt")});
        // The default ACL is set after inner.txt exists, so that file does not inherit it;
        // anything created in dir later would.
        succeeds("setfacl", {"-d", "-m", "u:nobody:rx", path("S/dir")});
        put("S/cap", "#!/bin/sh\n");
        ::chmod(QFile::encodeName(path("S/cap")).constData(), 0755);
        // The capability comes last: the kernel drops it when a file is written to or given
        // another owner.
        succeeds("setcap", {"cap_net_raw+ep", path("S/cap")});
        put("S/setuid", "#!/bin/sh\n");
        ::chmod(QFile::encodeName(path("S/setuid")).constData(), 04755);
        put("S/nobodys", "of nobody");
        ::chmod(QFile::encodeName(path("S/nobodys")).constData(), 0640);
        ASSERT_EQ(::lchown(QFile::encodeName(path("S/nobodys")).constData(), 65534, 65534), 0);
        ASSERT_EQ(::mkfifo(QFile::encodeName(path("S/pipe")).constData(), 0640), 0);
        ASSERT_EQ(::mknod(QFile::encodeName(path("S/null")).constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
        ::symlink("nowhere", QFile::encodeName(path("S/dangling")).constData());
        ::symlink("dir", QFile::encodeName(path("S/tofolder")).constData());
        ::symlink("/etc/hostname", QFile::encodeName(path("S/absolute")).constData());
        makeSocket(path("S/sock"));
    }
    // Binding creates the socket's file, which stays after the descriptor is closed. The name must
    // be shorter than sun_path so that the zeroed structure still ends it with a null byte: with
    // the 108 bytes of Linux a path of 107 fits and one of 108 is refused.
    static void makeSocket(const QString& at)
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(at);
        ASSERT_LT(size_t(name.size()), sizeof address.sun_path);
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    // Restores through the run controller, as the restore browser does, into
    // a folder chosen for it (none: into the source); answers its lines.
    QString restore(int style, const QStringList& paths, const QString& into)
    {
        // Style, paths and target are kept by the set, so they must be in place before the
        // controller starts. The set also holds the controller and gives it up when the run is
        // over, which is what the wait below looks for.
        set->setBackupStyle(style);
        set->setRestoreFilePath(paths);
        set->setRestoreTargetFolder(into);
        set->setBackupController(std::make_unique<BackupProgressWindowController>(*set));
        set->setRunningBackup(true);
        BackupProgressWindowController* controller = BackupProgressWindowController::of(*set);
        QString text;
        reds.clear();
        // Connected before the start so that a run that ends quickly is not missed. The log is
        // read here because it belongs to the controller, which the set no longer has once the
        // wait returns. A red run may hold several lines, so it is split and reds gets one entry
        // per line.
        QObject::connect(controller, &BackupProgressWindowController::runHasEnded, controller, [&, controller] {
            for (const RunLog::Run& run : controller->logText().runs()) {
                text += run.text;
                if (run.color == RunLog::Color::Red)
                    reds.append(run.text.split('\n', Qt::SkipEmptyParts));
            }
        });
        if (style == 3)
            controller->syncRestoreCompressedFile();
        else
            controller->syncRestoreFile();
        EXPECT_TRUE(TestSupport::waitUntil([&] { return set->backupController() == nullptr; }, std::chrono::seconds(60)));
        return text;
    }
    QStringList archives() const
    {
        return QDir(path("D")).entryList({"*.tar.gz"}, QDir::Files, QDir::Name);
    }
    // An archive of a set-uid file and a device, as another program makes it.
    void makeForeignArchive(const QString& archive)
    {
        // Names, modes and device numbers match those of the set's own archive, so what differs is
        // who wrote it. Opening with w:gz replaces an archive already at that path. The device
        // numbers are set on all three members but matter for the device alone.
        ASSERT_TRUE(succeeds("python3", {"-c", R"(
import io, sys, tarfile
with tarfile.open(sys.argv[1], "w:gz", format=tarfile.PAX_FORMAT) as t:
    for name, kind, mode in (("S", tarfile.DIRTYPE, 0o755), ("S/setuid", tarfile.REGTYPE, 0o4755), ("S/null", tarfile.CHRTYPE, 0o666)):
        info = tarfile.TarInfo(name)
        info.type, info.mode, info.mtime = kind, mode, 1700000000
        info.devmajor, info.devminor = 1, 3
        data = b"#!/bin/sh\n" if kind == tarfile.REGTYPE else b""
        info.size = len(data)
        t.addfile(info, io.BytesIO(data) if data else None)
)",
                                    archive}));
    }

    // Red lines of the latest restore(), which clears the list first; those of a backup are asked
    // from redLines().
    QStringList reds;
};

TEST_F(ArchiveRestoreFidelityTest, AsRootEveryItemComesBackAsItWasIntoAChosenFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "capabilities, owners and devices are set only by root";
    makeTreeOfEveryKind();
    // The tree as it should come back: everything but the socket.
    QString expected = factsOf(path("S"));
    // The archives leave the socket out, so its line goes together with its line end; the rest has
    // to match exactly.
    expected.remove(factLine(expected, "sock") + '\n');
    // If the capability or the ACL had not been set, both trees could lack it and still be equal,
    // so the source is checked first.
    ASSERT_TRUE(factLine(expected, "cap").contains("cap_net_raw=ep")) << expected.toStdString();
    ASSERT_TRUE(factLine(expected, "acl.txt").contains("user:nobody:r--")) << expected.toStdString();

    struct Case {
        int style;
        QString restored; // where the restore puts the source's items
    };
    for (const Case& item : {Case{3, path("R3/S")}, Case{5, path("R5")}}) {
        SCOPED_TRACE(item.style);
        // Emptied between the styles, or archives() would hand the S.tar.gz of style 3 to the
        // restore of style 5.
        QDir(path("D")).removeRecursively();
        QDir().mkpath(path("D"));
        const QString log = run(item.style);
        EXPECT_TRUE(redLines().isEmpty()) << redLines().join('\n').toStdString();
        EXPECT_TRUE(log.contains("sock")) << "the socket left out is said\n" << log.toStdString();
        if (item.style == 5) {
            for (const char* archive : {"dangling.tar.gz", "pipe.tar.gz", "null.tar.gz", "tofolder.tar.gz"})
                EXPECT_TRUE(archives().contains(archive)) << archive << "\n" << log.toStdString();
        }
        if (item.style == 3) { // GNU tar reads it all back too
            QDir().mkpath(path("G"));
            // By default tar restores just the user attributes, so the include pattern is needed
            // for the capability, which is kept in security.capability; --acls brings the ACLs and
            // -p the full modes.
            ASSERT_TRUE(succeeds("tar", {"--xattrs", "--xattrs-include=*", "--acls", "-xpzf", path("D/S.tar.gz"), "-C", path("G")}));
            EXPECT_EQ(factsOf(path("G/S")), expected);
        }
        const QString into = item.style == 3 ? path("R3") : path("R5");
        QDir().mkpath(into);
        const QString lines = restore(item.style, item.style == 3 ? QStringList{""} : archives(), into);
        EXPECT_TRUE(reds.isEmpty()) << reds.join('\n').toStdString();
        EXPECT_FALSE(lines.contains("Restored without")) << lines.toStdString();
        EXPECT_EQ(factsOf(item.restored), expected);
    }
}

TEST_F(ArchiveRestoreFidelityTest, AsAnOrdinaryUserWhatOnlyRootMaySetIsSaidOnceAndTheRestComesBack)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the engine as another user";
    // nobody's tree, with a file of root's and a capability in it.
    // Where nobody may go: the test's own folder is root's alone.
    const QString base = QStringLiteral("/tmp/vantory-fidelity-%1").arg(::getpid());
    QDir(base).removeRecursively();
    const auto removeBase = qScopeGuard([&] { QDir(base).removeRecursively(); });
    QDir().mkpath(base + "/S/dir");
    QDir().mkpath(base + "/D");
    QDir().mkpath(base + "/R");
    QDir().mkpath(base + "/home");
    const auto write = [&](const QString& relative, const QByteArray& contents) {
        QFile file(base + '/' + relative);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
    };
    write("S/acl.txt", "with an ACL");
    write("S/own-setuid", "#!/bin/sh\n");
    write("S/dir/inner.txt", "inner");
    ::symlink("nowhere", QFile::encodeName(base + "/S/dangling").constData());
    ::symlink("dir", QFile::encodeName(base + "/S/tofolder").constData());
    // -h changes the links themselves and not what they point to. The order matters: a change of
    // owner can clear the set-user-ID bit, so chmod 4755 comes after it.
    ASSERT_TRUE(succeeds("chown", {"-hR", "65534:65534", base}));
    ASSERT_TRUE(succeeds("chmod", {"4755", base + "/S/own-setuid"}));
    ASSERT_TRUE(succeeds("setfacl", {"-m", "u:root:r", base + "/S/acl.txt"}));
    // Written after the chown, so it stays root's. Its copy will belong to nobody, and the
    // set-user-ID bit, meant for root, must not pass to that owner. In own-setuid the owner is the
    // restoring user, so there the bit may come back.
    write("S/roots-setuid", "#!/bin/sh\n");
    ASSERT_TRUE(succeeds("chmod", {"4755", base + "/S/roots-setuid"}));
    write("S/cap", "#!/bin/sh\n");
    ASSERT_TRUE(succeeds("chmod", {"755", base + "/S/cap"}));
    ASSERT_TRUE(succeeds("setcap", {"cap_net_raw+ep", base + "/S/cap"}));
    const QString source = factsOf(base + "/S");

    for (const char* style : {"3", "5"}) {
        SCOPED_TRACE(style);
        QDir(base + "/D").removeRecursively();
        QDir(base + "/R").removeRecursively();
        QDir().mkpath(base + "/D");
        QDir().mkpath(base + "/R");
        ASSERT_TRUE(succeeds("chown", {"65534:65534", base + "/D", base + "/R"}));
        const TestSupport::ToolRun done =
            TestSupport::runToolAsNobody("restore_set", {style, base + "/S", base + "/D", base + "/R"}, base + "/home");
        ASSERT_EQ(done.exitCode, 0) << done.errors.toStdString();
        const QString& lines = done.output;
        EXPECT_FALSE(lines.contains("!! ")) << "nothing of it is a failure\n" << lines.toStdString();
        EXPECT_EQ(lines.count("Restored without"), 1) << lines.toStdString();
        // The number of owners is left open, but the set-user-ID count is 1: of the two files with
        // the bit, own-setuid keeps it and roots-setuid loses it.
        EXPECT_TRUE(lines.contains(QRegularExpression("Restored without the owners of [0-9]+ items \\(only root may give items "
                                                      "to other users\\); the set-user-ID and set-group-ID bits of 1 item")))
            << lines.toStdString();
        EXPECT_TRUE(lines.contains("file capabilities")) << lines.toStdString();
        const QString restored = factsOf(QString(base + "/R") + (QString(style) == "3" ? "/S" : ""));
        // These belong to the restoring user already, so their whole lines, owner and ACL
        // included, must match. The files of root's come back with another owner and are checked
        // apart.
        for (const char* same : {"acl.txt", "own-setuid", "dangling", "tofolder", "dir", "dir/inner.txt"})
            EXPECT_EQ(factLine(restored, same), factLine(source, same)) << same;
        EXPECT_TRUE(factLine(restored, "roots-setuid").startsWith("roots-setuid -rwxr-xr-x 65534 65534"))
            << "no set-user-ID bit on an item of the user's for another user's\n" << restored.toStdString();
        EXPECT_FALSE(factLine(restored, "cap").contains("cap_net_raw")) << restored.toStdString();
    }
}

TEST_F(ArchiveRestoreFidelityTest, OnlyTheSetsOwnArchiveBringsBackSetIdBitsAndDevices)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "devices and set-user-ID bits of root's are set only by root";
    put("S/setuid", "#!/bin/sh\n");
    ::chmod(QFile::encodeName(path("S/setuid")).constData(), 04755);
    ASSERT_EQ(::mknod(QFile::encodeName(path("S/null")).constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
    setModified(path("S/setuid"), kBase);

    // prepare runs between the backup and the restore and may alter the archive; the flags say
    // where the restore goes and what must come back. The cases show that equal bytes are not
    // enough: the archive has to be the very file the set wrote, unchanged since.
    struct Case {
        const char* name;
        std::function<void()> prepare;
        bool chosenFolder;
        bool setIdComesBack;
        bool deviceComesBack;
    };
    const QString archive = path("D/S.tar.gz");
    const QList<Case> cases{
        {"the set's own, into a chosen folder", [] {}, true, true, true},
        {"the set's own, into the source", [] {}, false, true, false},
        {"made by another program", [&] { makeForeignArchive(archive); }, true, false, false},
        {"the same bytes, put in place by another user",
         [&] {
             // A mv within one folder is a rename, so the name now leads to another file: the same
             // bytes, but a different inode and owner.
             ASSERT_TRUE(succeeds("cp", {archive, archive + ".swap"}));
             ASSERT_TRUE(succeeds("chown", {"65534:65534", archive + ".swap"}));
             ASSERT_TRUE(succeeds("mv", {archive + ".swap", archive}));
         },
         true, false, false},
        {"the set's own, rewritten in place since",
         [&] {
             // Read before opening, since Truncate empties the file. Inode, owner, size and
             // contents end up as they were; the file's times are what changes.
             const QByteArray bytes = TestSupport::readFile(archive);
             QFile file(archive);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
             file.write(bytes);
         },
         true, false, false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        run(3);
        item.prepare();
        QDir(path("R")).removeRecursively();
        QDir(path("S_Old")).removeRecursively();
        QDir().mkpath(path("R"));
        const QString lines = restore(3, {""}, item.chosenFolder ? path("R") : QString());
        const QString restored = item.chosenFolder ? path("R/S") : path("S");
        struct stat facts {};
        ASSERT_EQ(::lstat(QFile::encodeName(restored + "/setuid").constData(), &facts), 0) << lines.toStdString();
        EXPECT_EQ((facts.st_mode & S_ISUID) != 0, item.setIdComesBack) << lines.toStdString();
        // The kind is looked at only when lstat succeeded; otherwise facts would still describe
        // setuid.
        const bool device = ::lstat(QFile::encodeName(restored + "/null").constData(), &facts) == 0 && S_ISCHR(facts.st_mode);
        EXPECT_EQ(device, item.deviceComesBack) << lines.toStdString();
        if (!item.deviceComesBack) {
            EXPECT_TRUE(std::any_of(reds.begin(), reds.end(), [](const QString& line) { return line.startsWith("S/null"); }))
                << reds.join('\n').toStdString();
        }
        EXPECT_EQ(lines.contains("Restored without the set-user-ID and set-group-ID bits of 1 item (the archive is not one "
                                 "this set made)"),
                  !item.setIdComesBack)
            << lines.toStdString();
        if (!item.chosenFolder) { // the source back as it was for the next case
            QDir(path("S")).removeRecursively();
            // The restore moved the source aside to S_Old and put back a tree without the device.
            // Later cases need the device in their backup, so the original returns.
            ASSERT_TRUE(succeeds("mv", {path("S_Old"), path("S")}));
        }
    }
}

TEST_F(ArchiveRestoreFidelityTest, ADeviceOrFifoMemberNeverTakesThePlaceOfWhatIsThere)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "devices are made only by root";
    ASSERT_EQ(::mknod(QFile::encodeName(path("S/null")).constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("S/pipe")).constData(), 0640), 0);
    put("S/file.txt", "kept");
    run(3);
    struct Case {
        const char* member;
        bool presentIsFifo; // else a file of the user's
    };
    for (const Case& item : {Case{"S/null", false}, Case{"S/pipe", false}, Case{"S/pipe", true}}) {
        SCOPED_TRACE(std::string(item.member) + (item.presentIsFifo ? " over a FIFO" : " over a file"));
        // Emptied for each case, so that the _Old item found below comes from this restore.
        QDir(path("R")).removeRecursively();
        QDir().mkpath(path("R"));
        const QString name = QFileInfo(item.member).fileName();
        const QString present = path("R/") + name;
        if (item.presentIsFifo)
            ASSERT_EQ(::mkfifo(QFile::encodeName(present).constData(), 0600), 0);
        else
            writeFile("R/" + name, "the user's file");
        restore(3, {item.member}, path("R"));
        EXPECT_TRUE(reds.isEmpty()) << reds.join('\n').toStdString();
        struct stat facts {};
        ASSERT_EQ(::lstat(QFile::encodeName(present).constData(), &facts), 0);
        EXPECT_EQ(facts.st_mode & S_IFMT, name == "null" ? S_IFCHR : S_IFIFO);
        const QString aside = path("R/") + name + "_Old";
        ASSERT_EQ(::lstat(QFile::encodeName(aside).constData(), &facts), 0) << "the present item is moved aside";
        // A FIFO is judged by its kind, since opening it to read would wait for a writer.
        if (item.presentIsFifo)
            EXPECT_TRUE(S_ISFIFO(facts.st_mode));
        else
            EXPECT_EQ(TestSupport::readFile(aside), "the user's file");
    }
}

TEST_F(ArchiveRestoreFidelityTest, AFileSystemWithoutACLsOrAttributesIsSaidOnce)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    put("S/a.txt", "with an ACL");
    put("S/b.txt", "with an ACL too");
    ASSERT_TRUE(succeeds("setfacl", {"-m", "u:nobody:r", path("S/a.txt"), path("S/b.txt")}));
    ::setxattr(QFile::encodeName(path("S/a.txt")).constData(), "user.xdg.tags", "red", 3, 0);
    run(3);
    // ramfs keeps neither ACLs nor extended attributes.
    QDir().mkpath(path("R"));
    if (QProcess::execute("mount", {"-t", "ramfs", "ramfs", path("R")}) != 0)
        GTEST_SKIP() << "a ramfs cannot be mounted here";
    // Set up once the mount has succeeded, so a skipped test unmounts nothing. The lazy -l
    // detaches the folder even while something still has it open.
    const auto unmount = qScopeGuard([&] { QProcess::execute("umount", {"-l", path("R")}); });
    const QString lines = restore(3, {""}, path("R"));
    EXPECT_EQ(TestSupport::readFile(path("R/S/a.txt")), "with an ACL") << lines.toStdString();
    EXPECT_EQ(TestSupport::readFile(path("R/S/b.txt")), "with an ACL too");
    EXPECT_EQ(lines.count("Restored without"), 1) << lines.toStdString();
    EXPECT_TRUE(lines.contains("the ACLs of 2 items (the file system does not take them)")) << lines.toStdString();
}

TEST_F(ArchiveRestoreFidelityTest, TheRecordOfTheSetsArchivesStaysBoundedAndKeepsTheArchivesInTheBackup)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "set-user-ID bits of root's are kept only by root";
    put("S/setuid", "#!/bin/sh\n");
    ::chmod(QFile::encodeName(path("S/setuid")).constData(), 04755);
    put("S/other.txt", "another item");
    run(5);
    // Many runs later: lines of archives long gone after this one's.
    const QString record = ArchiveRecord::recordFilePath(set->backupSetID());
    {
        QFile file(record);
        ASSERT_TRUE(file.open(QIODevice::Append));
        QByteArray gone;
        // A line takes 20 bytes plus the digits of i, so the 30000 lines add 738,890 bytes. The
        // limit checked below is 30000 * 20 = 600,000, which a record that was not cut back cannot
        // meet.
        for (int i = 0; i < 30000; ++i)
            gone += "1 " + QByteArray::number(i) + " 100 1700000000.0\n";
        file.write(gone);
    }
    // New contents and a later time give the second run something to archive, while setuid is left
    // alone. Its line in the record is older than the 30000 added ones, so a cut by age alone
    // would lose it.
    put("S/other.txt", "changed", kBase + 10);
    run(5);
    EXPECT_LT(QFileInfo(record).size(), 30000 * 20) << "cut back";
    const QString lines = restore(5, {"setuid.tar.gz"}, path("R"));
    struct stat facts {};
    ASSERT_EQ(::lstat(QFile::encodeName(path("R/setuid")).constData(), &facts), 0) << lines.toStdString();
    EXPECT_TRUE(facts.st_mode & S_ISUID) << "the archive in the backup is still the set's own\n" << lines.toStdString();
}

TEST_F(ArchiveRestoreFidelityTest, TheSetsOwnArchiveOfALargeFileOfZerosIsRestoredWhole)
{
    // A disk image of zeros compresses a thousandfold: from an archive of
    // someone else's that is a "bomb", from the set's own it is the user's file.
    QFile image(path("S/disk.img"));
    ASSERT_TRUE(image.open(QIODevice::WriteOnly));
    const QByteArray zeros(1 << 20, '\0'); // written, not a hole
    for (int i = 0; i < 80; ++i)
        ASSERT_EQ(image.write(zeros), zeros.size());
    image.close();
    run(3);
    const QString lines = restore(3, {"S/disk.img"}, path("R"));
    EXPECT_TRUE(reds.isEmpty()) << reds.join('\n').toStdString();
    EXPECT_EQ(QFileInfo(path("R/disk.img")).size(), qint64(80) << 20) << lines.toStdString();
}

TEST_F(ArchiveRestoreFidelityTest, AnItemsArchiveOfAFifoRestoredIntoTheSourceLeavesThePresentFifoWhereItIs)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("S/pipe")).constData(), 0640), 0);
    run(5);
    ASSERT_TRUE(archives().contains("pipe.tar.gz")) << archives().join(' ').toStdString();
    // Into the source a FIFO is never made: nothing of the archive comes back.
    const QString lines = restore(5, {"pipe.tar.gz"}, QString());
    EXPECT_TRUE(std::any_of(reds.begin(), reds.end(), [](const QString& line) { return line.startsWith("pipe.tar.gz cannot be Copied"); }))
        << reds.join('\n').toStdString();
    EXPECT_FALSE(lines.contains("pipe.tar.gz is Copied")) << lines.toStdString();
    // The list must be exactly this one name: a pipe_Old beside it or in its place would mean that
    // the FIFO was moved aside although nothing could replace it.
    EXPECT_EQ(tree(path("S")), QStringList{"pipe"}) << "no _Old copy: the present item stays under its name";
}
