#include "ui/FTPAccountSheet.h"

#include "platform/PasswordStore.h"
#include "sets/BackupSet.h"
#include "ui/KeyBinder.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFutureWatcher>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <optional>

namespace {

// Calls to the password store (it may wait to be unlocked), one at a time
// and apart from the shared pool: a lookup never overtakes a store.
QThreadPool& passwordStoreCalls()
{
    struct Pool : QThreadPool {
        Pool() { setMaxThreadCount(1); }
    };
    static Pool pool;
    return pool;
}

} // namespace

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
    FTPController* account = set->FTPInfo();
    m_set = set;
    m_account = account;
    // A script may remove the set, or replace its account, while the sheet
    // is open: the sheet then closes and keeps nothing of what was typed.
    disconnect(m_accountGone);
    m_accountGone = connect(account, &QObject::destroyed, this, &FTPAccountSheet::accountGone);
    m_binder->setTarget(account);
    // The password store may take its time, or wait to be unlocked: the
    // field is filled when it answers, unless something was typed by then.
    m_password->setText(account->password());
    const quint64 request = ++m_passwordRequest;
    if (m_password->text().isEmpty() && !account->hostName().isEmpty()) {
        auto* lookup = new QFutureWatcher<std::optional<QString>>(this);
        connect(lookup, &QFutureWatcherBase::finished, this, [this, lookup, request] {
            lookup->deleteLater();
            const std::optional<QString> found = lookup->result();
            if (request == m_passwordRequest && found && m_password->text().isEmpty())
                m_password->setText(*found);
        });
        lookup->setFuture(QtConcurrent::run(&passwordStoreCalls(), [host = account->hostName(), user = account->userName()] {
            return PasswordStore::findInternetPassword(host, user);
        }));
    }
    m_certificate->setEnabled(m_useTLS->isChecked());
    open();
}

void FTPAccountSheet::accountGone()
{
    // Nothing may reach the account any more: the fields let go of it first.
    m_account = nullptr;
    m_binder->setTarget(nullptr);
    m_set = nullptr;
    reject();
}

void FTPAccountSheet::done(int returnCode)
{
    disconnect(m_accountGone);
    ++m_passwordRequest; // a late answer of the password store fills nothing
    // Fields typed but not yet left count too.
    for (QLineEdit* field : {m_host, m_user, m_directory, m_certificate})
        emit field->editingFinished();
    if (returnCode == QDialog::Accepted && m_set && m_account) {
        // The account has the password in memory at once; the password
        // store is written off the main thread.
        const QString password = m_password->text();
        m_account->setPassword(password);
        const QFuture<bool> stored = QtConcurrent::run(
            &passwordStoreCalls(), [host = m_account->hostName(), user = m_account->userName(), password] {
                return PasswordStore::storeInternetPassword(host, user, password);
            });
        Q_UNUSED(stored)
        m_set->updateFTPInfo();
        emit saved(m_set);
    }
    m_binder->setTarget(nullptr);
    m_password->clear();
    m_account = nullptr;
    m_set = nullptr;
    QDialog::done(returnCode);
}
