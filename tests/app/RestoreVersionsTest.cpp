// SPDX-License-Identifier: GPL-3.0-or-later
// The restore browser's points in time, deleted items and versions, on
// history trees made by real runs, restored through the set as the
// Restore tab does.
#include "engine/CopyStylesFixture.h"

#include "app/RestoreBrowserModel.h"
#include "engine/HistoryVersions.h"
#include "support/FTPTestServer.h"
#include "util/FileName.h"

#include <QSignalSpy>

using Comparison = RestoreBrowserModel::Comparison;

namespace {

// Files whose names may hold bytes that are no UTF-8.
void writeRaw(const QString& path, const QByteArray& contents)
{
    // The path goes to open(2) as the bytes FileName::encoded gives, so a name that is no UTF-8
    // can be used too. An earlier file at that path is cut to nothing first.
    const int fd = ::open(FileName::encoded(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A failed ASSERT leaves just this helper; the test that called it goes on to its own checks.
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, contents.constData(), static_cast<size_t>(contents.size())), contents.size());
    ::close(fd);
}

// Takes at most 4096 bytes, enough for the short texts written here. A file that cannot be opened
// reads as "<missing>", so a comparison fails with a telling value and not with an empty one.
QByteArray readRaw(const QString& path)
{
    const int fd = ::open(FileName::encoded(path).constData(), O_RDONLY);
    if (fd < 0)
        return "<missing>";
    QByteArray contents(4096, Qt::Uninitialized);
    const ssize_t got = ::read(fd, contents.data(), static_cast<size_t>(contents.size()));
    ::close(fd);
    // A failed read gives -1, which counts as zero bytes; otherwise the buffer is cut to what
    // came, and its uninitialized rest is dropped.
    return contents.left(std::max<ssize_t>(got, 0));
}

} // namespace

// The tests share one pattern: runs fill D and D_History, backDate gives the kept generations
// distinct times, showBrowser hands the set to the model, and the helpers wait for what the model
// lists in its own time. The history is made before showBrowser, so that the points in time are
// there to be found.
class RestoreVersionsTest : public CopyStylesTest {
protected:
    void SetUp() override
    {
        // The base goes first, since the lines below configure the set it holds.
        CopyStylesTest::SetUp();
        set->setMakeHistory(true);
        // Five leaves room to spare: the tests' own preparations put at most three generation
        // folders into D_History.
        set->setNumberOfGenerations(5);
    }

