// SPDX-License-Identifier: GPL-3.0-or-later
// What every style does to one fixed tree over three rounds of changes, on
// every kind of destination: the log of each run (its times left out) and
// the tree each run leaves (names, kinds, sizes, contents, times, modes,
// extended attributes; the members of an archive), written down in
// tests/engine/baseline/ and compared after every change of the engine, so
// that moving code around cannot change what a user gets without a test
// saying so. When a change is meant, VANTORY_RECORD_BASELINE=1 writes the
// files anew, and the difference is read in review.
#include "engine/CopyStylesFixture.h"

#include "engine/SelectionalBackupWindowController.h"
#include "support/FTPTestServer.h"
#include "support/SSHTestServer.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QRegularExpression>

#include <sys/stat.h>
#include <sys/xattr.h>

#ifndef VANTORY_SOURCE_DIR
#error "the test needs VANTORY_SOURCE_DIR"
#endif

namespace {

enum class Place { Local, FTP, SFTP };

struct BaselineCase {
    int style;
    Place place;
};

QString nameOf(const BaselineCase& c)
{
    const char* place = c.place == Place::Local ? "local" : c.place == Place::FTP ? "ftp" : "sftp";
    return QStringLiteral("style%1-%2").arg(c.style).arg(QLatin1String(place));
}

// One line per item below `root`, in name order: kind, mode, size, the
// modification time in nanoseconds (folders: none, their times follow what
// was written into them last), the contents' digest, the user's extended
// attributes.
QString describeTree(const QString& root)
{
    QString text;
    for (const QString& item : tree(root)) {
        const QByteArray path = QFile::encodeName(root + '/' + item);
        struct stat facts {};
        if (::lstat(path.constData(), &facts) != 0) {
            text += item + " (gone)\n";
            continue;
        }
        const char kind = S_ISDIR(facts.st_mode) ? 'd' : S_ISLNK(facts.st_mode) ? 'l' : S_ISREG(facts.st_mode) ? 'f' : 'o';
        QString line = QStringLiteral("%1 %2 ").arg(QChar::fromLatin1(kind)).arg(facts.st_mode & 07777, 4, 8, QChar('0'));
        if (kind == 'f') {
            line += QStringLiteral("%1 %2 ").arg(facts.st_size).arg(qint64(facts.st_mtim.tv_sec) * 1'000'000'000 + facts.st_mtim.tv_nsec);
            QFile file(QString::fromLocal8Bit(path));
            if (file.open(QIODevice::ReadOnly))
                line += QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex().left(12)) + ' ';
        } else if (kind == 'l') {
            char target[4096];
            const ssize_t length = ::readlink(path.constData(), target, sizeof target);
            line += "-> " + QString::fromLocal8Bit(target, std::max<ssize_t>(length, 0)) + ' ';
        }
        char names[4096];
        const ssize_t length = ::llistxattr(path.constData(), names, sizeof names);
        QStringList attributes;
        for (ssize_t at = 0; at < length; at += ssize_t(std::strlen(names + at)) + 1) {
            const QByteArray name(names + at);
            if (!name.startsWith("user."))
                continue;
            char value[1024];
            const ssize_t got = ::lgetxattr(path.constData(), name.constData(), value, sizeof value);
            attributes.append(QString::fromLatin1(name) + '=' + QString::fromLatin1(QByteArray(value, std::max<ssize_t>(got, 0)).toHex()));
        }
        attributes.sort();
        text += line + item + (attributes.isEmpty() ? QString() : " [" + attributes.join(' ') + ']') + '\n';
    }
    return text;
}

// The members of every archive in a folder, as GNU tar lists them.
QString describeArchives(const QString& folder)
{
    QString text;
    for (const QString& item : tree(folder)) {
        if (!item.endsWith(QLatin1String(".tar.gz")))
            continue;
        QProcess tar;
        tar.start("tar", {"--full-time", "--numeric-owner", "-tvzf", folder + '/' + item});
        tar.waitForFinished(60000);
        QStringList members = QString::fromUtf8(tar.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        // Owners are the machine's: the rest is the archive's.
        for (QString& member : members)
            member.remove(QRegularExpression(QStringLiteral("^(\\S+) \\S+ ")));
        members.sort();
        text += item + ":\n  " + members.join("\n  ") + '\n';
    }
    return text;
}

class BaselineTest : public CopyStylesTest, public ::testing::WithParamInterface<BaselineCase> {
protected:
    static void SetUpTestSuite()
    {
        s_folder = std::make_unique<QTemporaryDir>();
        QDir().mkpath(s_folder->filePath("ftp"));
        s_ftp = std::make_unique<FTPTestServer>(s_folder->filePath("ftp"));
        s_ssh = std::make_unique<SSHTestServer>(s_folder->filePath("sshd"));
    }
    static void TearDownTestSuite()
    {
        s_ftp.reset();
        s_ssh.reset();
        s_folder.reset();
    }

    void SetUp() override
    {
        CopyStylesTest::SetUp();
        BackupProgressWindowController::setSelectionWindowPresenter(
            [](BackupProgressWindowController&, SelectionalBackupWindowController& selection) { selection.sheetOK(); });
        const BaselineCase c = GetParam();
        set->setCopyInvisibleFile(true);
        set->setCopyInvisibleFolder(true);
        set->setExceptExtensions({"tmp"});
        if (c.place == Place::Local)
            return;
        FTPController* account = set->FTPInfo();
        if (c.place == Place::FTP) {
            ASSERT_TRUE(s_ftp->started()) << s_ftp->errors().toStdString();
            m_backup = s_folder->filePath("ftp/" + nameOf(c));
            QDir(m_backup).removeRecursively();
            QDir().mkpath(m_backup);
            account->setHostName(s_ftp->host());
            account->setUserName(QStringLiteral("backup"));
            account->setPassword(QStringLiteral("secret"));
            account->setDirectory(nameOf(c));
        } else {
            ASSERT_TRUE(s_ssh->started()) << s_ssh->errors().toStdString();
            m_agent = qgetenv("SSH_AUTH_SOCK");
            qunsetenv("SSH_AUTH_SOCK");
            m_backup = path("server/backup");
            QDir().mkpath(m_backup);
            account->setProtocol(QStringLiteral("sftp"));
            account->setHostName(s_ssh->host());
            account->setUserName(s_ssh->user());
            account->setKeyFile(s_ssh->authorizedKeyFile());
            account->setDirectory(m_backup);
            const FTPResult trusted = account->trustHostKey(s_ssh->hostKeyFingerprint());
            ASSERT_TRUE(trusted) << trusted.describe().toStdString();
        }
    }
    void TearDown() override
    {
        BackupProgressWindowController::setSelectionWindowPresenter({});
        if (!m_agent.isEmpty())
            qputenv("SSH_AUTH_SOCK", m_agent);
        CopyStylesTest::TearDown();
    }

    // The log without what changes from run to run: times, durations,
    // speeds, and the test's own folders.
    QString normalized(QString log) const
    {
        log.replace(root(), QStringLiteral("<test>"));
        log.replace(root().mid(1), QStringLiteral("<test>")); // a server's listing keys have no leading slash
        if (s_folder)
            log.replace(s_folder->path(), QStringLiteral("<servers>"));
        static const QRegularExpression clock(QStringLiteral("\\d{1,2}:\\d{2}(:\\d{2})?( ?[AP]M)?"));
        static const QRegularExpression date(QStringLiteral("\\d{4}[-/]\\d{2}[-/]\\d{2}|\\d{1,2}/\\d{1,2}/\\d{2,4}"));
        static const QRegularExpression duration(QStringLiteral("[\\d.,]+ ?(seconds?|minutes?|hours?|s|ms|[KMG]?B/s)\\b"));
        static const QRegularExpression port(QStringLiteral("127\\.0\\.0\\.1:\\d+"));
        static const QRegularExpression stamp(QStringLiteral("_\\d{6}_\\d{6}"));
        log.replace(clock, QStringLiteral("<time>")).replace(date, QStringLiteral("<date>"));
        log.replace(duration, QStringLiteral("<duration>")).replace(port, QStringLiteral("<server>"));
        static const QRegularExpression day(QStringLiteral("\\b\\d{1,2} [A-Z][a-z]{2} \\d{4}\\b"));
        log.replace(stamp, QStringLiteral("_<stamp>")).replace(day, QStringLiteral("<date>"));
        // Lines come in the order of the folders' listings, which is each
        // file system's own (ext4 hashes names with a seed of its own).
        QStringList lines = log.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        lines.sort();
        return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    }

    // Runs the style with every folder of the source dated alike (an
    // archive keeps folders' times, which the test's writes set to now).
    QString runWithSettledFolders(int style)
    {
        for (const QString& item : tree(path("S"))) {
            if (QFileInfo(path("S/" + item)).isDir())
                setModified(path("S/" + item), kBase + 5000);
        }
        setModified(path("S"), kBase + 5000);
        return run(style);
    }

    QString describeRound(int round, const QString& log)
    {
        const BaselineCase c = GetParam();
        QString text = QStringLiteral("=== round %1: log\n").arg(round) + normalized(log);
        text += QStringLiteral("=== round %1: backup\n").arg(round);
        if (c.place != Place::Local)
            text += describeTree(m_backup);
        else if (c.style == 3 || c.style == 5)
            text += describeArchives(path("D"));
        else
            text += describeTree(path("D"));
        if (c.style == 4 || c.style == 10) {
            // The switch back styles write into the source too.
            text += QStringLiteral("=== round %1: source\n").arg(round) + describeTree(path("S"));
        }
        return text;
    }

    static std::unique_ptr<QTemporaryDir> s_folder;
    static std::unique_ptr<FTPTestServer> s_ftp;
    static std::unique_ptr<SSHTestServer> s_ssh;
    QString m_backup;
    QByteArray m_agent;
};

std::unique_ptr<QTemporaryDir> BaselineTest::s_folder;
std::unique_ptr<FTPTestServer> BaselineTest::s_ftp;
std::unique_ptr<SSHTestServer> BaselineTest::s_ssh;

} // namespace

TEST_P(BaselineTest, EveryRoundGivesTheRecordedLogAndTree)
{
    const BaselineCase c = GetParam();
    QString described;
    // Round 1: the first run onto an empty destination.
    put("S/a.txt", "alpha", kBase);
    put("S/My Docs/b c.txt", "bravo", kBase + 10);
    put("S/My Docs/deep/d.txt", QByteArray(70 * 1024, 'd'), kBase + 20);
    put("S/R\u00e9sum\u00e9 \u2713.txt", "unicode", kBase + 30);
    put("S/.hidden/settings", "hidden", kBase + 40);
    put("S/empty.txt", "", kBase + 50);
    put("S/skip.tmp", "left out", kBase + 60);
    QFile::setPermissions(put("S/private.txt", "mine", kBase + 70), QFile::ReadOwner | QFile::WriteOwner);
    const QString tagged = put("S/tagged.txt", "tagged", kBase + 80);
    ::setxattr(QFile::encodeName(tagged).constData(), "user.xdg.tags", "red", 3, 0);
    described += describeRound(1, runWithSettledFolders(c.style));

    // Round 2: a change, an addition, a removal, a rename, something the
    // source never had in the destination, and a run with nothing to do.
    put("S/a.txt", "alpha, changed", kBase + 1000);
    put("S/new/x.txt", "x", kBase + 1010);
    QFile::remove(path("S/My Docs/deep/d.txt"));
    QFile::rename(path("S/My Docs/b c.txt"), path("S/My Docs/b-c.txt"));
    if (c.place == Place::Local && c.style != 3 && c.style != 5)
        put("D/extra.txt", "only in the backup", kBase + 1020);
    described += describeRound(2, runWithSettledFolders(c.style));
    described += describeRound(2, runWithSettledFolders(c.style)).replace("round 2", "round 2, again");

    // Round 3: a folder becomes a file, a file goes, a file grows.
    QDir(path("S/new")).removeRecursively();
    put("S/new", "now a file", kBase + 2000);
    QFile::remove(path("S/a.txt"));
    put("S/.hidden/settings", QByteArray(20 * 1024, 's'), kBase + 2010);
    described += describeRound(3, runWithSettledFolders(c.style));

    const QString file = QStringLiteral(VANTORY_SOURCE_DIR "/tests/engine/baseline/") + nameOf(c) + ".txt";
    if (qEnvironmentVariableIntValue("VANTORY_RECORD_BASELINE") == 1) {
        QDir().mkpath(QFileInfo(file).path());
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(described.toUtf8());
        return;
    }
    const QString recorded = QString::fromUtf8(TestSupport::readFile(file));
    EXPECT_EQ(described, recorded) << "what the style does has changed; when that is meant, record it anew "
                                      "(VANTORY_RECORD_BASELINE=1) and read the difference in the review";
}

INSTANTIATE_TEST_SUITE_P(
    Styles, BaselineTest,
    ::testing::Values(BaselineCase{1, Place::Local}, BaselineCase{2, Place::Local}, BaselineCase{4, Place::Local},
                      BaselineCase{7, Place::Local}, BaselineCase{8, Place::Local}, BaselineCase{9, Place::Local},
                      BaselineCase{10, Place::Local}, BaselineCase{3, Place::Local}, BaselineCase{5, Place::Local},
                      BaselineCase{6, Place::FTP}, BaselineCase{11, Place::FTP}, BaselineCase{6, Place::SFTP},
                      BaselineCase{11, Place::SFTP}),
    [](const ::testing::TestParamInfo<BaselineCase>& info) { return nameOf(info.param).replace('-', '_').toStdString(); });
