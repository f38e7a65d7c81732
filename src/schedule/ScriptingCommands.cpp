// SPDX-License-Identifier: GPL-3.0-or-later
#include "schedule/ScriptingCommands.h"

#include "platform/UserDefaults.h"
#include "schedule/BackupSchedule.h"
#include "schedule/ScheduleWriter.h"
#include "schedule/ScriptInterpreter.h"
#include "schedule/SystemActions.h"
#include "engine/RestoreTarget.h"
#include "sets/BackupSetTreeController.h"
#include "util/KeyValue.h"
#include "util/PathUtility.h"
#include "util/FileName.h"
#include "util/SystemLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <memory>
#include <optional>

#include <sys/stat.h>

namespace {

// Base of the four finish codes, kBUF0 to kBUF0 + 3. Its two lowest bits are zero, which
// setLiquidation relies on when it masks them off to recognise a code of this family.
constexpr quint32 kBUF0 = 0x42554630; // 'BUF0'

// The shared reply when a name, number or ID leads to no set. Cancelling does not use it and gives
// one reply in either case.
const QString kNotFound = QStringLiteral("Backupset is not found!");

// "with <term> <value>" clauses of a sentence; false when one does not read.
bool readClauses(const QString& text, const QHash<QString, QString>& terms, QVariantMap* arguments, QString* error)
{
    // `terms` maps the word used in a script to the key its value gets in `arguments`. Empty text
    // is a success with no arguments, so each handler must check for what it needs. A clause given
    // twice keeps the last value, and after a failure `arguments` may already hold the clauses
    // read before it.
    QString rest = text.trimmed();
    bool first = true;
    while (!rest.isEmpty()) {
        // "with" starts the parameters; later ones may leave it out ("with name "N" path "P"").
        if (rest.startsWith(QLatin1String("with ")))
            rest = rest.mid(5).trimmed();
        else if (first) {
            *error = QStringLiteral("expected \"with\" at \"%1\"").arg(rest);
            return false;
        }
        first = false;
        QString key;
        // The hash has no fixed order, so the longest matching term is taken rather than the first
        // one met. The term must be followed by a space: a lone `name` with nothing after it is
        // reported as an unknown parameter, not as a missing text.
        for (auto it = terms.begin(); it != terms.end(); ++it) {
            if (rest.startsWith(it.key() + QLatin1Char(' ')) && it.key().size() > key.size())
                key = it.key();
        }
        if (key.isEmpty()) {
            *error = QStringLiteral("unknown parameter at \"%1\"").arg(rest);
            return false;
        }
        rest = rest.mid(key.size()).trimmed();
        const QString name = terms.value(key);
        // These keys take a quoted text; the others, such as BUNumber or RSID, fall to the number
        // branch. A new text parameter has to be added here as well as in its `terms`, or its
        // quoted value is refused with "needs a number".
        if (name == QLatin1String("BUName") || name == QLatin1String("CancelName")
            || name == QLatin1String("IBFilePath") || name == QLatin1String("RSName") || name == QLatin1String("RSPath")
            || name == QLatin1String("PVName") || name == QLatin1String("IMPath") || name == QLatin1String("RSVersion")
            || name == QLatin1String("RSTo") || name == QLatin1String("VSName") || name == QLatin1String("VSPath")
            || name == QLatin1String("SCName") || name == QLatin1String("SCTo")) {
            qsizetype end = 0;
            const auto value = ScriptInterpreter::readQuoted(rest, 0, &end);
            if (!value) {
                *error = QStringLiteral("%1 needs a text in quotation marks").arg(key);
                return false;
            }
            arguments->insert(name, *value);
            rest = rest.mid(end).trimmed();
        } else {
            // Takes only the leading digits and leaves the rest for the next round. `ID 12 name
            // "A"` reads 12 and goes on at `name`, while `ID 12x` reads 12 and then fails on `x`
            // as an unknown parameter.
            static const QRegularExpression number(QStringLiteral("^-?\\d+"));
            const auto match = number.match(rest);
            if (!match.hasMatch()) {
                *error = QStringLiteral("%1 needs a number").arg(key);
                return false;
            }
            arguments->insert(name, match.captured(0).toLongLong());
            rest = rest.mid(match.capturedLength()).trimmed();
        }
    }
    return true;
}

// Writes one list element in script form. Texts and dates are quoted, and dates are converted to
// UTC first so that the result does not depend on the machine's time zone. Numbers take the
// default branch and stay bare.
QString valueText(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return ScriptInterpreter::quoted(value.toString());
    case QMetaType::QDateTime:
        return ScriptInterpreter::quoted(value.toDateTime().toUTC().toString(Qt::ISODate));
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default:
        return value.toString();
    }
}

} // namespace

ScriptingCommands::ScriptingCommands(ScriptTarget& target)
    : m_target(target)
{
}

