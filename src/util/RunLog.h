// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QMutex>
#include <QString>

#include <atomic>

// The log of one run: text runs, each with one colour. Shared by the run
// controller and its unit; every change takes the log's own lock.
class RunLog {
public:
    enum class Color { Black, Blue, Red };

    struct Run {
        QString text;
        Color color = Color::Black;
        bool operator==(const Run&) const = default;
    };

    void replaceAll(const QString& text, Color color);
    void append(const QString& text, Color color = Color::Black);
    // Inserts at a character position of the whole text (clamped to its length).
    void insert(const QString& text, qsizetype position, Color color);
    // The position just after the first line break, 0 when there is none.
    qsizetype positionAfterFirstLineBreak() const;

    // Grows with every change: a viewer redraws only when it moved.
    quint64 revision() const { return m_revision.load(); }

    QString plainText() const;
    bool contains(const QString& text) const;
    QList<Run> runs() const;

    // One HTML document with a colour span per run; readable by any browser.
    QString toHtml() const;
    static QList<Run> runsFromHtml(const QString& html);

    // Writes the HTML atomically; false (with the reason) when it failed.
    bool saveTo(const QString& path, QString* error = nullptr) const;

private:
    QList<Run> mergedRunsLocked() const;

    mutable QMutex m_lock;
    std::atomic<quint64> m_revision{0};
    QList<Run> m_runs;
};
