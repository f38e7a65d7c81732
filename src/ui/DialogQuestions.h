// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/Questions.h"
#include "engine/RunPreview.h"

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
    // Says why it asks, counts what the run would remove while it is open,
    // says whether the history keeps it, and offers a preview.
    FirstSynchronize confirmFirstSynchronize(BackupSet& set, SynchronizeConfirmation::Reason reason) override;
    bool previewFirstSynchronize(BackupSet& set) override;
    QuitWhileRunning askQuitWhileRunning() override;
    void revealDestination(const BackupSet& set) override;
    bool confirmImportedScripts(const BackupSet& set) override;
    bool trustAfterConnectionFailure(const BackupSet& set, const QString& why, const QString& refusedCertificate) override;
    bool confirmSwitchDirectory(const BackupSet& set, const QString& newSource, const QString& newDestination) override;

    static QString removalCountText(const std::optional<QList<PreviewItem>>& items, const QString& whyNot);
    static QString historyText(const BackupSet& set);

private:
    // `counted`: the set whose removals are counted (none: not counted).
    FirstSynchronize showFirstSynchronizeQuestion(const BackupSet& set, SynchronizeConfirmation::Reason reason, BackupSet* counted);

    QPointer<QWidget> m_window;
    Reveal m_reveal;
};
