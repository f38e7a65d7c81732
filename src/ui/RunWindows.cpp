// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/RunWindows.h"

#include "engine/BackupProgressWindowController.h"
#include "ui/RunProgressView.h"

#include <QFrame>
#include <QVBoxLayout>

// Shows each running backup either in its own window or as a small view in a shared area that is
// hidden while empty. The announcer's created signal leads to a Run record per controller, and the
// controller's later signals show or hide the window and add or remove the small view. When the
// controller is destroyed, forget drops the record.
ProgressArea::ProgressArea(QWidget* parent)
    : QWidget(parent)
    , m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(2);
    setAccessibleName(tr("Running backups"));
    hide();
}

void ProgressArea::addNewProgressView(RunProgressView* view)
{
    if (m_views.contains(view))
        return;
    m_views.append(view);
    relocateProgressViews();
}

void ProgressArea::removeProgressView(RunProgressView* view)
{
    if (!m_views.removeOne(view))
        return;
    m_layout->removeWidget(view);
    // Deletion waits for the event loop, as a click on a button inside this view may be what led
    // here.
    view->deleteLater();
    relocateProgressViews();
}

void ProgressArea::relocateProgressViews()
{
    // Taking each view out and adding it again makes the layout follow the order of m_views.
    for (RunProgressView* view : std::as_const(m_views)) {
        m_layout->removeWidget(view);
        m_layout->addWidget(view);
        view->setParent(this);
        view->show();
    }
    setVisible(!m_views.isEmpty());
}

RunWindows::RunWindows(ProgressArea& area, QObject* parent)
    : QObject(parent)
    , m_area(area)
{
    connect(&BackupProgressWindowController::announcer(), &RunControllerAnnouncer::created, this, &RunWindows::created);
}

RunWindows::~RunWindows() = default;

void RunWindows::created(BackupProgressWindowController* controller)
{
    auto run = std::make_shared<Run>();
    run->window = std::make_unique<RunWindow>(*controller);
    m_runs.insert(controller, run);
    connect(controller, &QObject::destroyed, this, &RunWindows::forget);
    // The lambda shares ownership of the record, so the window exists as long as this connection
    // does, even after forget has taken the record from the hash.
    connect(controller, &BackupProgressWindowController::windowVisibleChanged, this, [run](bool visible) {
        if (visible) {
            run->window->show();
            run->window->raise();
            run->window->activateWindow();
        } else {
            run->window->hide();
        }
    });
    connect(controller, &BackupProgressWindowController::addNewProgressView, this, &RunWindows::addSmallView);
    connect(controller, &BackupProgressWindowController::removeProgressView, this, &RunWindows::removeSmallView);
    if (controller->smallViewVisible())
        addSmallView(controller);
    else if (controller->windowVisible())
        run->window->show();
}

void RunWindows::addSmallView(BackupProgressWindowController* controller)
{
    const auto run = m_runs.value(controller);
    // A second request finds the view already there and adds nothing.
    if (!run || run->smallView)
        return;
    run->smallView = new RunProgressView(*controller, RunProgressView::Size::Small, &m_area);
    connect(run->smallView, &RunProgressView::windowRequested, controller, &BackupProgressWindowController::showWindow);
    m_area.addNewProgressView(run->smallView);
}

void RunWindows::removeSmallView(BackupProgressWindowController* controller)
{
    const auto run = m_runs.value(controller);
    if (!run || !run->smallView)
        return;
    m_area.removeProgressView(run->smallView);
    // The area has scheduled the view for deletion; clearing the pointer lets addSmallView make a
    // new one.
    run->smallView = nullptr;
}

void RunWindows::forget(QObject* controller)
{
    // The controller is already down to its QObject part here, so its address serves only as a
    // key.
    const auto run = m_runs.take(controller);
    if (run && run->smallView)
        m_area.removeProgressView(run->smallView);
}

RunWindow* RunWindows::windowOf(const BackupProgressWindowController* controller) const
{
    const auto run = m_runs.value(controller);
    return run ? run->window.get() : nullptr;
}

RunProgressView* RunWindows::smallViewOf(const BackupProgressWindowController* controller) const
{
    const auto run = m_runs.value(controller);
    return run ? run->smallView : nullptr;
}