// Gives a list in braces, such as {"Home", "Photos"}; no values give {}.
QString ScriptingCommands::listText(const QVariantList& values)
{
    QStringList items;
    for (const QVariant& value : values)
        items.append(valueText(value));
    return QLatin1Char('{') + items.join(QStringLiteral(", ")) + QLatin1Char('}');
}

// Checks the script before anything runs, then hands its sentences on. `answer` is called once,
// and may be called before this returns: that happens for both errors here and for a block whose
// sentences all finish at once. A caller must not count on it coming later.
void ScriptingCommands::runScript(const QString& script, Answer answer)
{
    const auto parsed = ScriptInterpreter::parse(script);
    if (!parsed || !parsed->tell) {
        answer(QStringLiteral("Script error: not a tell block for \"%1\"").arg(QLatin1String(kApplicationName)));
        return;
    }
    // The name is compared without regard to case, so a script may write it in either. A block for
    // another application is refused before its first sentence runs.
    if (parsed->tell->application.compare(QLatin1String(kApplicationName), Qt::CaseInsensitive) != 0) {
        answer(QStringLiteral("Script error: the script is for \"%1\"").arg(parsed->tell->application));
        return;
    }
    runSentences(parsed->tell->commands, QString(), std::move(answer));
}

// Blocking form of the call above. The result sits in shared storage because the callback holds
// its own copy of the pointer and may be copied along the chain of sentences.
QString ScriptingCommands::runScript(const QString& script)
{
    auto answered = std::make_shared<std::optional<QString>>();
    runScript(script, [answered](const QString& result) { *answered = result; });
    // Events go on being handled while waiting, since a late answer needs the event loop to
    // arrive. Other queued work runs here too, so sets and the tree may have changed when this
    // returns. The loop ends only with an answer, so a handler added later must call `answer` on
    // each of its paths.
    while (!answered->has_value())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return **answered;
}

// Takes the list by value and consumes it from the front. A sentence that fails does not stop the
// ones after it: its error is only the current `result`, and the next sentence replaces it. A
// script of a failing sentence and then `get names` therefore answers with the names.
void ScriptingCommands::runSentences(QStringList sentences, QString result, Answer answer)
{
    while (!sentences.isEmpty()) {
        const QString text = sentences.takeFirst().trimmed();
        // Matching the bare word or the word with a space keeps a longer word such as `imports`
        // from counting as this command. The 6 passed to `mid` is the length of `import`; a bare
        // `import` leaves empty text, and importWithAS then refuses the missing path.
        if (text == u"import" || text.startsWith(QLatin1String("import "))) {
            QVariantMap arguments;
            QString error;
            if (!readClauses(text.mid(6), {{QStringLiteral("path"), QStringLiteral("IMPath")}}, &arguments, &error)) {
                result = QStringLiteral("Script error: ") + error;
                continue;
            }
            // The sentences after it see the imported sets.
            importWithAS(arguments, [this, sentences, answer](const QString& imported) {
                // `sentences` was copied into the callback after takeFirst, so it holds only what
                // is still to run, and the import's answer becomes the current result. `this` is
                // captured as a plain pointer: the object has to outlive the pending answer.
                runSentences(sentences, imported, answer);
            });
            return;
        }
        if (text == u"versions" || text.startsWith(QLatin1String("versions "))) {
            QVariantMap arguments;
            QString error;
            const QHash<QString, QString> terms{{QStringLiteral("name"), QStringLiteral("VSName")},
                                                {QStringLiteral("ID"), QStringLiteral("VSID")},
                                                {QStringLiteral("path"), QStringLiteral("VSPath")}};
            // The 8 is the length of `versions`. An error here moves on to the next sentence in
            // the loop, as there is no callback to wait for.
            if (!readClauses(text.mid(8), terms, &arguments, &error)) {
                result = QStringLiteral("Script error: ") + error;
                continue;
            }
            // The history is read off the main thread; the sentences after it wait.
            versionsWithAS(arguments, [this, sentences, answer](const QString& listed) {
                runSentences(sentences, listed, answer);
            });
            return;
        }
        if (text == u"schedule" || text.startsWith(QLatin1String("schedule "))) {
            QVariantMap arguments;
            QString error;
            const QHash<QString, QString> terms{{QStringLiteral("name"), QStringLiteral("SCName")},
                                                {QStringLiteral("ID"), QStringLiteral("SCID")},
                                                {QStringLiteral("to"), QStringLiteral("SCTo")}};
            // `to` takes its whole schedule as one quoted text, which scheduleWithAS splits into
            // words; `ID` takes a bare number.
            if (!readClauses(text.mid(8), terms, &arguments, &error)) {
                result = QStringLiteral("Script error: ") + error;
                continue;
            }
            // The answer comes once the set's timer is written.
            scheduleWithAS(arguments, [this, sentences, answer](const QString& scheduled) {
                runSentences(sentences, scheduled, answer);
            });
            return;
        }
        result = runSentence(text);
    }
    // Reached once no sentence is left, also when resumed from a callback with an empty list. A
    // block without sentences answers with the empty `result` it was started with.
    answer(result);
}

