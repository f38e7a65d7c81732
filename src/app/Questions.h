// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sets/BackupSet.h"
#include "sets/SynchronizeConfirmation.h"

// Questions the application asks the user. The main window answers them
// with dialogs; without a window they are answered by the settings
// "HeadlessFirstSynchronize" ("run", else the run does not start),
// "HeadlessImportedScripts" ("run", else scripts of imported sets are held
// back) and
// "HeadlessQuitWhileRunning" ("stop" stops the runs and quits when they have
// ended, "quit" quits at once, else the quit is refused), each refusal with
// a system-log line.
class Questions {
public:
    // Confirm: show the destination and ask again; Preview: show what the
    // run would do (previewFirstSynchronize) and ask again.
    enum class FirstSynchronize { Run, Cancel, Confirm, Preview };
    enum class QuitWhileRunning { StopThenQuit, Cancel, QuitNow };

    virtual ~Questions() = default;
    virtual FirstSynchronize askFirstSynchronize(const BackupSet& set) = 0;
    // The set would synchronize for the first time in its style, from its
    // source or into its destination (`reason`); the window also counts
    // what the run would remove. Without an override, askFirstSynchronize.
    virtual FirstSynchronize confirmFirstSynchronize(BackupSet& set, SynchronizeConfirmation::Reason reason);
    // "Preview": what the run would copy and remove. True when the user
    // chose to run it from there.
    virtual bool previewFirstSynchronize(BackupSet& set);
    virtual QuitWhileRunning askQuitWhileRunning() = 0;
    // "Confirm": show the destination, then the question comes again.
    virtual void revealDestination(const BackupSet& set) = 0;
    // An opened file brought this set with scripts: may they run?
    virtual bool confirmImportedScripts(const BackupSet& set) = 0;
    // The check of a set's FTP account failed: tells why (a system-log line
    // without a window). True when the user trusts the certificate that the
    // server showed (`refusedCertificate`, empty when that was not the cause).
    virtual bool trustAfterConnectionFailure(const BackupSet& set, const QString& why, const QString& refusedCertificate);
    // The user switches a set's source and destination: says what the next
    // run will do with them. True to switch; without a window, never.
    virtual bool confirmSwitchDirectory(const BackupSet& set, const QString& newSource, const QString& newDestination);
};

class SettingsQuestions : public Questions {
public:
    FirstSynchronize askFirstSynchronize(const BackupSet& set) override;
    QuitWhileRunning askQuitWhileRunning() override;
    void revealDestination(const BackupSet&) override {}
    // "HeadlessImportedScripts": "run" lets them run; otherwise they are held back.
    bool confirmImportedScripts(const BackupSet& set) override;
};
