#include "ui/FTPAccountSheet.h"

#include "sets/BackupSet.h"
#include "ui/KeyBinder.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

FTPAccountSheet::FTPAccountSheet(QWidget* parent)
    : QDialog(parent)
    , m_binder(new KeyBinder(this))
    , m_host(new QLineEdit(this))
    , m_user(new QLineEdit(this))
    , m_password(new QLineEdit(this))
    , m_directory(new QLineEdit(this))
    , m_useTLS(new QCheckBox(tr("Encrypt with FTPS (TLS)"), this))
    , m_certificate(new QLineEdit(this))
{
    setWindowTitle(tr("FTP Server"));
    setWindowModality(Qt::WindowModal);
    auto* form = new QFormLayout;
    m_host->setPlaceholderText(tr("ftp.example.org or ftp.example.org:2121"));
    m_directory->setPlaceholderText(tr("backup/documents"));
    m_password->setEchoMode(QLineEdit::Password);
    form->addRow(tr("&Server:"), m_host);
    form->addRow(tr("&User:"), m_user);
    form->addRow(tr("&Password:"), m_password);
    form->addRow(tr("&Folder:"), m_directory);
    form->addRow(QString(), m_useTLS);
    m_certificate->setPlaceholderText(tr("SHA-256 fingerprint, self-signed servers only"));
    m_certificate->setToolTip(tr("The SHA-256 fingerprint of the one certificate trusted for this server."));
    form->addRow(tr("&Trusted certificate:"), m_certificate);
    m_binder->bindText(m_host, QStringLiteral("hostName"));
    m_binder->bindText(m_user, QStringLiteral("userName"));
    m_binder->bindText(m_directory, QStringLiteral("directory"));
    m_binder->bindCheck(m_useTLS, QStringLiteral("useTLS"));
    m_binder->bindText(m_certificate, QStringLiteral("acceptedCertificate"));
    connect(m_useTLS, &QCheckBox::toggled, m_certificate, &QWidget::setEnabled);
    auto* note = new QLabel(tr("The password is kept in the desktop's password store. "
                               "The connection is checked when the account is saved."),
                            this);
    note->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    m_ok = buttons->addButton(tr("Save"), QDialogButtonBox::AcceptRole);
    m_ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(note);
    layout->addWidget(buttons);
    resize(480, sizeHint().height());
}

FTPAccountSheet::~FTPAccountSheet() = default;

void FTPAccountSheet::showPanelWithWindow(BackupSet* set)
{
    if (!set || !set->FTPInfo())
        return;
    m_set = set;
    // A script may remove the set, or replace its account, while the sheet
    // is open: the sheet then closes and keeps nothing of what was typed.
    disconnect(m_accountGone);
    m_accountGone = connect(set->FTPInfo(), &QObject::destroyed, this, &FTPAccountSheet::accountGone);
    m_panel = std::make_unique<FTPPanelController>(set->FTPInfo());
    m_panel->setOKButtonTitle(tr("Save"));
    m_panel->windowDidLoad();
    m_binder->setTarget(set->FTPInfo());
    m_password->setText(m_panel->passwordText());
    m_certificate->setEnabled(m_useTLS->isChecked());
    m_panel->setDidEnd([this](FTPPanelController&) {
        if (m_set) {
            m_set->updateFTPInfo();
            emit saved(m_set);
        }
    });
    open();
}

void FTPAccountSheet::accountGone()
{
    // Nothing may reach the account any more: the panel and the fields let go of it first.
    m_panel.reset();
    m_binder->setTarget(nullptr);
    m_set = nullptr;
    reject();
}

void FTPAccountSheet::done(int returnCode)
{
    disconnect(m_accountGone);
    // Fields typed but not yet left count too.
    for (QLineEdit* field : {m_host, m_user, m_directory, m_certificate})
        emit field->editingFinished();
    if (m_panel) {
        m_panel->setPasswordText(m_password->text());
        m_panel->sheetDidEnd(returnCode == QDialog::Accepted ? 1 : 0);
    }
    m_binder->setTarget(nullptr);
    m_password->clear();
    m_panel.reset();
    QDialog::done(returnCode);
}
