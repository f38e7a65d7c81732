// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/RunLog.h"

#include <optional>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

namespace {

// Keeps a coloured text as a list of runs and writes it out as plain text or HTML. The methods
// that read or change the runs hold m_lock while they do so, and replaceAll, append and insert
// also raise m_revision under it. Neighbouring runs may have the same colour, because append
// starts a new piece when one is long and insert may place text beside its own colour; the outputs
// join such runs again. runsFromHtml reads back the spans that toHtml and saveTo write.
const char* colorCode(RunLog::Color color)
{
    switch (color) {
    case RunLog::Color::Blue:
        return "#0000ff";
    case RunLog::Color::Red:
        return "#ff0000";
    case RunLog::Color::Black:
        break;
    }
    return "#000000";
}

// A colour code other than these two reads as black, whatever it is.
RunLog::Color colorFromCode(const QString& code)
{
    if (code.compare(QLatin1String("#0000ff"), Qt::CaseInsensitive) == 0)
        return RunLog::Color::Blue;
    if (code.compare(QLatin1String("#ff0000"), Qt::CaseInsensitive) == 0)
        return RunLog::Color::Red;
    return RunLog::Color::Black;
}

QString unescapeHtml(QString text)
{
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    // The ampersand comes last: "&amp;lt;" has to become "&lt;", and replacing it first would turn
    // it into "<".
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return text;
}

} // namespace

void RunLog::replaceAll(const QString& text, Color color)
{
    const QMutexLocker locker(&m_lock);
    ++m_revision;
    m_runs = {Run{text, color}};
}

void RunLog::append(const QString& text, Color color)
{
    const QMutexLocker locker(&m_lock);
    ++m_revision;
    // A long run is kept in pieces: one text growing without end would hold
    // as much again in spare room.
    constexpr qsizetype kPiece = 1 << 16;
    // The size is tested before adding, so a piece may pass the limit once: 65535 characters and
    // 10 more make 65545. That piece gives back its spare room, and the next text starts a new
    // run.
    if (!m_runs.isEmpty() && m_runs.last().color == color && m_runs.last().text.size() < kPiece) {
        m_runs.last().text += text;
        if (m_runs.last().text.size() >= kPiece)
            m_runs.last().text.squeeze();
    } else {
        m_runs.append(Run{text, color});
    }
}

void RunLog::insert(const QString& text, qsizetype position, Color color)
{
    const QMutexLocker locker(&m_lock);
    ++m_revision;
    qsizetype offset = 0;
    for (qsizetype i = 0; i < m_runs.size(); ++i) {
        const qsizetype length = m_runs.at(i).text.size();
        // A position on the border of two runs belongs to the end of the earlier one.
        if (position > offset + length) {
            offset += length;
            continue;
        }
        // A negative position counts as the start of the text.
        const qsizetype inside = std::max<qsizetype>(0, position - offset);
        if (m_runs.at(i).color == color) {
            m_runs[i].text.insert(inside, text);
            return;
        }
        // Split the run of another colour around the new text.
        const Run head{m_runs.at(i).text.left(inside), m_runs.at(i).color};
        // With the runs "abc" and "de", another colour put at 4 gives "abc", "d", the new text and
        // "e". At 3 the tail of "abc" is empty and is left out.
        const Run tail{m_runs.at(i).text.mid(inside), m_runs.at(i).color};
        m_runs.removeAt(i);
        qsizetype at = i;
        if (!head.text.isEmpty())
            m_runs.insert(at++, head);
        m_runs.insert(at++, Run{text, color});
        if (!tail.text.isEmpty())
            m_runs.insert(at, tail);
        return;
    }
    // Reached when there are no runs or the position lies past the end; the text then goes last.
    m_runs.append(Run{text, color});
}

qsizetype RunLog::positionAfterFirstLineBreak() const
{
    const QMutexLocker locker(&m_lock);
    qsizetype offset = 0;
    for (const Run& run : m_runs) {
        const qsizetype lineBreak = run.text.indexOf(QLatin1Char('\n'));
        // Offsets count across runs as insert does: for "ab" and "c\nd" the result is 2 + 1 + 1 =
        // 4. It fits only until the text changes, since the lock is released on return.
        if (lineBreak >= 0)
            return offset + lineBreak + 1;
        offset += run.text.size();
    }
    return 0;
}

QString RunLog::plainText() const
{
    const QMutexLocker locker(&m_lock);
    QString text;
    for (const Run& run : m_runs)
        text += run.text;
    return text;
}