    // The generation the last run made, renamed as if made `hoursAgo`: runs
    // a second apart would otherwise share one.
    QString backDate(int hoursAgo)
    {
        // Sorted by name, the generations stand in order of time, so the last is the one just
        // made, provided the earlier ones were moved into the past. After the third run of
        // makeHistory the list is the generation dated two hours ago and the fresh one, and the
        // fresh one is taken.
        const QStringList generations = QDir(path("D_History")).entryList({"D_*"}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        // EXPECT and a plain return stand in for ASSERT, which cannot be used in a function that
        // returns a value. The return also keeps last() from being called on an empty list.
        EXPECT_FALSE(generations.isEmpty()) << "the run kept nothing";
        if (generations.isEmpty())
            return {};
        // For 2 hours this adds -7200 seconds. The later run must get the smaller hoursAgo, or the
        // order of the points in time turns round.
        const QString name = HistoryVersions::generationName(path("D"), QDateTime::currentDateTime().addSecs(-3600 * hoursAgo));
        EXPECT_TRUE(QDir(path("D_History")).rename(generations.last(), name));
        // Its record goes with it: it stays the set's.
        QFile::rename(HistoryGenerations::recordPath(path("D_History"), generations.last()),
                      HistoryGenerations::recordPath(path("D_History"), name));
        return name;
    }

    // Three synchronize runs: a.txt changed twice, gone.txt deleted before the last.
    void makeHistory()
    {
        // A run keeps in its generation what it replaces or removes in D. The first run finds
        // nothing to replace and leaves no generation; the second keeps "first a"; the third keeps
        // "second a, longer" and gone.txt. That makes two generations, and three points in time
        // with the present one.
        put("S/a.txt", "first a");
        put("S/gone.txt", "gone soon");
        put("S/docs/b.txt", "b");
        run(2);
        // Length and modification time both differ between the versions, so tests can tell them
        // apart by either.
        put("S/a.txt", "second a, longer", kBase + 100);
        run(2);
        // Renamed before the next run, because backDate reaches the newest generation only.
        older = backDate(2);
        put("S/a.txt", "third", kBase + 200);
        QFile::remove(path("S/gone.txt"));
        run(2);
        newer = backDate(1);
        // Checked on disk before the browser is involved, so that a fault in the runs shows here
        // and not as a wrong listing.
        ASSERT_EQ(TestSupport::readFile(path("D_History/" + newer + "/gone.txt")), "gone soon");
        ASSERT_EQ(TestSupport::readFile(path("D_History/" + older + "/a.txt")), "first a");
    }

    // The present backup has an empty generation name, so after makeHistory the list reads "",
    // newer, older.
    QStringList generationsShown()
    {
        QStringList shown;
        for (const RestoreBrowserModel::TimePoint& point : model.timePoints())
            shown.append(point.generation);
        return shown;
    }
    // The folder's items once listed ("" the root), each with its mark.
    QMap<QString, Comparison> itemsIn(const QString& folder, int count)
    {
        QMap<QString, Comparison> items;
        // The condition is tried again until the folder has exactly `count` rows, so callers pass
        // the number they expect, not a lower bound.
        const bool listed = TestSupport::waitUntil([&] {
            // Each folder on the way is opened, as a user clicks through them.
            QString way;
            // For "S/Docs" the loop fetches the root and then S; the folder itself is fetched
            // after it. An item has no index until its parent has been listed.
            for (const QString& name : folder.split('/', Qt::SkipEmptyParts)) {
                if (const QModelIndex above = model.indexOfPath(way); model.canFetchMore(above))
                    model.fetchMore(above);
                way = way.isEmpty() ? name : way + '/' + name;
            }
            const QModelIndex parent = model.indexOfPath(folder);
            // An invalid index stands for the root, so a folder not yet listed has to be told
            // apart here; otherwise the root's rows would be counted in its place.
            if (!folder.isEmpty() && !parent.isValid())
                return false;
            if (model.canFetchMore(parent))
                model.fetchMore(parent);
            return model.rowCount(parent) == count;
        });
        // A timeout marks the test as failed, but the rows present are still collected, so the
        // caller's comparison shows what was there.
        EXPECT_TRUE(listed) << folder.toStdString() << ": " << model.rowCount(model.indexOfPath(folder)) << " items";
        const QModelIndex parent = model.indexOfPath(folder);
        for (int row = 0; row < model.rowCount(parent); ++row) {
            const QModelIndex index = model.index(row, 0, parent);
            // The key is the path from the root, such as "docs/b.txt". The map sorts by it, so
            // tests can compare keys whatever the model's row order.
            items.insert(index.data(RestoreBrowserModel::RelativePathRole).toString(),
                         index.data(RestoreBrowserModel::ComparisonRole).value<Comparison>());
        }
        return items;
    }
    RestoreBrowserModel::VersionList versionsOf(const QString& relativePath)
    {
        // The spy is connected before the request. The answer arrives while wait runs the event
        // loop, for up to ten seconds.
        QSignalSpy ready(&model, &RestoreBrowserModel::versionsReady);
        model.requestVersions(relativePath);
        EXPECT_TRUE(ready.wait(10000)) << relativePath.toStdString();
        // The signal's second argument is the list. Without an answer an empty list is returned,
        // since last() needs at least one entry.
        return ready.isEmpty() ? RestoreBrowserModel::VersionList()
                               : ready.last().at(1).value<RestoreBrowserModel::VersionList>();
    }
    // Keeps the order of the list, so one comparison checks both which versions there are and how
    // they are sorted.
    QStringList namesOf(const RestoreBrowserModel::VersionList& versions)
    {
        QStringList names;
        for (const auto& version : versions)
            names.append(version.version);
        return names;
    }
    // The controller and the running flag must both be gone. With nothing started this is true at
    // once, so a test that counts on a restore first asserts that it was accepted.
    bool restored()
    {
        return TestSupport::waitUntil([&] { return set->backupController() == nullptr && !set->runningBackup(); },
                                      std::chrono::seconds(60));
    }

    // GoogleTest builds the fixture anew for each test, so neither a chosen point in time nor the
    // deleted-items switch carries over.
    RestoreBrowserModel model;
    // Names of generation folders inside D_History, not paths. Both stay empty until makeHistory
    // or the test itself sets them.
    QString older;
    QString newer;
};

TEST_F(RestoreVersionsTest, PointsInTimeAreNewestFirstAndAGenerationShowsWhatItHolds)
{
    makeHistory();
    model.showBrowser(set.get());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return model.timePoints().size() == 3; }));
    EXPECT_EQ(generationsShown(), QStringList({"", newer, older}));
    EXPECT_EQ(model.timePoints().front().text, "Now");
    EXPECT_GT(model.timePoints().at(1).date, model.timePoints().at(2).date);
    EXPECT_TRUE(model.keepsHistory());
    // The third run brought D level with S, so both items compare as Same.
    EXPECT_EQ(itemsIn("", 2), (QMap<QString, Comparison>{{"a.txt", Comparison::Same}, {"docs", Comparison::Same}}));

    // What each generation held, compared with the source as it is.
    ASSERT_TRUE(model.setTimePoint(newer));
    EXPECT_EQ(model.timePoint(), newer);
    // docs is absent because b.txt did not change and no run kept it. a.txt carries kBase + 100
    // against the source's kBase + 200, and gone.txt is no longer in S.
    EXPECT_EQ(itemsIn("", 2), (QMap<QString, Comparison>{{"a.txt", Comparison::OlderInBackup},
                                                         {"gone.txt", Comparison::MissingFromSource}}));
    EXPECT_EQ(model.backedUpPath("a.txt"), path("D_History/" + newer + "/a.txt"));
    ASSERT_TRUE(model.setTimePoint(older));
    // gone.txt was still in S at that run, so just a.txt was kept.
    EXPECT_EQ(itemsIn("", 1), (QMap<QString, Comparison>{{"a.txt", Comparison::OlderInBackup}}));
    EXPECT_FALSE(model.setTimePoint("D_990101_000000")) << "no such generation";
    // A refused name leaves the point in time chosen before.
    EXPECT_EQ(model.timePoint(), older);

    // Shown again after a run or a restore, the set stays where the user was.
    model.showBrowser(set.get());
    EXPECT_EQ(model.timePoint(), older);
    // An empty name leads back to the present backup.
    ASSERT_TRUE(model.setTimePoint(QString()));
    EXPECT_EQ(itemsIn("", 2).keys(), QStringList({"a.txt", "docs"}));
}

