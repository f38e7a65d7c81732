// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/ApplicationWindows.h"

#include "app/UpdateChecker.h"
#include "app/Vantory3Controller.h"
#include "engine/BackupProgressWindowController.h"
#include "engine/RemovalQuestion.h"
#include "platform/UserDefaults.h"
#include "ui/FileSelectionWindow.h"
#include "ui/RunProgressView.h"
#include "ui/RunWindows.h"
#include "platform/DesktopNotifications.h"
#include "ui/AttributeSheet.h"
#include "ui/DialogQuestions.h"
#include "ui/FTPAccountSheet.h"
#include "ui/MainWindow.h"
#include "ui/PreferencesWindow.h"
#include "ui/TrayIcon.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>

ApplicationWindows::ApplicationWindows(Vantory3Controller& controller)
    : m_controller(controller)
    , m_mainWindow(std::make_unique<MainWindow>(controller))
{
    // The tray icon refers to the main window, so the window has to exist first. The members are
    // declared in the same order, which destroys the tray icon before the window.
    m_tray = std::make_unique<TrayIcon>(controller, *m_mainWindow);
    auto questions = std::make_unique<DialogQuestions>(&MainWindow::revealInFileManager);
    // The window is set before the move, because afterwards the controller owns the questions and
    // this pointer is null.
    questions->setWindow(m_mainWindow.get());
    controller.setQuestions(std::move(questions));
    installRemovalQuestion();
    installSelectionWindow();

    MainWindow* window = m_mainWindow.get();
    connect(window, &MainWindow::attributesRequested, this, [this](BackupSet* set) { attributeSheet().runAsSheetForWindow(set); });
    connect(window, &MainWindow::preferencesRequested, this, [this] {
        preferencesWindow().show();
        preferencesWindow().raise();
    });
    connect(window, &MainWindow::ftpAccountRequested, this, [this](BackupSet* set) { ftpAccountSheet().showPanelWithWindow(set); });
    connect(window, &MainWindow::checkUpdateRequested, this, [this] { checkUpdate(true); });
    connect(&controller, &Vantory3Controller::showWindowRequested, window, &MainWindow::bringToFront);
    connect(&DesktopNotifications::NotificationActions::instance(),
            &DesktopNotifications::NotificationActions::vantory3ShowBackupLog, window, &MainWindow::showLogNotification);
}

ApplicationWindows::~ApplicationWindows()
{
    // Both handlers captured the main window as a plain pointer. The destructor's body runs before
    // the members are destroyed, so the hooks are emptied while the window still exists.
    RemovalQuestion::setHandler({});
    BackupProgressWindowController::setSelectionWindowPresenter({});
}

void ApplicationWindows::installSelectionWindow()
{
    BackupProgressWindowController::setSelectionWindowPresenter(
        [window = m_mainWindow.get()](BackupProgressWindowController& run, SelectionalBackupWindowController& selection) {
            RunWindow* runWindow = window->runWindows()->windowOf(&run);
            // A sheet needs a visible window to sit on. The selection therefore gets a window of
            // its own when the setting asks for it, when the run has no window, or when that
            // window is hidden.
            const bool ownWindow = UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("alwaysShowsSmallProgressView"))
                || !runWindow || !runWindow->isVisible();
            // Owned by the window it belongs to; it closes itself once answered.
            auto* selectionWindow = new FileSelectionWindow(selection, ownWindow ? window : static_cast<QWidget*>(runWindow));
            if (ownWindow) {
                // Makes it a top-level window although it has a parent, which still owns it.
                selectionWindow->setWindowFlag(Qt::Window);
                selectionWindow->runAsWindow();
            } else {
                selectionWindow->runAsSheetForWindow(runWindow);
            }
        });
}

void ApplicationWindows::show()
{
    m_mainWindow->show();
}

AttributeSheet& ApplicationWindows::attributeSheet()
{
    // The connection belongs inside this block: made on each call, it would add up, and one edit
    // would call setsEdited several times.
    if (!m_attributeSheet) {
        m_attributeSheet = std::make_unique<AttributeSheet>(m_mainWindow.get());
        connect(m_attributeSheet.get(), &AttributeSheet::edited, &m_controller, [this] { m_controller.setsEdited(); });
    }
    return *m_attributeSheet;
}