// Changes a set's schedule and answers when the change has been written. The set, the presence of
// `to` and the words themselves are checked in that order before a field is touched, so a refused
// sentence leaves the set as it was. A name takes precedence over an ID.
void ScriptingCommands::scheduleWithAS(const QVariantMap& arguments, Answer answer)
{
    BackupSetTreeController& tree = m_target.treeController();
    BackupSetPtr found;
    if (arguments.contains(QStringLiteral("SCName")))
        found = tree.backupSetWithName(arguments.value(QStringLiteral("SCName")).toString());
    else if (arguments.contains(QStringLiteral("SCID")))
        found = tree.backupSetWithID(arguments.value(QStringLiteral("SCID")).toLongLong());
    if (!found || found->isFolder()) {
        answer(found ? QStringLiteral("Script error: a set folder has no schedule") : kNotFound);
        return;
    }
    if (!arguments.contains(QStringLiteral("SCTo"))) {
        answer(QStringLiteral("Script error: schedule needs to \"%1\"").arg(QLatin1String(BackupSchedule::kScheduleWordsUsage)));
        return;
    }
    QString why;
    const QVariantMap fields = BackupSchedule::fieldsForScheduleWords(
        arguments.value(QStringLiteral("SCTo")).toString().split(QLatin1Char(' '), Qt::SkipEmptyParts), &why);
    // An empty map is how fieldsForScheduleWords reports words it cannot read; `why` then holds
    // the reason.
    if (fields.isEmpty()) {
        answer(QStringLiteral("Script error: ") + why);
        return;
    }
    // The fields go into the set before the writer is called, because the writer is given the
    // schedules gathered from the tree's sets. If writing then fails, the answer says so and the
    // fields remain in the set.
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        found->setValueForKey(it.key(), it.value());
    // Without a current writer there is nothing to wait for, and the stored fields alone count as
    // success.
    ScheduleWriter* writer = ScheduleWriter::current();
    if (!writer) {
        answer(QStringLiteral("Schedule Set!"));
        return;
    }
    // The schedules of the whole tree are handed over, not just this set's. The number returned
    // identifies this update for whenWritten, which is also given the set's ID; an empty failure
    // text means success.
    const quint64 update = writer->write(BackupSchedule::scheduledSetsOf(tree.backupSets()));
    writer->whenWritten(update, found->backupSetID(), [answer](const QString& failure) {
        answer(failure.isEmpty() ? QStringLiteral("Schedule Set!") : failure);
    });
}

namespace {

// A name on one line of its own: backslashes, tabs and line ends escaped,
// then bytes that are not UTF-8 shown as \xNN.
QString oneLine(QString text)
{
    // Backslashes are doubled first, or those added for tabs and line ends would be doubled too. A
    // name with a real tab becomes a\tb, while one that holds a backslash and a t becomes a\\tb,
    // so the two stay apart. FileName::displayed comes last for the same reason: its own escapes
    // must stay single.
    return FileName::displayed(text.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('\t'), QLatin1String("\\t"))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"))
        .replace(QLatin1Char('\r'), QLatin1String("\\r")));
}

} // namespace

QString ScriptingCommands::versionsText(const ScriptTarget::ItemVersions& versions)
{
    QString text;
    for (const QVariant& entry : versions.versions) {
        const QVariantMap version = entry.toMap();
        const QString generation = version.value(QStringLiteral("generation")).toString();
        // What a restore's version takes: the generation's name, and the copy's ending if any.
        const QString named = version.value(QStringLiteral("version"), generation).toString();
        text += QStringLiteral("%1\t%2\t%3\t%4\t%5\n")
                    .arg(named.isEmpty() ? QStringLiteral("now") : oneLine(named),
                         generation.isEmpty() ? QStringLiteral("-") : version.value(QStringLiteral("date")).toString(),
                         QString::number(version.value(QStringLiteral("size")).toLongLong()),
                         version.value(QStringLiteral("modified")).toString(),
                         version.value(QStringLiteral("folder")).toBool() ? QStringLiteral("folder") : QStringLiteral("file"));
    }
    for (const QVariant& entry : versions.deleted) {
        const QVariantMap item = entry.toMap();
        text += QStringLiteral("deleted\t%1\t%2\t%3\t%4\n")
                    .arg(oneLine(item.value(QStringLiteral("name")).toString()),
                         oneLine(item.value(QStringLiteral("generation")).toString()),
                         item.value(QStringLiteral("date")).toString(),
                         item.value(QStringLiteral("folder")).toBool() ? QStringLiteral("folder") : QStringLiteral("file"));
    }
    return text;
}

