// SPDX-License-Identifier: GPL-3.0-or-later
// A folder with every kind of item a user's tree holds (hard links, links of
// every kind, a sparse file, modes, owners, extended attributes, ACLs,
// capabilities, a FIFO and a device, times before 1970 and after 2038, an
// empty folder (empty files follow the set's size rule, which leaves them out),
// hidden items), backed up, changed, synchronized and restored from outside:
// by the one-shot driver and by vantory3ctl against the application the bus
// starts. Each copy must be what `cp -a` makes of the tree: rsync, comparing
// everything it can (-aHAXS, contents by checksum), lists no difference, and
// du counts the same space.
#include "e2e/ActivatedApplication.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

namespace {

struct Shell {
    int code = -1;
    QString out;
};

Shell shell(const QString& script, const QString& folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start("bash", {"-euo", "pipefail", "-c", script});
    process.waitForFinished(120000);
    return Shell{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                 QString::fromUtf8(process.readAllStandardOutput())};
}

bool have(const char* program)
{
    return !QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty();
}

// The tree, made in the current folder. Each kind is there once or more;
// what only root may make is made only as root.
QString treeScript()
{
    QString script = QStringLiteral(R"(
mkdir -p docs release-1 release-2 shared empty .config/app setgid
head -c 200000 /dev/urandom > docs/linked.bin
ln docs/linked.bin docs/linked-2.bin; ln docs/linked.bin shared/linked-3.bin; ln docs/linked.bin linked-4.bin
printf 'one' > docs/pair-a; ln docs/pair-a release-1/pair-b
ln -s release-1 current
ln -s ../docs/linked.bin release-1/to-file
ln -s /nonexistent/absolute dangling-absolute
ln -s ../missing/relative docs/dangling-relative
ln -s /usr outside-folder
ln -s /etc/hostname outside-file
truncate -s 48M sparse.img
printf 'data at one mebibyte' | dd of=sparse.img bs=1 seek=1048576 conv=notrunc status=none
printf 'data at forty mebibytes' | dd of=sparse.img bs=1 seek=41943040 conv=notrunc status=none
printf 'keys' > private.txt; chmod 600 private.txt
printf 'run me' > docs/script.sh; chmod 755 docs/script.sh
chmod 2775 setgid; printf 'g' > setgid/in-group
printf 'label' > docs/attributed.txt; setfattr -n user.note -v first docs/attributed.txt
printf 'settings' > .config/app/rc; printf 'hidden' > .hidden-file
printf 'old' > old.txt; touch -h -d '1960-03-01 10:00:00.123456789' old.txt
printf 'future' > future.txt; touch -d '2040-07-01 12:00:00.5' future.txt
printf 'same size' > docs/same-second.txt; touch -d '@1700000000.100000000' docs/same-second.txt
printf 'set back!' > docs/set-back.txt; touch -d '@1700000000' docs/set-back.txt
printf '644' > docs/tightened.txt; chmod 644 docs/tightened.txt
mkfifo pipe; chmod 640 pipe
touch -h -d '2001-01-01 00:00:00' current dangling-absolute
)");
    if (::geteuid() == 0) {
        script += QStringLiteral(R"(
mknod null-device c 1 3; chmod 600 null-device
printf 'theirs' > docs/owned.txt; chown 65534:65534 docs/owned.txt
printf 'trusted' > docs/trusted.txt; setfattr -n trusted.origin -v backup docs/trusted.txt
)");
        if (have("setcap"))
            script += QStringLiteral("cp /bin/true docs/pinger; setcap cap_net_raw+ep docs/pinger\n");
    }
    if (have("setfacl"))
        script += QStringLiteral("printf 'shared' > docs/acl.txt; setfacl -m u:65534:r docs/acl.txt; "
                                 "setfacl -d -m g:65534:rx shared\n");
    return script;
}

// The changes a user makes between two runs, of every kind the tree has.
const char* kChangesScript = R"(
chmod 600 docs/tightened.txt
setfattr -n user.note -v second docs/attributed.txt
printf 'SAME SIZE' > docs/same-second.txt; touch -d '@1700000000.200000000' docs/same-second.txt
printf 'SET BACK!' > docs/set-back.txt; touch -d '@1699990000' docs/set-back.txt
ln -sfn release-2 current
ln docs/linked.bin release-2/linked-5.bin
rm shared/linked-3.bin
printf 'two' > docs/pair-a.new; mv docs/pair-a.new docs/pair-a
rm docs/dangling-relative; ln -s ../elsewhere docs/dangling-relative
rm outside-file; printf 'now a file' > outside-file
rm -r release-1/to-file; mkdir release-1/to-file
printf 'x' | dd of=sparse.img bs=1 seek=20971520 conv=notrunc status=none
)";

