// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/LogView.h"

#include "engine/BackupProgressWindowController.h"
#include "sets/BackupSet.h"

#include <QFile>
#include <QScrollBar>
#include <QTimer>

// Shows one set's log as HTML, taken from the running controller while a run is in progress and
// from the saved file otherwise. setLogDataToTextView picks the source and resets what the
// previous set left behind, and showLiveLog, driven by the timer, redraws when the run's revision
// differs from m_shownRevision.
LogView::LogView(QWidget* parent)
    : QTextBrowser(parent)
    , m_liveTimer(new QTimer(this))
{
    // A running set's log is shown as it grows, twice a second.
    m_liveTimer->setInterval(500);
    connect(m_liveTimer, &QTimer::timeout, this, &LogView::showLiveLog);
    setOpenLinks(false);
    setAccessibleName(tr("Log"));
    setPlaceholderText(tr("Select one set to see the log of its last run."));
}

void LogView::setLogDataToTextView(BackupSet* set)
{
    // The old connection goes first, so a set shown earlier cannot take the view back when its run
    // ends.
    disconnect(m_runEnded);
    m_liveTimer->stop();
    m_set = set;
    clear();
    setPlaceholderText(tr("Select one set to see the log of its last run."));
    if (!set || set->isFolder())
        return;
    // At the end of a run the saved log replaces the live one.
    m_runEnded = connect(set, &BackupSet::syncBackupHasDone, this,
                         [this, set] { setLogDataToTextView(set); }, Qt::QueuedConnection);
    if (BackupProgressWindowController::of(*set)) {
        // The largest quint64 differs from a first revision of 0, so a visible view draws at once.
        m_shownRevision = ~quint64(0);
        m_liveTimer->start();
        showLiveLog();
        return;
    }
    QFile file(set->logFilePath());
    if (set->logFilePath().isEmpty() || !file.open(QIODevice::ReadOnly)) {
        setPlaceholderText(tr("“%1” has no log yet.").arg(set->name()));
        return;
    }
    setHtml(QString::fromUtf8(file.readAll()));
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void LogView::showLiveLog()
{
    BackupProgressWindowController* run = m_set ? BackupProgressWindowController::of(*m_set) : nullptr;
    if (!run) {
        m_liveTimer->stop();
        return;
    }
    // Only a visible view that has something new is drawn again.
    if (!isVisible() || run->logText().revision() == m_shownRevision)
        return;
    m_shownRevision = run->logText().revision();
    // Read before setHtml replaces the document. With a maximum of 200, a value of 196 follows the
    // end and 195 keeps its place.
    const bool atEnd = verticalScrollBar()->value() >= verticalScrollBar()->maximum() - 4;
    const int position = verticalScrollBar()->value();
    setHtml(run->logText().toHtml());
    verticalScrollBar()->setValue(atEnd ? verticalScrollBar()->maximum() : position);
}
