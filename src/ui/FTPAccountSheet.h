#pragma once

#include "sets/BackupSet.h"

#include <QDialog>
#include <QPointer>

#include <memory>

class KeyBinder;
class QCheckBox;
class QLineEdit;
class QPushButton;

// The FTP account sheet of a set: server, user, password and folder. The
// password goes to the password store, never to the set.
class FTPAccountSheet : public QDialog {
    Q_OBJECT

public:
    explicit FTPAccountSheet(QWidget* parent = nullptr);
    ~FTPAccountSheet() override;

    // Edits the set's account; OK keeps the password in the account and the
    // password store (never in the set) and updates the set.
    void showPanelWithWindow(BackupSet* set);
    QLineEdit* hostField() const { return m_host; }
    QLineEdit* passwordField() const { return m_password; }
    QCheckBox* useTLSBox() const { return m_useTLS; }
    QLineEdit* certificateField() const { return m_certificate; }

signals:
    void saved(BackupSet* set);

protected:
    void done(int returnCode) override;

private:
    void accountGone();

    QPointer<BackupSet> m_set;
    QPointer<FTPController> m_account;
    KeyBinder* m_binder;
    QLineEdit* m_host;
    QLineEdit* m_user;
    QLineEdit* m_password;
    QLineEdit* m_directory;
    QCheckBox* m_useTLS;
    QLineEdit* m_certificate;
    QPushButton* m_ok = nullptr;
    QMetaObject::Connection m_accountGone;
    quint64 m_passwordRequest = 0;
};
