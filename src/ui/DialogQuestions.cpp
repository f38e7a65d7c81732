// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/DialogQuestions.h"

#include "engine/HistoryVersions.h"
#include "ui/PreviewWindow.h"

#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

// Each question builds a QMessageBox on the stack over the main window, blocks in exec() and turns
// the clicked button into an enum value or a bool. A button that is not recognised falls through
// to the cautious answer, Cancel or false, so dismissing a dialog never starts anything. The two
// first-synchronization questions share showFirstSynchronizeQuestion and differ in whether the
// removals are counted. The window is held in a QPointer: once it is destroyed the boxes simply
// have no parent.
DialogQuestions::DialogQuestions(Reveal reveal)
    : m_reveal(std::move(reveal))
{
}

// Derives the reason from the set itself and passes no set to count, so this form has no Preview
// button and cannot return Preview.
Questions::FirstSynchronize DialogQuestions::askFirstSynchronize(const BackupSet& set)
{
    return showFirstSynchronizeQuestion(set, SynchronizeConfirmation::reason(set), nullptr);
}

// The set goes in twice: once read-only for the texts, once as the mutable set that the counting
// works on.
Questions::FirstSynchronize DialogQuestions::confirmFirstSynchronize(BackupSet& set, SynchronizeConfirmation::Reason reason)
{
    return showFirstSynchronizeQuestion(set, reason, &set);
}

// No list means the count failed and whyNot says why; an empty list is a valid count of zero. With
// five items of which two have the action Remove, the text is "It would remove 2 items."
QString DialogQuestions::removalCountText(const std::optional<QList<PreviewItem>>& items, const QString& whyNot)
{
    if (!items)
        return QObject::tr("What it would remove cannot be counted: %1.").arg(whyNot);
    const auto removals = std::count_if(items->begin(), items->end(),
                                        [](const PreviewItem& item) { return item.action == PreviewItem::Action::Remove; });
    if (removals == 0)
        return QObject::tr("It would remove nothing now.");
    return removals == 1 ? QObject::tr("It would remove 1 item.")
                         : QObject::tr("It would remove %1 items.").arg(QString::number(removals));
}

QString DialogQuestions::historyText(const BackupSet& set)
{
    if (!set.makeHistory())
        return QObject::tr("History is off: removed items are deleted for good.");
    // An empty history folder stands for the default one derived from the destination, so the text
    // names the folder that is really in effect.
    const QString folder = set.historyFolder().isEmpty() ? HistoryVersions::defaultHistoryFolder(set.backupPath())
                                                         : set.historyFolder();
    return QObject::tr("History is on: removed items are kept in\n%1").arg(folder);
}