class FidelityTest : public ActivatedApplicationTest {
protected:
    void SetUp() override
    {
        ActivatedApplicationTest::SetUp();
        if (IsSkipped())
            return;
        if (!have("rsync") || !have("setfattr"))
            GTEST_SKIP() << "rsync and setfattr are needed (./vantory installs them)";
        for (const char* folder : {"S", "D", "D3", "D5"})
            ASSERT_TRUE(QDir().mkpath(path(folder)));
        const Shell made = shell(treeScript(), path("S"));
        ASSERT_EQ(made.code, 0) << made.out.toStdString();
        // What cp -a makes of it, for the space it takes.
        const Shell copied = shell("cp -a S Reference", root());
        ASSERT_EQ(copied.code, 0) << copied.out.toStdString();
    }

    // Every difference rsync sees between the source and a copy of it, "./"
    // (the copy's own folder, which is the set's) left out.
    QStringList differences(const QString& copy, bool hardLinks = true)
    {
        const Shell compared = shell(QStringLiteral("rsync -a%1AXSn --checksum --delete --itemize-changes S/ '")
                                         .arg(hardLinks ? "H" : "")
                                     + copy + "/'",
                                     root());
        EXPECT_EQ(compared.code, 0) << compared.out.toStdString();
        QStringList lines;
        for (const QString& line : compared.out.split('\n', Qt::SkipEmptyParts))
            if (!line.endsWith(QLatin1String(" ./")))
                lines.append(line);
        return lines;
    }

    qint64 spaceOf(const QString& folder)
    {
        const Shell used = shell("du -s -B1 '" + folder + "' | cut -f1", root());
        return used.out.trimmed().toLongLong();
    }

    void expectLikeCpA(const QString& copy, const char* when)
    {
        const QStringList listed = differences(copy);
        EXPECT_TRUE(listed.isEmpty()) << when << ": rsync lists\n" << listed.join('\n').toStdString();
        // Folders may keep a block more after removals; a split link group
        // or a filled hole costs hundreds of kilobytes more.
        EXPECT_LE(qAbs(spaceOf(copy) - spaceOf(path("Reference"))), 64 * 1024) << when << ": the copy takes other space";
    }
    // The same but for names of one file in different items of the source,
    // which come back as files of their own (each item is an archive apart).
    void expectLikeCpAButLinksAcrossItems(const QString& copy, const char* when)
    {
        const QStringList listed = differences(copy, false);
        EXPECT_TRUE(listed.isEmpty()) << when << ": rsync lists\n" << listed.join('\n').toStdString();
        const Shell inside = shell("stat -c %h '" + copy + "/docs/linked.bin' '" + copy + "/docs/linked-2.bin'", root());
        EXPECT_EQ(inside.out, "2\n2\n") << "names of one file inside one item stay one file";
    }

    void changeTheSource()
    {
        const Shell changed = shell(QString::fromLatin1(kChangesScript), path("S"));
        ASSERT_EQ(changed.code, 0) << changed.out.toStdString();
        const Shell reference = shell("rm -rf Reference && cp -a S Reference", root());
        ASSERT_EQ(reference.code, 0) << reference.out.toStdString();
    }

