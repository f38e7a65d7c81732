#pragma once

#include <QDialog>

class BackupSetTreeController;
class QComboBox;

// The application-wide settings: how many runs at once, resuming runs the
// application did not end, the update check, the instant-backup set and the
// answers given when no window is there to ask. Each change is stored at once.
class PreferencesWindow : public QDialog {
    Q_OBJECT

public:
    explicit PreferencesWindow(const BackupSetTreeController& tree, QWidget* parent = nullptr);

    // Refills the instant-backup menu from the tree.
    void setBackupNamesToPpButton();
    QComboBox* instantBackupMenu() const { return m_instantBackup; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QComboBox* headlessChoice(const QString& key, const QList<std::pair<QString, QString>>& answers);

    const BackupSetTreeController& m_tree;
    QComboBox* m_instantBackup;
};
