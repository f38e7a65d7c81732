// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/TrayIcon.h"

#include "app/Vantory3Controller.h"
#include "engine/BackupProgressWindowController.h"
#include "ui/DockProgress.h"
#include "ui/Icons.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>

// Mirrors the overall backup progress in a tray icon, its tooltip and the desktop's launcher
// entry. Progress changes from the controller and pause changes from single runs both end in
// drawProgress, which remembers what it last showed and skips repeats. Runs are collected as they
// are announced, so that a state where all of them are paused can be told from one still copying.
// The menu is filled anew each time it opens.
TrayIcon::TrayIcon(Vantory3Controller& controller, QWidget& mainWindow)
    : m_controller(controller)
    , m_mainWindow(&mainWindow)
    , m_menu(std::make_unique<QMenu>())
{
    connect(m_menu.get(), &QMenu::aboutToShow, this, &TrayIcon::buildMenu);
    // Filled once now as well, so the menu already has entries when it is handed to the tray icon.
    buildMenu();
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = std::make_unique<QSystemTrayIcon>(Icons::application());
        m_tray->setToolTip(QStringLiteral("Vantory3"));
        // The tray icon does not take ownership of the menu. m_menu is declared before m_tray, so
        // the icon is destroyed first and never holds a dangling menu.
        m_tray->setContextMenu(m_menu.get());
        connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger && m_mainWindow) {
                m_mainWindow->show();
                m_mainWindow->raise();
                m_mainWindow->activateWindow();
            }
        });
        m_tray->show();
    }
    connect(&controller, &Vantory3Controller::overallProgressChanged, this, &TrayIcon::drawProgress);
    // A paused run is no run in progress: the icon says so.
    connect(&BackupProgressWindowController::announcer(), &RunControllerAnnouncer::created, this,
            [this](BackupProgressWindowController* run) {
                // Runs are held by QPointer, which turns null when a run is deleted; those entries
                // are dropped here so the list does not grow with every backup.
                m_runs.removeAll(nullptr);
                m_runs.append(run);
                // The pause signal brings no progress with it, so the last known value is drawn
                // again.
                connect(run, &BackupProgressWindowController::pauseStateChanged, this, [this] { drawProgress(m_progress); });
            });
    connect(&controller, &Vantory3Controller::attentionRequested, this, [this] {
        // Asked for a moment (3 seconds), as at the end of a batch.
        if (m_mainWindow)
            QApplication::alert(m_mainWindow, 3000);
    });
}

TrayIcon::~TrayIcon()
{
    // Hides the launcher's progress, which would otherwise stay on the entry after the program has
    // gone.
    updateLauncherEntry(0, false);
}

bool TrayIcon::isShown() const
{
    return m_tray && m_tray->isVisible();
}

bool TrayIcon::allRunsPaused() const
{
    bool any = false;
    for (const QPointer<BackupProgressWindowController>& run : m_runs) {
        // Deleted runs and runs whose set is no longer backing up have no say. If none remain the
        // answer is false, so an empty list does not count as paused.
        if (!run || !run->backupSet().runningBackup())
            continue;
        if (!run->isPaused())
            return false;
        any = true;
    }
    return any;
}

void TrayIcon::drawProgress(double progress)
{
    // Stored before the early return below, so a later pause redraws with the exact latest value
    // even when this call draws nothing.
    m_progress = progress;
    const bool running = m_controller.numberOfRunningBackup() > 0 || !m_controller.backupQue().isEmpty();
    const bool paused = running && allRunsPaused();
    // Drawn again only when the whole percentage or the state changes.
    const int shown = running ? qRound(progress * 100) : -1;
    // Progress 0.421 and 0.424 both give 42, so the second call stops here, while a pause at 42
    // still gets through. With nothing running the value is -1, which is also the starting value,
    // so an idle first call draws nothing.
    if (shown == m_shownPercent && paused == m_shownPaused)
        return;
    m_shownPercent = shown;
    m_shownPaused = paused;
    const bool inProgress = running && progress < 1.0;
    if (!inProgress)
        m_statusText = QStringLiteral("Vantory3");
    else if (paused)
        m_statusText = tr("Vantory3: paused at %1% backed up").arg(qRound(progress * 100));
    else
        m_statusText = tr("Vantory3: %1% backed up").arg(qRound(progress * 100));
    if (m_tray) {
        if (inProgress) {
            const QImage icon = Icons::application().pixmap(DockProgress::kImageSize).toImage();
            m_tray->setIcon(QIcon(QPixmap::fromImage(DockProgress::drawProgressStatusToDock(progress, icon))));
        } else {
            m_tray->setIcon(Icons::application());
        }
        m_tray->setToolTip(m_statusText);
    }
    updateLauncherEntry(progress, running);
}

void TrayIcon::updateLauncherEntry(double progress, bool visible)
{
    // A broadcast on the session bus: send queues it without waiting for a reply, so a desktop
    // with no listener costs nothing.
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/vantory/Vantory3/LauncherEntry"),
                                                     QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                     QStringLiteral("Update"));
    signal << QStringLiteral("application://org.vantory.Vantory3.desktop")
           << QVariantMap{{QStringLiteral("progress"), progress}, {QStringLiteral("progress-visible"), visible}};
    QDBusConnection::sessionBus().send(signal);
}

void TrayIcon::buildMenu()
{
    // Clearing also deletes the actions the menu owns, and their connections go with them, so
    // rebuilding does not pile up handlers.
    m_menu->clear();
    const QStringList texts = m_controller.dockMenuTexts();
    for (const QString& text : texts)
        m_menu->addAction(text)->setEnabled(false);
    if (!texts.isEmpty())
        m_menu->addSeparator();
    connect(m_menu->addAction(tr("Show Vantory3")), &QAction::triggered, this, [this] {
        if (m_mainWindow) {
            m_mainWindow->show();
            m_mainWindow->raise();
            m_mainWindow->activateWindow();
        }
    });
    connect(m_menu->addAction(tr("Quit")), &QAction::triggered, this,
            [this] { m_controller.requestQuit(Vantory3Controller::QuitReason::UserRequest); });
}
