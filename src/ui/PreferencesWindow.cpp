// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/PreferencesWindow.h"

#include "app/UpdateChecker.h"

#include "platform/UserDefaults.h"
#include "ui/WheelGuard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

// Shows the stored defaults in a dialog and writes each change back at once, so closing the window
// has nothing left to save or undo. The spin box and the check boxes get their stored value before
// their change signal is connected; otherwise opening the window would itself write defaults. The
// headless questions share headlessChoice, which maps each answer's text to a stored value.
PreferencesWindow::PreferencesWindow(const BackupSetTreeController&, QWidget* parent)
    : QDialog(parent)
{
    WheelGuard::install();
    setWindowTitle(tr("Vantory3 Preferences"));
    setObjectName(QStringLiteral("PreferenceWindow"));
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    auto* layout = new QVBoxLayout(this);

    auto* runs = new QGroupBox(tr("Runs"), this);
    auto* runsForm = new QFormLayout(runs);
    auto* limit = new QSpinBox(runs);
    limit->setRange(0, 64);
    // The special text replaces the minimum, so a stored 0 reads as "no limit".
    limit->setSpecialValueText(tr("no limit"));
    // A value outside the range is clamped for display: a stored 100 shows as 64, and the default
    // itself stays 100 until the user changes the number.
    limit->setValue(static_cast<int>(defaults.integerForKey(QStringLiteral("BackupLimit"))));
    connect(limit, &QSpinBox::valueChanged, this,
            [](int value) { UserDefaults::standardUserDefaults().setObject(QStringLiteral("BackupLimit"), value); });
    runsForm->addRow(tr("Backups at once:"), limit);
    auto* restart = new QCheckBox(tr("Run a backup again when Vantory3 ended during it"), runs);
    restart->setChecked(defaults.boolForKey(QStringLiteral("autoRestart")));
    connect(restart, &QCheckBox::toggled, this,
            [](bool on) { UserDefaults::standardUserDefaults().setObject(QStringLiteral("autoRestart"), on); });
    runsForm->addRow(restart);
    layout->addWidget(runs);

    // A build without an update address has no new version to look for.
    if (!UpdateChecker::buildUpdateServer().isEmpty()) {
        auto* updates = new QCheckBox(tr("Check for a new version at start"), this);
        updates->setChecked(defaults.boolForKey(QStringLiteral("autoCheckForUpdate")));
        connect(updates, &QCheckBox::toggled, this,
                [](bool on) { UserDefaults::standardUserDefaults().setObject(QStringLiteral("autoCheckForUpdate"), on); });
        layout->addWidget(updates);
    }

    auto* headless = new QGroupBox(tr("Without a window (headless, started by a schedule)"), this);
    auto* headlessForm = new QFormLayout(headless);
    // In these rows the first answer has the empty value, which makes it the one shown while
    // nothing is stored.
    headlessForm->addRow(tr("First synchronization:"),
                         headlessChoice(QStringLiteral("HeadlessFirstSynchronize"),
                                        {{QString(), tr("Do not run")}, {QStringLiteral("run"), tr("Run")}}));
    headlessForm->addRow(tr("Quit while backups run:"),
                         headlessChoice(QStringLiteral("HeadlessQuitWhileRunning"),
                                        {{QString(), tr("Refuse")},
                                         {QStringLiteral("stop"), tr("Stop the backups, then quit")},
                                         {QStringLiteral("quit"), tr("Quit at once")}}));
    headlessForm->addRow(tr("Scripts of imported sets:"),
                         headlessChoice(QStringLiteral("HeadlessImportedScripts"),
                                        {{QString(), tr("Import the sets without their scripts")},
                                         {QStringLiteral("run"), tr("Keep the scripts and run them")}}));
    headlessForm->addRow(tr("Synchronize removing most files:"),
                         headlessChoice(QStringLiteral("HeadlessMassRemoval"),
                                        {{QString(), tr("Copy only: remove nothing")},
                                         {QStringLiteral("remove"), tr("Remove them")}}));
    layout->addWidget(headless);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The Close button has the reject role, so it arrives as rejected; there is no accept path.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QComboBox* PreferencesWindow::headlessChoice(const QString& key, const QList<std::pair<QString, QString>>& answers)
{
    auto* box = new QComboBox(this);
    // The value goes in as item data, so the stored setting does not depend on the translated
    // text.
    for (const auto& [value, text] : answers)
        box->addItem(text, value);
    const int current = box->findData(UserDefaults::standardUserDefaults().stringForKey(key));
    // findData gives -1 for a stored text that matches no answer, and max(-1, 0) then shows the
    // first one. The stored text remains until the user picks something.
    box->setCurrentIndex(std::max(current, 0));
    // Unlike currentIndexChanged, activated comes only from the user, and also when the shown
    // answer is picked again. The key is captured by copy because the reference may be gone when
    // the slot runs.
    connect(box, &QComboBox::activated, this, [box, key] {
        const QString value = box->currentData().toString();
        // The empty answer is handed over as an invalid QVariant, not as an empty string: "Run"
        // passes "run", "Do not run" passes no value.
        UserDefaults::standardUserDefaults().setObject(key, value.isEmpty() ? QVariant() : QVariant(value));
    });
    return box;
}
