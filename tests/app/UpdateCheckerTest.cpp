// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/UpdateChecker.h"

#include "platform/UserDefaults.h"
#include "support/TestEnvironment.h"
#include "util/PathUtility.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace {

// A web server on 127.0.0.1 that answers every request with one body (or 404)
// and remembers the paths asked for.
class VersionServer : public QObject {
public:
    // Each accepted socket gets its own handlers, all run by the event loop of the thread that
    // built the server, so a request is answered only while a test is waiting in check().
    VersionServer()
    {
        // No port is given, so the system picks a free one; address() reads it back.
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several queued connections, hence the loop
            // until the queue is empty.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray request = socket->readAll();
                    // A request line "GET /version/Vantory3.txt HTTP/1.1" splits at spaces, so
                    // element 1 is the path; value() gives an empty entry instead of failing when
                    // there is none.
                    paths.append(QString::fromLatin1(request.split(' ').value(1)));
                    const QByteArray status = found ? "200 OK" : "404 Not Found";
                    // The body goes out even with a 404, so a test can show that the status
                    // outweighs a valid-looking answer.
                    socket->write("HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: "
                                  + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    // Closing waits until the queued reply has been written.
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

    // Read when a request is answered, so a test can change body and found between checks on the
    // same server.
    QByteArray body;
    bool found = true;
    QStringList paths;

private:
    QTcpServer m_server;
};

// Counts instead of flags, so a signal emitted twice fails a comparison with 1.
struct Outcome {
    int newer = 0;
    int newest = 0;
    QString message;
    QUrl page;
};

// Runs the event loop until the checker emits finished, or fails after 10 seconds. Only signals
// that arrive before the wait ends are counted. A null checker is recorded as a failure and yields
// an all-zero outcome.
Outcome check(UpdateChecker* checker)
{
    Outcome outcome;
    EXPECT_NE(checker, nullptr);
    if (!checker)
        return outcome;
    QObject::connect(checker, &UpdateChecker::needToUpdate, [&outcome](const QString& message, const QUrl& page) {
        ++outcome.newer;
        outcome.message = message;
        outcome.page = page;
    });
    QObject::connect(checker, &UpdateChecker::newestVersion, [&outcome] { ++outcome.newest; });
    QSignalSpy finished(checker, &UpdateChecker::finished);
    EXPECT_TRUE(finished.wait(10000));
    return outcome;
}

} // namespace

TEST(UpdateChecker, VersionNumbersCompareAsThePublisherWritesThem)
{
    struct Case {
        const char* published;
        int number;
    };
    // The parts are joined as digits and a missing one is padded with a single zero: "3.5" becomes
    // 350 but "3" only 30, and "10.2.1" becomes 1021. Text without a number gives 0, which ranks
    // below any real version.
    const Case cases[] = {{"3.5.1", 351}, {"3.5", 350}, {"3.6", 360}, {"3", 30}, {"10.2.1", 1021}, {"", 0}, {"garbage", 0}};
    for (const Case& test : cases)
        EXPECT_EQ(UpdateChecker::publishedVersionNumber(QString::fromLatin1(test.published)), test.number) << test.published;
    EXPECT_EQ(PathUtility::versionNumberFromString("3.5"), 350) << "installed 3.5 pads twice";
}

TEST(UpdateChecker, TheVersionFileFollowsTheFirstLanguage)
{
    struct Case {
        const char* language;
        const char* ending;
    };
    // Only "ja" alone or followed by a hyphen selects the J file; the underscore form falls back
    // to the plain one.
    const Case cases[] = {{"ja", "/version/Vantory3J.txt"}, {"ja-JP", "/version/Vantory3J.txt"},
                          {"ja_JP", "/version/Vantory3.txt"}, {"en", "/version/Vantory3.txt"}};
    for (const Case& test : cases) {
        // The base address ends in a slash here, and the result must still have just one before
        // "version".
        const QUrl url = UpdateChecker::versionFileURL("https://updates.example/", "Vantory3", QString::fromLatin1(test.language));
        EXPECT_EQ(url.toString(), QStringLiteral("https://updates.example") + QLatin1String(test.ending)) << test.language;
    }
}

TEST(UpdateChecker, WithoutAServerNothingIsAsked)
{
    EXPECT_EQ(UpdateChecker::autoCheck(QString()), nullptr);
    EXPECT_EQ(UpdateChecker::manualCheck(QString()), nullptr);
}

class UpdateCheckerTest : public VantoryTest {
protected:
    void SetUp() override
    {
        VantoryTest::SetUp();
        // Pins the language so that the requested file is Vantory3.txt on any machine.
        UserDefaults::standardUserDefaults().setObject("AppleLanguages", QVariantList{"en"});
    }
    // GoogleTest builds a new fixture for each test, so paths starts out empty.
    VersionServer server;
};

TEST_F(UpdateCheckerTest, ANewerVersionShowsItsNotesAndOffersItsPage)
{
    // Line one is the version, line two is skipped, line three is the page, and the lines from the
    // fourth on become numbered notes.
    server.body = "99.0.1\nignored\nhttps://vantory.example/download\nFaster rescans\nA restore browser\n";
    const Outcome outcome = check(UpdateChecker::autoCheck(server.address(), "Vantory3"));
    // Comparing the whole list also proves that exactly one request was made.
    EXPECT_EQ(server.paths, QStringList{"/version/Vantory3.txt"});
    ASSERT_EQ(outcome.newer, 1);
    EXPECT_TRUE(outcome.message.contains("1. Faster rescans\n2. A restore browser\n")) << outcome.message.toStdString();
    EXPECT_EQ(outcome.page, QUrl("https://vantory.example/download"));
}

TEST_F(UpdateCheckerTest, TheSameVersionIsSilentUnlessAskedFor)
{
    // With equal versions, only the manual check reports that the installed one is the newest.
    server.body = QByteArray(BuildInfoVersionForTest) + "\n\nhttps://vantory.example/\n";
    EXPECT_EQ(check(UpdateChecker::autoCheck(server.address(), "Vantory3")).newest, 0);
    const Outcome onDemand = check(UpdateChecker::manualCheck(server.address(), "Vantory3"));
    EXPECT_EQ(onDemand.newer, 0);
    EXPECT_EQ(onDemand.newest, 1);
}

TEST_F(UpdateCheckerTest, OddAnswersAndFailuresNeverClaimANewVersion)
{
    struct Case {
        const char* what;
        QByteArray body;
        bool found;
        int newest; // on demand
        int newer;
    };
    // The 404 case carries "99.0", which would count as newer if the body were used. In the last
    // case the update is still announced, but with an empty page.
    const Case cases[] = {
        {"three lines: the message without notes", "99.0\nx\nhttps://vantory.example/\n", true, 0, 1},
        {"an empty answer reads as version 0", "", true, 1, 0},
        {"a missing file ends silently", "99.0\n", false, 0, 0},
        {"a page that is not on the web is not offered", "99.0\nx\njavascript:alert(1)\n", true, 0, 1},
    };
    for (const Case& test : cases) {
        server.body = test.body;
        server.found = test.found;
        const Outcome outcome = check(UpdateChecker::manualCheck(server.address(), "Vantory3"));
        EXPECT_EQ(outcome.newest, test.newest) << test.what;
        EXPECT_EQ(outcome.newer, test.newer) << test.what;
        if (outcome.newer == 1) {
            EXPECT_FALSE(outcome.message.contains("1.")) << test.what;
            if (test.body.contains("javascript")) {
                EXPECT_TRUE(outcome.page.isEmpty()) << test.what;
            }
        }
    }
    // Nobody listening: silent as well.
    const Outcome refused = check(UpdateChecker::manualCheck("http://127.0.0.1:1", "Vantory3"));
    // Neither count can be negative, so a zero sum means that neither signal came; check() still
    // requires finished after the refused connection.
    EXPECT_EQ(refused.newer + refused.newest, 0);
}
