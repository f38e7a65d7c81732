// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Questions.h"

#include "platform/UserDefaults.h"
#include "util/SystemLog.h"

// Answers the application's questions when no dialog can be shown. Where a setting can permit an
// action, its exact word does so, and any other text falls through to a system-log line and the
// refusing answer. The base class's own versions refuse too, or pass the question on to a simpler
// virtual method, so a subclass overrides only what it can really ask.
Questions::FirstSynchronize SettingsQuestions::askFirstSynchronize(const BackupSet& set)
{
    if (UserDefaults::standardUserDefaults().stringForKey(QStringLiteral("HeadlessFirstSynchronize")) == u"run")
        return FirstSynchronize::Run;
    SystemLog::write(QStringLiteral("Vantory3 did not start the first synchronize run of \"%1\" (%2): without a window "
                                    "it runs only when the setting HeadlessFirstSynchronize is \"run\"")
                         .arg(set.name(), SynchronizeConfirmation::describe(SynchronizeConfirmation::reason(set))));
    return FirstSynchronize::Cancel;
}

// The call is virtual, so a subclass that implements only askFirstSynchronize still decides here;
// the reason does not reach it.
Questions::FirstSynchronize Questions::confirmFirstSynchronize(BackupSet& set, SynchronizeConfirmation::Reason reason)
{
    Q_UNUSED(reason)
    return askFirstSynchronize(set);
}

bool Questions::previewFirstSynchronize(BackupSet& set)
{
    Q_UNUSED(set)
    return false;
}

Questions::QuitWhileRunning SettingsQuestions::askQuitWhileRunning()
{
    // Read once, so both words are tested against the same value. The comparison is exact: "Stop"
    // is refused just like a value that was never set.
    const QString answer = UserDefaults::standardUserDefaults().stringForKey(QStringLiteral("HeadlessQuitWhileRunning"));
    if (answer == u"stop")
        return QuitWhileRunning::StopThenQuit;
    if (answer == u"quit")
        return QuitWhileRunning::QuitNow;
    SystemLog::write(QStringLiteral("Vantory3 did not quit while backups run: set HeadlessQuitWhileRunning to \"stop\" "
                                    "or \"quit\" to allow it"));
    return QuitWhileRunning::Cancel;
}

bool SettingsQuestions::confirmImportedScripts(const BackupSet& set)
{
    if (UserDefaults::standardUserDefaults().stringForKey(QStringLiteral("HeadlessImportedScripts")) == u"run")
        return true;
    SystemLog::write(QStringLiteral("Vantory3 held back the scripts of the imported set \"%1\" (launch: %2; finish: %3): "
                                    "without a window they run only when the setting HeadlessImportedScripts is \"run\"")
                         .arg(set.name(), set.launchScript().isEmpty() ? QStringLiteral("none") : set.launchScript(),
                              set.finishScript().isEmpty() ? QStringLiteral("none") : set.finishScript()));
    return false;
}

// False means that the certificate is not accepted, whatever the cause was. A set without FTP
// information is logged with an empty host name.
bool Questions::trustAfterConnectionFailure(const BackupSet& set, const QString& why, const QString& refusedCertificate)
{
    Q_UNUSED(refusedCertificate)
    SystemLog::write(QStringLiteral("Failed to check FTP connection of \"%1\" (%2): %3")
                         .arg(set.name(), set.FTPInfo() ? set.FTPInfo()->hostName() : QString(), why));
    return false;
}

bool Questions::confirmSwitchDirectory(const BackupSet& set, const QString& newSource, const QString& newDestination)
{
    SystemLog::write(QStringLiteral("Vantory3 did not switch the source and destination of \"%1\" (to %2 and %3): "
                                    "only a window can ask the user")
                         .arg(set.name(), newSource, newDestination));
    return false;
}
