#include "app/Questions.h"

#include "platform/UserDefaults.h"
#include "util/SystemLog.h"

Questions::FirstSynchronize SettingsQuestions::askFirstSynchronize(const BackupSet& set)
{
    if (UserDefaults::standardUserDefaults().stringForKey(QStringLiteral("HeadlessFirstSynchronize")) == u"run")
        return FirstSynchronize::Run;
    SystemLog::write(QStringLiteral("Vantory3 did not start the first synchronize run of \"%1\": without a window it "
                                    "runs only when the setting HeadlessFirstSynchronize is \"run\"")
                         .arg(set.name()));
    return FirstSynchronize::Cancel;
}

Questions::QuitWhileRunning SettingsQuestions::askQuitWhileRunning()
{
    const QString answer = UserDefaults::standardUserDefaults().stringForKey(QStringLiteral("HeadlessQuitWhileRunning"));
    if (answer == u"stop")
        return QuitWhileRunning::StopThenQuit;
    if (answer == u"quit")
        return QuitWhileRunning::QuitNow;
    SystemLog::write(QStringLiteral("Vantory3 did not quit while backups run: set HeadlessQuitWhileRunning to \"stop\" "
                                    "or \"quit\" to allow it"));
    return QuitWhileRunning::Cancel;
}
