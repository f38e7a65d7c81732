// SPDX-License-Identifier: GPL-3.0-or-later
// Where vantory3ctl restore writes, against the real application on the
// suite's private session bus: a folder of the user's never takes the place
// of the source, and nothing is written through a symbolic link in the way.
#include "e2e/ActivatedApplication.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>

// Hears the status lines of the application's runs.
class ProgressListener : public QObject {
    Q_OBJECT
public:
    QStringList lines;
public slots:
    void progress(qlonglong, qlonglong, qlonglong, qlonglong, qlonglong, double, double, const QString& item)
    {
        lines.append(item);
    }
};

namespace {

using ActivatedApplication::kService;

// Every item below a folder (links listed, not followed), sorted.
QStringList tree(const QString& root)
{
    QStringList items;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        items.append(it.next().mid(root.size() + 1));
    items.sort();
    return items;
}

} // namespace

class RestoreTargetCtlTest : public ActivatedApplicationTest {
protected:
    void SetUp() override
    {
        ActivatedApplicationTest::SetUp();
        if (IsSkipped())
            return;
        UserDefaults& defaults = UserDefaults::standardUserDefaults();
        defaults.setObject("CrontabProgram", "/bin/true");
        defaults.setObject("HeadlessFirstSynchronize", "run");
        defaults.synchronize();
        QDBusConnection::sessionBus().connect(kService, "/Vantory3/Sets", "org.vantory.Vantory3.Sets", "Progress", &listener,
                                              SLOT(progress(qlonglong, qlonglong, qlonglong, qlonglong, qlonglong, double,
                                                            double, QString)));
    }

    // A synchronize set with history of "home/docs" into "docs-backup".
    void makeSet()
    {
        QDir().mkpath(path("docs-backup"));
        ASSERT_EQ(ctl({"new", "Docs"}).code, 0);
        const Result changed = ctl({"set", "Docs", "originalPath=" + path("home/docs"), "backupPath=" + path("docs-backup"),
                                    "backupStyle=2", "makeHistory=true", "numberOfGenerations=10"});
        ASSERT_EQ(changed.code, 0) << changed.err.toStdString();
    }
    // A file dated well after the one before it, so that a run sees it changed.
    void edit(const QString& relative, const QByteArray& contents)
    {
        QFile file(writeFile(relative, contents));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600 + 600 * m_edits++), QFileDevice::FileModificationTime));
    }
    // A run; the next one names its generation by a later second.
    void run()
    {
        const Result result = ctl({"run", "Docs"});
        ASSERT_EQ(result.code, 0) << result.err.toStdString();
        const QString ended = QDateTime::currentDateTime().toString("yyMMdd_HHmmss");
        TestSupport::waitUntil([&] { return QDateTime::currentDateTime().toString("yyMMdd_HHmmss") != ended; },
                               std::chrono::seconds(5));
    }
    // Two runs of the set (made here) with the report changed between them:
    // `generation` keeps its first version, the backup its second.
    void backUpTwice()
    {
        edit("home/docs/report.txt", "first");
        makeSet();
        run();
        edit("home/docs/report.txt", "second");
        run();
        const QStringList lines = ctl({"versions", "Docs", "report.txt"}).out.split('\n', Qt::SkipEmptyParts);
        generation = lines.size() > 1 ? lines.at(1).section(' ', 0, 0) : QString();
        ASSERT_FALSE(generation.isEmpty()) << lines.join('\n').toStdString();
    }
    QString runScript(QString script)
    {
        script.replace("\\", "\\\\").replace("'", "\\'");
        QProcess gdbus;
        gdbus.start("gdbus", {"call", "--session", "--dest", kService, "--object-path", "/Vantory3", "--method",
                              "org.vantory.Vantory3.runScript", "'" + script + "'"});
        gdbus.waitForFinished(30000);
        return QString::fromUtf8(gdbus.readAllStandardOutput()).trimmed();
    }
    // The status lines heard so far that name an item not restored.
    QStringList notRestored()
    {
        QCoreApplication::processEvents();
        QStringList found;
        for (const QString& line : std::as_const(listener.lines)) {
            if (line.contains(" could not be copied: "))
                found.append(line);
        }
        return found;
    }

    ProgressListener listener;
    QString generation;

private:
    int m_edits = 0;
};

