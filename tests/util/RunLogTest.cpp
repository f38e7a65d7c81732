// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/RunLog.h"

#include "support/TestEnvironment.h"

#include <QFile>

#include <gtest/gtest.h>

using Color = RunLog::Color;

// Neighbouring texts of one colour end up in a single run. The summary goes in at position 7,
// where the black run ends and the blue one begins, so it joins the blue run ahead of the two
// copied lines instead of forming a run of its own.
TEST(RunLog, RunsKeepTheirColours)
{
    RunLog log;
    log.replaceAll("header\n", Color::Black);
    log.append("a copied\n", Color::Blue);
    log.append("b copied\n", Color::Blue);
    log.append("c failed\n", Color::Red);
    log.insert("summary\n", log.positionAfterFirstLineBreak(), Color::Blue);
    EXPECT_EQ(log.plainText(), "header\nsummary\na copied\nb copied\nc failed\n");
    EXPECT_EQ(log.runs(), (QList<RunLog::Run>{{"header\n", Color::Black},
                                               {"summary\na copied\nb copied\n", Color::Blue},
                                               {"c failed\n", Color::Red}}));
    // Inserted inside a run of another colour, the run is split.
    log.insert("X", 2, Color::Red);
    EXPECT_EQ(log.runs().mid(0, 3), (QList<RunLog::Run>{{"he", Color::Black}, {"X", Color::Red}, {"ader\n", Color::Black}}));
}

TEST(RunLog, ContainsFindsTextAcrossRuns)
{
    RunLog log;
    log.replaceAll("header\n", Color::Black);
    log.append("Not enough", Color::Red);
    log.append(" ", Color::Black);
    log.append("free space for x\n", Color::Red);
    const struct {
        const char* text;
        bool found;
    } cases[] = {
        {"header", true}, {"Not enough free space for ", true}, // across three runs
        {"er\nNot", true}, {"x\n", true}, {"", true}, {"enough  free", false}, {"space for y", false},
    };
    // The search sees the text as if it had no run borders. An empty text counts as found, while
    // "enough  free" fails because it has two spaces where the log has one.
    for (const auto& c : cases)
        EXPECT_EQ(log.contains(c.text), c.found) << c.text;
}

// With no line break the position is 0, so a later insertion lands in front of an earlier one:
// "secondheader" first, then "firstsecondheader".
TEST(RunLog, InsertWithoutLineBreakGoesFirst)
{
    RunLog log;
    log.replaceAll("header", Color::Black);
    EXPECT_EQ(log.positionAfterFirstLineBreak(), 0);
    log.insert("second", log.positionAfterFirstLineBreak(), Color::Blue);
    log.insert("first", log.positionAfterFirstLineBreak(), Color::Blue);
    EXPECT_EQ(log.plainText(), "firstsecondheader");
}

// GoogleTest does not let TEST and TEST_F share a suite name, so the tests that need path() and
// writeFile() get a suite apart from RunLog.
class RunLogFile : public VantoryTest {};

TEST_F(RunLogFile, HtmlKeepsTextAndColours)
{
    RunLog log;
    log.replaceAll("<b>&\"quoted\"\n", Color::Black);
    log.append("copied\n", Color::Blue);
    log.append("removed\n", Color::Red);
    const QString file = path("data/7.vantory3Log");
    ASSERT_TRUE(log.saveTo(file));
    QFile saved(file);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(saved.readAll());
    EXPECT_TRUE(html.contains("color:#0000ff")) << html.toStdString();
    EXPECT_TRUE(html.contains("&lt;b&gt;&amp;")) << "text is escaped";
    // Reading the HTML back must give equal runs, so escaping, line breaks and colours all have to
    // survive the round trip.
    EXPECT_EQ(RunLog::runsFromHtml(html), log.runs());

    QString error;
    // A regular file named "blocked" cannot hold an entry, so saving below it has to fail and fill
    // in the error text.
    writeFile("blocked", "a file where a folder should be");
    EXPECT_FALSE(log.saveTo(path("blocked/8.vantory3Log"), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(RunLogFile, ALongLogIsSavedWhole)
{
    // Longer than the pieces it is written in, with a character of two
    // UTF-16 units across a piece's end and runs of one colour split by an
    // insertion.
    RunLog log;
    log.replaceAll("header\n", Color::Black);
    // The emoji takes units 65,535 and 65,536 of each line, counted from 0, so a cut after 65,536
    // units of the line would part its two halves.
    QString lines = QString(65'535, QLatin1Char('a')) + QStringLiteral("\U0001F600 <&> copied\n");
    for (int i = 0; i < 3; ++i)
        log.append(lines, Color::Blue);
    // Adds no characters, but its position lies inside the black run, between "hea" and "der\n".
    log.insert("", 3, Color::Red);
    log.append(QStringLiteral("é failed\n"), Color::Red);
    log.append(QString(), Color::Black);
    log.append(QStringLiteral("footer\n"), Color::Red);
    const QString file = path("data/9.vantory3Log");
    ASSERT_TRUE(log.saveTo(file));
    QFile saved(file);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    // Comparing bytes catches a lost or repeated piece as well as half a character encoded by
    // itself.
    EXPECT_EQ(bytes, log.toHtml().toUtf8());
    EXPECT_EQ(RunLog::runsFromHtml(QString::fromUtf8(bytes)), log.runs());
}