Questions::FirstSynchronize DialogQuestions::showFirstSynchronizeQuestion(const BackupSet& set,
                                                                          SynchronizeConfirmation::Reason reason,
                                                                          BackupSet* counted)
{
    // The two values go into one arg() call, which fills both places in a single pass. With
    // chained calls, a "%2" inside the first value would be taken for a placeholder.
    QMessageBox box(QMessageBox::Warning, QObject::tr("First synchronization of “%1”").arg(set.name()),
                    QObject::tr("%1 Synchronizing makes the destination a copy of the source: items in\n%2\n"
                                "that are not in the source will be removed.")
                        .arg(SynchronizeConfirmation::describe(reason), set.backupPath()),
                    QMessageBox::NoButton, m_window);
    // Rebuilds the whole informative text on each call, so a new count replaces the old one
    // instead of adding to it. The history text is computed once and copied in; the box is
    // captured by reference and must outlive every call.
    const auto showCount = [&box, history = historyText(set)](const QString& count) {
        QStringList parts{history, QObject::tr("Check the destination before it runs.")};
        if (!count.isEmpty())
            parts.prepend(count);
        box.setInformativeText(parts.join(QStringLiteral("\n\n")));
    };
    // The placeholder is set before the count starts, so it cannot overwrite a result that arrives
    // early.
    showCount(counted ? QObject::tr("Counting what it would remove…") : QString());
    // Counted while the question is open, by the run's own deciding passes.
    if (counted) {
        // The callback works on the box of this stack frame, so it may run only while the question
        // is open.
        RunPreview::start(*counted, &box, [showCount](const std::optional<QList<PreviewItem>>& items, const QString& whyNot) {
            showCount(removalCountText(items, whyNot));
        });
    }
    // Action buttons close a QMessageBox like the others, so showing the destination or the
    // preview ends this question and is left to the caller.
    QPushButton* confirm = box.addButton(QObject::tr("Show Destination"), QMessageBox::ActionRole);
    QPushButton* preview = counted ? box.addButton(QObject::tr("Preview…"), QMessageBox::ActionRole) : nullptr;
    QPushButton* run = box.addButton(QObject::tr("Run"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    // Enter on a freshly opened question cancels, since running can remove items.
    box.setDefaultButton(cancel);
    box.exec();
    if (box.clickedButton() == run)
        return FirstSynchronize::Run;
    if (box.clickedButton() == confirm)
        return FirstSynchronize::Confirm;
    // The pointer is null when nothing is counted, hence the test before the comparison.
    if (preview && box.clickedButton() == preview)
        return FirstSynchronize::Preview;
    return FirstSynchronize::Cancel;
}

bool DialogQuestions::previewFirstSynchronize(BackupSet& set)
{
    // After exec() the window may already be gone, so the answer is kept in a local variable and
    // not read from the window. Capturing that variable by reference works because exec() blocks
    // until the window closes.
    auto* window = new PreviewWindow(set, m_window); // deletes itself when closed
    bool run = false;
    QObject::connect(window, &PreviewWindow::runRequested, window, [&run] { run = true; });
    window->exec();
    return run;
}

Questions::QuitWhileRunning DialogQuestions::askQuitWhileRunning()
{
    QMessageBox box(QMessageBox::Question, QObject::tr("Backups are running"),
                    QObject::tr("Stop the running backups and quit when they have ended?"), QMessageBox::NoButton,
                    m_window);
    box.setInformativeText(QObject::tr("A backup that is stopped keeps what it has copied so far."));
    QPushButton* stop = box.addButton(QObject::tr("Stop and Quit"), QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    QPushButton* now = box.addButton(QObject::tr("Quit Now"), QMessageBox::DestructiveRole);
    // Here the default is not Cancel but the orderly way out, which waits for the backups to end.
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
    // The callback is optional; calling an empty std::function would throw.
    if (m_reveal)
        m_reveal(set.backupPath());
}

bool DialogQuestions::confirmImportedScripts(const BackupSet& set)
{
    QMessageBox box(QMessageBox::Warning, QObject::tr("Scripts in an opened file"),
                    QObject::tr("The set “%1” from the opened file runs shell commands before or after its backup:")
                        .arg(set.name()),
                    QMessageBox::NoButton, m_window);
    // Both scripts are filled in by one arg() call, so a "%2" within the first command stays as it
    // is and is not replaced by the second.
    box.setInformativeText(QObject::tr("Before:\n%1\n\nAfter:\n%2\n\nLet these commands run?")
                               .arg(set.launchScript().isEmpty() ? QObject::tr("(none)") : set.launchScript(),
                                    set.finishScript().isEmpty() ? QObject::tr("(none)") : set.finishScript()));
    QPushButton* allow = box.addButton(QObject::tr("Allow"), QMessageBox::AcceptRole);
    // As the one button with the reject role, it also answers Escape: leaving the dialog without a
    // choice returns false, the same as removing the scripts.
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
    QPushButton* trust = nullptr;
    // Trust is offered only when a certificate or host key was refused. For other failures there
    // is nothing to trust, and the answer can only be false.
    if (!refusedCertificate.isEmpty())
        trust = box.addButton(sftp ? QObject::tr("Trust This Host") : QObject::tr("Trust This Certificate"),
                              QMessageBox::DestructiveRole);
    box.setDefaultButton(box.addButton(QMessageBox::Ok));
    box.exec();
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
    // These three styles select the text that warns of removals; every other style gets the text
    // about copying and replacing.
    const bool synchronizes = style == 2 || style == 9 || style == 11;
    // The two texts number their paths in opposite order: %1 is the new destination in the first
    // and the new source in the second. Keep the arguments in step with the text when changing
    // either.
    box.setInformativeText(
        synchronizes ? QObject::tr("The next run makes\n%1\na copy of\n%2\nand removes from it what is not in %2. "
                                   "It asks before it starts, as a first synchronization does.")
                           .arg(newDestination, newSource)
                     : QObject::tr("The next run copies from\n%1\ninto\n%2\nand replaces older items there.")
                           .arg(newSource, newDestination));
    QPushButton* doSwitch = box.addButton(QObject::tr("Switch"), QMessageBox::AcceptRole);
    box.setDefaultButton(box.addButton(QMessageBox::Cancel));
    box.exec();
    return box.clickedButton() == doSwitch;
}