// Lists the versions of one path in a set's backup. The path must be given even though it may be
// empty, which keeps a forgotten path apart from a request for the root. Errors found here are
// answered at once; the listing is answered when readVersions calls back.
void ScriptingCommands::versionsWithAS(const QVariantMap& arguments, Answer answer)
{
    if (!arguments.contains(QStringLiteral("VSPath"))) {
        answer(QStringLiteral("Script error: versions needs a path (\"\" is the backup's root)"));
        return;
    }
    BackupSetTreeController& tree = m_target.treeController();
    BackupSetPtr set;
    if (arguments.contains(QStringLiteral("VSName")))
        set = tree.backupSetWithName(arguments.value(QStringLiteral("VSName")).toString());
    else if (arguments.contains(QStringLiteral("VSID")))
        set = tree.backupSetWithID(arguments.value(QStringLiteral("VSID")).toLongLong());
    else {
        answer(QStringLiteral("Script error: versions needs a name or an ID"));
        return;
    }
    if (!set) {
        answer(kNotFound);
        return;
    }
    const QString path = arguments.value(QStringLiteral("VSPath")).toString();
    // Copied now so that the callback can word its failure without reaching for the set again.
    const QString name = set->name();
    m_target.readVersions(set, path, [answer, path, name](const ScriptTarget::ItemVersions& versions) {
        answer(versions.why.isEmpty()
                   ? versionsText(versions)
                   : QStringLiteral("Versions of \"%1\" of \"%2\" cannot be listed: %3").arg(path, name, versions.why));
    });
}

// Imports sets from a file and answers when the target reports back. A missing path reads as an
// empty text, so the one test for a leading slash refuses it along with relative paths.
void ScriptingCommands::importWithAS(const QVariantMap& arguments, Answer answer)
{
    const QString path = arguments.value(QStringLiteral("IMPath")).toString();
    if (!path.startsWith(QLatin1Char('/'))) {
        answer(QStringLiteral("Script error: import needs the absolute path of an export file"));
        return;
    }
    // The first value given to the callback is not used: an empty `why` alone decides that the
    // import succeeded.
    m_target.importSetsFromFile(path, [path, answer](qsizetype, const QString& why) {
        answer(why.isEmpty() ? QStringLiteral("Import Done!") : QStringLiteral("Import of \"%1\" failed: %2").arg(path, why));
    });
}