TEST_F(RestoreVersionsTest, DeletedItemsAreShownOnlyWhenAskedAndComeBackAsTheirLastVersion)
{
    makeHistory();
    // Put by hand into the generation and into neither S nor D, so the browser can know it from
    // the history alone.
    put("D_History/" + older + "/docs/old-note.txt", "an older note");
    // A name that is no UTF-8, kept byte for byte.
    const QString latin1 = FileName::decoded(QByteArray("caf\xe9.txt"));
    // The byte 0xE9 opens a three-byte sequence in UTF-8, but ".txt" follows it, so the name
    // cannot be read as UTF-8.
    writeRaw(path("D_History/" + older + "/docs/" + latin1), "latin-1 named");
    model.showBrowser(set.get());
    EXPECT_EQ(itemsIn("", 2).keys(), QStringList({"a.txt", "docs"}));
    EXPECT_EQ(itemsIn("docs", 1).keys(), QStringList({"docs/b.txt"}));
    ASSERT_TRUE(model.canShowDeletedItems());

    model.setShowDeletedItems(true);
    // The counts rise by the deleted items: the root from 2 to 3 with gone.txt, docs from 1 to 3
    // with the two files put into the history.
    const QMap<QString, Comparison> root = itemsIn("", 3);
    EXPECT_EQ(root.value("gone.txt"), Comparison::Deleted);
    EXPECT_EQ(root.value("a.txt"), Comparison::Same) << "the marks of the others stay";
    const QMap<QString, Comparison> docs = itemsIn("docs", 3);
    EXPECT_EQ(docs.value("docs/old-note.txt"), Comparison::Deleted) << "in every folder";
    EXPECT_EQ(docs.value("docs/" + latin1), Comparison::Deleted);
    EXPECT_FALSE(RestoreBrowserModel::comparisonText(Comparison::Deleted).isEmpty());
    // An item that is gone from D answers "latest", one still there "now".
    EXPECT_EQ(model.versionFor({"gone.txt"}), "latest");
    EXPECT_EQ(model.versionFor({"a.txt"}), "now");
    EXPECT_EQ(model.backedUpPath("gone.txt"), path("D_History/" + newer + "/gone.txt"));
    // No "now" in this list: the third run removed gone.txt from D, and one generation keeps it.
    EXPECT_EQ(namesOf(versionsOf("gone.txt")), QStringList{newer});

    // One request whose items lie in two generations: gone.txt in newer, the other two in older.
    // No version is named, so each has to be found where it was last kept.
    ASSERT_TRUE(model.restore({"gone.txt", "docs/old-note.txt", "docs/" + latin1}));
    ASSERT_TRUE(restored());
    EXPECT_EQ(readRaw(path("S/docs/" + latin1)), "latin-1 named");
    EXPECT_EQ(TestSupport::readFile(path("S/gone.txt")), TestSupport::readFile(path("D_History/" + newer + "/gone.txt")));
    EXPECT_EQ(TestSupport::readFile(path("S/docs/old-note.txt")), "an older note");
    EXPECT_EQ(TestSupport::readFile(path("S/a.txt")), "third") << "only what was chosen";
    EXPECT_EQ(set->restoreVersion(), "") << "the request is cleared when the restore ends";

    // A generation shows what it held, not the deleted items of now.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return model.timePoints().size() == 3; }));
    ASSERT_TRUE(model.setTimePoint(newer));
    // The switch turned on above is still on; a chosen generation overrides it, and so the listing
    // below has two items and not the deleted ones besides.
    EXPECT_FALSE(model.canShowDeletedItems());
    EXPECT_EQ(itemsIn("", 2).keys(), QStringList({"a.txt", "gone.txt"}));
}

