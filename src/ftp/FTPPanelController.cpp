// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/FTPPanelController.h"

#include "platform/PasswordStore.h"

#include <QCoreApplication>

// m_ftp points into m_ownAccount, which is declared before it and therefore already set when get()
// runs.
FTPPanelController::FTPPanelController()
    : m_ownAccount(std::make_unique<FTPController>())
    , m_ftp(m_ownAccount.get())
    , m_OKButtonTitle(QCoreApplication::translate("FTPPanel", "Upload"))
{
}

FTPPanelController::FTPPanelController(FTPController* account)
    : m_ftp(account)
    , m_OKButtonTitle(QCoreApplication::translate("FTPPanel", "Upload"))
{
    m_ftp->passwordOnDemand();
}

void FTPPanelController::setPasswordText(const QString& text)
{
    // The signal goes out only on a real change, which also stops two-way bindings from calling
    // each other endlessly.
    if (text == m_passwordText)
        return;
    m_passwordText = text;
    emit passwordTextChanged();
}

void FTPPanelController::setOKButtonTitle(const QString& title)
{
    if (title == m_OKButtonTitle)
        return;
    m_OKButtonTitle = title;
    emit OKButtonTitleChanged();
}

void FTPPanelController::windowDidLoad()
{
    setPasswordText(m_ftp->passwordOnDemand());
}

void FTPPanelController::sheetDidEnd(int returnCode)
{
    // Any other code leaves both the stored password and the account as they were.
    if (returnCode != 1)
        return;
    // The store and the account are updated before m_didEnd runs, so the callback can already use
    // the account with the new password.
    PasswordStore::storeInternetPassword(m_ftp->hostName(), m_ftp->userName(), m_passwordText, m_ftp->passwordProtocol());
    m_ftp->setPassword(m_passwordText);
    if (m_didEnd)
        m_didEnd(*this);
    // Putting the upload files into the account's folder comes with the
    // FTP command session.
}