PreferencesWindow& ApplicationWindows::preferencesWindow()
{
    if (!m_preferences)
        m_preferences = std::make_unique<PreferencesWindow>(m_controller.treeController(), m_mainWindow.get());
    return *m_preferences;
}

FTPAccountSheet& ApplicationWindows::ftpAccountSheet()
{
    if (!m_ftpSheet) {
        m_ftpSheet = std::make_unique<FTPAccountSheet>(m_mainWindow.get());
        // The controller first hears that the sets changed, then which set has new account
        // details.
        connect(m_ftpSheet.get(), &FTPAccountSheet::saved, &m_controller, [this](BackupSet* set) {
            m_controller.setsEdited();
            m_controller.FTPInfoHasBeenUpdated(set);
        });
    }
    return *m_ftpSheet;
}

void ApplicationWindows::installRemovalQuestion()
{
    // Asked on the main thread while the run's worker waits for the answer.
    RemovalQuestion::setHandler([window = m_mainWindow.get()](const RemovalQuestion::MassRemoval& removal) {
        // An empty source gets its own wording, in which %2 is the number of items in the
        // destination; otherwise %2 of %3 means removals out of that number. The arguments go into
        // one arg call, so a "%2" inside a set's name is not replaced in turn.
        QMessageBox box(QMessageBox::Warning, QObject::tr("Remove most of the backup?"),
                        removal.sourceIsEmpty
                            ? QObject::tr("The source of “%1” is empty, so synchronizing would remove all %2 items in\n%3.")
                                  .arg(removal.setName, QString::number(removal.destinationItems), removal.destination)
                            : QObject::tr("Synchronizing “%1” would remove %2 of the %3 items in\n%4.")
                                  .arg(removal.setName, QString::number(removal.removals),
                                       QString::number(removal.destinationItems), removal.destination),
                        QMessageBox::NoButton, window);
        box.setInformativeText(QObject::tr("If a disk did not mount or a folder was emptied by mistake, keep them."));
        QPushButton* keep = box.addButton(QObject::tr("Keep Them"), QMessageBox::RejectRole);
        QPushButton* remove = box.addButton(QObject::tr("Remove"), QMessageBox::DestructiveRole);
        // Enter keeps the items, and so does Escape, since Keep Them is the only button with the
        // reject role.
        box.setDefaultButton(keep);
        box.exec();
        // Only a click on Remove answers true; any other way of closing the box leaves the backup
        // as it is.
        return box.clickedButton() == remove;
    });
}

void ApplicationWindows::startUpdateCheck()
{
    if (UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("autoCheckForUpdate")))
        checkUpdate(false);
}

void ApplicationWindows::checkUpdate(bool onDemand)
{
    UpdateChecker* checker = onDemand ? UpdateChecker::manualCheck() : UpdateChecker::autoCheck();
    // Without a checker only a check the user asked for gets an answer; the automatic one ends
    // silently.
    if (!checker) {
        if (onDemand)
            QMessageBox::information(m_mainWindow.get(), tr("Check for Updates"),
                                     tr("This build of Vantory3 has no update server: updates come with your "
                                        "system's packages."));
        return;
    }
    // Should the window be gone when an answer arrives, the guarded pointer is null and the box
    // opens without a parent.
    QPointer<MainWindow> window = m_mainWindow.get();
    connect(checker, &UpdateChecker::needToUpdate, this, [window](const QString& message, const QUrl& page) {
        QMessageBox box(QMessageBox::Information, tr("A New Version of Vantory3"), message, QMessageBox::NoButton, window);
        // Without a page there is nothing to download, so the box has only OK; with one it offers
        // Download and Cancel.
        QPushButton* download = page.isEmpty() ? nullptr : box.addButton(tr("Download"), QMessageBox::AcceptRole);
        box.addButton(page.isEmpty() ? QMessageBox::Ok : QMessageBox::Cancel);
        box.exec();
        // The null test comes first: with no Download button, a null clickedButton() would
        // otherwise compare equal and open an empty address.
        if (download && box.clickedButton() == download)
            QDesktopServices::openUrl(page);
    });
    connect(checker, &UpdateChecker::newestVersion, this, [window] {
        QMessageBox::information(window, tr("Check for Updates"), tr("You have the newest version of Vantory3."));
    });
}
