// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/BackupProgressWindowController.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QProgressBar;
class QToolButton;

// What a run shows: the set's name, the bar, the count (or percentage with
// the remaining time), the status line when disclosed, and the pause and stop
// buttons. Stop with Shift held pauses or resumes, as pause does. The run
// window holds one in full; the main window lists the small ones.
class RunProgressView : public QWidget {
    Q_OBJECT

public:
    enum class Size { Full, Small };
    RunProgressView(BackupProgressWindowController& controller, Size size, QWidget* parent = nullptr);

    BackupProgressWindowController* controller() const { return m_controller; }
    QProgressBar* bar() const { return m_bar; }
    QToolButton* pauseButton() const { return m_pause; }
    QToolButton* stopButton() const { return m_stop; }
    QLabel* countLabel() const { return m_count; }
    // The details: the item the run is at.
    QLabel* statusLabel() const { return m_status; }

signals:
    // The small view's "show the run window".
    void windowRequested();

private:
    void showDisplay();
    void showPauseState(bool paused);

    QPointer<BackupProgressWindowController> m_controller;
    Size m_size;
    QProgressBar* m_bar;
    QLabel* m_count;
    QLabel* m_status;
    QToolButton* m_disclose = nullptr;
    QToolButton* m_pause;
    QToolButton* m_stop;
};

// The run window of one run: placed in cascade, closing it hands the run
// over to the small view in the main window.
class RunWindow : public QWidget {
    Q_OBJECT

public:
    explicit RunWindow(BackupProgressWindowController& controller, QWidget* parent = nullptr);
    RunProgressView* view() const { return m_view; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QPointer<BackupProgressWindowController> m_controller;
    RunProgressView* m_view;
};
