// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/StringUtility.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace StringUtility;

namespace {

// A typed empty result, so that table rows and EXPECT_EQ can use it like the value a search
// returns.
const std::optional<QString> none = std::nullopt;

// The result holds a value even for "", which keeps an empty text distinct from none.
std::optional<QString> text(const char* value)
{
    return QString::fromUtf8(value);
}

// The operation is a stored call, so one table can mix functions with different parameters. The
// lambdas capture by reference and must run while the test's local strings still exist.
struct SubstringCase {
    const char* name;
    std::function<std::optional<QString>()> operation;
    std::optional<QString> expected;
};

} // namespace

TEST(StringUtility, SubstringSearches)
{
    const QString path = QStringLiteral("Path/To/File");
    // A search that would yield an empty text gives none, just like a missing key: nothing stands
    // before "Path" or after "File". In the range rows a Range is a start and a length: {2, 4} in
    // "[a][b]" covers "][b]", so the first "[" it sees is the one before b, whereas {1, 5} reaches
    // beyond the three characters of "[a]".
    const SubstringCase cases[] = {
        {"to: first occurrence", [&] { return substringTo(path, "/"); }, text("Path")},
        {"to: key at the start", [&] { return substringTo(path, "Path"); }, none},
        {"to: key absent", [&] { return substringTo(path, "#"); }, none},
        {"to: ignores case", [&] { return substringTo(path, "/TO"); }, text("Path")},
        {"from: ignores case", [&] { return substringFrom(path, "to/"); }, text("File")},
        {"from: key at the very end", [&] { return substringFrom(path, "File"); }, none},
        {"from: key absent", [&] { return substringFrom(path, "#"); }, none},
        {"to backward: last occurrence", [&] { return substringTo(path, "/", true); }, text("Path/To")},
        {"to backward: only at start", [&] { return substringTo(path, "path", true); }, none},
        {"from backward: last occurrence", [&] { return substringFrom(path, "/", true); }, text("File")},
        {"from backward: at the end", [&] { return substringFrom(QStringLiteral("a/b/"), "/", true); }, none},
        {"to not backward", [&] { return substringTo(path, "/", false); }, text("Path")},
        {"from-to: between keys", [&] { return substringFromTo(QStringLiteral("<a>text</a>"), "<A>", "</"); },
         text("text")},
        {"from-to: nothing between", [&] { return substringFromTo(QStringLiteral("<a></a>"), "<a>", "</a>"); }, none},
        {"from-to: no start key", [&] { return substringFromTo(QStringLiteral("abc"), "", "c"); }, none},
        {"from-to: end key absent", [&] { return substringFromTo(QStringLiteral("abc"), "a", "x"); }, none},
        {"from-to: end key searched after start",
         [&] { return substringFromTo(QStringLiteral("x]a[b]"), "[", "]"); }, text("b")},
        {"from-to in range: start only in range",
         [&] { return substringFromToInRange(QStringLiteral("[a][b]"), "[", "]", Range{2, 4}); }, text("b")},
        {"from-to in range: range past the end",
         [&] { return substringFromToInRange(QStringLiteral("[a]"), "[", "]", Range{1, 5}); }, none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.operation(), c.expected) << c.name;
}

TEST(StringUtility, RangesAndRemovals)
{
    // The range found includes both keys: "<x>" starts at 2 and is 3 long. A failed search gives a
    // default Range.
    EXPECT_EQ(rangeOfStringFromTo("ab<x>cd", "<", ">"), (Range{2, 3}));
    EXPECT_EQ(rangeOfStringFromTo("ab<x>cd", "<", "!"), Range{});
    EXPECT_EQ(rangeOfStringFromTo("ab<X>cd", "<x", ">"), Range{}) << "case-sensitive";
    EXPECT_EQ(rangeOfStringFromTo("", "<", ">"), Range{});
    // The search is limited to the last three characters, yet the position returned counts from
    // the start of the whole string, hence 3 and not 0.
    EXPECT_EQ(rangeOfStringFromToInRange("<a><b>", "<", ">", Range{3, 3}), (Range{3, 3}));
    EXPECT_EQ(rangeOfStringFromToInRange("<a><b>", "<", ">", Range{3, 2}), Range{}) << "end key outside the range";

    // Matches do not overlap: the first two letters go, and the one left is too short to match
    // again.
    EXPECT_EQ(removeString("aaa", "aa"), "a");
    EXPECT_EQ(removeString("a-b-c", "-"), "abc");
    EXPECT_EQ(removeString("abc", ""), "abc");
    EXPECT_EQ(removeStringFromTo("x<1>y<1>z", "<", ">"), "xyz") << "every occurrence of the found text";
    EXPECT_EQ(removeStringFromTo("x<1>y", "[", "]"), "x<1>y");
    // Each start key is removed up to its end key; the last "<" has no partner, so it stays with
    // the text behind it.
    EXPECT_EQ(removeAllStringStartFromEndTo("a<b>c<d>e<f", "<", ">"), "ace<f");
    EXPECT_EQ(removeAllStringStartFromEndTo("abc", "<", ">"), "abc");
    // Tags have to go before the entities are decoded. In the other order the decoded "<" in "1 <
    // 2" would look like the start of a tag and take text with it up to the next ">".
    EXPECT_EQ(removeAllHTMLTag("<p>1 &lt; 2 &amp;&nbsp;<b>&quot;3&quot;</b> &gt; 0</p>"), "1 < 2 & \"3\" > 0");
    // Replacing &amp; first would produce a new &lt; and decode it a second time, ending in "<".
    EXPECT_EQ(arrangeHTMLString("&amp;lt;"), "&lt;") << "&lt; is replaced before &amp;";
}

TEST(StringUtility, Replacements)
{
    EXPECT_EQ(replaceStringFromTo("a.b.c", ".", "/"), "a/b/c");
    EXPECT_EQ(replaceStringFromTo("abc", "", "x"), "abc");
    EXPECT_EQ(replaceStringFromTo("ABC", "b", "x"), "ABC") << "case-sensitive";
    // A "\r\n" pair counts as one line end, so it must not turn into two line feeds.
    EXPECT_EQ(replaceReturnCode("a\r\nb\rc\nd"), "a\nb\nc\nd");
    EXPECT_EQ(escapeForStringsFile("say \"hi\"; \\\\ \\;"), "say \\\"hi\\\"; \\ ;");
    EXPECT_EQ(stringByAppendingBackSlashForCharacter("a\"b\"", "\""), "a\\\"b\\\"");
    EXPECT_EQ(stringByAppendingBackSlashForCharacter("abc\\\"", "\""), "abc\\\"") << "already escaped";
    // The slash is kept, so a whole path can be passed; ü becomes its two UTF-8 bytes, C3 BC.
    EXPECT_EQ(escapedStringWithPercent("a b/ü"), "a%20b/%C3%BC");
    EXPECT_EQ(escapedStringWithPercent("a%20b"), "a%20b") << "already escaped text stays as it is";
    EXPECT_EQ(escapedStringWithPercent("plain"), "plain");
}

TEST(StringUtility, KeySearches)
{
    EXPECT_TRUE(hasAnyKey("Backup Folder", QVariantList{"xyz", "FOLDER"}));
    EXPECT_FALSE(hasAnyKey("Backup Folder", QVariantList{"FOLDER"}, Qt::CaseSensitive));
    // Keys may be other types than strings; the number is matched by its decimal text.
    EXPECT_TRUE(hasAnyKey("set 42", QVariantList{42}));
    EXPECT_FALSE(hasAnyKey("", QVariantList{"a"}));
    EXPECT_FALSE(hasAnyKey("abc", QVariantList{}));
    // An empty key matches nothing here, unlike QString::contains(), which finds an empty string
    // in any text.
    EXPECT_FALSE(hasAnyKey("abc", QVariantList{""}));

    EXPECT_TRUE(stringHasAnyKey("abc", {"x", "b"}));
    EXPECT_FALSE(stringHasAnyKey("abc", {"B"}));
    EXPECT_FALSE(stringHasAnyKey("abc", {""}));
    EXPECT_FALSE(stringHasAnyKey("abc", {}));
    // With no keys there is nothing that could be absent, so the answer is true, the reverse of
    // stringHasAnyKey(). An empty key in the list does not spoil the match either.
    EXPECT_TRUE(stringHasAllKeys("abc", {}));
    EXPECT_TRUE(stringHasAllKeys("abc", {"a", "", "c"}));
    EXPECT_FALSE(stringHasAllKeys("abc", {"a", "d"}));
}

TEST(StringUtility, SearchEntriesSplitIntoKeys)
{
    EXPECT_EQ(separateStringKeyToArray(""), QStringList{});
    // Quoted phrases are taken out first and lead the list. What remains has two spaces between a
    // and d, which leaves an empty entry when it is split.
    EXPECT_EQ(separateStringKeyToArray("a \"b c\" d"), (QStringList{"b c", "a", "", "d"}));
    EXPECT_EQ(separateStringKeyToArray("x,y"), (QStringList{"x", "y"}));
    // The ideographic space and the ideographic comma separate keys just as their ASCII
    // counterparts do.
    EXPECT_EQ(separateStringKeyToArray(QString::fromUtf8("x\u3000y\u3001z")), (QStringList{"x", "y", "z"}));
    EXPECT_EQ(separateStringKeyToArray("a\"b"), (QStringList{"ab"})) << "a lone quotation mark is dropped";

    // The predicate drops the empty entries that splitting can leave. A match needs every key, and
    // a quoted phrase must occur as a whole: "a red car" has red but not "big car".
    const ContainsPredicate predicate = andPredicateForAttribute("red  \"big car\"", "name");
    EXPECT_EQ(predicate.attribute, "name");
    EXPECT_EQ(predicate.keys, (QStringList{"big car", "red"}));
    EXPECT_TRUE(predicate.matches("a red big car"));
    EXPECT_FALSE(predicate.matches("a red car"));
}

TEST(StringUtility, DayLists)
{
    EXPECT_EQ(separateDateKeyToArray("1,3 5"), (QList<int>{1, 3, 5}));
    EXPECT_EQ(separateDateKeyToArray("2-4"), (QList<int>{2, 3, 4}));
    // The end of a span is cut to 31, and a span that starts above 31 yields no days.
    EXPECT_EQ(separateDateKeyToArray("30-35"), (QList<int>{30, 31})) << "never past 31";
    EXPECT_EQ(separateDateKeyToArray("32-40"), QList<int>{});
    EXPECT_EQ(separateDateKeyToArray("7-"), QList<int>{7}) << "a trailing minus is dropped";
    // The full-width minus and the wave dash mark spans like "-". The text reads as "1-3", then
    // "2" with a trailing dash, and the second 2 stays because the list is neither sorted nor
    // freed of duplicates.
    EXPECT_EQ(separateDateKeyToArray(QString::fromUtf8("1\uFF0D3\u30012\u301C2")), (QList<int>{1, 2, 3, 2}));
}

// The result is the length of the first piece, with the break character included: the line feed at
// index 8 gives 9, the full stop at index 3 gives 4. Text within the limit is not divided, and
// text with no break is cut at the limit itself.
TEST(StringUtility, DividePoints)
{
    EXPECT_EQ(dividePointUpToLength("short", 10), 5);
    EXPECT_EQ(dividePointUpToLength("one. two\nthree four", 15), 9) << "a line end wins over a full stop";
    EXPECT_EQ(dividePointUpToLength("one. two three four", 15), 4);
    EXPECT_EQ(dividePointUpToLength(QString::fromUtf8("ab\u3002cdefgh"), 6), 3);
    EXPECT_EQ(dividePointUpToLength("abcdefghij", 6), 6);
    // The full stop at index 1 lies well before index 90, where the last 200 characters up to the
    // limit of 290 begin, so it is passed over.
    const QString longText = QStringLiteral("x.") + QString(300, QLatin1Char('y'));
    EXPECT_EQ(dividePointUpToLength(longText, 290), 290) << "only the 200 characters before the limit";
}

TEST(StringUtility, TimeAndByteTexts)
{
    // Hours appear from 3600 seconds on and are not padded, while minutes and seconds have two
    // digits.
    const std::pair<quint64, const char*> times[] = {
        {0, "00:00"}, {5, "00:05"}, {59, "00:59"}, {61, "01:01"}, {600, "10:00"},
        {3599, "59:59"}, {3600, "1:00:00"}, {3601, "1:00:01"}, {360000, "100:00:00"}};
    for (const auto& [seconds, expected] : times)
        EXPECT_EQ(stringWithTimeLong(seconds), expected) << seconds;

    // A size moves to the next unit only above 1024, so 1024 itself stays in bytes. The decimal is
    // shown for values below ten and left out at 10 and 1024.
    const std::pair<double, const char*> sizes[] = {
        {0, "0.0B"}, {9, "9.0B"}, {1024, "1024B"}, {1536, "1.5KB"}, {2048, "2.0KB"},
        {10 * 1024.0, "10KB"}, {5.5 * 1024 * 1024, "5.5MB"}, {3.0 * 1024 * 1024 * 1024, "3.0GB"},
        {2.0 * 1024 * 1024 * 1024 * 1024, "2.0TB"}};
    for (const auto& [bytes, expected] : sizes)
        EXPECT_EQ(stringWithByteSize(bytes), expected) << bytes;
}

TEST(StringUtility, CharacterClasses)
{
    EXPECT_TRUE(isNumberString("0123"));
    // An empty string holds no character that breaks the rule, so it passes.
    EXPECT_TRUE(isNumberString(""));
    EXPECT_FALSE(isNumberString("12a"));
    EXPECT_FALSE(isNumberString("-1"));
    EXPECT_TRUE(isAlphanumericString("abcXYZ09"));
    EXPECT_FALSE(isAlphanumericString("ab c"));
    // The long vowel mark at the end counts as kana.
    EXPECT_TRUE(isHiraganaKatanakaString(QString::fromUtf8("ひらがなカタカナー")));
    EXPECT_FALSE(isHiraganaKatanakaString(QString::fromUtf8("ひらa")));
    EXPECT_TRUE(isHiraganaKatanakaAlphabetString(QString::fromUtf8("ひらa")));
}

TEST(StringUtility, NaturalCompare)
{
    // Digits compare as a number, so 2 comes before 10 although "1" sorts before "2" as a
    // character.
    EXPECT_EQ(naturalCompare("file2", "file10"), -1);
    EXPECT_EQ(naturalCompare("File10", "file2"), 1);
    EXPECT_EQ(naturalCompare("ABC", "abc"), 0);
    EXPECT_EQ(naturalCompare(QString::fromUtf8("ＡＢＣ１"), "abc1"), 0) << "full-width forms";
    // An e followed by a combining accent equals the single precomposed letter.
    EXPECT_EQ(naturalCompare(QString::fromUtf8("e\u0301"), QString::fromUtf8("\u00e9")), 0) << "composition";
    EXPECT_NE(naturalCompare("a-b", "ab"), 0) << "punctuation is significant";
}

// A fixture of its own, since TEST_F cannot join the StringUtility suite that is built with TEST.
class StringUtilityFiles : public VantoryTest {};

TEST_F(StringUtilityFiles, ReadsFilesInTheirEncoding)
{
    const QString utf8 = writeFile("utf8.txt", QString::fromUtf8("grüße").toUtf8());
    EXPECT_EQ(stringFromUTF8DataFilePath(utf8), QString::fromUtf8("grüße"));
    EXPECT_EQ(stringWithContentsOfFileByAutoDetectingEncoding(utf8), QString::fromUtf8("grüße"));

    // The byte order mark FF FE announces little-endian UTF-16 and must not show up in the decoded
    // text.
    QByteArray utf16("\xff\xfe", 2);
    // The length is given because each of these letters has a zero byte, at which a C string would
    // end.
    utf16.append(reinterpret_cast<const char*>(u"ab"), 4);
    const QString utf16Path = writeFile("utf16.txt", utf16);
    EXPECT_EQ(stringFromUTF16DataFilePath(utf16Path), QStringLiteral("ab"));

    // A file that cannot be read gives none, not an empty text.
    EXPECT_EQ(stringFromUTF8DataFilePath(path("missing.txt")), none);
    EXPECT_EQ(stringWithContentsOfFileByAutoDetectingEncoding(path("missing.txt")), none);
}
