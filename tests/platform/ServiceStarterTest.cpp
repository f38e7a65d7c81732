// SPDX-License-Identifier: GPL-3.0-or-later
// Bringing a service onto the session bus when the bus cannot start it.
#include "platform/ServiceStarter.h"

#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QElapsedTimer>

#include <gtest/gtest.h>

// Checks what ServiceStarter::ensure() answers for a bus name in three situations: the name is
// already there, a fallback program is set that never brings it, and no fallback is set at all.
// Each test reads the outcome from the return value and error(), and the onFallback callback shows
// whether the fallback was announced. The fixture needs a live session bus, so without one it
// skips the test body instead of letting it fail.
class ServiceStarterTest : public VantoryTest {
protected:
    void SetUp() override
    {
        VantoryTest::SetUp();
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus (./vantory test runs the suite on one)";
    }
};

TEST_F(ServiceStarterTest, AServiceAlreadyThereIsNotStartedAgain)
{
    // The bus daemon itself owns org.freedesktop.DBus, so this name is present on every session
    // bus.
    ServiceStarter starter(QStringLiteral("org.freedesktop.DBus"));
    starter.setFallback(QStringLiteral("/bin/false"));
    bool told = false;
    starter.onFallback = [&](const QString&) { told = true; };
    EXPECT_TRUE(starter.ensure());
    EXPECT_FALSE(told);
}

TEST_F(ServiceStarterTest, AProgramThatDoesNotComeIsReportedWithoutWaitingOutTheBound)
{
    // Nothing provides this name: the bus cannot start it.
    const QString service = QStringLiteral("org.vantory.Test.NothingProvidesThis");
    const struct {
        const char* program;
        const char* why;
    } cases[] = {
        {"/bin/true", "/bin/true ended before it was on the session bus"},
        {"/nonexistent/Vantory3", "/nonexistent/Vantory3 is not there"},
    };
    for (const auto& [program, why] : cases) {
        ServiceStarter starter(service);
        starter.setFallback(QLatin1String(program), {QStringLiteral("--headless")});
        QStringList told;
        starter.onFallback = [&](const QString& line) { told.append(line); };
        QElapsedTimer clock;
        clock.start();
        // A minute is allowed here while the check below accepts 20 seconds, so a starter that
        // only slept until its bound would fail.
        EXPECT_FALSE(starter.ensure(std::chrono::seconds(60)));
        // The program's end is heard: the bound is not waited out.
        EXPECT_LT(clock.elapsed(), 20000) << program;
        EXPECT_EQ(starter.error(), QLatin1String(why));
        ASSERT_EQ(told.size(), 1);
        // The bus words its own reason between the parentheses, so only the text before and after
        // it is compared.
        EXPECT_TRUE(told.first().startsWith("the session bus cannot start " + service + " (")) << told.first().toStdString();
        EXPECT_TRUE(told.first().endsWith(QStringLiteral(": starting %1 --headless").arg(program))) << told.first().toStdString();
    }
}

TEST_F(ServiceStarterTest, WithoutAFallbackTheBusesReasonIsTheError)
{
    ServiceStarter starter(QStringLiteral("org.vantory.Test.NothingProvidesThis"));
    EXPECT_FALSE(starter.ensure());
    EXPECT_TRUE(starter.error().startsWith("the session bus cannot start org.vantory.Test.NothingProvidesThis: "))
        << starter.error().toStdString();
}
