#include "ui/FTPAccountSheet.h"

#include "sets/BackupSet.h"
#include "ui/KeyBinder.h"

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
    m_binder->bindText(m_host, QStringLiteral("hostName"));
    m_binder->bindText(m_user, QStringLiteral("userName"));
    m_binder->bindText(m_directory, QStringLiteral("directory"));
    auto* note = new QLabel(tr("The password is kept in the desktop's password store. "
                               "The connection is not checked yet: FTP backups come in a later version."),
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
    resize(420, sizeHint().height());
}

FTPAccountSheet::~FTPAccountSheet() = default;

void FTPAccountSheet::showPanelWithWindow(BackupSet* set)
{
    if (!set || !set->FTPInfo())
        return;
    m_set = set;
    m_panel = std::make_unique<FTPPanelController>(set->FTPInfo());
    m_panel->setOKButtonTitle(tr("Save"));
    m_panel->windowDidLoad();
    m_binder->setTarget(set->FTPInfo());
    m_password->setText(m_panel->passwordText());
    m_panel->setDidEnd([this](FTPPanelController&) {
        if (m_set) {
            m_set->updateFTPInfo();
            emit saved(m_set);
        }
    });
    open();
}

void FTPAccountSheet::done(int returnCode)
{
    // Fields typed but not yet left count too.
    for (QLineEdit* field : {m_host, m_user, m_directory})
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
