// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ftp/FTPController.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

// The logic of the FTP account sheet: the account being edited, the password
// field, and what happens when the sheet ends. The sheet's window shows it.
class FTPPanelController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString passwordText READ passwordText WRITE setPasswordText NOTIFY passwordTextChanged)
    Q_PROPERTY(QString OKButtonTitle READ OKButtonTitle WRITE setOKButtonTitle NOTIFY OKButtonTitleChanged)

public:
    // A fresh account of its own.
    FTPPanelController();
    // Edits the given account (not owned; it outlives the sheet).
    explicit FTPPanelController(FTPController* account);

    FTPController* ftp() const { return m_ftp; }
    QString passwordText() const { return m_passwordText; }
    void setPasswordText(const QString& text);
    QString OKButtonTitle() const { return m_OKButtonTitle; }
    void setOKButtonTitle(const QString& title);
    void setUploadFiles(const QStringList& paths) { m_uploadFiles = paths; }
    QStringList uploadFiles() const { return m_uploadFiles; }
    // Told when the sheet ends with OK.
    void setDidEnd(std::function<void(FTPPanelController&)> didEnd) { m_didEnd = std::move(didEnd); }

    // The password field starts with the stored password.
    void windowDidLoad();
    // The sheet ended with a return code (1 is OK): the password is stored
    // and kept in the account, and whoever asked is told.
    void sheetDidEnd(int returnCode);

signals:
    void passwordTextChanged();
    void OKButtonTitleChanged();

private:
    std::unique_ptr<FTPController> m_ownAccount;
    FTPController* m_ftp;
    QString m_passwordText;
    QString m_OKButtonTitle;
    QStringList m_uploadFiles;
    std::function<void(FTPPanelController&)> m_didEnd;
};
