// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/CopyFilters.h"

#include "engine/BackupUnit.h"
#include "engine/finder/FinderInfo.h"
#include "platform/ExtendedAttributes.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Sets access and modification time alike, to the whole second. AT_SYMLINK_NOFOLLOW changes the
// times of a link itself rather than those of its target.
void setModified(const QString& path, qint64 seconds)
{
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW);
}

// Seconds since the epoch. Dates are given as offsets from this fixed instant, so the expected
// answers rest on differences and not on the clock.
constexpr qint64 kBase = 1'700'000'000;

} // namespace

// Each test gets its own pair of roots and a free-space function that it can exchange before it
// asks a question.
class CopyFiltersTest : public VantoryTest {
protected:
    void SetUp() override
    {
        VantoryTest::SetUp();
        // A trial attribute on a throwaway file decides whether the test can run, since tags,
        // labels and the alias flag are set on real files. On failure GTEST_SKIP leaves SetUp
        // here: the roots stay unset and the test body does not run.
        if (!ExtendedAttributes::set(writeFile("probe", "x"), "user.probe", "1"))
            GTEST_SKIP() << "this file system keeps no user extended attributes";
        source = path("S");
        destination = path("D");
        QDir().mkpath(source);
        QDir().mkpath(destination);
    }

    // A file in the source with its size and time, and optionally its copy.
    QString sourceFile(const QString& relative, qint64 size = 10, qint64 modified = kBase)
    {
        const QString file = writeFile("S/" + relative, QByteArray(size, 'x'));
        // The date has to be set after the contents, because writing moves it to the present.
        setModified(file, modified);
        return file;
    }
    // Takes the date before the size, the other way round from sourceFile. The copy is filled with
    // 'c' where the source has 'x', so an answer of " is not Edited" rests on date and size, not
    // on equal contents.
    void copyAt(const QString& relative, qint64 modified, qint64 size = 10)
    {
        setModified(writeFile("D/" + relative, QByteArray(size, 'c')), modified);
    }

    // The message-table key of the filters' answer, "" for "copy".
    QString fileAnswer(const FilterSettings& settings, const QString& relative, const FileQuestion& question = {})
    {
        // A new object for each question keeps anything it may have remembered out of the next
        // one.
        CopyFilters filters(settings, FileSystem::standard());
        // Handed over when the question is asked, so a test must assign freeSpace before it calls
        // fileAnswer.
        filters.freeSpace = freeSpace;
        return keyOf(filters.needToCopyFile(source, destination, relative, question));
    }
    QString folderAnswer(const FilterSettings& settings, const QString& relative)
    {
        CopyFilters filters(settings, FileSystem::standard());
        return keyOf(filters.needToCopyFolder(source, destination, relative));
    }
    static QString keyOf(const std::optional<QString>& reason)
    {
        // A null QString compares equal to the empty string in the tables, so "" there means that
        // the item is copied.
        if (!reason)
            return QString();
        // For a tagged folder the answer is the text that message() gives for the key, so it is
        // mapped back and the table can name the key whatever that text is. Other answers pass
        // through as they are.
        if (*reason == BackupUnit::message(" has Excepted Tagg Folder"))
            return " has Excepted Tagg Folder";
        return *reason;
    }

    // Absolute roots. Tests also put this one in front of the paths in exceptionPathArray and
    // forceCopyPathArray, which are full paths and not relative ones.
    QString source;
    QString destination;
    // By default there is no reading at all, which keeps the real volume's free space out of the
    // answers.
    std::function<std::optional<qint64>(const QString&)> freeSpace = [](const QString&) {
        return std::optional<qint64>();
    };
};

