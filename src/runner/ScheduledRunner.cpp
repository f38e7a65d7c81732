#include "runner/ScheduledRunner.h"

#include "platform/UserDefaults.h"
#include "schedule/ScriptingCommands.h"
#include "schedule/SystemActions.h"
#include "util/SystemLog.h"

#include <QDateTime>
#include <QTextStream>
#include <QTimeZone>

namespace ScheduledRunner {

bool wantsListing(const QStringList& arguments)
{
    return arguments.contains(QStringLiteral("-l"));
}

std::optional<QString> scriptForArguments(QStringList arguments)
{
    QString finishTerm;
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
    if (!date.isValid())
        return {};
    const QDateTime local = date.toLocalTime();
    const int offset = local.offsetFromUtc();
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
        const QVariantMap set = entry.toMap();
        text += QStringLiteral("%1\t%2\t%3\t%4\t\t%5\n")
                    .arg(set.value(QStringLiteral("id")).toLongLong())
                    .arg(listedName(set.value(QStringLiteral("name")).toString()),
                         dateText(set.value(QStringLiteral("lastBackupDate")).toDateTime()))
                    .arg(set.value(QStringLiteral("backupTime")).toLongLong())
                    .arg(set.value(QStringLiteral("isFolder")).toBool() ? QStringLiteral("Folder") : QString());
    }
    return text;
}

int run(const QStringList& arguments)
{
    const QVariantList dictionaries = UserDefaults::persistentDomainForName(QStringLiteral("Vantory"))
                                          .value(QStringLiteral("BackupSetDictionarys"))
                                          .toList();
    if (wantsListing(arguments)) {
        QTextStream(stdout) << listing(dictionaries);
        return 0;
    }
    const std::optional<QString> script = scriptForArguments(arguments);
    if (!script)
        return 0;
    SystemLog::write(QString(*script).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    SystemActions::runAppleScriptWithString(*script);
    return 0;
}

} // namespace ScheduledRunner
