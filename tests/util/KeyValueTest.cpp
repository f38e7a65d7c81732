// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/KeyValue.h"

#include "support/TestEnvironment.h"
#include "util/SystemLog.h"

#include <gtest/gtest.h>

namespace {

// The inner object of the key paths: Record points to it through FTPInfo.
class Account : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString hostName MEMBER hostName)
    Q_PROPERTY(int port MEMBER port)
public:
    QString hostName = QStringLiteral("example.org");
    int port = 21;
};

// Has a property for each kind of value the typed reads deal with, and two ways to go deeper along
// a path: an object and a map. It doesn't own the object FTPInfo points to.
class Record : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isFolder MEMBER isFolder)
    Q_PROPERTY(double backupTime MEMBER backupTime)
    Q_PROPERTY(qlonglong backupSetID MEMBER backupSetID)
    Q_PROPERTY(QObject* FTPInfo MEMBER FTPInfo)
    Q_PROPERTY(QVariantMap extra MEMBER extra)
public:
    bool isFolder = true;
    double backupTime = 2.5;
    // Too large for 32 bits, so a read that passes through an int would show.
    qlonglong backupSetID = 1234567890123;
    QObject* FTPInfo = nullptr;
    QVariantMap extra{{"depth", 3}};
};

} // namespace

using namespace KeyValue;

TEST(KeyValue, TypedReadsOfProperties)
{
    Account account;
    Record record;
    record.FTPInfo = &account;

    EXPECT_TRUE(boolValueForKey(&record, "isFolder"));
    // The fraction is cut off: 2.5 gives 2, where QVariant::toInt would round to 3.
    EXPECT_EQ(intValueForKey(&record, "backupTime"), 2);
    EXPECT_FLOAT_EQ(floatValueForKey(&record, "backupTime"), 2.5f);
    EXPECT_EQ(longValueForKey(&record, "backupSetID"), 1234567890123L);
    EXPECT_DOUBLE_EQ(doubleValueForKey(&record, "backupTime"), 2.5);
    EXPECT_EQ(intValueForKeyPath(&record, "FTPInfo.port"), 21);
    EXPECT_EQ(valueForKeyPath(QVariant::fromValue<QObject*>(&record), "FTPInfo.hostName"), "example.org");
    // The second step of a path may also be a key of a map.
    EXPECT_EQ(intValueForKeyPath(&record, "extra.depth"), 3);

    // Absent values read as false or 0.
    EXPECT_FALSE(boolValueForKey(&record, "noSuchKey"));
    EXPECT_EQ(intValueForKey(&record, "noSuchKey"), 0);
    EXPECT_EQ(doubleValueForKeyPath(&record, "FTPInfo.noSuchKey"), 0.0);
    EXPECT_EQ(intValueForKeyPath(&record, "noSuch.port"), 0);
    // With the pointer null, the path breaks in the middle and still reads as 0.
    record.FTPInfo = nullptr;
    EXPECT_EQ(intValueForKeyPath(&record, "FTPInfo.port"), 0);
    EXPECT_FALSE(boolValueForKey(nullptr, "isFolder"));
}

TEST(KeyValue, ArrayForKey)
{
    EXPECT_TRUE(mutableArrayForKey({}, "id").isEmpty());
    const QVariantList rows{QVariantMap{{"id", 5}}, QVariantMap{{"name", "x"}}, QVariantMap{{"id", 9}}};
    // The row without the key is skipped and leaves no gap: three rows give two values.
    EXPECT_EQ(mutableArrayForKey(rows, "id"), (QVariantList{5, 9}));
}

TEST(KeyValue, DisplayDescriptionWritesTheSystemLog)
{
    QStringList lines;
    // Collects the lines for as long as it exists, so it has to be there before the call.
    const SystemLog::Observer observer([&](const QString& line) { lines.append(line); });
    displayDescription({QVariant(5), QVariantList{QStringLiteral("x")}});
    // The number gives a type line and a value line, the list a type line plus the same two for
    // its one element: 2 + 1 + 2 = 5. Values and elements are indented further than their type
    // line, so the last check trims first.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines.at(0), "  int");
    EXPECT_TRUE(lines.at(1).startsWith("    ")) << lines.at(1).toStdString();
    EXPECT_EQ(lines.at(2), "  QVariantList");
    EXPECT_EQ(lines.at(3).trimmed(), "QString");
}

#include "KeyValueTest.moc"