// Shows which rule speaks when several apply, as well as the limits of each rule. The tree is
// built once; the rows differ in their settings and in the item they ask about.
TEST_F(CopyFiltersTest, RuleOrderForFiles)
{
    // The one file here that has a copy, equal in date and size. For the others the rule about
    // unchanged files has nothing to compare with, so the rule named by the row has to answer.
    sourceFile("doc.txt", 10, kBase + 100);
    copyAt("doc.txt", kBase + 100);
    sourceFile("Private/secret.txt");
    // Sizes exactly on the limits. The settings count in units of 1024 bytes: a maximum of 10 is
    // 10240 bytes and a minimum of 1 is 1024 bytes, and in both cases the limit itself is already
    // refused.
    sourceFile("big.bin", 10240);
    sourceFile("small.bin", 1024);
    // Both files have no contents, but an empty file with the extension MYD is still copied, while
    // empty.txt is refused unless the minimum is negative.
    sourceFile("empty.txt", 0);
    sourceFile("table.MYD", 0);
    sourceFile(".hidden");
    // The file has an ordinary name and only its folder is hidden. Allowing invisible files
    // therefore does not let it through; the folder is judged separately.
    sourceFile(".config/app.ini");
    sourceFile("Tool.app/Contents/MacOS/tool");
    // The excluded whole name "Photos" also matches this folder, so the part after the dot does
    // not count in that comparison.
    sourceFile("Photos.old/a.jpg");
    sourceFile("mixed/a.JPG");
    // Doc and Documents begin alike. Excluding the path of Doc must catch x.txt and leave y.txt
    // alone, which a plain comparison of the first characters would get wrong.
    sourceFile("Doc/x.txt");
    sourceFile("Documents/y.txt");
    sourceFile("tagged.txt");
    // Two tags, so that a forced and an excluded one can meet on the same file. The excluded tag
    // "Private" matches "Private stuff", so a part of the tag is enough.
    FinderInfo::setTagsForPath(path("S/tagged.txt"), {"Private stuff", "Blue"});
    sourceFile("TagFolder/inside.txt");
    // Only the folder carries the tag. The reason for inside.txt must come from a folder above it,
    // and its row lists "Blue" first to show that later entries of the list are looked at too.
    FinderInfo::setTagsForPath(path("S/TagFolder"), {"Priv"});
    sourceFile("labelled.txt");
    FinderInfo::setFinderLabelForPath(path("S/labelled.txt"), 3);
    // The target is relative to the link's own folder, so this points to S/doc.txt. There is no
    // D/link.txt, and the link counts as a new item even though its target is unchanged.
    QFile::link("doc.txt", path("S/link.txt"));
    sourceFile("alias.txt");
    // An ordinary file with the alias flag set is treated like a symbolic link by exceptAlias.
    FinderInfo::setAliasFlagForPath(path("S/alias.txt"), true);

    const FilterSettings plain;
    // Starts from the default settings and applies one change, so a row shows just what differs
    // from the defaults.
    auto with = [](std::function<void(FilterSettings&)> change) {
        FilterSettings settings;
        change(settings);
        return settings;
    };
    // The name appears in the failure message, and expected is a key as keyOf returns it, with its
    // leading space.
    const struct {
        const char* name;
        FilterSettings settings;
        const char* relative;
        const char* expected;
    } cases[] = {
        {"new file is copied", plain, "Doc/x.txt", ""},
        {"unchanged before the name rules",
         with([](FilterSettings& s) { s.exceptExtensions = {"txt"}; }), "doc.txt", " is not Edited"},
        {"forced copy wins over every exclusion",
         with([&](FilterSettings& s) {
             // doc.txt is also unchanged against its copy, so this row shows the forced path
             // winning over the date rule as well as over the extension and the name.
             s.exceptExtensions = {"txt"};
             s.exceptNames = {"doc"};
             s.forceCopyPathArray = {source + "/doc.txt"};
         }),
         "doc.txt", ""},
        {"forced tag wins", with([](FilterSettings& s) {
             // tagged.txt carries a tag from each list, and the forced one decides.
             s.forceCopyTags = {"Blue"};
             s.exceptionTags = {"Private"};
         }),
         "tagged.txt", ""},
        {"excluded extension, case ignored", with([](FilterSettings& s) { s.exceptExtensions = {"jpg"}; }),
         "mixed/a.JPG", " has Excepted Extension"},
        {"excluded extension", with([](FilterSettings& s) { s.exceptExtensions = {"jpg"}; }), "Photos.old/a.jpg",
         " has Excepted Extension"},
        {"whole name of an enclosing folder",
         with([](FilterSettings& s) { s.exceptCompleteNames = {"Photos"}; }), "Photos.old/a.jpg",
         " is Contents of Excepted Name Folder"},
        {"name fragment", with([](FilterSettings& s) { s.exceptNames = {"ecre"}; }), "Private/secret.txt",
         " has Excepted Name"},
        {"excluded path", with([&](FilterSettings& s) { s.exceptionPathArray = {source + "/Doc"}; }),
         "Doc/x.txt", " is Contents of Excepted Name Folder"},
        {"excluded path respects folder boundaries",
         with([&](FilterSettings& s) { s.exceptionPathArray = {source + "/Doc"}; }), "Documents/y.txt", ""},
        {"excluded path itself", with([&](FilterSettings& s) { s.exceptionPathArray = {source + "/big.bin"}; }),
         "big.bin", " has Excepted Name"},
        {"tag of the item", with([](FilterSettings& s) { s.exceptionTags = {"Private"}; }), "tagged.txt",
         " has Excepted Tag"},
        {"tag of an enclosing folder", with([](FilterSettings& s) { s.exceptionTags = {"Blue", "Priv"}; }),
         "TagFolder/inside.txt", " is Contents of Excepted Tag Folder"},
        {"empty file", plain, "empty.txt", " is Empty"},
        {"empty MYD file is kept", plain, "table.MYD", ""},
        {"negative minimum keeps empty files", with([](FilterSettings& s) { s.minFileSize = -1; }), "empty.txt", ""},
        {"exactly the maximum is too large", with([](FilterSettings& s) { s.maxFileSize = 10; }), "big.bin",
         " is too Large"},
        {"exactly the minimum is too small", with([](FilterSettings& s) { s.minFileSize = 1; }), "small.bin",
         " is too Small"},
        {"invisible file", plain, ".hidden", " is Invisible File"},
        {"invisible file kept", with([](FilterSettings& s) { s.copyInvisibleFile = true; }), ".hidden", ""},
        {"inside an invisible folder", with([](FilterSettings& s) { s.copyInvisibleFile = true; }),
         ".config/app.ini", " is Contents of Invisible Folder"},
        {"inside a package", plain, "Tool.app/Contents/MacOS/tool", " is Contents of Package"},
        {"label flag 0 skips items without a label", with([](FilterSettings& s) {
             // The index is the label number, and 0 stands for no label. big.bin was never given
             // one, so entry 0 matches it.
             s.labelStatus[0] = true;
             s.needToCheckLabel = true;
         }),
         "big.bin", " has Excepted Label"},
        {"label flag of the item", with([](FilterSettings& s) {
             // Matches the label 3 given to labelled.txt above.
             s.labelStatus[3] = true;
             s.needToCheckLabel = true;
         }),
         "labelled.txt", " has Excepted Label"},
        {"symbolic link as alias", with([](FilterSettings& s) { s.exceptAlias = true; }), "link.txt", " is Alias"},
        {"alias flag", with([](FilterSettings& s) { s.exceptAlias = true; }), "alias.txt", " is Alias"},
        {"links are copied by default", plain, "link.txt", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fileAnswer(c.settings, c.relative), QString::fromUtf8(c.expected)) << c.name;
}

// A source counts as edited from three seconds ahead of its copy: 2 gives " is not Edited", 3
// gives a copy. A source older than its copy is left alone however large the gap, as -50 shows.
TEST_F(CopyFiltersTest, TheThreeSecondRule)
{
    const struct {
        // Seconds by which the source is later than the copy; negative when the copy is the later
        // one.
        qint64 sourceAhead;
        const char* expected;
    } cases[] = {{2, " is not Edited"}, {3, ""}, {0, " is not Edited"}, {-50, " is not Edited"}, {100, ""}};
    for (const auto& c : cases) {
        // Both files are written again for each row, so nothing is left from the row before. Both
        // have 10 bytes, which keeps the rule about differing sizes out of this test.
        sourceFile("f.txt", 10, kBase + c.sourceAhead);
        copyAt("f.txt", kBase);
        EXPECT_EQ(fileAnswer({}, "f.txt"), QString::fromUtf8(c.expected)) << c.sourceAhead;
    }
    // Dates are compared in nanoseconds and not rounded to seconds: one nanosecond short of three
    // seconds is still within the margin, exactly three seconds is outside it.
    EXPECT_FALSE(CopyFilters::isChanged(2'999'999'999, 0));
    EXPECT_TRUE(CopyFilters::isChanged(3'000'000'000, 0));
}

TEST_F(CopyFiltersTest, AFileOfAnotherSizeWrittenWithinTheMarginIsCopied)
{
    // A file saved again in the seconds after its backup: the dates are
    // within the margin, the size tells that it changed.
    const struct {
        // Milliseconds, because these rows lie inside the three-second margin, where the size
        // decides as long as the source is later at all.
        qint64 sourceAheadMs;
        qint64 copySize;
        const char* expected;
    } cases[] = {
        {500, 10, " is not Edited"}, // same size within the margin: the date rule holds
        {500, 4, ""},                // another size, written after the copy
        {2000, 4, ""},
        {0, 4, " is not Edited"},    // the same instant: nothing says which is newer
        {-1000, 4, " is not Edited"}, // the copy is the newer one: never replaced on this
    };
    for (const auto& c : cases) {
        copyAt("f.txt", kBase, c.copySize);
        const QString file = sourceFile("f.txt", 10);
        // Built as one number and then split into seconds and nanoseconds. For 500 this gives
        // kBase and 500,000,000, for -1000 it gives kBase - 1 and 0. The total is positive, so the
        // remainder is never negative, as tv_nsec requires.
        const qint64 ns = kBase * 1'000'000'000 + c.sourceAheadMs * 1'000'000;
        const struct timespec at = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        const struct timespec times[2] = {at, at};
        // Replaces the whole-second date that sourceFile has set. The result is asserted, since a
        // row proves nothing if its date was not really set.
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
        EXPECT_EQ(fileAnswer({}, "f.txt"), QString::fromUtf8(c.expected)) << c.sourceAheadMs << " ms, " << c.copySize;
    }
}

// Shows where the reference date comes from: a date from the known map goes before that of the
// file in the destination, and the one used is noted in the recorded map.
TEST_F(CopyFiltersTest, KnownAndRecordedDates)
{
    sourceFile("f.txt", 10, kBase + 10);
    copyAt("f.txt", kBase + 10);
    // Ten seconds before the source, while the copy in D has the source's own date. Going by D the
    // file would be unchanged; going by this map it is ten seconds ahead and is copied.
    const QVariantMap known{{"f.txt", QDateTime::fromSecsSinceEpoch(kBase)}};
    QVariantMap recorded;
    FileQuestion question;
    // The question holds plain pointers, so both maps must live as long as it is used.
    question.knownDates = &known;
    question.recordedDates = &recorded;
    EXPECT_EQ(fileAnswer({}, "f.txt", question), "") << "the cache wins over the destination's date";
    // What gets recorded is the reference date kBase, not the source's date of kBase + 10.
    EXPECT_EQ(recorded.value("f.txt").toDateTime(), QDateTime::fromSecsSinceEpoch(kBase));

    // Found neither in the known map nor in D, so there is nothing to compare it with.
    sourceFile("new.txt");
    EXPECT_EQ(fileAnswer({}, "new.txt", question), "");
    EXPECT_FALSE(recorded.contains("new.txt")) << "no reference date, nothing recorded";

    // The copy made next equals its source in date and size and would otherwise be reported as not
    // edited.
    question.compareDates = false;
    copyAt("same.txt", kBase);
    sourceFile("same.txt", 10, kBase);
    EXPECT_EQ(fileAnswer({}, "same.txt", question), "") << "dates play no part without comparing";
}

// With an entry from a server the order of the rules changes: the excluded extension is reported
// although the file is unchanged too, whereas for a local destination " is not Edited" comes
// first.
TEST_F(CopyFiltersTest, RemoteInformationLetsExclusionsWin)
{
    sourceFile("doc.txt", 10, kBase);
    // An hour behind the source. The offset of 3600 seconds is added to it, giving kBase again, so
    // the file counts as unchanged. No D/doc.txt exists, so that answer can only come from this
    // entry.
    const QVariantMap entry{{"kCFFTPResourceModDate", QDateTime::fromSecsSinceEpoch(kBase - 3600)}};
    FileQuestion question;
    question.remoteEntry = &entry;
    question.remoteTimeOffsetSeconds = 3600; // the server's clock is an hour behind
    FilterSettings excluded;
    excluded.exceptExtensions = {"txt"};
    EXPECT_EQ(fileAnswer(excluded, "doc.txt", question), " has Excepted Extension");
    EXPECT_EQ(fileAnswer({}, "doc.txt", question), " is not Edited");
    // An entry that is given but holds no date means that the server does not have the file, so it
    // is copied.
    const QVariantMap missing;
    question.remoteEntry = &missing;
    EXPECT_EQ(fileAnswer({}, "doc.txt", question), "") << "not on the server";
}

TEST_F(CopyFiltersTest, FreeSpaceAndParents)
{
    sourceFile("big.bin", 100);
    // 10 bytes free for a file of 100 bytes. The reading 0 further down is treated like no reading
    // at all and does not stop the copy.
    freeSpace = [](const QString&) { return std::optional<qint64>(10); };
    EXPECT_EQ(fileAnswer({}, "big.bin"), "Not enough free space for ");
    freeSpace = [](const QString&) { return std::optional<qint64>(0); };
    EXPECT_EQ(fileAnswer({}, "big.bin"), "") << "a free space of 0 is no reading";
    freeSpace = [](const QString&) { return std::optional<qint64>(); };
    EXPECT_EQ(fileAnswer({}, "big.bin"), "");

    sourceFile("deep/file.txt");
    FileQuestion question;
    // D/deep was never made. Only with this flag does the missing folder count as a reason.
    question.checkParent = true;
    EXPECT_EQ(fileAnswer({}, "deep/file.txt", question), "Super folder does not exist.");
    FilterSettings forced;
    // A forced path wins over the exclusions but not over the missing parent, since there would be
    // no folder to write into.
    forced.forceCopyPathArray = {source + "/deep/file.txt"};
    EXPECT_EQ(fileAnswer(forced, "deep/file.txt", question), "Super folder does not exist.")
        << "only a missing parent stops a forced copy";
}

// The folder counterpart of the file rules, with keys of its own: the same setting gives " has
// Excepted Name" for a file and " has Excepted Name Folder" for a folder.
TEST_F(CopyFiltersTest, FolderRules)
{
    QDir().mkpath(path("S/Photos.old/2024"));
    QDir().mkpath(path("S/.git/objects"));
    QDir().mkpath(path("S/Tool.app/Contents"));
    QDir().mkpath(path("S/Doc/sub"));
    QDir().mkpath(path("S/Documents"));
    QDir().mkpath(path("S/Tagged/inner"));
    // Only the outer folder is tagged, so the answer for "inner" has to come from the folder above
    // it. The excluded "Sec" again matches just a part of the tag.
    FinderInfo::setTagsForPath(path("S/Tagged"), {"Secret"});
    QDir().mkpath(path("S/Red"));
    FinderInfo::setFinderLabelForPath(path("S/Red"), 2);
    // Unlike Tool.app, this folder is not taken for a package, so the folder inside it is copied.
    QDir().mkpath(path("S/iPhoto Library/Masters"));

    auto with = [](std::function<void(FilterSettings&)> change) {
        FilterSettings settings;
        change(settings);
        return settings;
    };
    // A folder below an excluded whole name answers with the package key, while one below an
    // excluded path names the exclusion. The two cases must stay apart.
    const struct {
        const char* name;
        FilterSettings settings;
        const char* relative;
        const char* expected;
    } cases[] = {
        {"plain folder", {}, "Doc", ""},
        {"no sub-folders", with([](FilterSettings& s) { s.copySubFolder = false; }), "Doc", " is Sub Folder"},
        {"excluded whole name", with([](FilterSettings& s) { s.exceptCompleteNames = {"Photos"}; }), "Photos.old",
         " has Excepted Name Folder"},
        {"below an excluded name: silent", with([](FilterSettings& s) { s.exceptCompleteNames = {"Photos"}; }),
         "Photos.old/2024", " is Contents of Package"},
        {"name fragment", with([](FilterSettings& s) { s.exceptNames = {"ocum"}; }), "Documents",
         " has Excepted Name Folder"},
        {"excluded path", with([&](FilterSettings& s) { s.exceptionPathArray = {source + "/Doc"}; }), "Doc",
         " has Excepted Name Folder"},
        {"below an excluded path", with([&](FilterSettings& s) { s.exceptionPathArray = {source + "/Doc"}; }),
         "Doc/sub", " is Contents of Excepted Name Folder"},
        {"prefix is not a parent", with([&](FilterSettings& s) { s.exceptionPathArray = {source + "/Doc"}; }),
         "Documents", ""},
        {"tagged folder", with([](FilterSettings& s) { s.exceptionTags = {"Sec"}; }), "Tagged",
         " has Excepted Tagg Folder"},
        {"inside a tagged folder", with([](FilterSettings& s) { s.exceptionTags = {"Sec"}; }), "Tagged/inner",
         " is Contents of Excepted Tag Folder"},
        {"labelled folder", with([](FilterSettings& s) {
             s.labelStatus[2] = true;
             s.needToCheckLabel = true;
         }),
         "Red", " has Excepted Label Folder"},
        {"invisible folder", {}, ".git", " is Invisible Folder"},
        {"inside an invisible folder", {}, ".git/objects", "Folder is Contents of Invisible Folder"},
        {"inside an invisible folder, shown", with([](FilterSettings& s) { s.copyInvisibleFolder = true; }),
         ".git/objects", ""},
        {"inside a package", {}, "Tool.app/Contents", " is Contents of Package"},
        {"iPhoto Library is an ordinary folder", {}, "iPhoto Library/Masters", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(folderAnswer(c.settings, c.relative), QString::fromUtf8(c.expected)) << c.name;
}

// Here asking has a side effect: with checkOnlyLabel the answer stays " is not Edited", but the
// source's label is written to the copy.
TEST_F(CopyFiltersTest, CheckOnlyLabelCarriesTheLabel)
{
    sourceFile("f.txt", 10, kBase);
    copyAt("f.txt", kBase);
    FinderInfo::setFinderLabelForPath(path("S/f.txt"), 4);
    FilterSettings settings;
    settings.checkOnlyLabel = true;
    // Has to come before the label check, because the label is carried over while this question is
    // answered.
    EXPECT_EQ(fileAnswer(settings, "f.txt"), " is not Edited");
    EXPECT_EQ(FinderInfo::finderLabelForPath(path("D/f.txt")), 4);
}