TEST_F(RestoreTargetCtlTest, AFolderThatWouldTakeTheSourcesPlaceIsRefusedOnEveryWayIn)
{
    backUpTwice();
    // What lives only in the source: an edit and a file never backed up.
    edit("home/docs/report.txt", "third, not backed up");
    writeFile("home/docs/new.txt", "never backed up");
    ASSERT_TRUE(QFile::link(path("home"), path("link-to-home")));
    const QStringList before = tree(path("home"));

    const struct {
        QStringList arguments;
        const char* says;
    } refused[] = {
        {{"restore", "Docs", "", "--to", path("home"), "--wait"}, "The restore target is the folder that holds the backup's source"},
        {{"restore", "Docs", "", "--to", path("home")}, "The restore target is the folder that holds the backup's source"},
        {{"restore", "Docs", "", "--version", generation, "--to", path("home"), "--wait"},
         "The restore target is the folder that holds the backup's source"},
        {{"restore", "Docs", "", "--to", path("link-to-home"), "--wait"}, "The restore target is the folder that holds the backup's source"},
        {{"restore", "Docs", "report.txt", "--to", path("home/docs"), "--wait"},
         "The restore target is the backup's source folder: choose another folder."},
        {{"restore", "Docs", "report.txt", "--to", path("link-to-home/docs/"), "--wait"}, "is the backup's source folder"},
        {{"restore", "Docs", "", "--to", path("home/docs/inside"), "--wait"}, "The restore target is inside the backup's source folder"},
        // The root is asked for with an item the backup does not hold: a
        // build that let "/" through would still write nothing there.
        {{"restore", "Docs", "never.txt", "--to", "/", "--wait"}, "The restore target is the file system's root"},
        {{"restore", "Docs", "never.txt", "--to", "/", "--version", generation}, "The restore target is the file system's root"},
    };
    for (const auto& test : refused) {
        const Result result = ctl(test.arguments);
        EXPECT_EQ(result.code, 2) << test.arguments.join(' ').toStdString();
        EXPECT_TRUE(result.err.contains(test.says)) << test.arguments.join(' ').toStdString() << ": " << result.err.toStdString();
    }
    // The scripting command takes the same folders, and refuses them alike.
    EXPECT_TRUE(runScript("tell application \"Vantory3\" to restore with name \"Docs\" path \"never.txt\" to \"/\"")
                    .contains("did not start: The restore target is the file system"));
    EXPECT_TRUE(runScript("tell application \"Vantory3\" to restore with name \"Docs\" path \"\" to \"" + path("home") + "\"")
                    .contains("did not start: The restore target is the folder that holds the backup's source"));

    EXPECT_EQ(tree(path("home")), before) << "nothing moved aside, nothing restored";
    EXPECT_EQ(TestSupport::readFile(path("home/docs/report.txt")), "third, not backed up");
    EXPECT_EQ(TestSupport::readFile(path("home/docs/new.txt")), "never backed up");
}

TEST_F(RestoreTargetCtlTest, EverythingGoesUnderTheSourceFoldersNameWithOrWithoutAVersion)
{
    writeFile("home/docs/keep.txt", "kept");
    backUpTwice();

    const Result now = ctl({"restore", "Docs", "", "--to", path("now"), "--wait"});
    ASSERT_EQ(now.code, 0) << now.err.toStdString();
    EXPECT_EQ(TestSupport::readFile(path("now/docs/report.txt")), "second");
    const Result then = ctl({"restore", "Docs", "", "--version", generation, "--to", path("then"), "--wait"});
    ASSERT_EQ(then.code, 0) << then.err.toStdString();
    EXPECT_EQ(tree(path("then")), QStringList({"docs", "docs/report.txt"})) << "one layout for both";
    EXPECT_EQ(TestSupport::readFile(path("then/docs/report.txt")), "first");
    EXPECT_EQ(TestSupport::readFile(path("home/docs/report.txt")), "second") << "the source is left alone";
}

TEST_F(RestoreTargetCtlTest, NothingIsWrittenThroughASymbolicLinkOnTheWay)
{
    edit("home/docs/shared/file.txt", "ours");
    backUpTwice();
    // The source's folder has become a link to another disk.
    writeFile("other-disk/file.txt", "the other disk's own");
    QDir(path("home/docs/shared")).removeRecursively();
    ASSERT_TRUE(QFile::link(path("other-disk"), path("home/docs/shared")));

    const Result through = ctl({"restore", "Docs", "shared/file.txt", "--wait"});
    EXPECT_EQ(through.code, 1) << through.out.toStdString() << through.err.toStdString();
    EXPECT_TRUE(through.out.contains("Docs: completed, 0 copied, 1 failed")) << through.out.toStdString();
    EXPECT_EQ(tree(path("other-disk")), QStringList{"file.txt"}) << "nothing moved aside or written there";
    EXPECT_EQ(TestSupport::readFile(path("other-disk/file.txt")), "the other disk's own");
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !notRestored().isEmpty(); })) << listener.lines.join('\n').toStdString();
    EXPECT_TRUE(notRestored().value(0).startsWith("shared/file.txt could not be copied: " + path("home/docs/shared")
                                                   + " is a symbolic link, and a restore does not write through one"))
        << notRestored().join('\n').toStdString();

    // The link itself is the item: it is moved aside (not followed), and the
    // folder comes back in its place.
    const Result folder = ctl({"restore", "Docs", "shared", "--wait"});
    EXPECT_EQ(folder.code, 0) << folder.err.toStdString();
    EXPECT_TRUE(QFileInfo(path("home/docs/shared_Old")).isSymLink());
    EXPECT_FALSE(QFileInfo(path("home/docs/shared")).isSymLink());
    EXPECT_EQ(TestSupport::readFile(path("home/docs/shared/file.txt")), "ours");
    EXPECT_EQ(tree(path("other-disk")), QStringList{"file.txt"});

    // In a folder of the user's: the source folder's name there is a link.
    writeFile("elsewhere/mine.txt", "mine");
    QDir().mkpath(path("restored"));
    ASSERT_TRUE(QFile::link(path("elsewhere"), path("restored/docs")));
    listener.lines.clear();
    const Result into = ctl({"restore", "Docs", "", "--version", generation, "--to", path("restored"), "--wait"});
    EXPECT_EQ(into.code, 1) << into.out.toStdString() << into.err.toStdString();
    EXPECT_EQ(tree(path("elsewhere")), QStringList{"mine.txt"}) << "nothing written through the link";
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !notRestored().isEmpty(); }));
    EXPECT_TRUE(notRestored().value(0).contains(path("restored/docs") + " is a symbolic link"))
        << notRestored().join('\n').toStdString();
}

#include "RestoreTargetCtlTest.moc"