bool RunLog::contains(const QString& text) const
{
    if (text.isEmpty())
        return true;
    // Run by run, with what the runs before ended in: no copy of the whole text.
    const qsizetype keep = text.size() - 1;
    const QMutexLocker locker(&m_lock);
    QString carried;
    for (const Run& run : m_runs) {
        // A match across a border has at most keep characters on either side, so the carried end
        // and the start of this run are enough.
        if (run.text.contains(text) || (carried + run.text.left(keep)).contains(text))
            return true;
        // A short run adds to the carried text instead of replacing it. Searching "abc" in "xa",
        // "b" and "cy" carries "xa", then "ab", and finds it in "abcy".
        carried = run.text.size() >= keep ? run.text.right(keep) : (carried + run.text).right(keep);
    }
    return false;
}

QList<RunLog::Run> RunLog::runs() const
{
    const QMutexLocker locker(&m_lock);
    return mergedRunsLocked();
}

// Takes no lock of its own; the caller must hold m_lock, as runs() does.
QList<RunLog::Run> RunLog::mergedRunsLocked() const
{
    QList<Run> merged;
    for (const Run& run : m_runs) {
        if (run.text.isEmpty())
            continue;
        if (!merged.isEmpty() && merged.last().color == run.color)
            merged.last().text += run.text;
        else
            merged.append(run);
    }
    return merged;
}

QString RunLog::toHtml() const
{
    QString html = QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Vantory3 log</title></head>\n"
                                  "<body><pre style=\"white-space: pre-wrap\">");
    // runs() returns a copy, so the lock is not held while the HTML is put together.
    for (const Run& run : runs()) {
        html += QStringLiteral("<span style=\"color:%1\">%2</span>")
                    .arg(QLatin1String(colorCode(run.color)), run.text.toHtmlEscaped());
    }
    html += QStringLiteral("</pre></body></html>\n");
    return html;
}

QList<RunLog::Run> RunLog::runsFromHtml(const QString& html)
{
    // The dot must match line breaks because a run may span lines. The shortest match ends at the
    // run's own closing tag, since escaped text cannot contain one.
    static const QRegularExpression span(QStringLiteral("<span style=\"color:(#[0-9a-fA-F]{6})\">(.*?)</span>"),
                                         QRegularExpression::DotMatchesEverythingOption);
    QList<Run> runs;
    for (auto it = span.globalMatch(html); it.hasNext();) {
        const auto match = it.next();
        runs.append(Run{unescapeHtml(match.captured(2)), colorFromCode(match.captured(1))});
    }
    return runs;
}

bool RunLog::saveTo(const QString& path, QString* error) const
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile replaces the target only at commit, so a failed save leaves an earlier log as it
    // was.
    QSaveFile file(path);
    bool written = file.open(QIODevice::WriteOnly);
    // Written piece by piece: a long log is never held a second time.
    const auto write = [&](QStringView text) {
        // After the first failure the later writes do nothing, and the flag stays false for the
        // test at the end.
        written = written && file.write(text.toUtf8()) >= 0;
    };
    if (written) {
        // Held until the last piece is written, so the file shows one state of the log; other
        // threads that use the log wait meanwhile.
        const QMutexLocker locker(&m_lock);
        write(u"<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Vantory3 log</title></head>\n"
              u"<body><pre style=\"white-space: pre-wrap\">");
        std::optional<Color> open;
        for (const Run& run : m_runs) {
            if (run.text.isEmpty())
                continue;
            // A span stays open across neighbouring runs of one colour, so the pieces made by
            // append come out as one span, as in toHtml.
            if (open != run.color) {
                if (open)
                    write(u"</span>");
                write(QStringLiteral("<span style=\"color:%1\">").arg(QLatin1String(colorCode(run.color))));
                open = run.color;
            }
            constexpr qsizetype kPiece = 1 << 16;
            for (qsizetype at = 0; at < run.text.size() && written;) {
                qsizetype length = std::min(kPiece, run.text.size() - at);
                // Each piece is converted to UTF-8 by itself, and half a surrogate pair would be
                // lost. The piece then takes 65537 units instead of 65536.
                if (at + length < run.text.size() && run.text.at(at + length - 1).isHighSurrogate())
                    ++length; // a character is never cut in two
                write(run.text.mid(at, length).toHtmlEscaped());
                at += length;
            }
        }
        if (open)
            write(u"</span>");
        write(u"</pre></body></html>\n");
    }
    // commit() is not called after a failed write, and QSaveFile then discards what was written.
    if (!written || !file.commit()) {
        // The caller may pass null when the reason is not wanted.
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}