// Handles the sentences that can answer at once. Each branch cuts off its own command words by
// their length, such as 13 for `cancel backup`, and leaves the rest to readClauses. import,
// versions and schedule are caught earlier in runSentences; reaching this method directly, they
// would be unknown commands.
QString ScriptingCommands::runSentence(const QString& sentence)
{
    const QString text = sentence.trimmed();
    QString error;
    QVariantMap arguments;
    // Accepts the command alone or followed by a space, so `backup` matches `backup with name "A"`
    // but not `backups`.
    auto startsWithWord = [&](const char* word) {
        const QLatin1String w(word);
        return text == w || text.startsWith(w + QLatin1Char(' '));
    };
    if (startsWithWord("cancel backup")) {
        if (!readClauses(text.mid(13), {{QStringLiteral("name"), QStringLiteral("CancelName")}}, &arguments, &error))
            return QStringLiteral("Script error: ") + error;
        return cancelBackupWithAS(arguments);
    }
    if (startsWithWord("instant backup")) {
        if (!readClauses(text.mid(14), {{QStringLiteral("path"), QStringLiteral("IBFilePath")}}, &arguments, &error))
            return QStringLiteral("Script error: ") + error;
        return instantBackupWithAS(arguments);
    }
    if (startsWithWord("preview backup")) {
        const QHash<QString, QString> terms{{QStringLiteral("name"), QStringLiteral("PVName")},
                                            {QStringLiteral("ID"), QStringLiteral("PVID")}};
        if (!readClauses(text.mid(14), terms, &arguments, &error))
            return QStringLiteral("Script error: ") + error;
        return previewBackupWithAS(arguments);
    }
    if (startsWithWord("restore")) {
        // `version` and `to` may be left out; startRestore reads their absence as the present
        // version and as no separate folder.
        const QHash<QString, QString> terms{{QStringLiteral("name"), QStringLiteral("RSName")},
                                            {QStringLiteral("ID"), QStringLiteral("RSID")},
                                            {QStringLiteral("path"), QStringLiteral("RSPath")},
                                            {QStringLiteral("version"), QStringLiteral("RSVersion")},
                                            {QStringLiteral("to"), QStringLiteral("RSTo")}};
        if (!readClauses(text.mid(7), terms, &arguments, &error))
            return QStringLiteral("Script error: ") + error;
        return restoreWithAS(arguments);
    }
    if (startsWithWord("backup")) {
        const QHash<QString, QString> terms{{QStringLiteral("name"), QStringLiteral("BUName")},
                                            {QStringLiteral("number"), QStringLiteral("BUNumber")},
                                            {QStringLiteral("ID"), QStringLiteral("BUID")}};
        if (!readClauses(text.mid(6), terms, &arguments, &error))
            return QStringLiteral("Script error: ") + error;
        return backupWithAS(arguments);
    }
    // The prefix ends in a space and the text is trimmed, so the sentence without a value does not
    // match and ends as an unknown command. The 17 is the length of the prefix.
    if (text.startsWith(QLatin1String("set finish up to "))) {
        const QString value = text.mid(17).trimmed();
        static const QHash<QString, quint32> terms{{QStringLiteral("quit app"), kBUF0 + 1},
                                                   {QStringLiteral("sleep"), kBUF0 + 2},
                                                   {QStringLiteral("shutdown"), kBUF0 + 3},
                                                   {QStringLiteral("nothing"), kBUF0}};
        bool ok = false;
        const qint64 number = value.toLongLong(&ok);
        // A known word is tried before a number. `sleep` gives kBUF0 + 2 and `2` gives 2, and
        // setLiquidation turns both into 32. Success answers with an empty text.
        if (terms.contains(value))
            setLiquidation(terms.value(value));
        else if (ok)
            setLiquidation(static_cast<quint32>(number));
        else
            return QStringLiteral("Script error: unknown finish action \"%1\"").arg(value);
        return {};
    }
    // Built once and shared between instances, which is why each entry takes the object as a
    // parameter instead of capturing `this`. `finish up` and `liquidation` read the same value.
    static const QHash<QString, std::function<QString(const ScriptingCommands&)>> properties{
        {QStringLiteral("finish up"), [](const ScriptingCommands& c) { return QString::number(c.liquidation()); }},
        {QStringLiteral("liquidation"), [](const ScriptingCommands& c) { return QString::number(c.liquidation()); }},
        {QStringLiteral("names"), [](const ScriptingCommands& c) { return listText(c.backupSetValuesForKey(QStringLiteral("name"))); }},
        {QStringLiteral("last backup dates"),
         [](const ScriptingCommands& c) { return listText(c.backupSetValuesForKey(QStringLiteral("lastBackupDate"))); }},
        {QStringLiteral("backup times"),
         [](const ScriptingCommands& c) { return listText(c.backupSetValuesForKey(QStringLiteral("backupTime"))); }},
        {QStringLiteral("backup times as string"),
         [](const ScriptingCommands& c) { return listText(c.backupSetValuesForKey(QStringLiteral("backupTimeString"))); }},
        {QStringLiteral("now backups"), [](const ScriptingCommands& c) { return listText(c.nowBackups()); }},
        {QStringLiteral("selected IDs"), [](const ScriptingCommands& c) { return listText(c.selectedIDs()); }},
    };
    if (text.startsWith(QLatin1String("get "))) {
        const QString property = text.mid(4).trimmed();
        if (properties.contains(property))
            return properties.value(property)(*this);
        return QStringLiteral("Script error: unknown property \"%1\"").arg(property);
    }
    return QStringLiteral("Script error: unknown command \"%1\"").arg(text);
}

QString ScriptingCommands::backupWithAS(const QVariantMap& arguments)
{
    BackupSetTreeController& tree = m_target.treeController();
    const bool hasName = arguments.contains(QStringLiteral("BUName"));
    const bool hasNumber = arguments.contains(QStringLiteral("BUNumber"));
    const bool hasID = arguments.contains(QStringLiteral("BUID"));
    BackupSetPtr found;
    const QString name = arguments.value(QStringLiteral("BUName")).toString();
    if (hasName && !name.isEmpty()) {
        found = tree.backupSetWithName(name);
    } else {
        if (hasNumber) {
            // Positions count from 1; 0 and below are none (the smallest number has no position before it).
            const qint64 number = arguments.value(QStringLiteral("BUNumber")).toLongLong();
            const qint64 index = number > 0 ? number - 1 : -1;
            if (index >= 0 && index < tree.backupSets().size())
                found = tree.backupSets().at(index);
        }
        if (!found && hasID)
            found = tree.backupSetWithID(arguments.value(QStringLiteral("BUID")).toLongLong());
    }
    if (found) {
        m_target.runBackup(found);
        // A set that cannot run says why, here and in the system log.
        if (!found->isFolder() && !found->runningBackup() && !found->readyToBackup()) {
            const QString why = QStringLiteral("Backup \"%1\" did not start: %2").arg(found->name(), found->statusMessage());
            SystemLog::write(why);
            return why;
        }
        return QStringLiteral("Backup Start!");
    }
    if (hasName || hasNumber || hasID)
        return kNotFound;
    for (const BackupSetPtr& node : QList<BackupSetPtr>(tree.backupSets()))
        m_target.runBackup(node);
    return QStringLiteral("All Backup Start!");
}

