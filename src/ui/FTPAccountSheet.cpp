// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/FTPAccountSheet.h"

#include "platform/PasswordStore.h"
#include "sets/BackupSet.h"
#include "sets/SetBounds.h"
#include "ui/FileDialogs.h"
#include "ui/KeyBinder.h"
#include "ui/WheelGuard.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QFutureWatcher>
#include <QHBoxLayout>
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
    // The limit is set in the constructor, so it holds before the first call can be queued.
    struct Pool : QThreadPool {
        Pool() { setMaxThreadCount(1); }
    };
    // Created on first use and destroyed at exit, where QThreadPool's destructor waits for its
    // calls: a password still being stored is not cut off.
    static Pool pool;
    return pool;
}

} // namespace

// Builds the fields once and ties them to the account's keys by name. No account is attached yet;
// showPanelWithWindow gives the binder its target, so one sheet can serve different sets in turn.
FTPAccountSheet::FTPAccountSheet(QWidget* parent)
    : QDialog(parent)
    , m_binder(new KeyBinder(this))
    , m_protocol(new QComboBox(this))
    , m_host(new QLineEdit(this))
    , m_user(new QLineEdit(this))
    , m_passwordLabel(new QLabel(this))
    , m_password(new QLineEdit(this))
    , m_directory(new QLineEdit(this))
    , m_form(new QFormLayout)
    , m_certificateRow(new QWidget(this))
    , m_certificate(new QLineEdit(m_certificateRow))
    , m_keyFileRow(new QWidget(this))
    , m_keyFile(new QLineEdit(m_keyFileRow))
    , m_chooseKeyFile(new QPushButton(tr("Choose…"), m_keyFileRow))
{
    WheelGuard::install();
    setWindowTitle(tr("FTP Server"));
    setWindowModality(Qt::WindowModal);
    QFormLayout* form = m_form;
    m_protocol->addItem(tr("FTP"), FTPController::protocolKeyword(RemoteProtocol::FTP));
    m_protocol->addItem(tr("FTPS (explicit TLS)"), FTPController::protocolKeyword(RemoteProtocol::FTPS));
    m_protocol->addItem(tr("SFTP (SSH)"), FTPController::protocolKeyword(RemoteProtocol::SFTP));
    m_directory->setPlaceholderText(tr("backup/documents"));
    m_password->setEchoMode(QLineEdit::Password);
    for (QLineEdit* field : {m_host, m_user, m_password, m_directory, m_certificate, m_keyFile})
        field->setMaxLength(int(SetBounds::kMaxTextChars));
    m_passwordLabel->setBuddy(m_password);
    m_certificate->setPlaceholderText(tr("SHA-256 fingerprint, self-signed servers only"));
    m_certificate->setToolTip(tr("The SHA-256 fingerprint of the one certificate trusted for this server."));
    auto* certificateLayout = new QHBoxLayout(m_certificateRow);
    certificateLayout->setContentsMargins(0, 0, 0, 0);
    certificateLayout->addWidget(m_certificate);
    m_certificateRow->setFocusProxy(m_certificate);
    m_keyFile->setPlaceholderText(tr("the SSH agent and the keys in ~/.ssh"));
    m_keyFile->setToolTip(tr("The private key to log in with (an absolute path). Its passphrase, if it has one, "
                             "goes in the password field."));
    auto* keyFileLayout = new QHBoxLayout(m_keyFileRow);
    keyFileLayout->setContentsMargins(0, 0, 0, 0);
    keyFileLayout->addWidget(m_keyFile);
    keyFileLayout->addWidget(m_chooseKeyFile);
    m_keyFileRow->setFocusProxy(m_keyFile);
    form->addRow(tr("P&rotocol:"), m_protocol);
    form->addRow(tr("&Server:"), m_host);
    form->addRow(tr("&User:"), m_user);
    form->addRow(m_passwordLabel, m_password);
    form->addRow(tr("&Key file:"), m_keyFileRow);
    form->addRow(tr("&Folder:"), m_directory);
    form->addRow(tr("&Trusted certificate:"), m_certificateRow);
    // findData gives -1 for a keyword the list does not have; the max turns that into index 0,
    // FTP, so the box never ends up without a choice.
    m_binder->bind(
        m_protocol, QStringLiteral("protocol"),
        [this](const QVariant& value) { m_protocol->setCurrentIndex(std::max(0, m_protocol->findData(value.toString()))); },
        [this] { return m_protocol->currentData(); });
    // Bound by hand: the binder's own combo binding reads numbers.
    const auto protocolChosen = [this] { m_binder->write(QStringLiteral("protocol"), m_protocol->currentData()); };
    // activated fires only for a choice by the user, so loading an account into the box does not
    // write back to it.
    connect(m_protocol, &QComboBox::activated, this, protocolChosen);
    // currentIndexChanged also fires when the binder sets the box, so the visible rows follow a
    // loaded account as well as a user's choice.
    connect(m_protocol, &QComboBox::currentIndexChanged, this, &FTPAccountSheet::followProtocol);
    m_binder->bindText(m_host, QStringLiteral("hostName"));
    m_binder->bindText(m_user, QStringLiteral("userName"));
    m_binder->bindText(m_directory, QStringLiteral("directory"));
    m_binder->bindText(m_certificate, QStringLiteral("acceptedCertificate"));
    // "~/" as a shell reads it, before the binder takes the path.
    connect(m_keyFile, &QLineEdit::editingFinished, this, [this] {
        // With the home folder /home/me, "~/.ssh/id" becomes "/home/me/.ssh/id": mid(1) drops the
        // tilde and keeps the slash. Slots run in the order they were connected, so this must stay
        // ahead of the binding below.
        if (m_keyFile->text().startsWith(QLatin1String("~/")))
            m_keyFile->setText(QDir::homePath() + m_keyFile->text().mid(1));
    });
    m_binder->bindText(m_keyFile, QStringLiteral("keyFile"));
    connect(m_chooseKeyFile, &QPushButton::clicked, this, &FTPAccountSheet::chooseKeyFile);
    auto* note = new QLabel(tr("The password is kept in the desktop's password store. "
                               "The connection is checked when the account is saved. With SFTP the server's "
                               "host key is checked against ~/.ssh/known_hosts: a host not known yet can be "
                               "trusted after saving, once you have compared its fingerprint."),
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
    // The first item became current before the signal was connected, so the rows are set up by
    // hand, and before the size hint is taken from them.
    followProtocol();
    resize(580, sizeHint().height());
}

FTPAccountSheet::~FTPAccountSheet() = default;

void FTPAccountSheet::showPanelWithWindow(BackupSet* set)
{
    // Without a set or an account there is nothing to edit, and the sheet stays closed.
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
    // Needed even after the binder has filled the box, because the box gives no signal when its
    // index stays the same.
    followProtocol();
    // The password store may take its time, or wait to be unlocked: the
    // field is filled when it answers, unless something was typed by then.
    m_password->setText(account->password());
    // Each showing and each closing raises the number, which makes older lookups stale. If a
    // lookup starts as 5 and the sheet closes, the number is 6 and the answer to 5 is dropped.
    const quint64 request = ++m_passwordRequest;
    // The store is asked only when the account has no password in memory and there is a host to
    // look up.
    if (m_password->text().isEmpty() && !account->hostName().isEmpty()) {
        auto* lookup = new QFutureWatcher<std::optional<QString>>(this);
        // Connected before setFuture, so even a lookup that ends at once is noticed.
        connect(lookup, &QFutureWatcherBase::finished, this, [this, lookup, request] {
            lookup->deleteLater();
            const std::optional<QString> found = lookup->result();
            if (request == m_passwordRequest && found && m_password->text().isEmpty())
                m_password->setText(*found);
        });
        // Host, user and protocol are copied here on the main thread. The worker never touches the
        // account, which may be destroyed while the store is waiting.
        lookup->setFuture(QtConcurrent::run(&passwordStoreCalls(), [host = account->hostName(), user = account->userName(),
                                                                     protocol = account->passwordProtocol()] {
            return PasswordStore::findInternetPassword(host, user, protocol);
        }));
    }
    // Returns at once; the outcome arrives later through done().
    open();
}

void FTPAccountSheet::followProtocol()
{
    const auto protocol = FTPController::protocolFromKeyword(m_protocol->currentData().toString());
    const bool sftp = protocol == RemoteProtocol::SFTP;
    // Each protocol shows only its own fields: a certificate for FTPS, a key for SFTP.
    m_certificateRow->setEnabled(protocol == RemoteProtocol::FTPS);
    m_keyFileRow->setEnabled(sftp);
    // Hides the row's label together with its field. The text in a hidden field is kept, so
    // switching the protocol back shows it again.
    m_form->setRowVisible(m_certificateRow, protocol == RemoteProtocol::FTPS);
    m_form->setRowVisible(m_keyFileRow, sftp);
    setWindowTitle(sftp ? tr("SFTP Server") : tr("FTP Server"));
    m_host->setPlaceholderText(sftp ? tr("sftp.example.org (port 22), or sftp.example.org:2222")
                                    : tr("ftp.example.org (port 21), or ftp.example.org:2121"));
    m_passwordLabel->setText(sftp ? tr("&Password or key's passphrase:") : tr("&Password:"));
    m_password->setToolTip(sftp ? tr("The password of the login on the server, or the passphrase of the key file "
                                     "(empty for a key without one, or the SSH agent's keys).")
                                : QString());
}

void FTPAccountSheet::chooseKeyFile()
{
    // Where keys usually are, unless the account names one already.
    const QString sshFolder = QDir::homePath() + QStringLiteral("/.ssh");
    const QString current = m_keyFile->text();
    const QString start = FileDialogs::startFolder(!current.isEmpty() ? current
                                                   : QFileInfo(sshFolder).isDir() ? sshFolder
                                                                                  : QString());
    QFileDialog dialog(this, tr("Choose the Private Key"), start);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // The usual key folder begins with a dot, and the dialog would otherwise leave it out.
    dialog.setFilter(dialog.filter() | QDir::Hidden);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    m_keyFile->setText(dialog.selectedFiles().constFirst());
    // setText does not emit this signal by itself; without it the binder would not learn of the
    // chosen path.
    emit m_keyFile->editingFinished();
}

void FTPAccountSheet::accountGone()
{
    // Nothing may reach the account any more: the fields let go of it first.
    m_account = nullptr;
    // Must come before reject(), because done() makes every field report its text, and a binder
    // still aimed at the account would write to a destroyed object.
    m_binder->setTarget(nullptr);
    m_set = nullptr;
    reject();
}

// Every way of closing ends here: saving, cancelling and the loss of the account. The order
// matters: fields report while the binder still has its target, then the account is saved, then
// everything is released.
void FTPAccountSheet::done(int returnCode)
{
    // From here on the end of the account no longer calls accountGone, which would reject the
    // sheet and enter this method a second time.
    disconnect(m_accountGone);
    ++m_passwordRequest; // a late answer of the password store fills nothing
    // Fields typed but not yet left count too.
    for (QLineEdit* field : {m_host, m_user, m_directory, m_certificate, m_keyFile})
        emit field->editingFinished();
    // After accountGone both pointers are null, so nothing is saved. The password is no bound
    // field and is taken only here, on acceptance.
    if (returnCode == QDialog::Accepted && m_set && m_account) {
        // The account has the password in memory at once; the password
        // store is written off the main thread.
        const QString password = m_password->text();
        m_account->setPassword(password);
        // The values are copied for the worker, as above. Since the pool has one thread, a lookup
        // made by reopening the sheet runs after this store and finds the new password.
        const QFuture<bool> stored = QtConcurrent::run(
            &passwordStoreCalls(), [host = m_account->hostName(), user = m_account->userName(), password,
                                    protocol = m_account->passwordProtocol()] {
                return PasswordStore::storeInternetPassword(host, user, password, protocol);
            });
        // Dropping the future does not cancel the call; its result is not waited for.
        Q_UNUSED(stored)
        m_set->updateFTPInfo();
        // Emitted while the set is still held, after the password and the other fields have
        // reached the account.
        emit saved(m_set);
    }
    m_binder->setTarget(nullptr);
    // The sheet object can outlive its closing, so the typed password is not left in the field.
    m_password->clear();
    m_account = nullptr;
    m_set = nullptr;
    QDialog::done(returnCode);
}