TEST_F(RestoreVersionsTest, EachVersionIsListedAndRestoredInPlaceOrIntoAnotherFolder)
{
    makeHistory();
    model.showBrowser(set.get());
    itemsIn("", 2);
    const RestoreBrowserModel::VersionList versions = versionsOf("a.txt");
    // "now" comes first, then the generations from the newest to the oldest.
    ASSERT_EQ(namesOf(versions), QStringList({"now", newer, older}));
    EXPECT_EQ(versions.at(0).text, "Now");
    // The sizes identify the contents: "third" has 5 bytes, "second a, longer" 16 and "first a" 7.
    EXPECT_EQ(versions.at(0).sizeBytes, 5);
    EXPECT_EQ(versions.at(1).sizeBytes, 16);
    EXPECT_EQ(versions.at(2).sizeBytes, 7);
    EXPECT_EQ(versions.at(1).modified.toSecsSinceEpoch(), kBase + 100);
    EXPECT_FALSE(versions.at(1).text.isEmpty());
    // Nothing in docs changed, so no generation has that folder.
    EXPECT_EQ(namesOf(versionsOf("docs")), QStringList{"now"});

    QDir().mkpath(path("elsewhere"));
    QDir().mkpath(path("elsewhere2"));
    const struct {
        const char* what;
        QString version;
        QString target;
        QString restoredFile;
        QByteArray contents;
    } cases[] = {
        {"the version before last into another folder", newer, path("elsewhere"), path("elsewhere/a.txt"), "second a, longer"},
        {"the oldest into another folder", older, path("elsewhere2"), path("elsewhere2/a.txt"), "first a"},
        {"the version before last in place", newer, "", path("S/a.txt"), "second a, longer"},
    };
    // The order matters: the case in place comes last because it replaces S/a.txt, which the cases
    // before it expect to be "third". Those two use separate folders, so neither meets the other's
    // a.txt.
    for (const auto& c : cases) {
        const bool inPlace = c.target.isEmpty();
        ASSERT_TRUE(model.restore({"a.txt"}, c.version, c.target)) << c.what;
        ASSERT_TRUE(restored()) << c.what;
        EXPECT_EQ(TestSupport::readFile(c.restoredFile), c.contents) << c.what;
        // Read again after the restore, since the kept copy must be copied out and not moved.
        EXPECT_EQ(TestSupport::readFile(path("D_History/" + c.version + "/a.txt")), c.contents)
            << c.what << ": the same bytes as kept";
        if (inPlace) {
            EXPECT_EQ(TestSupport::readFile(path("S/a_Old.txt")), "third") << c.what << ": the present item moved aside";
        } else {
            EXPECT_EQ(TestSupport::readFile(path("S/a.txt")), "third") << c.what << ": nothing in the source touched";
            // The whole tree is compared, so a stray a_Old.txt in the source would show.
            EXPECT_EQ(tree(path("S")), QStringList({"a.txt", "docs", "docs/b.txt"})) << c.what;
        }
    }
}

