// SPDX-License-Identifier: GPL-3.0-or-later
#include "sets/BackupSetTreeController.h"

#include "sets/BackupSetStore.h"

#include "platform/UserDefaults.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeData>
#include <QSet>

#include <gtest/gtest.h>

namespace {

// The factory supplies the identifier, so the tests read it back from the set instead of assuming
// a number.
BackupSetPtr named(const QString& name, bool folder = false)
{
    const BackupSetPtr set = folder ? BackupSet::backupSetFolder() : BackupSet::backupSet();
    set->setName(name);
    return set;
}

// Lists just the sets it is given and does not descend into folders. Nested sets show up only when
// the caller passes children() or a list that has already been walked.
QStringList names(const QList<BackupSetPtr>& list)
{
    QStringList result;
    for (const BackupSetPtr& set : list)
        result.append(set->name());
    return result;
}

} // namespace

class BackupSetTreeTest : public VantoryTest {
protected:
    BackupSetTreeController tree;
};

// Two sets share the name Twin, one inside the folder and one at the top level, so the lookup by
// name has to choose between them.
TEST_F(BackupSetTreeTest, LookupsWalkInTreeOrder)
{
    const BackupSetPtr folder = named("Folder", true);
    const BackupSetPtr inner = named("Inner");
    const BackupSetPtr twin = named("Twin");
    folder->setChildren({inner, twin});
    const BackupSetPtr top = named("Top");
    const BackupSetPtr lateTwin = named("Twin");
    tree.setBackupSets({folder, top, lateTwin});

    // The walk goes depth first: a folder, then its children, then the next node at the folder's
    // own level.
    EXPECT_EQ(names(tree.arrayOfBackupSets()), (QStringList{"Folder", "Inner", "Twin", "Top", "Twin"}));
    // Only the folder node drops out; its children stay in the list.
    EXPECT_EQ(names(tree.arrayOfBackupSetsWithoutFolder()), (QStringList{"Inner", "Twin", "Top", "Twin"}));
    EXPECT_EQ(tree.backupSetWithName("Twin"), twin) << "the first in tree order";
    EXPECT_EQ(tree.backupSetWithID(inner->backupSetID()), inner);
    EXPECT_EQ(tree.backupSetWithID(999), nullptr);
    // A set at the top level has no parent set, which is reported as null.
    EXPECT_EQ(tree.parentSetOfBackupSet(inner.get()), folder.get());
    EXPECT_EQ(tree.parentSetOfBackupSet(top.get()), nullptr);
    // The result follows the order of the argument, not of the tree: top comes first although
    // inner precedes it in the outline.
    EXPECT_EQ(tree.idArrayFromObjects({top, inner}), (QVariantList{top->backupSetID(), inner->backupSetID()}));

    // The outline.
    EXPECT_EQ(tree.rowCount(), 3);
    const QModelIndex folderIndex = tree.index(0, 0);
    EXPECT_EQ(tree.rowCount(folderIndex), 2);
    EXPECT_EQ(tree.data(tree.index(1, 0, folderIndex)).toString(), "Twin");
    // Index equality covers row, column and internal pointer, so parent() has to build exactly the
    // index that index(0, 0) returned.
    EXPECT_EQ(tree.parent(tree.index(1, 0, folderIndex)), folderIndex);
    EXPECT_EQ(tree.data(tree.index(1, 1)).toString(), "Not yet");
    // The edit goes through the model but lands in the shared set object, so the pointer held here
    // sees the new name at once.
    EXPECT_TRUE(tree.setData(tree.index(1, 0), "Renamed"));
    EXPECT_EQ(top->name(), "Renamed");
    // Both an empty name and one of spaces only are refused, and a refused edit must leave the old
    // name in place.
    for (const char* blank : {"", "   "}) {
        EXPECT_FALSE(tree.setData(tree.index(1, 0), blank)) << "a set needs a name";
        EXPECT_EQ(top->name(), "Renamed");
    }
}

