// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

#include <memory>

class AttributeSheet;
class BackupSet;
class FTPAccountSheet;
class MainWindow;
class PreferencesWindow;
class TrayIcon;
class Vantory3Controller;

// Everything a desktop user sees of the application: the main window, the
// sheets and the preferences (made on first use), the tray icon, the
// questions as dialogs, notifications' "Show Log" and the update check.
class ApplicationWindows : public QObject {
    Q_OBJECT

public:
    explicit ApplicationWindows(Vantory3Controller& controller);
    ~ApplicationWindows() override;

    MainWindow& mainWindow() const { return *m_mainWindow; }
    TrayIcon& trayIcon() const { return *m_tray; }
    AttributeSheet& attributeSheet();
    PreferencesWindow& preferencesWindow();
    FTPAccountSheet& ftpAccountSheet();

    void show();
    // The automatic update check of the start, when the setting allows it.
    void startUpdateCheck();
    void checkUpdate(bool onDemand);

private:
    void installRemovalQuestion();
    // Selectional runs show their lists in the file selection window.
    void installSelectionWindow();

    Vantory3Controller& m_controller;
    std::unique_ptr<MainWindow> m_mainWindow;
    std::unique_ptr<TrayIcon> m_tray;
    std::unique_ptr<AttributeSheet> m_attributeSheet;
    std::unique_ptr<PreferencesWindow> m_preferences;
    std::unique_ptr<FTPAccountSheet> m_ftpSheet;
};