TEST_F(RestoreVersionsTest, ARestoreIntoTheBackupOrItsHistoryIsRefused)
{
    makeHistory();
    model.showBrowser(set.get());
    itemsIn("", 2);
    QDir().mkpath(path("elsewhere"));
    // An empty answer means the folder is accepted. Checking one good folder first shows that the
    // refusals below do not come from a check that refuses everything.
    EXPECT_EQ(model.targetFolderProblem(path("elsewhere")), "");
    // Each folder is tried both ways, because restore has to refuse by itself and not rely on its
    // caller having asked targetFolderProblem.
    for (const QString& folder : {path("D"), path("D/docs"), path("D_History"), path("D_History/" + newer), path("nowhere")}) {
        EXPECT_FALSE(model.targetFolderProblem(folder).isEmpty()) << folder.toStdString();
        EXPECT_FALSE(model.restore({"a.txt"}, newer, folder)) << folder.toStdString();
        EXPECT_FALSE(set->runningBackup());
    }
    EXPECT_EQ(tree(path("D")), QStringList({"a.txt", "docs", "docs/b.txt"})) << "the backup is as it was";
}

TEST_F(RestoreVersionsTest, AnFTPSetOffersOnlyNow)
{
    writeFile("server/backup/a.txt", "on the server");
    FTPTestServer server(path("server"));
    ASSERT_TRUE(server.started()) << server.errors().toStdString();
    set->setBackupStyle(6);
    set->FTPInfo()->setHostName(server.host());
    set->FTPInfo()->setUserName("backup");
    set->FTPInfo()->setPassword("secret");
    set->FTPInfo()->setDirectory("backup");
    // A generation folder on the local disk, where a local set would have its history. It must not
    // be offered, since this set's backup lies on the server.
    QDir().mkpath(path("D_History/D_261201_120000"));
    model.showBrowser(set.get());
    itemsIn("", 1);
    EXPECT_FALSE(model.keepsHistory());
    EXPECT_FALSE(model.historyNote().isEmpty());
    // The present alone or an empty list will both do.
    EXPECT_LE(model.timePoints().size(), 1u);
    EXPECT_FALSE(model.setTimePoint("D_261201_120000"));
    EXPECT_FALSE(model.canShowDeletedItems());
    const RestoreBrowserModel::VersionList versions = versionsOf("a.txt");
    ASSERT_EQ(namesOf(versions), QStringList{"now"});
    // "on the server" has 13 bytes, so the size is that of the server's file.
    EXPECT_EQ(versions.front().sizeBytes, 13);
    EXPECT_FALSE(model.restore({"a.txt"}, "D_261201_120000")) << "the server keeps no earlier version";

    // Now, into another folder.
    QDir().mkpath(path("elsewhere"));
    ASSERT_TRUE(model.restore({"a.txt"}, QString(), path("elsewhere")));
    ASSERT_TRUE(restored());
    EXPECT_EQ(TestSupport::readFile(path("elsewhere/a.txt")), "on the server");
}

