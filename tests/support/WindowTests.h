// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Helpers of the window tests.

#include "app/Questions.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

namespace TestSupport {

// Questions answered without asking: first synchronize runs, quitting while
// runs go on is refused, imported scripts are held back.
class NoQuestions : public Questions {
public:
    FirstSynchronize askFirstSynchronize(const BackupSet&) override { return FirstSynchronize::Run; }
    QuitWhileRunning askQuitWhileRunning() override { return QuitWhileRunning::Cancel; }
    void revealDestination(const BackupSet&) override {}
    bool confirmImportedScripts(const BackupSet&) override { return false; }
};

// Clicks the button with this text (without its "&") in the next message
// box that opens; its text and informative text go to `text` when given.
inline void answerNextMessageBox(const QString& buttonText, QString* text = nullptr)
{
    QTimer::singleShot(0, [buttonText, text] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible())
                continue;
            if (text)
                *text = box->text() + QLatin1Char('\n') + box->informativeText();
            for (QAbstractButton* button : box->buttons()) {
                if (button->text().remove(QLatin1Char('&')) == buttonText) {
                    button->click();
                    return;
                }
            }
        }
        answerNextMessageBox(buttonText, text); // not open yet
    });
}

} // namespace TestSupport