TEST_F(BackupSetTreeTest, AddingAndDuplicating)
{
    const BackupSetPtr folder = named("Folder", true);
    const BackupSetPtr child = named("Child");
    const BackupSetPtr other = named("Other");
    folder->setChildren({child, other});
    const BackupSetPtr photos = named("Photos");
    tree.setBackupSets({folder, photos});

    // With a set inside a folder selected, the new one joins the same folder directly after it, at
    // index 1 between Child and Other.
    tree.setSelection({child});
    const BackupSetPtr added = tree.add(false);
    EXPECT_EQ(names(folder->children()), (QStringList{"Child", "Untitled", "Other"}));
    tree.setSelection({});
    // This folder ends up as the last top-level row, which is why Untitled closes the list checked
    // after the next duplication.
    tree.add(true);
    EXPECT_TRUE(tree.backupSets().last()->isFolder()) << "nothing selected: appended at the top";

    tree.setSelection({photos});
    // A single copy goes directly behind its original, so Photos_Copy takes index 2 and pushes
    // Untitled to 3.
    tree.duplicateSelection();
    EXPECT_EQ(names(tree.backupSets()), (QStringList{"Folder", "Photos", "Photos_Copy", "Untitled"}));
    const BackupSetPtr photosCopy = tree.backupSets().at(2);
    EXPECT_NE(photosCopy->backupSetID(), photos->backupSetID()) << "a copy has an identifier of its own";
    EXPECT_NE(photosCopy->logFilePath(), photos->logFilePath()) << "and a log of its own";

    // Copies of several sets go to the end of the top level instead of beside their originals.
    // Four rows exist already, so the two copies start at index 4 and the folder keeps its three
    // children.
    tree.setSelection({child, other});
    tree.duplicateSelection();
    EXPECT_EQ(names(tree.backupSets()).mid(4), (QStringList{"Child_Copy", "Other_Copy"}));
    EXPECT_EQ(folder->children().size(), 3);

    // A copied folder's children are new sets too; so are imported ones.
    tree.setSelection({folder});
    tree.duplicateSelection();
    const BackupSetPtr importedFolder = named("Imported", true);
    importedFolder->setChildren({named("Imported child")});
    // Forces a clash: the imported child claims an identifier that is already in the tree. The
    // loop below passes only if the import has given it another one.
    importedFolder->children().first()->setBackupSetID(child->backupSetID());
    tree.addSetArray({importedFolder});
    // A null parent means the top level, and the last argument asks for a copy, so child stays in
    // its folder while a second node appears at row 0.
    tree.moveObject(child, nullptr, 0, true);
    QSet<qint64> identifiers;
    QSet<QString> logs;
    // Covers nested nodes as well as top-level ones. Each identifier and log path is tested before
    // it is inserted, otherwise a node would clash with itself.
    for (const BackupSetPtr& node : tree.arrayOfBackupSets()) {
        EXPECT_FALSE(identifiers.contains(node->backupSetID())) << node->name().toStdString();
        EXPECT_FALSE(logs.contains(node->logFilePath())) << node->name().toStdString();
        identifiers.insert(node->backupSetID());
        logs.insert(node->logFilePath());
    }
}

TEST_F(BackupSetTreeTest, RemovalAsksAndCanBeUndone)
{
    const BackupSetPtr a = named("A");
    const BackupSetPtr b = named("B");
    tree.setBackupSets({a, b});
    tree.setSelection({a});
    QStringList asked;
    // Takes the place of the question to the user: it records what was asked and answers no.
    tree.setConfirmation([&](const QString& title, const QString& message) {
        asked << title << message;
        return false;
    });
    EXPECT_FALSE(tree.removeSelection());
    // Exactly two entries also prove that the question was put once, as each call appends a title
    // and a message.
    EXPECT_EQ(asked, (QStringList{"Delete Set", "Can not undo deleting."}));
    EXPECT_EQ(tree.backupSets().size(), 2);

    tree.setConfirmation([](const QString&, const QString&) { return true; });
    EXPECT_TRUE(tree.removeSelection());
    EXPECT_EQ(names(tree.backupSets()), QStringList{"B"});
    ASSERT_TRUE(tree.canUndo());
    tree.undo();
    EXPECT_EQ(names(tree.backupSets()), (QStringList{"A", "B"}));
    // The restored set equals the removed one in content but is another object. Code that keeps a
    // pointer across an undo must look the set up again, because the old pointer no longer refers
    // to a node in the tree.
    EXPECT_TRUE(tree.backupSets().first()->isEqualToSet(*a));
    EXPECT_NE(tree.backupSets().first().get(), a.get()) << "undo states are deep copies";
}