// A whole-folder archive set: its history keeps the earlier archives, each
// browsed member by member and restored from.
TEST_F(RestoreVersionsTest, AnArchiveKeptInHistoryIsBrowsedAndRestoredFrom)
{
    // A run packs S into S.tar.gz and moves the archive before it into the history. So older holds
    // "alpha" and b.txt, newer holds "alpha 2" and b.txt, and the present archive "alpha 3"
    // without b.txt.
    put("S/Docs/a.txt", "alpha");
    put("S/Docs/b.txt", "bravo");
    run(3);
    put("S/Docs/a.txt", "alpha 2", kBase + 100);
    run(3);
    older = backDate(2);
    put("S/Docs/a.txt", "alpha 3", kBase + 200);
    QFile::remove(path("S/Docs/b.txt"));
    run(3);
    newer = backDate(1);
    ASSERT_TRUE(QFileInfo(path("D_History/" + newer + "/S.tar.gz")).isFile());
    QDir().mkpath(path("D_History/D_200101_000000")); // a generation without the archive is no point in time

    model.showBrowser(set.get());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return model.timePoints().size() == 3; }))
        << generationsShown().join(", ").toStdString();
    EXPECT_EQ(generationsShown(), QStringList({"", newer, older}));
    EXPECT_FALSE(model.canShowDeletedItems());

    ASSERT_TRUE(model.setTimePoint(newer));
    // Member paths begin with the archived folder, so the root shows S and not its contents.
    EXPECT_EQ(itemsIn("", 1).keys(), QStringList{"S"}) << model.unavailableReason().toStdString();
    EXPECT_EQ(itemsIn("S/Docs", 2), (QMap<QString, Comparison>{{"S/Docs/a.txt", Comparison::OlderInBackup},
                                                               {"S/Docs/b.txt", Comparison::MissingFromSource}}));
    // For a member this is the path of the archive that holds it, not a path inside the archive.
    EXPECT_EQ(model.backedUpPath("S/Docs/a.txt"), path("D_History/" + newer + "/S.tar.gz"));
    const RestoreBrowserModel::VersionList versions = versionsOf("S/Docs/a.txt");
    ASSERT_EQ(namesOf(versions), QStringList({"now", newer, older}));
    EXPECT_EQ(versions.at(0).sizeBytes, 7);
    EXPECT_EQ(versions.at(2).sizeBytes, 5);
    EXPECT_EQ(versions.at(1).modified.toSecsSinceEpoch(), kBase + 100);
    // Both kept archives hold b.txt, but the present one was made after its deletion, so "now" is
    // missing.
    EXPECT_EQ(namesOf(versionsOf("S/Docs/b.txt")), QStringList({newer, older}));

    // The version before last into another folder: the source untouched.
    QDir().mkpath(path("elsewhere"));
    ASSERT_TRUE(model.restore({"S/Docs/a.txt"}, newer, path("elsewhere")));
    ASSERT_TRUE(restored());
    EXPECT_EQ(TestSupport::readFile(path("elsewhere/a.txt")), "alpha 2");
    // The restores that write into S come after this check, which needs S as the third run left
    // it.
    EXPECT_EQ(tree(path("S")), QStringList({"Docs", "Docs/a.txt"}));

    // The member deleted since, at the point in time shown, into its place.
    ASSERT_TRUE(model.restore({"S/Docs/b.txt"}));
    ASSERT_TRUE(restored());
    EXPECT_EQ(TestSupport::readFile(path("S/Docs/b.txt")), "bravo");

    // The oldest in place: the present item moved aside.
    ASSERT_TRUE(model.restore({"S/Docs/a.txt"}, older));
    ASSERT_TRUE(restored());
    EXPECT_EQ(TestSupport::readFile(path("S/Docs/a.txt")), "alpha");
    EXPECT_EQ(TestSupport::readFile(path("S/Docs/a_Old.txt")), "alpha 3");
}

TEST_F(RestoreVersionsTest, ARestoreOntoTheSourceIsRefusedInTheBrowser)
{
    makeHistory();
    model.showBrowser(set.get());
    itemsIn("", 2);
    // This file exists in S alone, so a source folder replaced or moved aside would show as its
    // loss in the comparison at the end.
    put("S/new.txt", "never backed up");
    const QStringList source = tree(path("S"));
    const struct {
        QString folder;
        const char* says;
    } refused[] = {
        {path("S"), "The restore target is the backup's source folder: choose another folder."},
        {path("S/docs"), "The restore target is inside the backup's source folder"},
        {root(), "The restore target is the folder that holds the backup's source"},
        {QStringLiteral("/"), "The restore target is the file system's root"},
    };
    for (const auto& test : refused) {
        EXPECT_TRUE(model.targetFolderProblem(test.folder).contains(test.says))
            << test.folder.toStdString() << ": " << model.targetFolderProblem(test.folder).toStdString();
        // (The root is only asked about: a restore there, were it let
        // through, would write outside the test's folder.)
        if (test.folder == u"/")
            continue;
        EXPECT_FALSE(model.restoreEverything(test.folder)) << test.folder.toStdString();
        EXPECT_FALSE(model.restore({"a.txt"}, newer, test.folder)) << test.folder.toStdString();
        EXPECT_FALSE(set->runningBackup());
        // The result is left unused: should a restore have started after all, it is given time to
        // end, so that the tree is compared at rest.
        restored();
    }
    EXPECT_EQ(tree(path("S")), source) << "nothing moved aside, nothing restored";
    EXPECT_FALSE(QFileInfo::exists(path("S_Old")));
}

