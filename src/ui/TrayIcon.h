// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

class BackupProgressWindowController;
class QMenu;
class QSystemTrayIcon;
class QWidget;
class Vantory3Controller;

// What the dock icon does elsewhere: a tray icon with the overall progress
// drawn on the application icon and a menu of the running and waiting sets;
// the same progress on the taskbar entry (com.canonical.Unity.LauncherEntry);
// the user's attention when a batch ends with nothing to do.
class TrayIcon : public QObject {
    Q_OBJECT

public:
    TrayIcon(Vantory3Controller& controller, QWidget& mainWindow);
    ~TrayIcon() override;

    // No tray on this desktop: progress shows on the taskbar entry only.
    bool isShown() const;
    QMenu* menu() const { return m_menu.get(); }
    // The icon picture for a progress (for tests and the taskbar).
    void drawProgress(double progress);
    // What the icon's tooltip says now ("Vantory3: 3% backed up", "… paused
    // at 3%"), also where the desktop has no tray.
    QString statusText() const { return m_statusText; }

private:
    void buildMenu();
    void updateLauncherEntry(double progress, bool visible);
    // Every run going on waits for the user's resume.
    bool allRunsPaused() const;

    Vantory3Controller& m_controller;
    QPointer<QWidget> m_mainWindow;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    int m_shownPercent = -1;
    bool m_shownPaused = false;
    double m_progress = 0;
    QString m_statusText = QStringLiteral("Vantory3");
    QList<QPointer<BackupProgressWindowController>> m_runs;
};