TEST_F(BackupSetTreeTest, MovingNodes)
{
    const BackupSetPtr a = named("A");
    const BackupSetPtr b = named("B");
    const BackupSetPtr c = named("C");
    const BackupSetPtr folder = named("Folder", true);
    tree.setBackupSets({a, b, c, folder});
    // The target index counts the rows as they are before the move. B leaves row 1, so Folder
    // slides from 3 to 2 and B is inserted there, just in front of it.
    tree.moveObject(b, nullptr, 3, false);
    EXPECT_EQ(names(tree.backupSets()), (QStringList{"A", "C", "B", "Folder"})) << "index 3 becomes 2";
    // An index past the end is accepted and means the end, here the first place in an empty
    // folder.
    tree.moveObject(a, folder, 99, false);
    EXPECT_EQ(names(folder->children()), QStringList{"A"});
    // With the copy flag set, the new node is returned and the original C keeps its place at the
    // top level.
    const BackupSetPtr copy = tree.moveObject(c, folder, 0, true);
    EXPECT_NE(copy.get(), c.get());
    EXPECT_EQ(names(folder->children()), (QStringList{"C", "A"}));
    EXPECT_EQ(names(tree.backupSets()), (QStringList{"C", "B", "Folder"}));
    // A folder placed inside itself would form a cycle, and the depth-first walks rely on there
    // being none.
    EXPECT_EQ(tree.moveObject(folder, folder, 0, false), folder) << "onto itself it stays";
}

TEST_F(BackupSetTreeTest, DropsAreValidated)
{
    const BackupSetPtr plain = named("Plain");
    const BackupSetPtr outer = named("Outer", true);
    const BackupSetPtr inner = named("Inner", true);
    outer->setChildren({inner});
    const BackupSetPtr loose = named("Loose");
    tree.setBackupSets({plain, outer, loose});

    // Builds the drag data from model indexes, as a view would. Qt leaves the object from mimeData
    // to the caller, so the unique_ptr takes it over.
    auto drag = [&](const QList<BackupSetPtr>& nodes) {
        QModelIndexList indexes;
        for (const BackupSetPtr& node : nodes)
            indexes.append(tree.indexOf(node.get()));
        return std::unique_ptr<QMimeData>(tree.mimeData(indexes));
    };
    const auto dragLoose = drag({loose});
    // The payload is a JSON array of set identifiers under a type of the program's own, not the
    // sets themselves.
    EXPECT_EQ(QJsonDocument::fromJson(dragLoose->data("Vantory3BackupSetRowType")).array().first().toInteger(),
              loose->backupSetID());
    // In Qt a row of -1 means a drop on the item itself, while a row of 0 or more means a place
    // between its children.
    EXPECT_FALSE(tree.canDropMimeData(dragLoose.get(), Qt::MoveAction, -1, 0, tree.indexOf(plain.get())))
        << "onto a plain set";
    EXPECT_TRUE(tree.canDropMimeData(dragLoose.get(), Qt::MoveAction, -1, 0, tree.indexOf(outer.get())));
    const auto dragOuter = drag({outer});
    EXPECT_FALSE(tree.canDropMimeData(dragOuter.get(), Qt::MoveAction, -1, 0, tree.indexOf(outer.get())))
        << "onto a folder that is dragged";
    EXPECT_FALSE(tree.canDropMimeData(dragOuter.get(), Qt::MoveAction, -1, 0, tree.indexOf(inner.get())))
        << "into its own descendant";
    // Dropping between the rows of a descendant is refused just like dropping on it, as either
    // would put Outer below itself.
    EXPECT_FALSE(tree.canDropMimeData(dragOuter.get(), Qt::MoveAction, 0, 0, tree.indexOf(inner.get())));
    EXPECT_TRUE(tree.canDropMimeData(dragOuter.get(), Qt::MoveAction, 0, 0, QModelIndex())) << "between rows";
    QMimeData foreign;
    foreign.setText("not ours");
    EXPECT_FALSE(tree.canDropMimeData(&foreign, Qt::MoveAction, 0, 0, QModelIndex()));

    // A drop on a folder moves the node into it: Loose appears under Inner and disappears from the
    // top level.
    EXPECT_TRUE(tree.dropMimeData(dragLoose.get(), Qt::MoveAction, -1, 0, tree.indexOf(inner.get())));
    EXPECT_EQ(names(inner->children()), QStringList{"Loose"});
    EXPECT_EQ(names(tree.backupSets()), (QStringList{"Plain", "Outer"}));
    EXPECT_TRUE(tree.canUndo());
}