// A generation that kept only an incomplete archive is a point in time too,
// and its archive a version of the members it holds.
TEST_F(RestoreVersionsTest, AnIncompleteArchiveKeptInHistoryIsAVersion)
{
    put("S/Docs/a.txt", "alpha");
    run(3);
    put("S/Docs/a.txt", "alpha 2", kBase + 100);
    run(3);
    older = backDate(2);
    put("S/Docs/a.txt", "alpha 3", kBase + 200);
    run(3);
    newer = backDate(1);
    // With the complete archive renamed, the incomplete one is all this generation has to offer.
    ASSERT_TRUE(QDir(path("D_History/" + newer)).rename("S.tar.gz", "S.incomplete.tar.gz"));

    model.showBrowser(set.get());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return model.timePoints().size() == 3; }))
        << generationsShown().join(", ").toStdString();
    EXPECT_EQ(generationsShown(), QStringList({"", newer, older}));
    // The version's name is the generation's with "_incomplete" added, and it keeps its place in
    // the order of time.
    EXPECT_EQ(namesOf(versionsOf("S/Docs/a.txt")), QStringList({"now", newer + "_incomplete", older}));

    ASSERT_TRUE(model.setTimePoint(newer));
    EXPECT_EQ(itemsIn("S/Docs", 1).keys(), QStringList{"S/Docs/a.txt"}) << model.unavailableReason().toStdString();
    QDir().mkpath(path("elsewhere"));
    // No version is named, so the chosen point in time decides, and its incomplete archive gives
    // "alpha 2".
    ASSERT_TRUE(model.restore({"S/Docs/a.txt"}, QString(), path("elsewhere")));
    ASSERT_TRUE(restored());
    EXPECT_EQ(TestSupport::readFile(path("elsewhere/a.txt")), "alpha 2");
}

// Runs that began in one second share a generation, which keeps a further
// copy of an item they both replaced: a version of that item in the
// browser, no item of its own.
TEST_F(RestoreVersionsTest, AFurtherCopyInAGenerationIsAVersionOfItsItem)
{
    QString shared;
    // The two runs share a generation only if the clock does not tick over between them, hence up
    // to three attempts.
    for (int attempt = 0; attempt < 3 && shared.isEmpty(); ++attempt) {
        QDir(path("D_History")).removeRecursively();
        // The times grow with the attempt, 0, 100, 200 and then 1000, 1100, 1200 after kBase, so
        // the file is newer than what the attempt before left in D.
        put("S/r.txt", "first", kBase + 1000 * attempt);
        run(2);
        // On a repeated attempt the run above replaces the earlier "third" and can leave a
        // generation of its own. It is cleared so that the count below concerns the next two runs.
        QDir(path("D_History")).removeRecursively();
        const qint64 second = QDateTime::currentSecsSinceEpoch();
        // Starting on a fresh second gives the two runs nearly the whole of it.
        TestSupport::waitUntil([&] { return QDateTime::currentSecsSinceEpoch() != second; }, std::chrono::seconds(3));
        put("S/r.txt", "second", kBase + 1000 * attempt + 100);
        run(2);
        put("S/r.txt", "third", kBase + 1000 * attempt + 200);
        run(2);
        const QStringList made = QDir(path("D_History")).entryList({"D_*"}, QDir::Dirs | QDir::NoDotAndDotDot);
        if (made.size() == 1)
            shared = made.first();
    }
    ASSERT_FALSE(shared.isEmpty()) << "two runs in one second";
    // The first of the two runs kept "first" as r.txt; the second found that name taken and kept
    // "second" as r_Old.txt.
    ASSERT_EQ(TestSupport::readFile(path("D_History/" + shared + "/r_Old.txt")), "second");

    model.showBrowser(set.get());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return model.timePoints().size() == 2; }));
    // Newest first: "third" is now, "second" the further copy, and "first" the one under the plain
    // name.
    EXPECT_EQ(namesOf(versionsOf("r.txt")), QStringList({"now", shared + "_Old", shared}));
    ASSERT_TRUE(model.setTimePoint(shared));
    EXPECT_EQ(itemsIn("", 1).keys(), QStringList{"r.txt"});
    QDir().mkpath(path("elsewhere"));
    ASSERT_TRUE(model.restore({"r.txt"}, shared + "_Old", path("elsewhere")));
    ASSERT_TRUE(restored());
    EXPECT_EQ(TestSupport::readFile(path("elsewhere/r.txt")), "second");
}
