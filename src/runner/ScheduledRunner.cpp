// SPDX-License-Identifier: GPL-3.0-or-later
#include "runner/ScheduledRunner.h"

#include "platform/ServiceStarter.h"
#include "platform/UserDefaults.h"
#include "runner/RunWaiter.h"
#include "schedule/ScriptingCommands.h"
#include "schedule/SystemActions.h"
#include "util/SystemLog.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDateTime>
#include <QTextStream>
#include <QTimeZone>

namespace ScheduledRunner {

// Turns the runner's command line into one script for the application, or into a listing of the
// stored sets. For a listing, run prints the stored dictionaries and returns. Otherwise it builds
// the script, makes sure the application can be reached on the session bus, and asks Show for the
// identifier and latest run number of the sets named. Those numbers have to be taken before the
// script runs, because the waiter then looks for a run numbered past them. The last loop collects
// the outcomes, and the highest status becomes the exit status.
bool wantsListing(const QStringList& arguments)
{
    return arguments.contains(QStringLiteral("-l"));
}

// Takes the options out until just the program path and the sets remain, then drops the path. For
// example {"vantory3runner", "-sleep", "-id", "12"} gives the finish term "sleep", byIdentifier
// true and the one set "12". With no set left the result is empty, and run then ends with status
// 0.
std::optional<QString> scriptForArguments(QStringList arguments)
{
    QString finishTerm;
    // The second text of a pair is the finish term handed to the script, so -quit goes in as "quit
    // app". The term stays empty when none of these flags is given.
    const std::pair<const char*, const char*> flags[] = {
        {"-quit", "quit app"}, {"-sleep", "sleep"}, {"-shutdown", "shutdown"}};
    for (const auto& [flag, term] : flags) {
        if (arguments.contains(QLatin1String(flag))) {
            arguments.removeAll(QLatin1String(flag));
            finishTerm = QLatin1String(term);
            break;
        }
    }
    const bool byIdentifier = arguments.contains(QStringLiteral("-id"));
    arguments.removeAll(QStringLiteral("-id"));
    if (!arguments.isEmpty())
        arguments.removeFirst(); // the program's own path
    if (arguments.isEmpty())
        return std::nullopt;
    return ScriptTexts::runnerScript(finishTerm, byIdentifier, arguments);
}

namespace {

// "2026-12-13 14:33:46 +0100"
QString dateText(const QDateTime& date)
{
    // A set without a valid date gets an empty column in the listing.
    if (!date.isValid())
        return {};
    const QDateTime local = date.toLocalTime();
    const int offset = local.offsetFromUtc();
    // The sign is written apart, so hours and minutes come from the absolute offset: -12600
    // seconds are 210 minutes, which split into 3 and 30 and give "-0330".
    const int minutes = std::abs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss "))
        + QStringLiteral("%1%2%3")
              .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
              .arg(minutes / 60, 2, 10, QLatin1Char('0'))
              .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// A name on one line of the listing: a backslash, a line break or a tab in
// it is written as \\, \n, \r or \t.
QString listedName(QString name)
{
    // The backslash has to go first: done later, it would double the backslashes the other
    // replacements put in, and a tab could no longer be told from a typed backslash and t.
    name.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    name.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    name.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    name.replace(QLatin1Char('\t'), QLatin1String("\\t"));
    return name;
}

} // namespace

QString listing(const QVariantList& dictionaries)
{
    QString text;
    for (const QVariant& entry : dictionaries) {
        // A key the dictionary lacks yields an invalid value, so its column reads 0 or stays empty
        // and the line keeps its number of tabs.
        const QVariantMap set = entry.toMap();
        // One substitution for all: a marker inside a name ("50%1 off") stays as it is.
        text += QStringLiteral("%1\t%2\t%3\t%4\t\t%5\n")
                    .arg(QString::number(set.value(QStringLiteral("id")).toLongLong()),
                         listedName(set.value(QStringLiteral("name")).toString()),
                         dateText(set.value(QStringLiteral("lastBackupDate")).toDateTime()),
                         QString::number(set.value(QStringLiteral("backupTime")).toLongLong()),
                         set.value(QStringLiteral("isFolder")).toBool() ? QStringLiteral("Folder") : QString());
    }
    return text;
}

namespace {

// The sets the arguments name, as the sets interface names them ("#ID" or a name).
QStringList namedSets(QStringList arguments)
{
    // The options are dropped here as well because run looks up and waits for the sets returned,
    // while the script made by scriptForArguments starts them.
    for (const char* option : {"-quit", "-sleep", "-shutdown", "-l"})
        arguments.removeAll(QLatin1String(option));
    const bool byIdentifier = arguments.removeAll(QStringLiteral("-id")) > 0;
    if (!arguments.isEmpty())
        arguments.removeFirst(); // the program's own path
    if (byIdentifier) {
        // Identifier 12 becomes "#12", which keeps it apart from a set whose name is "12".
        for (QString& argument : arguments)
            argument.prepend(QLatin1Char('#'));
    }
    return arguments;
}

// Asks the application for one set's fields, blocking for up to 120000 ms. On a bus error the map
// is empty, error holds the message and notFound tells an unknown set from other failures. On
// success neither is written, so the caller has to initialise both.
QVariantMap showSet(QDBusConnection& bus, const QString& set, QString* error, bool* notFound)
{
    QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.vantory.Vantory3"), QStringLiteral("/Vantory3/Sets"),
                                                          QStringLiteral("org.vantory.Vantory3.Sets"), QStringLiteral("Show"));
    message.setArguments({set});
    const QDBusMessage answer = bus.call(message, QDBus::Block, 120000);
    if (answer.type() == QDBusMessage::ErrorMessage) {
        *error = answer.errorMessage();
        *notFound = answer.errorName().endsWith(QLatin1String(".NotFound"));
        return {};
    }
    // An answer without arguments gives an invalid value here and so an empty map with no error
    // text; run has its own wording for that case.
    return qdbus_cast<QVariantMap>(answer.arguments().value(0));
}

} // namespace

int run(const QStringList& arguments)
{
    const QVariantList dictionaries = UserDefaults::persistentDomainForName(QStringLiteral("Vantory"))
                                          .value(QStringLiteral("BackupSetDictionarys"))
                                          .toList();
    // The listing needs just the stored dictionaries, so it is done before the bus is touched and
    // works without a session.
    if (wantsListing(arguments)) {
        QTextStream(stdout) << listing(dictionaries);
        return 0;
    }
    const std::optional<QString> script = scriptForArguments(arguments);
    if (!script)
        return 0;
    QDBusConnection bus = QDBusConnection::sessionBus();
    QTextStream errors(stderr);
    if (!bus.isConnected()) {
        errors << ServiceStarter::noSessionBusText(QStringLiteral("vantory3runner"));
        return 2;
    }
    // Started headless beside this program when the bus cannot start it.
    ServiceStarter starter(QStringLiteral("org.vantory.Vantory3"));
    starter.setFallback(ServiceStarter::besideThisProgram(QStringLiteral("Vantory3")), {QStringLiteral("--headless")});
    // Flushed line by line, because the stream would otherwise hold the text back while ensure is
    // still at work.
    starter.onFallback = [&errors](const QString& line) { errors << "vantory3runner: " << line << "\n" << Qt::flush; };
    if (!starter.ensure()) {
        errors << "vantory3runner: Vantory3 cannot be reached: " << starter.error() << "\n";
        return 2;
    }
    // The runs are heard from before they start; the sets are looked up
    // first (which starts the application when it is not running).
    RunWaiter waiter(bus);
    // Statuses are ordered by weight, so the maximum is kept: one set that was not found (3)
    // outweighs another whose run had failed items (1).
    int worst = 0;
    // Each set with the number of its latest run before the request: the run
    // waited for is a later one (one going on may have passed what changed).
    struct Asked {
        // The text as the sets interface takes it ("#12" or a name), kept for the second Show call
        // and for the messages.
        QString set;
        qlonglong id;
        qulonglong after;
    };
    QList<Asked> started;
    for (const QString& set : namedSets(arguments)) {
        QString error;
        bool notFound = false;
        const QVariantMap fields = showSet(bus, set, &error, &notFound);
        // A set that fails here is not waited for, but the loop goes on with the others, and the
        // script, built from the arguments earlier, still names it.
        if (fields.isEmpty()) {
            errors << "vantory3runner: " << (error.isEmpty() ? QStringLiteral("Vantory3 cannot be reached") : error) << "\n";
            worst = std::max(worst, notFound ? 3 : 2);
            continue;
        }
        // A folder is named in the script too, but no end is looked up for it.
        if (!fields.value(QStringLiteral("isFolder")).toBool())
            started.append({set, fields.value(QStringLiteral("backupSetID")).toLongLong(),
                            fields.value(QStringLiteral("runNumber")).toULongLong()});
    }
    // Line breaks become spaces so that the script takes up one line in the log.
    SystemLog::write(QString(*script).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    SystemActions::runAppleScriptWithString(*script);
    for (const auto& [set, id, after] : std::as_const(started)) {
        // A short run may have ended by now, in which case there is nothing to wait for.
        std::optional<RunWaiter::End> end = waiter.endOf(id, after);
        if (!end) {
            QString error;
            bool notFound = false;
            // The state is asked for before the ends are looked at again. The other way round, a
            // run ending between the two steps would show neither an end nor a running state, and
            // would be reported as not started.
            const QVariantMap fields = showSet(bus, set, &error, &notFound);
            end = waiter.endOf(id, after); // an end that came with the answer
            const bool going = fields.value(QStringLiteral("runningBackup")).toBool()
                || fields.value(QStringLiteral("waitingInQueue")).toBool()
                || fields.value(QStringLiteral("waitingToRunAgain")).toBool();
            // Neither ended nor running nor queued: waiting would last until the application left
            // the bus, so the set is reported with its status message, if it has one.
            if (!end && !going) {
                errors << "vantory3runner: \"" << set << "\" did not start"
                       << (fields.value(QStringLiteral("statusMessage")).toString().isEmpty()
                               ? QString()
                               : ": " + fields.value(QStringLiteral("statusMessage")).toString())
                       << "\n";
                worst = std::max(worst, 2);
                continue;
            }
            if (!end)
                end = waiter.waitFor(id, after);
        }
        const int status = RunWaiter::exitStatus(*end);
        // The first two cases also have status 2, so they are tested before the plain comparison
        // that reports a cancelled run.
        if (end->applicationGone)
            errors << "vantory3runner: Vantory3 left the session bus before the run of \"" << set << "\" ended\n";
        else if (!end->notDone.isEmpty())
            errors << "vantory3runner: the run of \"" << set << "\" could not be done: " << end->notDone << "\n";
        else if (status == 2)
            errors << "vantory3runner: the run of \"" << set << "\" was cancelled\n";
        else if (status == 1)
            errors << "vantory3runner: " << end->failed << " items of \"" << set << "\" could not be backed up\n";
        worst = std::max(worst, status);
    }
    return worst;
}

} // namespace ScheduledRunner
