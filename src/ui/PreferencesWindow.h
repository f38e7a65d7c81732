// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>

class BackupSetTreeController;
class QComboBox;

// The application-wide settings: how many runs at once, resuming runs the
// application did not end, the update check and the answers given when no
// window is there to ask. Each change is stored at once. Backing up a
// dropped folder at once does nothing yet, so its set is not offered here.
class PreferencesWindow : public QDialog {
    Q_OBJECT

public:
    explicit PreferencesWindow(const BackupSetTreeController& tree, QWidget* parent = nullptr);

private:
    QComboBox* headlessChoice(const QString& key, const QList<std::pair<QString, QString>>& answers);
};