// Reads a restore sentence and leaves the checks to startRestore. The path is mandatory, so
// restoring everything has to be asked for with an empty text and cannot result from a forgotten
// clause. Only the reason goes into the answer; the kind of refusal is not used here.
QString ScriptingCommands::restoreWithAS(const QVariantMap& arguments)
{
    if (!arguments.contains(QStringLiteral("RSPath")))
        return QStringLiteral("Script error: restore needs a path (\"\" restores everything)");
    BackupSetTreeController& tree = m_target.treeController();
    BackupSetPtr set;
    if (arguments.contains(QStringLiteral("RSName")))
        set = tree.backupSetWithName(arguments.value(QStringLiteral("RSName")).toString());
    else if (arguments.contains(QStringLiteral("RSID")))
        set = tree.backupSetWithID(arguments.value(QStringLiteral("RSID")).toLongLong());
    else
        return QStringLiteral("Script error: restore needs a name or an ID");
    if (!set)
        return kNotFound;
    const RestoreRequest request{arguments.value(QStringLiteral("RSPath")).toString(),
                                 arguments.value(QStringLiteral("RSVersion")).toString(),
                                 arguments.value(QStringLiteral("RSTo")).toString()};
    QString why;
    if (startRestore(set, request, &why) != Refusal::None)
        return QStringLiteral("Restore of \"%1\" did not start: %2").arg(set->name(), why);
    return QStringLiteral("Restore Start!");
}

namespace {

// `path` is `folder` or inside it (both absolute, compared as written, cleaned).
bool isWithin(const QString& path, const QString& folder)
{
    // Without this, an empty folder would become just a slash below and every absolute path would
    // count as inside it.
    if (folder.isEmpty())
        return false;
    const QString cleanPath = QDir::cleanPath(path);
    const QString cleanFolder = QDir::cleanPath(folder);
    // The slash added to the folder makes whole components match: /vol/Backup2 is not inside
    // /vol/Backup. The root already ends in a slash and must not get a second one.
    return cleanPath == cleanFolder || cleanPath.startsWith(cleanFolder == u"/" ? cleanFolder : cleanFolder + QLatin1Char('/'));
}

// The path itself when it exists, else its nearest parent that does.
QString nearestExisting(const QString& path, QString* rest = nullptr)
{
    // When `rest` is given it must start empty, as the missing components are put in front of it
    // one by one. For /vol/a/b with only /vol present it grows from /b to /a/b, and /vol is
    // returned, so result and rest together still spell the cleaned path.
    QString existing = QDir::cleanPath(path);
    while (!existing.isEmpty() && existing != u"/" && !QFileInfo::exists(existing)) {
        if (rest)
            *rest = QLatin1Char('/') + PathUtility::lastComponent(existing) + *rest;
        existing = PathUtility::parentPath(existing);
    }
    return existing;
}

// The same, also through links to either (when they exist).
bool isWithinAsResolved(const QString& path, const QString& folder)
{
    if (isWithin(path, folder))
        return true;
    // Empty when the folder does not exist; the last line then answers false, as only the
    // comparison as written can apply.
    const QString resolvedFolder = QFileInfo(folder).canonicalFilePath();
    // The target may not exist yet: its nearest existing parent resolves.
    QString rest;
    const QString existing = nearestExisting(path, &rest);
    // Resolves the part that exists and puts the missing part back. If /home/link leads to
    // /vol/Backup, the target /home/link/new becomes /vol/Backup/new and is recognised as inside
    // the backup.
    const QString resolvedPath = QFileInfo(existing).canonicalFilePath() + rest;
    return !resolvedFolder.isEmpty() && !resolvedPath.isEmpty() && isWithin(resolvedPath, resolvedFolder);
}

} // namespace