TEST_F(BackupSetTreeTest, SelectionReadiness)
{
    // The folders have to exist on disk, because a set whose backup folder is missing does not
    // count as ready.
    QDir().mkpath(path("s"));
    QDir().mkpath(path("d"));
    const BackupSetPtr ready = named("Ready");
    ready->setOriginalPath(path("s"));
    ready->setBackupPath(path("d"));
    const BackupSetPtr running = named("Busy");
    running->setOriginalPath(path("s"));
    running->setBackupPath(path("d"));
    // No backup is started; the flag alone is enough to make the set busy.
    running->setRunningBackup(true);
    tree.setBackupSets({ready, running});
    tree.setSelection({ready, running});
    // One busy set blocks the whole selection, although Ready could run by itself, and the status
    // message names the set in the way.
    EXPECT_FALSE(tree.canRunBackup());
    EXPECT_TRUE(tree.multiSelection());
    EXPECT_EQ(tree.statusMessage(), "Backup \"Busy\" is running.");
    tree.setSelection({ready});
    EXPECT_TRUE(tree.canRunBackup());
    EXPECT_EQ(tree.statusMessage(), "");
    running->setRunningBackup(false);
    tree.setSelection({running});
    EXPECT_TRUE(tree.canRunBackup());
    // An empty selection still allows a run. Both sets are idle and ready by this point.
    tree.setSelection({});
    EXPECT_TRUE(tree.canRunBackup());
}

TEST_F(BackupSetTreeTest, IdentifierRepair)
{
    const BackupSetPtr first = named("First");
    const BackupSetPtr second = named("Second");
    const BackupSetPtr third = named("Third");
    // First and Second collide on 5, and Third holds the highest identifier, from which the next
    // free one is worked out.
    first->setBackupSetID(5);
    second->setBackupSetID(5);
    third->setBackupSetID(9);
    // Second also points at the log belonging to identifier 5, so the repair has to decide which
    // of the two keeps the file.
    second->setLogFilePath(BackupSet::logFilePathForID(5));
    writeFile("home/.local/share/Vantory/5.vantory3Log", "shared log");
    tree.setBackupSets({first, second, third});
    tree.checkDuplicationOfSetID();
    EXPECT_EQ(first->backupSetID(), 5);
    // The first set in tree order keeps 5. The highest identifier is 9, so LastID becomes 10, and
    // the next one handed out is 11, which is also the value LastID ends with.
    EXPECT_EQ(second->backupSetID(), 11) << "LastID was set to 10 first";
    EXPECT_EQ(third->backupSetID(), 9);
    EXPECT_EQ(TestSupport::readFile(path("home/.local/share/Vantory/5.vantory3Log")), "shared log")
        << "the log stays with the set that keeps the identifier";
    EXPECT_EQ(UserDefaults::standardUserDefaults().integerForKey("LastID"), 11);

    tree.checkDuplicationOfFTPController();
    // Each set needs an account object of its own; with a shared one, a host edited in one set
    // would change in the other.
    EXPECT_NE(first->FTPInfo(), second->FTPInfo());
}

// No time is measured. A walk that visited each child twice would double its work at every level,
// about 2^200 steps here, and the test would simply never end.
TEST_F(BackupSetTreeTest, ADeepTreeOfFoldersIsWalkedOncePerNode)
{
    // Set folders 200 levels deep: start-up, status and lookups must stay linear.
    constexpr int kDepth = 200;
    const BackupSetPtr top = named("Level 0", true);
    BackupSetPtr parent = top;
    // Level 0 exists already, so the loop adds 199 folders to make 200, and the leaf brings the
    // tree to 201 nodes.
    for (int level = 1; level < kDepth; ++level) {
        const BackupSetPtr folder = named(QStringLiteral("Level %1").arg(level), true);
        parent->setChildren({folder});
        parent = folder;
    }
    const BackupSetPtr leaf = named("Leaf");
    parent->setChildren({leaf});

    // Saving and loading go first, so writing and reading the nested form have to cope with the
    // depth as well.
    ASSERT_TRUE(BackupSetStore::saveData({top}));
    const QList<BackupSetPtr> loaded = BackupSetStore::loadBackupSets();
    ASSERT_EQ(loaded.size(), 1);
    // From here on the tree holds the loaded objects, not the chain built above, so later checks
    // go through loaded or the tree.
    tree.setBackupSets(loaded);
    tree.initializeIDNumber();
    tree.checkDuplicationOfSetID();
    tree.checkDuplicationOfFTPController();
    // An undo state is a deep copy, so this copies the full chain.
    tree.registerUndoState();
    loaded.first()->changeStatus();
    EXPECT_EQ(tree.arrayOfBackupSets().size(), kDepth + 1);
    const BackupSetPtr deepest = tree.backupSetWithName("Leaf");
    ASSERT_TRUE(deepest);
    EXPECT_FALSE(loaded.first()->readyToBackup()) << "the leaf has no folders";
    // The fault lies in the leaf 200 levels down, but each folder names its direct child, so the
    // top one reports Level 1.
    EXPECT_EQ(loaded.first()->statusMessage(), "Backup \"Level 1\" cannot be run.");
    EXPECT_TRUE(tree.indexOf(deepest.get()).isValid());
}
