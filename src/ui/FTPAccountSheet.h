// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sets/BackupSet.h"

#include <QDialog>
#include <QPointer>

#include <memory>

class KeyBinder;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The server account sheet of a set: protocol (FTP, FTPS or SFTP), server,
// user, password (or an SSH key's passphrase), key file and folder. The
// password goes to the password store, never to the set.
class QFormLayout;

class FTPAccountSheet : public QDialog {
    Q_OBJECT

public:
    explicit FTPAccountSheet(QWidget* parent = nullptr);
    ~FTPAccountSheet() override;

    // Edits the set's account; OK keeps the password in the account and the
    // password store (never in the set) and updates the set.
    void showPanelWithWindow(BackupSet* set);
    QComboBox* protocolBox() const { return m_protocol; }
    QLineEdit* hostField() const { return m_host; }
    QLineEdit* passwordField() const { return m_password; }
    QLabel* passwordLabel() const { return m_passwordLabel; }
    QLineEdit* certificateField() const { return m_certificate; }
    QLineEdit* keyFileField() const { return m_keyFile; }
    QPushButton* chooseKeyFileButton() const { return m_chooseKeyFile; }

signals:
    void saved(BackupSet* set);

protected:
    void done(int returnCode) override;

private:
    void accountGone();
    // The fields that belong to the protocol shown are on, the others off.
    void followProtocol();
    void chooseKeyFile();

    QPointer<BackupSet> m_set;
    QPointer<FTPController> m_account;
    KeyBinder* m_binder;
    QComboBox* m_protocol;
    QLineEdit* m_host;
    QLineEdit* m_user;
    QLabel* m_passwordLabel;
    QLineEdit* m_password;
    QLineEdit* m_directory;
    QFormLayout* m_form;
    QWidget* m_certificateRow;
    QLineEdit* m_certificate;
    QWidget* m_keyFileRow;
    QLineEdit* m_keyFile;
    QPushButton* m_chooseKeyFile;
    QPushButton* m_ok = nullptr;
    QMetaObject::Connection m_accountGone;
    quint64 m_passwordRequest = 0;
};