ScriptingCommands::Refusal ScriptingCommands::startRestore(const BackupSetPtr& set, const RestoreRequest& request, QString* why)
{
    const QString& path = request.path;
    const QString& version = request.version;
    const QString& target = request.targetFolder;
    const auto refuse = [&](Refusal refusal, const QString& reason) {
        SystemLog::write(QStringLiteral("Vantory3 did not restore \"%1\" of \"%2\": %3").arg(path, set->name(), reason));
        *why = reason;
        return refusal;
    };
    if (set->isFolder())
        return refuse(Refusal::InvalidArgs, QStringLiteral("a set folder has no backup of its own"));
    if (set->runningBackup())
        return refuse(Refusal::CannotRun, QStringLiteral("it is running"));
    // The path is outside input: it stays inside the backup.
    if (!PathUtility::staysInside(path))
        return refuse(Refusal::InvalidArgs, QStringLiteral("the path leads out of the backup"));
    // The folder restored into is the user's choice, but never the backup
    // itself or its history: a restore changes nothing that is kept.
    if (!target.isEmpty()) {
        if (!target.startsWith(QLatin1Char('/')))
            return refuse(Refusal::InvalidArgs, QStringLiteral("the folder to restore into must be an absolute path"));
        const QString history = set->historyFolder().isEmpty()
            ? PathUtility::parentPath(PathUtility::withoutTrailingSlashes(set->backupPath())) + QLatin1Char('/')
                + PathUtility::lastComponent(PathUtility::withoutTrailingSlashes(set->backupPath())) + QStringLiteral("_History")
            : set->historyFolder();
        if (!set->isFTPBackup() && (isWithinAsResolved(target, set->backupPath()) || isWithinAsResolved(target, history)))
            return refuse(Refusal::InvalidArgs,
                          QStringLiteral("the folder to restore into \"%1\" is inside the backup or its history").arg(target));
        // It is made when missing; what stands in its way is named now, not
        // found out by a restore that could put nothing anywhere.
        if (const QString blocking = nearestExisting(target); !QFileInfo(blocking).isDir())
            return refuse(Refusal::InvalidArgs,
                          QStringLiteral("the folder to restore into \"%1\" cannot be made: \"%2\" is not a folder").arg(target, blocking));
        // Nor onto the source: not the root, not the source, nothing inside
        // it, not the folder that holds it.
        if (const QString source = RestoreTarget::problemWithTarget(target, set->originalPath()); !source.isEmpty())
            return refuse(Refusal::InvalidArgs, source);
    }
    const bool now = version.isEmpty() || version == u"now";
    if (set->isFTPBackup()) {
        // The server holds one version: the backup's.
        if (!now && version != u"latest")
            return refuse(Refusal::InvalidArgs, QStringLiteral("an FTP set keeps no earlier versions"));
    } else if (!now) {
        if (const QString missing = m_target.missingVersion(set, path, version); !missing.isEmpty())
            return refuse(Refusal::InvalidArgs, missing);
    } else {
        // A whole-folder archive is named by its member paths (which begin
        // with the source folder's name); whether the member is there, its
        // restore says.
        const bool archive = set->backupStyle() == 3;
        const QString backedUp = archive ? set->compressedArchivePath()
                                 : path.isEmpty() ? set->backupPath() : set->backupPath() + QLatin1Char('/') + path;
        struct stat facts {};
        if (::lstat(FileName::encoded(backedUp).constData(), &facts) != 0) {
            if (archive)
                return refuse(Refusal::InvalidArgs, QStringLiteral("the archive \"%1\" is not found").arg(backedUp));
            // Deleted since, and kept by the history: say where it is.
            if (const QString kept = m_target.latestKeptVersion(set, path); !kept.isEmpty())
                return refuse(Refusal::InvalidArgs,
                              QStringLiteral("\"%1\" is only in the history; the latest kept version is %2 (use "
                                             "--version latest, or version \"latest\" in a script)")
                                  .arg(path, kept));
            return refuse(Refusal::InvalidArgs, QStringLiteral("nothing is at \"%1\" in the backup").arg(path));
        }
    }
    // Whether an FTP server holds the path, the restore finds out (a red line when not).
    set->setRestoreVersion(now ? QString() : version);
    set->setRestoreTargetFolder(target);
    set->setValueForKey(QStringLiteral("restoreFilePath"), QStringList{path});
    set->syncRestoreFile();
    if (!set->runningBackup()) {
        // Nothing of this request is left for a later restore to take.
        set->setRestoreVersion(QString());
        set->setRestoreTargetFolder(QString());
        return refuse(Refusal::CannotRun, set->statusMessage().isEmpty() ? QStringLiteral("it cannot run now") : set->statusMessage());
    }
    return Refusal::None;
}

// `answer` serves both outcomes: previewBackup fills it with the preview when it returns true and
// with the reason when it returns false. The name is used before the ID, and one of them is
// required.
QString ScriptingCommands::previewBackupWithAS(const QVariantMap& arguments)
{
    BackupSetTreeController& tree = m_target.treeController();
    BackupSetPtr set;
    if (arguments.contains(QStringLiteral("PVName")))
        set = tree.backupSetWithName(arguments.value(QStringLiteral("PVName")).toString());
    else if (arguments.contains(QStringLiteral("PVID")))
        set = tree.backupSetWithID(arguments.value(QStringLiteral("PVID")).toLongLong());
    else
        return QStringLiteral("Script error: preview needs a name or an ID");
    if (!set)
        return kNotFound;
    QString answer;
    if (!m_target.previewBackup(set, &answer))
        return QStringLiteral("Preview of \"%1\" cannot be made: %2").arg(set->name(), answer);
    return answer;
}

// With a name only that set is stopped, and an unknown name stops nothing. Without one, each entry
// of the tree's list is told to stop. The reply is the same in all these cases, so it does not
// tell whether something was running.
QString ScriptingCommands::cancelBackupWithAS(const QVariantMap& arguments)
{
    BackupSetTreeController& tree = m_target.treeController();
    if (arguments.contains(QStringLiteral("CancelName"))) {
        if (const BackupSetPtr set = tree.backupSetWithName(arguments.value(QStringLiteral("CancelName")).toString()))
            set->stopBackupWork();
    } else {
        for (const BackupSetPtr& node : tree.backupSets())
            node->stopBackupWork();
    }
    return QStringLiteral("Backup has Canceled!");
}

