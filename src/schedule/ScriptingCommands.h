// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sets/BackupSet.h"

#include <QString>
#include <QVariant>

#include <functional>

class BackupSetTreeController;

// What the scripting commands need of the application controller.
class ScriptTarget {
public:
    virtual ~ScriptTarget() = default;
    virtual BackupSetTreeController& treeController() = 0;
    virtual void runBackup(const BackupSetPtr& node) = 0;
    virtual int quitMenuStatus() const = 0;
    virtual void setQuitMenuStatus(int code) = 0;
    virtual void runInstantBackupForPath(const QString& path, const BackupSetPtr& set) = 0;
    // What a run of the set would do, one line per item (docs/SCRIPTING.md);
    // false with the reason in `answer` when it cannot be worked out.
    virtual bool previewBackup(const BackupSetPtr& set, QString* answer) = 0;
    // Adds the sets of an export file; `done` gets the number of nodes
    // added, or why the file was refused, once (maybe later).
    using ImportDone = std::function<void(qsizetype count, const QString& why)>;
    virtual void importSetsFromFile(const QString& path, ImportDone done) = 0;

    // What a set's history keeps of an item (docs/SCRIPTING.md).
    struct ItemVersions {
        // Maps: generation ("" the backup's own), date, size, modified, folder.
        QVariantList versions;
        // Of a folder, the items only the history still holds; maps: name,
        // folder, generation, date.
        QVariantList deleted;
        // Not empty: why nothing could be listed.
        QString why;
    };
    using VersionsDone = std::function<void(const ItemVersions&)>;
    // Read off the main thread (a history can be large); `done` is called
    // once, on the main thread.
    virtual void readVersions(const BackupSetPtr& set, const QString& path, VersionsDone done) = 0;
    // Why the set keeps no version named `version` of the item at `path`;
    // empty when it does. A few quick reads: the history folder's listing.
    virtual QString missingVersion(const BackupSetPtr& set, const QString& path, const QString& version) = 0;
    // The newest kept version's name of an item the backup no longer
    // holds; empty when there is none (or nothing is known of versions).
    virtual QString latestKeptVersion(const BackupSetPtr& set, const QString& path)
    {
        Q_UNUSED(set)
        Q_UNUSED(path)
        return {};
    }
};

// The application's scripting vocabulary (docs/SCRIPTING.md): a tell block
// addressed to "Vantory3" whose sentences start and cancel backups, set and
// read the finish action and read lists of set values. Each sentence answers
// a text; the block answers its last sentence's. Script text is only ever
// interpreted here, never run as a shell command.
class ScriptingCommands {
public:
    static constexpr const char* kApplicationName = "Vantory3";

    explicit ScriptingCommands(ScriptTarget& target);

    // The answer of the script: given to `answer` once, at once or, when
    // the script imports sets, once they have come (the sentences after an
    // import wait for it).
    using Answer = std::function<void(const QString& result)>;
    void runScript(const QString& script, Answer answer);
    // The same for callers that can wait: handles events until it is answered.
    QString runScript(const QString& script);
    // One sentence of a tell block.
    QString runSentence(const QString& sentence);

    QString backupWithAS(const QVariantMap& arguments);
    QString cancelBackupWithAS(const QVariantMap& arguments);
    // "restore with name "N" path "P" [version "V"] [to "DIR"]" (or with
    // ID): P relative to the backup's root, "" for everything; V a kept
    // version ("latest", a generation's stamp or name; none: the backup's);
    // DIR an absolute folder the items go into instead of the source.
    // Answers "Restore Start!" or why not.
    QString restoreWithAS(const QVariantMap& arguments);
    // Why a restore did not start.
    enum class Refusal { None, NotFound, InvalidArgs, CannotRun };
    struct RestoreRequest {
        QString path;
        QString version;
        QString targetFolder;
    };
    // Starts the restore of a set, or says why not (in `why`).
    Refusal startRestore(const BackupSetPtr& set, const RestoreRequest& request, QString* why);
    // "versions with name "N" path "P"" (or with ID): one line per version,
    // then one per deleted item of a folder; the answer comes once the
    // history has been read.
    void versionsWithAS(const QVariantMap& arguments, Answer answer);
    // The lines of that answer.
    static QString versionsText(const ScriptTarget::ItemVersions& versions);
    // "schedule with name "N" to "every 4h from 02:30"" (or with ID): the
    // set's schedule in words (BackupSchedule::fieldsForScheduleWords);
    // "Schedule Set!" once its timer is written and active, else why not.
    void scheduleWithAS(const QVariantMap& arguments, Answer answer);
    QString instantBackupWithAS(const QVariantMap& arguments);
    // "preview backup with name "N"" (or with ID): the itemised list.
    QString previewBackupWithAS(const QVariantMap& arguments);
    // "import with path "P"": "Import Done!" once the sets are in the tree,
    // or `Import of "P" failed: <why>`.
    void importWithAS(const QVariantMap& arguments, Answer answer);
    int liquidation() const;
    void setLiquidation(quint32 value);
    QVariantList backupSetValuesForKey(const QString& key) const;
    QVariantList nowBackups() const;
    QVariantList selectedIDs() const;

    // A list as scripts write it: {"a", 2, "b \"c\""}.
    static QString listText(const QVariantList& values);

private:
    void runSentences(QStringList sentences, QString result, Answer answer);

    ScriptTarget& m_target;
};

// Script texts the programs send to the application.
namespace ScriptTexts {

// "tell application "Vantory3"\n[set finish up to N\n]backup with name "…"\n…end tell"
QString resumeScript(const QStringList& names, qint64 finishWork);
// The runner's script for its arguments (options already removed).
QString runnerScript(const QString& finishTerm, bool byIdentifier, const QStringList& sets);
// Runs the resume script for the sets with the finish action of "finishWork".
void runBackupWithNames(const QStringList& names);

} // namespace ScriptTexts
