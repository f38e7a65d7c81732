/*
 * Puts each question to the user in a message box built on the stack, runs it modally and turns
 * the clicked button into an enum value or a bool. The boxes share one pattern: add the buttons,
 * keep the pointers that matter, call exec(), then compare clickedButton() with those pointers;
 * what matches none of them counts as the cautious answer. The set is only read, so acting on an
 * answer is left to the caller. The parent window is held in a QPointer, so a destroyed window
 * leaves a box without a parent instead of a dangling pointer.
 */
#include "ui/DialogQuestions.h"

#include <QMessageBox>
#include <QPushButton>

DialogQuestions::DialogQuestions(Reveal reveal)
    : m_reveal(std::move(reveal))
{
}

// Showing the destination ends the question too: the method returns Confirm and opens nothing
// itself, since the reveal callback is reached only through revealDestination().
Questions::FirstSynchronize DialogQuestions::askFirstSynchronize(const BackupSet& set)
{
    QMessageBox box(QMessageBox::Warning, QObject::tr("First synchronization of “%1”").arg(set.name()),
                    QObject::tr("Synchronizing makes the destination a copy of the source: items in\n%1\n"
                                "that are not in the source will be removed.\n\nCheck the destination before the first run.")
                        .arg(set.backupPath()),
                    QMessageBox::NoButton, m_window);
    QPushButton* confirm = box.addButton(QObject::tr("Show Destination"), QMessageBox::ActionRole);
    QPushButton* run = box.addButton(QObject::tr("Run"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    // Cancel is the default because Run can remove items: pressing Enter at once must not start
    // it.
    box.setDefaultButton(cancel);
    box.exec();
    if (box.clickedButton() == run)
        return FirstSynchronize::Run;
    if (box.clickedButton() == confirm)
        return FirstSynchronize::Confirm;
    return FirstSynchronize::Cancel;
}

// Cancel is not compared below; it shares the final return with a box closed by Escape, so both
// leave the backups running.
Questions::QuitWhileRunning DialogQuestions::askQuitWhileRunning()
{
    QMessageBox box(QMessageBox::Question, QObject::tr("Backups are running"),
                    QObject::tr("Stop the running backups and quit when they have ended?"), QMessageBox::NoButton,
                    m_window);
    box.setInformativeText(QObject::tr("A backup that is stopped keeps what it has copied so far."));
    QPushButton* stop = box.addButton(QObject::tr("Stop and Quit"), QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    QPushButton* now = box.addButton(QObject::tr("Quit Now"), QMessageBox::DestructiveRole);
    box.setDefaultButton(stop);
    box.exec();
    if (box.clickedButton() == stop)
        return QuitWhileRunning::StopThenQuit;
    if (box.clickedButton() == now)
        return QuitWhileRunning::QuitNow;
    return QuitWhileRunning::Cancel;
}

void DialogQuestions::revealDestination(const BackupSet& set)
{
    // Calling an empty std::function throws std::bad_function_call, so without a callback the
    // request does nothing.
    if (m_reveal)
        m_reveal(set.backupPath());
}

// Returns true only for a click on Allow. The other button has the reject role, which makes it the
// box's escape button, so closing the box also counts as a refusal.
bool DialogQuestions::confirmImportedScripts(const BackupSet& set)
{
    QMessageBox box(QMessageBox::Warning, QObject::tr("Scripts in an opened file"),
                    QObject::tr("The set “%1” from the opened file runs shell commands before or after its backup:")
                        .arg(set.name()),
                    QMessageBox::NoButton, m_window);
    // Both scripts go through one arg() call, which replaces its markers in a single pass. With
    // chained calls, a “%2” inside the first command would itself be replaced, and the user would
    // approve a text that differs from the command.
    box.setInformativeText(QObject::tr("Before:\n%1\n\nAfter:\n%2\n\nLet these commands run?")
                               .arg(set.launchScript().isEmpty() ? QObject::tr("(none)") : set.launchScript(),
                                    set.finishScript().isEmpty() ? QObject::tr("(none)") : set.finishScript()));
    QPushButton* allow = box.addButton(QObject::tr("Allow"), QMessageBox::AcceptRole);
    box.addButton(QObject::tr("Remove the Scripts"), QMessageBox::RejectRole);
    box.exec();
    return box.clickedButton() == allow;
}

bool DialogQuestions::trustAfterConnectionFailure(const BackupSet& set, const QString& why, const QString& refusedCertificate)
{
    // A set without an account gives an empty host name and the FTP wording.
    const QString host = set.FTPInfo() ? set.FTPInfo()->hostName() : QString();
    const bool sftp = set.FTPInfo() && set.FTPInfo()->remoteProtocol() == RemoteProtocol::SFTP;
    QMessageBox box(QMessageBox::Warning,
                    sftp ? QObject::tr("Failed to check SFTP connection") : QObject::tr("Failed to check FTP connection"),
                    sftp ? QObject::tr("The information of SFTP server \"%1\" can be incorrect. Please reconfirm the "
                                       "SFTP information again.")
                               .arg(host)
                         : QObject::tr("The information of FTP server \"%1\" can be incorrect. Please reconfirm the FTP "
                                       "information again.")
                               .arg(host),
                    QMessageBox::NoButton, m_window);
    box.setInformativeText(why);
    // The trust button exists only when a refused certificate was passed in; for other failures
    // the box merely informs and the result is false.
    QPushButton* trust = nullptr;
    if (!refusedCertificate.isEmpty())
        trust = box.addButton(sftp ? QObject::tr("Trust This Host") : QObject::tr("Trust This Certificate"),
                              QMessageBox::DestructiveRole);
    box.setDefaultButton(box.addButton(QMessageBox::Ok));
    box.exec();
    // The pointer is tested first because clickedButton() may be null: with no trust button, two
    // null pointers would compare equal and read as consent.
    return trust && box.clickedButton() == trust;
}

bool DialogQuestions::confirmSwitchDirectory(const BackupSet& set, const QString& newSource, const QString& newDestination)
{
    QMessageBox box(QMessageBox::Question, QObject::tr("Switch Source and Destination"),
                    QObject::tr("Switch the source and destination of “%1”?\n\nThe source becomes\n%2\n\n"
                                "and the destination\n%3")
                        .arg(set.name(), newSource, newDestination),
                    QMessageBox::NoButton, m_window);
    const int style = set.backupStyle();
    // These three style numbers select the text that warns of removal; style 9 gets it, for
    // example, while style 1 gets the text about replacing older items. A new style that removes
    // items must be added here.
    const bool synchronizes = style == 2 || style == 9 || style == 11;
    box.setInformativeText(
        synchronizes ? QObject::tr("The next run makes\n%1\na copy of\n%2\nand removes from it what is not in %2. "
                                   "It asks before it starts, as a first synchronization does.")
                           .arg(newDestination, newSource)
                     : QObject::tr("The next run copies from\n%1\ninto\n%2\nand replaces older items there.")
                           .arg(newSource, newDestination));
    QPushButton* doSwitch = box.addButton(QObject::tr("Switch"), QMessageBox::AcceptRole);
    // As with the first synchronization, Enter falls on Cancel and leaves the folders as they are.
    box.setDefaultButton(box.addButton(QMessageBox::Cancel));
    box.exec();
    return box.clickedButton() == doSwitch;
}
