#pragma once

#include "app/Questions.h"

#include <QPointer>
#include <QWidget>

#include <functional>

// The application's questions as dialogs on the main window (the main
// thread asks them; no worker waits in a modal loop).
class DialogQuestions : public Questions {
public:
    using Reveal = std::function<void(const QString& path)>;
    explicit DialogQuestions(Reveal reveal);

    void setWindow(QWidget* window) { m_window = window; }

    FirstSynchronize askFirstSynchronize(const BackupSet& set) override;
    QuitWhileRunning askQuitWhileRunning() override;
    void revealDestination(const BackupSet& set) override;
    bool confirmImportedScripts(const BackupSet& set) override;
    bool trustAfterConnectionFailure(const BackupSet& set, const QString& why, const QString& refusedCertificate) override;
    bool confirmSwitchDirectory(const BackupSet& set, const QString& newSource, const QString& newDestination) override;

private:
    QPointer<QWidget> m_window;
    Reveal m_reveal;
};
