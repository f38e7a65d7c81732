// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/NumberUtility.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <limits>

using namespace NumberUtility;

TEST(NumberUtility, ShortDurations)
{
    // A larger unit starts only above its limit: 60 stays in seconds and 61 becomes 1.0 minutes,
    // 3600 stays in minutes and 3601 becomes 1.0 hours. Whole seconds are cut, not rounded, so
    // 45.9 gives 45, while a part of a second keeps one decimal. Negative values and NaN give an
    // empty text.
    const std::pair<double, const char*> cases[] = {
        {7200, "2 Hours"},      {5400, "1.5 Hours"},    {3600, "60 Minutes"}, {3601, "1.0 Hours"},
        {90, "1.5 Minutes"},    {60, "60 Seconds"},     {61, "1.0 Minutes"}, {5.7, "5 Seconds"},
        {0.25, "0.2 Seconds"},  {0, "0 Seconds"},       {45.9, "45 Seconds"}, {36000 * 4, "40 Hours"},
        {360000 * 4, "400 Hours"}, {-1, ""},
        {std::numeric_limits<double>::quiet_NaN(), ""}};
    for (const auto& [seconds, expected] : cases)
        EXPECT_EQ(timeStringFromSecond(seconds), expected) << seconds;
}

TEST(NumberUtility, DetailedDurations)
{
    // Once a larger unit is shown, all smaller ones follow even at zero, as in the case of one day
    // and 5 seconds. The days are not padded; the other units have two digits and the seconds two
    // decimals. Here, too, 60 stays in seconds.
    const std::pair<double, const char*> cases[] = {
        {86400 + 3600 + 60 + 1, "1 Days01 Hours01 Minutes01.00 Seconds"},
        {86400 + 5, "1 Days00 Hours00 Minutes05.00 Seconds"},
        {2 * 86400 + 12.5, "2 Days00 Hours00 Minutes12.50 Seconds"},
        {3 * 3600 + 5, "03 Hours00 Minutes05.00 Seconds"},
        {12 * 3600 + 11 * 60 + 10.25, "12 Hours11 Minutes10.25 Seconds"},
        {125, "02 Minutes05.00 Seconds"},
        {60, "60.00 Seconds"},
        {7.5, "07.50 Seconds"},
        {-3, ""}};
    for (const auto& [seconds, expected] : cases)
        EXPECT_EQ(detailedTimeStringFromSecond(seconds), expected) << seconds;
}

TEST(NumberUtility, FileSizesUseTheLocale)
{
    // Holds the default locale at this point. It is put back at the end, which is reached even
    // after a failed EXPECT, so that other tests aren't affected.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The limit itself still belongs to the smaller unit: 1024 stays in bytes, while 1536 is 1.5
    // KB.
    EXPECT_EQ(fileSizeString(1024), "1024B");
    EXPECT_EQ(fileSizeString(1536), "1.5KB");
    EXPECT_EQ(fileSizeString(512), "512B");
    EXPECT_EQ(fileSizeString(3.0 * 1024 * 1024), "3.0MB");
    EXPECT_EQ(fileSizeString(5000.0 * 1024 * 1024 * 1024), "5000GB") << "no TB step";
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(fileSizeString(1536), "1,5KB");
    // 20000 / 1024 is 19.53, shown rounded and without a decimal.
    EXPECT_EQ(fileSizeString(20000), "20KB");
    QLocale::setDefault(saved);
}

TEST(NumberUtility, Arithmetic)
{
    EXPECT_DOUBLE_EQ(add(1.5, 2), 3.5);
    EXPECT_DOUBLE_EQ(subtract(1.5, 2), -0.5);
    EXPECT_DOUBLE_EQ(multiply(1.5, 2), 3);
    EXPECT_DOUBLE_EQ(divide(3, 2), 1.5);
    EXPECT_DOUBLE_EQ(increment(1), 2);
    EXPECT_DOUBLE_EQ(decrement(1), 0);
    // The number is compared by value across types: the int 2 matches the double 2.0, but not a
    // text.
    EXPECT_TRUE(hasAnyKey(2, QVariantList{1, 2.0}));
    EXPECT_FALSE(hasAnyKey(2, QVariantList{}));
    EXPECT_FALSE(hasAnyKey(2, QVariantList{"two"}));
}

TEST(NumberUtility, CalculationStatements)
{
    // Equal operators work from left to right: 10-4-3 is 3, not 9, and 8/2/2 is 2, not 8. All
    // three kinds of brackets group. Thousands commas, spaces, letters and a closing equals sign
    // are passed over, so "abc+1" is read as +1. Unbalanced brackets make the whole statement 0.
    const std::pair<const char*, double> cases[] = {
        {"", 0},
        {"1+2*3", 7},
        {"(1+2)*3", 9},
        {"[(1+2)*{2+2}]/2", 6},
        {"10-4-3", 3},
        {"8/2/2", 2},
        {"1,000 + 1 =", 1001},
        {"2\u00d73", 6},
        {"-3+1", -2},
        {"(1+2", 0},
        {"1+2)", 0},
        {")(", 0},
        {"abc+1", 1},
        {"(2)+(2)", 4},
    };
    for (const auto& [statement, expected] : cases)
        EXPECT_DOUBLE_EQ(numberWithCalcurationStatement(QString::fromUtf8(statement)), expected) << statement;
}

TEST(NumberUtility, ExpandBrackets)
{
    EXPECT_EQ(expandBracketOfStatement("1+2", u'(', u')'), "1+2");
    // The value of a bracket is put back into the text with six decimals, and the rest of the
    // statement stays as written.
    EXPECT_EQ(expandBracketOfStatement("2*(1+1)", u'(', u')'), "2*2.000000");
    EXPECT_EQ(expandBracketOfStatement("(1)+(1)", u'(', u')'), "1.000000+1.000000");
    EXPECT_EQ(expandBracketOfStatement("((3))", u'(', u')'), "3.000000");
    // A bracket that is never closed turns the whole statement into "0".
    EXPECT_EQ(expandBracketOfStatement("(1", u'(', u')'), "0");
}

TEST(NumberUtility, DateTextsFollowTheLocale)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QDateTime date(QDate(2026, 3, 4), QTime(17, 5), Qt::LocalTime);
    EXPECT_EQ(shortTimeDateFormatString(date), QLocale().toString(date, QLocale::ShortFormat));
    // Only the date part is looked for, so the way the time is written doesn't matter here.
    EXPECT_TRUE(shortTimeDateFormatString(date).contains("3/4/26")) << shortTimeDateFormatString(date).toStdString();
    EXPECT_TRUE(longTimeDateFormatString(date).contains("March")) << longTimeDateFormatString(date).toStdString();
    // The same instant given in UTC has to be converted before it is written.
    EXPECT_EQ(shortTimeDateFormatString(date.toUTC()), shortTimeDateFormatString(date)) << "shown in local time";
    QLocale::setDefault(saved);
}
