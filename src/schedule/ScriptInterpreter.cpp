// SPDX-License-Identifier: GPL-3.0-or-later
#include "schedule/ScriptInterpreter.h"

namespace ScriptInterpreter {

namespace {

const QString kTell = QStringLiteral("tell application ");

} // namespace

QString quoted(const QString& text)
{
    QString escaped = text;
    // Backslashes go first; later they would double the ones added by the other replacements.
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    // A line end inside a name never ends the sentence.
    escaped.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    escaped.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

std::optional<QString> readQuoted(const QString& text, qsizetype position, qsizetype* end)
{
    if (position >= text.size() || text.at(position) != u'"')
        return std::nullopt;
    QString value;
    for (qsizetype i = position + 1; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\\') {
            if (i + 1 >= text.size())
                return std::nullopt;
            const QChar escaped = text.at(++i);
            // Any other escaped character stands for itself, so \" gives a quotation mark and \t
            // gives a plain t.
            value.append(escaped == u'n' ? QChar(u'\n') : escaped == u'r' ? QChar(u'\r') : escaped);
        } else if (c == u'"') {
            if (end)
                *end = i + 1;
            return value;
        } else if (c == u'\n') {
            return std::nullopt;
        } else {
            value.append(c);
        }
    }
    return std::nullopt;
}

std::optional<Script> parse(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (!trimmed.startsWith(kTell, Qt::CaseInsensitive))
        return Script{std::nullopt, text};

    qsizetype end = 0;
    // The prefix ends in a blank, so the quotation mark must follow it directly. In tell
    // application "X" to sleep it stands at 17, end becomes 20, and the rest yields the command
    // "sleep".
    const auto application = readQuoted(trimmed, kTell.size(), &end);
    if (!application || application->isEmpty())
        return std::nullopt;
    const QString rest = trimmed.mid(end);

    TellBlock block{*application, {}};
    // One line: tell application "X" to <command>
    const QString firstLine = rest.section(QLatin1Char('\n'), 0, 0).trimmed();
    if (firstLine.startsWith(QLatin1String("to "), Qt::CaseInsensitive)) {
        // The text was trimmed, so a line end here means that more text follows the one-line form.
        if (rest.contains(QLatin1Char('\n')))
            return std::nullopt;
        const QString command = firstLine.mid(3).trimmed();
        if (command.isEmpty())
            return std::nullopt;
        block.commands.append(command);
        return Script{block, text};
    }
    if (!firstLine.isEmpty())
        return std::nullopt;

    // A block: commands on the following lines up to "end tell".
    QStringList lines = rest.split(QLatin1Char('\n'));
    // The remainder of the opening line, known to be blank by now.
    lines.removeFirst();
    bool ended = false;
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        if (ended)
            return std::nullopt; // text after "end tell"
        if (line.compare(QLatin1String("end tell"), Qt::CaseInsensitive) == 0) {
            ended = true;
            continue;
        }
        block.commands.append(line);
    }
    // A block without commands is accepted, but one without its closing line is not.
    if (!ended)
        return std::nullopt;
    return Script{block, text};
}

} // namespace ScriptInterpreter