    Shell driver(const QStringList& arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(TestSupport::binaryDirectory() + "/vantory3-bench-run", arguments);
        process.waitForFinished(180000);
        return Shell{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                     QString::fromUtf8(process.readAllStandardOutput())};
    }
};

} // namespace

// Synchronize: the first copy, a second run after changes of every kind,
// and the restore of everything into a folder of the user's.
TEST_F(FidelityTest, ASynchronizedCopyAndItsRestoreAreWhatCpAMakes)
{
    const QStringList set{"--source", path("S"), "--destination", path("D"), "--style", "2"};
    Shell ran = driver(set);
    EXPECT_EQ(ran.code, 0) << ran.out.toStdString();
    expectLikeCpA(path("D"), "first copy");

    changeTheSource();
    ran = driver(set);
    EXPECT_EQ(ran.code, 0) << ran.out.toStdString();
    expectLikeCpA(path("D"), "after the changes");

    ran = driver(set + QStringList{"--restore", "--restore-to", path("R")});
    ASSERT_EQ(ran.code, 0) << ran.out.toStdString();
    expectLikeCpA(path("R/S"), "restored");
}

// The compress styles, as a set of the application's: what comes out of its
// own archive, restored as root into a folder of the user's, is the tree.
TEST_F(FidelityTest, WhatComesBackOutOfTheSetsOwnArchiveIsWhatCpAMakes)
{
    for (const char* style : {"compress", "compress-each"}) {
        SCOPED_TRACE(style);
        const QString name = QStringLiteral("Archive-%1").arg(style);
        const QString destination = path(QStringLiteral("D-%1").arg(style));
        const QString restored = path(QStringLiteral("R-%1").arg(style));
        ASSERT_TRUE(QDir().mkpath(destination));
        ASSERT_EQ(ctl({"new", name, "--style", style}).code, 0);
        const Result changed = ctl({"set", name, "originalPath=" + path("S"), "backupPath=" + destination});
        ASSERT_EQ(changed.code, 0) << changed.err.toStdString();
        const Result ran = ctl({"run", name});
        EXPECT_EQ(ran.code, 0) << ran.out.toStdString() << ran.err.toStdString();
        const Result back = ctl({"restore", name, "", "--to", restored, "--wait"});
        EXPECT_EQ(back.code, 0) << back.out.toStdString() << back.err.toStdString();
        if (QLatin1String(style) == QLatin1String("compress"))
            expectLikeCpA(restored + "/S", "restored out of the archive");
        else
            expectLikeCpAButLinksAcrossItems(restored + "/S", "restored out of the items' archives");
    }
}

// A set made with vantory3ctl as a new user makes it, run and restored by it.
TEST_F(FidelityTest, ANewSetOfVantory3ctlCopiesAndRestoresTheWholeTree)
{
    ASSERT_EQ(ctl({"config", "HeadlessFirstSynchronize", "run"}).code, 0);
    ASSERT_EQ(ctl({"new", "Home"}).code, 0);
    const Result changed =
        ctl({"set", "Home", "originalPath=" + path("S"), "backupPath=" + path("D"), "backupStyle=2"});
    ASSERT_EQ(changed.code, 0) << changed.err.toStdString();
    Result ran = ctl({"run", "Home"});
    EXPECT_EQ(ran.code, 0) << ran.out.toStdString() << ran.err.toStdString();
    expectLikeCpA(path("D"), "first copy");

    changeTheSource();
    ran = ctl({"run", "Home"});
    EXPECT_EQ(ran.code, 0) << ran.out.toStdString() << ran.err.toStdString();
    expectLikeCpA(path("D"), "after the changes");

    const Result restored = ctl({"restore", "Home", "", "--to", path("R"), "--wait"});
    ASSERT_EQ(restored.code, 0) << restored.out.toStdString() << restored.err.toStdString();
    expectLikeCpA(path("R/S"), "restored");
}
