// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sets/BackupSet.h"

#include <QHash>
#include <QMainWindow>
#include <QPointer>

class LogView;
class ProgressArea;
class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QSplitter;
class QStackedWidget;
class QTabWidget;
class QTimer;
class RestoreBrowser;
class RunWindows;
class SetEditor;
class SetTreeView;
class Vantory3Controller;

// The application's main window: the set tree with the small views of the
// running sets beneath it, and beside it the selected set's editor, its log
// and the restore browser. Its commands act on the tree's selection.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    enum class Command {
        Backup, Stop, NewSet, NewFolder, Duplicate, Remove, Undo, Redo, Import, Export,
        RevealSource, RevealDestination, SwitchDirectory, Attributes, Preferences, CheckUpdate, Quit, Preview
    };
    enum Tab { SettingsTab, LogTab, BrowserTab };

    explicit MainWindow(Vantory3Controller& controller, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The application quits: the window closes when asked from now on.
    void allowClose() { m_closeAllowed = true; }

    QAction* action(Command command) const { return m_actions.value(command); }
    // The finishing-action item with this tag (30 nothing, 31 quit, 32 sleep, 33 shut down).
    QAction* finishAction(int tag) const { return m_finishActions.value(tag); }
    QMenu* labelColorMenu() const { return m_labelMenu; }
    SetTreeView* treeView() const { return m_treeView; }
    SetEditor* editor() const { return m_editor; }
    LogView* logView() const { return m_logView; }
    RestoreBrowser* restoreBrowser() const { return m_restoreBrowser; }
    QTabWidget* tabs() const { return m_tabs; }
    ProgressArea* progressArea() const { return m_progressArea; }
    RunWindows* runWindows() const { return m_runWindows; }

    // A notification's "Show Log": selects the set and shows its log.
    void showLogNotification(qint64 backupSetID);
    // Shown, unminimized, raised and activated (a second start of the application).
    void bringToFront();
    // What the status bar says now.
    QString statusText() const;
    // The page that says what to do while there is no set.
    QWidget* emptyState() const { return m_emptyState; }
    QSplitter* splitter() const { return m_splitter; }
    // Size, position, splitter and selected set, for the next start.
    void saveWindowState();
    // Opens a folder in the file manager, with the item selected where it
    // can; false when nothing on the desktop opens folders.
    static bool revealInFileManager(const QString& path);
    // The same, saying so (and where the item is) when nothing answered.
    static void revealOrSay(QWidget* parent, const QString& path);

signals:
    // The user closed the window: the application decides whether to quit.
    void closeRequested();
    // Windows that the application provides on demand.
    void attributesRequested(BackupSet* set);
    void preferencesRequested();
    void checkUpdateRequested();
    void ftpAccountRequested(BackupSet* set);

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAction* makeAction(Command command, const QString& text, const QString& icon, const QKeySequence& shortcut);
    void buildActions();
    void buildMenus();
    void buildLabelMenu();
    void selectionChanged();
    void updateCommands();
    void updateStatusBar();
    void followSelectedForStatus();
    QWidget* makeEmptyState();
    void showEmptyStateWhenNoSets();
    void restoreWindowState();
    void showSetLog();
    void showBrowser();
    BackupSet* firstSelected() const;

    void newSet(bool folder);
    void removeSelection();
    void importSets();
    void exportSets();
    void reveal(bool destination);
    void switchDirectory();
    // What a run of the selected set would do, in a window of its own.
    void previewSelected();
    void changeLabelColor(int tag);
    void openColorPanel();
    void chooseSource();
    void chooseDestination();
    void stopSelected();
    void showAddButtonState(bool shift);

    Vantory3Controller& m_controller;
    SetTreeView* m_treeView;
    SetEditor* m_editor;
    LogView* m_logView;
    RestoreBrowser* m_restoreBrowser;
    QTabWidget* m_tabs;
    QStackedWidget* m_pages;
    QWidget* m_emptyState;
    QSplitter* m_splitter;
    QTimer* m_saveStateTimer;
    QList<QMetaObject::Connection> m_statusConnections;
    bool m_stateRestored = false;
    ProgressArea* m_progressArea;
    RunWindows* m_runWindows;
    QLabel* m_statusLabel;
    QMenu* m_labelMenu = nullptr;
    QMenu* m_quitMenu = nullptr;
    QHash<Command, QAction*> m_actions;
    QHash<int, QAction*> m_finishActions;
    bool m_closeAllowed = false;
};