// Passes the path on as given; only a sentence without a path clause is refused here. The reply
// does not wait for the backup or look at its outcome.
QString ScriptingCommands::instantBackupWithAS(const QVariantMap& arguments)
{
    if (!arguments.contains(QStringLiteral("IBFilePath")))
        return QStringLiteral("Filepath is not valid.");
    m_target.runInstantBackupForPath(arguments.value(QStringLiteral("IBFilePath")).toString(), nullptr);
    return QStringLiteral("Backup is running...");
}

// The target keeps the finish action as 30 to 33, scripts see 0 to 3: a stored 32 is read as 2,
// the value that `sleep` sets.
int ScriptingCommands::liquidation() const
{
    return m_target.quitMenuStatus() - 30;
}

// Accepts the plain numbers 0 to 3 and the four codes from kBUF0, and stores both as 30 to 33. Any
// other value stores 30, the same as `nothing`.
void ScriptingCommands::setLiquidation(quint32 value)
{
    int code = 30;
    if (value <= 3)
        code = static_cast<int>(value) + 30;
    else if ((value & ~quint32(3)) == kBUF0)
        code = static_cast<int>(value - kBUF0) + 30;
    m_target.setQuitMenuStatus(code);
}

// Adds one value per entry in the order of the tree's list, so the lists for names, dates and
// times can be matched by position.
QVariantList ScriptingCommands::backupSetValuesForKey(const QString& key) const
{
    QVariantList values;
    for (const BackupSetPtr& node : m_target.treeController().backupSets())
        values.append(node->valueForKey(key));
    return values;
}

// Holds only the names of running sets, so its positions do not correspond to those of the other
// lists.
QVariantList ScriptingCommands::nowBackups() const
{
    QVariantList names;
    for (const BackupSetPtr& node : m_target.treeController().backupSets()) {
        if (node->runningBackup())
            names.append(node->name());
    }
    return names;
}

// Reads the IDs by key from a list of plain object pointers. These do not own the sets and are
// used only within this call.
QVariantList ScriptingCommands::selectedIDs() const
{
    QVariantList sets;
    for (const BackupSetPtr& node : m_target.treeController().selectedSets())
        sets.append(QVariant::fromValue<QObject*>(node.get()));
    return KeyValue::mutableArrayForKey(sets, QStringLiteral("backupSetID"));
}

namespace ScriptTexts {

// Builds a script that sets the finish action and then backs up the named sets. The action comes
// first so that it is in place before the first backup starts.
QString resumeScript(const QStringList& names, qint64 finishWork)
{
    QString script = QStringLiteral("tell application %1\n").arg(ScriptInterpreter::quoted(QLatin1String(ScriptingCommands::kApplicationName)));
    // `finishWork` uses the stored form, 30 to 33. A value of 32 writes `set finish up to 2`,
    // which setLiquidation turns back into 32; 30 or less writes no line and leaves the present
    // action alone.
    if (finishWork > 30)
        script += QStringLiteral("set finish up to %1\n").arg(finishWork - 30);
    for (const QString& name : names)
        script += QStringLiteral("backup with name %1\n").arg(ScriptInterpreter::quoted(name));
    return script + QStringLiteral("end tell");
}

// Like resumeScript, but `finishTerm` is written as it stands, so it must be a word or number that
// `set finish up to` understands. An empty one writes no line. With no sets the block holds no
// backup sentence and so starts nothing.
QString runnerScript(const QString& finishTerm, bool byIdentifier, const QStringList& sets)
{
    QString script = QStringLiteral("tell application %1\n").arg(ScriptInterpreter::quoted(QLatin1String(ScriptingCommands::kApplicationName)));
    if (!finishTerm.isEmpty())
        script += QStringLiteral("set finish up to %1\n").arg(finishTerm);
    for (const QString& set : sets) {
        // An identifier that is no number is quoted, so the application
        // refuses it instead of reading whatever it holds.
        static const QRegularExpression number(QStringLiteral("^-?\\d+$"));
        // For identifiers, 12 becomes `backup with ID 12`. The text abc is written in quotation
        // marks, and readClauses then answers that ID needs a number, since BUID is not among its
        // text keys.
        if (byIdentifier && number.match(set).hasMatch())
            script += QStringLiteral("backup with ID %1\n").arg(set);
        else if (byIdentifier)
            script += QStringLiteral("backup with ID %1\n").arg(ScriptInterpreter::quoted(set));
        else
            script += QStringLiteral("backup with name %1\n").arg(ScriptInterpreter::quoted(set));
    }
    return script + QStringLiteral("end tell");
}

// Combines the names with the stored finish action and sends the script through SystemActions, so
// the backups are asked for in the script language and not by a direct call into
// ScriptingCommands.
void runBackupWithNames(const QStringList& names)
{
    SystemActions::runAppleScriptWithString(
        resumeScript(names, UserDefaults::standardUserDefaults().integerForKey(QStringLiteral("finishWork"))));
}

} // namespace ScriptTexts
