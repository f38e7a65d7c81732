// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/FTPController.h"

#include "ftp/FTPCommandSession.h"
#include "ftp/SFTPConnection.h"
#include "platform/PasswordStore.h"
#include "platform/UserDefaults.h"
#include "util/FileName.h"
#include "util/PathUtility.h"
#include "util/StringUtility.h"
#include "util/SystemLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThread>

namespace {

using PathUtility::lastComponent;

// The texts share one fixed translation context, so that free functions and members look them up
// alike. The lookup comes before the caller's arg(), so a translation has to keep the %1 and %2 of
// the source text.
QString localized(const char* text)
{
    return QCoreApplication::translate("Vantory3", text);
}

// The transfer-mode line before a file is put or fetched.
QString modeLine(const QString& name)
{
    // suffix() is the part after the last dot: "page.shtml" contains "htm" and goes as ascii,
    // while "page.htm.gz" has the suffix "gz" and goes as binary.
    const QString extension = QFileInfo(name).suffix();
    return extension.contains(QLatin1String("htm"), Qt::CaseInsensitive) ? QStringLiteral("ascii\n")
                                                                         : QStringLiteral("binary\n");
}

} // namespace

FTPController::FTPController(QObject* parent)
    : FTPController(QString(), QString(), QString(), parent)
{
}

FTPController::FTPController(const QString& hostName, const QString& userName, const QString& password,
                             QObject* parent)
    : QObject(parent)
    , m_hostName(normalizedHostName(hostName))
    , m_userName(userName)
    , m_password(password)
{
}

// The check's thread posts its answer to this object, so the thread must have ended before the
// members go. An answer still in the event queue at that point is dropped by Qt together with the
// object.
FTPController::~FTPController()
{
    if (m_checkThread)
        m_checkThread->wait();
}

void FTPController::setUseTLS(bool on)
{
    if (on == useTLS())
        return;
    // FTPS on, or plain FTP again: an SFTP account is left as it is by "off".
    if (!on && m_protocol == RemoteProtocol::SFTP)
        return;
    m_protocol = on ? RemoteProtocol::FTPS : RemoteProtocol::FTP;
    emit useTLSChanged();
    emit protocolChanged();
}

QString FTPController::protocolKeyword(RemoteProtocol protocol)
{
    switch (protocol) {
    case RemoteProtocol::FTPS:
        return QStringLiteral("ftps");
    case RemoteProtocol::SFTP:
        return QStringLiteral("sftp");
    // Leaves the switch for the shared return, so that a value outside the enumeration also yields
    // "ftp" instead of running off the end of the function.
    case RemoteProtocol::FTP:
        break;
    }
    return QStringLiteral("ftp");
}

// Compares against protocolKeyword() itself, so the two directions cannot drift apart. Blanks
// around the word and its case don't matter: " SFTP " is found, while an empty or unknown word
// gives nullopt.
std::optional<RemoteProtocol> FTPController::protocolFromKeyword(const QString& keyword)
{
    for (const RemoteProtocol protocol : {RemoteProtocol::FTP, RemoteProtocol::FTPS, RemoteProtocol::SFTP}) {
        if (keyword.trimmed().compare(protocolKeyword(protocol), Qt::CaseInsensitive) == 0)
            return protocol;
    }
    return std::nullopt;
}

void FTPController::setProtocol(const QString& keyword)
{
    const std::optional<RemoteProtocol> protocol = protocolFromKeyword(keyword);
    // An unknown keyword leaves the account as it was, without a signal.
    if (!protocol || *protocol == m_protocol)
        return;
    // Read before the assignment, because useTLS() is compared from both sides of it.
    // useTLSChanged() is emitted only where that answer differs, protocolChanged() on every real
    // change.
    const bool wasTLS = useTLS();
    m_protocol = *protocol;
    if (wasTLS != useTLS())
        emit useTLSChanged();
    emit protocolChanged();
}

void FTPController::setKeyFile(const QString& path)
{
    if (path == m_keyFile)
        return;
    m_keyFile = path;
    emit keyFileChanged();
}

// FTP and FTPS share one key in the password store, so a password saved for one is found after TLS
// is switched on or off. SFTP has its own.
QString FTPController::passwordProtocol() const
{
    return m_protocol == RemoteProtocol::SFTP ? QStringLiteral("sftp") : QStringLiteral("ftp");
}

void FTPController::setAcceptedCertificate(const QString& fingerprint)
{
    if (fingerprint == m_acceptedCertificate)
        return;
    m_acceptedCertificate = fingerprint;
    emit acceptedCertificateChanged();
}

// Not const, because passwordOnDemand() may fetch the password from the store, keep it in
// m_password and emit passwordChanged(). Const callers that can do without a password use
// endpointWithoutPassword().
FTPEndpoint FTPController::endpoint()
{
    FTPEndpoint target = endpointWithoutPassword();
    target.password = passwordOnDemand();
    return target;
}

FTPResult FTPController::trustHostKey(const QString& fingerprint) const
{
    if (m_protocol != RemoteProtocol::SFTP)
        return FTPResult::failure(localized("Only an SFTP server has a host key to trust."));
    if (hostName().isEmpty())
        return FTPResult::failure(localized("The set has no FTP server."));
    // The key is handled without a login, so the password store is not asked here.
    return SFTPConnection::trustHost(endpointWithoutPassword(), fingerprint);
}

FTPEndpoint FTPController::endpointWithoutPassword() const
{
    FTPEndpoint endpoint;
    endpoint.host = hostName();
    endpoint.user = m_userName;
    endpoint.protocol = m_protocol;
    endpoint.useTLS = useTLS();
    endpoint.acceptedCertificate = m_acceptedCertificate;
    endpoint.keyFile = m_keyFile;
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    const int watchdog = defaults.integerForKey(QStringLiteral("FTPWatchdogSeconds"));
    // Zero or a negative setting means 30 seconds, so the watchdog cannot be turned off from the
    // defaults.
    endpoint.watchdogSeconds = watchdog > 0 ? watchdog : 30;
    const int listingSeconds = defaults.integerForKey(QStringLiteral("FTPListingSeconds"));
    // This limit and the two below replace the endpoint's own values only when the setting is
    // positive; otherwise what FTPEndpoint starts with stays in force.
    if (listingSeconds > 0)
        endpoint.listingSeconds = listingSeconds;
    const qint64 listingBytes = defaults.integerForKey(QStringLiteral("FTPListingMaxBytes"));
    if (listingBytes > 0)
        endpoint.listingMaxBytes = listingBytes;
    // Held in 64 bits so that the product below does not overflow an int: 4096 megabytes are
    // 4294967296 bytes.
    const qint64 unsizedMegabytes = defaults.integerForKey(QStringLiteral("FTPUnsizedDownloadMaxMB"));
    if (unsizedMegabytes > 0)
        endpoint.unsizedDownloadMaxBytes = unsizedMegabytes * 1024 * 1024;
    return endpoint;
}

QString FTPController::normalizedHostName(const QString& hostName)
{
    if (hostName.size() < 3)
        return hostName;
    QString host = hostName;
    if (host.startsWith(QLatin1String("sftp://"), Qt::CaseInsensitive))
        host = host.mid(7);
    host = StringUtility::removeString(host, QStringLiteral("ftp://"));
    if (host.size() >= 3 && host.endsWith(QLatin1Char('/')))
        host.chop(1);
    return host;
}

// "/backup//a/" becomes "backup/a". The result has no leading slash, so code that needs an
// absolute path puts one in front, as remoteFolderOrDirectory() does.
QString FTPController::normalizedDirectory(const QString& directory)
{
    // Key form, however short: no slash at either end, none doubled; the
    // server's root ("/", "//") is the empty folder.
    return directory.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

QString FTPController::hostName() const
{
    return normalizedHostName(m_hostName);
}

void FTPController::setHostName(const QString& hostName)
{
    const QString normalized = normalizedHostName(hostName);
    // The normalized forms are compared, so entering the same host with a scheme or a final slash
    // is no change and emits nothing.
    if (normalized == m_hostName)
        return;
    m_hostName = normalized;
    emit hostNameChanged();
}

void FTPController::setUserName(const QString& userName)
{
    if (userName == m_userName)
        return;
    m_userName = userName;
    emit userNameChanged();
}

QString FTPController::directory() const
{
    return normalizedDirectory(m_directory);
}

void FTPController::setDirectory(const QString& directory)
{
    const QString normalized = normalizedDirectory(directory);
    if (normalized == m_directory)
        return;
    m_directory = normalized;
    emit directoryChanged();
}

void FTPController::setPassword(const QString& password)
{
    if (password == m_password)
        return;
    m_password = password;
    emit passwordChanged();
}

// Carries the settings over, but not the password, the connection, the listing or the stop flag;
// the copy looks in the password store when it first needs a password. It has no parent, which
// moveToThread() in readRemoteTree() requires.
std::unique_ptr<FTPController> FTPController::copy() const
{
    auto account = std::make_unique<FTPController>();
    account->setHostName(hostName());
    account->setUserName(userName());
    account->setDirectory(directory());
    account->setProtocol(protocol());
    account->setAcceptedCertificate(m_acceptedCertificate);
    account->setKeyFile(m_keyFile);
    return account;
}

// A failed lookup leaves m_password as it was. The key is host, user and passwordProtocol(), so
// those must be set before the call.
bool FTPController::findFTPPasswordFromKeyChain()
{
    const std::optional<QString> found = PasswordStore::findInternetPassword(hostName(), m_userName, passwordProtocol());
    if (!found)
        return false;
    setPassword(*found);
    return true;
}

// An empty password counts as "not known yet": a password that was set is used without a lookup,
// while an account with none in the store asks again on the next call.
QString FTPController::passwordOnDemand()
{
    if (m_password.isEmpty())
        findFTPPasswordFromKeyChain();
    return m_password;
}

QString FTPController::urlScheme() const
{
    // FTPS accounts show as they always did.
    return m_protocol == RemoteProtocol::SFTP ? QStringLiteral("sftp") : QStringLiteral("ftp");
}

QString FTPController::FTPURLStringWithoutDirectory() const
{
    return QStringLiteral("%1://%2/").arg(urlScheme(), hostName());
}

QString FTPController::FTPURLStringWithUser() const
{
    return QStringLiteral("%1://%2@%3/%4/").arg(urlScheme(), m_userName, hostName(), directory());
}

// Takes m_password as it stands, without a lookup, so that part is empty until setPassword() or
// passwordOnDemand() has filled it. The single arg() call with several strings substitutes in one
// pass, so a "%2" inside a password is not taken for a placeholder.
QString FTPController::FTPURLStringWithUserAndPassword() const
{
    return QStringLiteral("%1://%2:%3@%4/%5/").arg(urlScheme(), m_userName, m_password, hostName(), directory());
}

QString FTPController::FTPURLStringWithPath(const QString& path) const
{
    QString tail = path;
    if (tail.size() >= 2 && tail.startsWith(QLatin1Char('/')))
        tail.remove(0, 1);
    return FTPURLStringWithoutDirectory() + tail;
}

QString FTPController::FTPURLStringWithPath(const QString& path, bool isDirectory) const
{
    QString url = FTPURLStringWithPath(path);
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    if (isDirectory)
        url.append(QLatin1Char('/'));
    return url;
}

// ---- Transfers ----

void FTPController::enqueue(std::function<void()> job)
{
    // Jobs run later, in the order queued, on the thread this object lives in, so they must
    // capture their arguments by value. m_jobScheduled keeps a single wake-up pending however many
    // jobs are added. The call is queued even from the same thread: enqueue() returns before its
    // job starts, and callers can still change state that the job will then see.
    m_jobs.push_back(std::move(job));
    if (!m_jobScheduled) {
        m_jobScheduled = true;
        QMetaObject::invokeMethod(this, &FTPController::runNextJob, Qt::QueuedConnection);
    }
}

void FTPController::runNextJob()
{
    // Cleared before the job runs, so that a job queued from inside it can ask for the next turn
    // when none is pending.
    m_jobScheduled = false;
    if (m_jobs.empty())
        return;
    std::function<void()> job = std::move(m_jobs.front());
    m_jobs.pop_front();
    // One operation per turn of the event loop: what its end starts is queued behind it.
    if (!m_jobs.empty()) {
        m_jobScheduled = true;
        QMetaObject::invokeMethod(this, &FTPController::runNextJob, Qt::QueuedConnection);
    }
    // Runs last, from a local copy already taken off the queue: what the job adds or clears cannot
    // touch the job itself, and no member is used here after it.
    job();
}

// Opened on first use and shared by uploads, listings and the command session. The endpoint is
// taken at that moment, so a later change of host, user or protocol has no effect until the
// connection is dropped. The session is built on the connection; wherever both are dropped, the
// session goes first.
RemoteConnection& FTPController::connection()
{
    if (!m_connection) {
        m_connection = RemoteConnection::open(endpoint(), m_stop);
        m_session = std::make_unique<FTPCommandSession>(*m_connection);
    }
    return *m_connection;
}

// Everything a handler may want to read is stored before the signal goes out. A refused
// fingerprint is overwritten only by a newer one: a failure that brings none leaves the earlier
// one in place.
void FTPController::connectionFailed(const FTPResult& result)
{
    m_connectionFailure = result.describe();
    if (!result.certificateFingerprint.isEmpty())
        m_refusedCertificate = result.certificateFingerprint;
    if (!result.hostKeyFingerprint.isEmpty())
        m_refusedHostKey = result.hostKeyFingerprint;
    SystemLog::write(QStringLiteral("FTP %1: %2").arg(hostName(), m_connectionFailure));
    emit ftpConnectionIsFailed();
}

// The result keeps the form of the folder: "backup" and "a" give the listing key "backup/a", "/"
// and "a" give "/a", and an empty folder gives the bare name.
QString FTPController::remotePath(const QString& folder, const QString& name)
{
    if (folder.isEmpty())
        return name;
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Removes a single leading slash: "/backup/a" and "backup/a" both give "backup/a". Callers that
// put a slash in front of the result therefore get an absolute path from either form.
QString FTPController::infoDictKeyForPath(const QString& path)
{
    return path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
}

// True means only that the upload is queued. The outcome arrives with ftpReceive0ByteLog(), with
// failures in m_operationErrors and a stop in m_operationStopped.
bool FTPController::uploadFile(const QString& filePath, const QString& directory)
{
    passwordOnDemand();
    if (hostName().isEmpty())
        return false;
    enqueue([this, filePath, directory] {
        const QString folder = QLatin1Char('/') + infoDictKeyForPath(directory);
        FTPResult result;
        // A connection lost in the middle is tried again on a new one, three times in all.
        for (int attempt = 0; attempt < 3; ++attempt) {
            result = connection().upload(filePath, folder, lastComponent(filePath));
            // Only a lost connection earns another attempt; a refusal, a full disk or a stop would
            // not be cured by repeating, so the first such answer is final.
            if (result || !result.connectionLost)
                break;
        }
        if (!result && !result.canceled)
            m_operationErrors.append(result.describe());
        if (result.canceled)
            m_operationStopped = true;
        // Asked after a successful upload, because only by then may the server have shown whether
        // it takes dates: an FTP connection counts the MDTM form as possible until it has been
        // refused. The flag keeps the notice to one, however many files follow.
        if (result && !m_datesNoticeGiven && !connection().keepsUploadDates()) {
            m_datesNoticeGiven = true;
            m_notices.append(localized("The server %1 keeps no dates of uploaded files: they carry the time of their "
                                       "upload there. A restore gives them the dates of the last backup.")
                                 .arg(hostName()));
        }
        if (result.loginRefused || result.connectionLost)
            connectionFailed(result);
        // Sent for success, failure and stop alike, after the results are stored, so that a caller
        // waiting for the upload goes on in every case.
        emit ftpReceive0ByteLog();
    });
    return true;
}

// Reads one folder. While m_walking is set, the result is handed on to the tree walk:
// receiveDirectoryList() after success, failedToCatchDirectory() after failure. False means that
// nothing was queued and no signal will follow.
bool FTPController::listUpDirectory(const QString& path)
{
    passwordOnDemand();
    if (hostName().isEmpty())
        return false;
    m_readingDirectoryInfo = true;
    enqueue([this, path] {
        QStringList refused;
        QList<FTPListing::Entry> entries;
        const FTPResult result = connection().listEntries(QLatin1Char('/') + infoDictKeyForPath(path), &entries, &refused);
        if (!result) {
            m_directoryEntries.clear();
            // failedToCatchDirectory() emits ftpFailedDirectoryListing() itself, so either branch
            // gives the signal once.
            if (m_walking)
                failedToCatchDirectory(result);
            else
                emit ftpFailedDirectoryListing();
            return;
        }
        m_directoryEntries = std::move(entries);
        const QString folder = QLatin1Char('/') + infoDictKeyForPath(path);
        for (const QString& name : std::as_const(refused))
            m_operationErrors.append(localized("%1 has a name with control characters and is left out")
                                         .arg(remotePath(folder, name)));
        // Goes out before the walk continues, because receiveDirectoryList() empties
        // m_directoryEntries: a handler has to read the entries during this signal.
        emit ftpFinishedDirectoryListing();
        if (m_walking)
            receiveDirectoryList();
    });
    return true;
}

// Starts a breadth-first walk below root, which is in key form (no leading slash). Each listing
// appends its subfolders to m_directoryListingQueue, and readNextDirectoryInfo() takes the next
// from the front until the queue is empty. One folder is read per job, so other queued work can
// run in between. The end is announced by ftpFinishedCompleteListing().
void FTPController::buildCompleteListForDirectory(const QString& root)
{
    m_fileInfoList.clear();
    m_directoryInfoList.clear();
    m_directoryInfoListBuilt = false;
    m_directoryListingQueue.clear();
    m_currentDirectoryPath = root;
    m_listingRoot = root;
    m_retry = 0;
    m_walking = true;
    m_listingCutShort = false;
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    const qint64 maxEntries = defaults.integerForKey(QStringLiteral("FTPListingMaxEntries"));
    m_listingMaxEntries = maxEntries > 0 ? maxEntries : kListingMaxEntries;
    const qint64 maxDepth = defaults.integerForKey(QStringLiteral("FTPListingMaxDepth"));
    m_listingMaxDepth = maxDepth > 0 ? int(maxDepth) : kListingMaxDepth;
    // Without a host the finishing signal is emitted before this method returns. A caller that
    // waits in an event loop must check the host first, or it misses the signal.
    if (!listUpDirectory(root)) {
        m_walking = false;
        emit ftpFinishedCompleteListing();
    }
}

void FTPController::receiveDirectoryList()
{
    m_readingDirectoryInfo = false;
    const QString rootPrefix = m_listingRoot.isEmpty() ? QString() : m_listingRoot + QLatin1Char('/');
    // The folder as its entries' keys name it.
    const QString folder = RemoteListing::folderOf(remotePath(m_currentDirectoryPath, QStringLiteral("-")));
    QList<FTPListing::Entry> accepted;
    accepted.reserve(m_directoryEntries.size());
    for (const FTPListing::Entry& entry : std::as_const(m_directoryEntries)) {
        // Counts what earlier folders stored plus what this one has accepted. With a limit of 100
        // and 98 stored, a folder of five adds two and the third stops the walk; those two are
        // still kept below.
        if (m_fileInfoList.size() + accepted.size() >= m_listingMaxEntries) {
            // A tree without end (or far beyond any backup): the walk stops here.
            m_operationErrors.append(localized("The folder %1 on the server holds more than %2 items: the listing stops there")
                                         .arg(QLatin1Char('/') + m_listingRoot, QString::number(m_listingMaxEntries)));
            m_listingCutShort = true;
            m_directoryListingQueue.clear();
            break;
        }
        const QString key = remotePath(m_currentDirectoryPath, entry.name);
        // Accepted before the depth is checked: a folder that lies too deep still appears in the
        // tree, only its contents are missing.
        accepted.append(entry);
        if (!entry.isFolder())
            continue;
        // Depth counts from the listing's root: with root "backup", the key "backup/a/b" leaves
        // "a/b", one slash and so depth 2. With a limit of 2 that folder is still listed, and a
        // folder "c" inside it is not.
        if (key.mid(rootPrefix.size()).count(QLatin1Char('/')) + 1 > m_listingMaxDepth) {
            m_operationErrors.append(localized("The folder %1 lies deeper than %2 folders and is not listed")
                                         .arg(QLatin1Char('/') + key, QString::number(m_listingMaxDepth)));
            m_listingCutShort = true;
            continue;
        }
        m_directoryListingQueue.append(key);
    }
    m_directoryEntries.clear();
    m_fileInfoList.insertFolder(folder, std::move(accepted));
    emit ftpUpdatedDirectoryListing(m_fileInfoList.size());
    readNextDirectoryInfo();
}

// Sorts a failed listing into three cases: one that ends the walk at once, one that is tried
// again, and one that costs only this folder. m_currentDirectoryPath still names the folder that
// failed.
void FTPController::failedToCatchDirectory(const FTPResult& result)
{
    m_readingDirectoryInfo = false;
    emit ftpFailedDirectoryListing();
    // These would meet the other folders just the same, and repeated logins could lock an account.
    // A stop ends the walk without being reported as a failed connection.
    if (result.loginRefused || result.canceled || !result.certificateFingerprint.isEmpty()
        || !result.hostKeyFingerprint.isEmpty() || result.hostKeyChanged) {
        // Nothing more can be listed: the walk ends here.
        m_directoryListingQueue.clear();
        m_walking = false;
        if (!result.canceled)
            connectionFailed(result);
        emit ftpFinishedCompleteListing();
        return;
    }
    // The counter gives three attempts in all: the first failure makes it 1 and the second 2, each
    // followed by a retry, and the third makes it 3 and gives up. A listing that went over a limit
    // would do so again, so it is not repeated.
    if (!result.limitReached && ++m_retry < 3) {
        listUpDirectory(m_currentDirectoryPath);
        return;
    }
    // The walk goes on without this folder; the entry in m_operationErrors is what tells the
    // caller that the tree has a gap.
    m_operationErrors.append(localized("The folder %1 could not be listed: %2")
                                 .arg(QLatin1Char('/') + infoDictKeyForPath(m_currentDirectoryPath), result.describe()));
    if (result.limitReached)
        m_listingCutShort = true;
    // If the connection is lost on the root itself, there is no tree to go on with, so the whole
    // listing fails. For a folder further down, the walk tries the next one.
    if (result.connectionLost && m_currentDirectoryPath == m_listingRoot) {
        m_directoryListingQueue.clear();
        m_walking = false;
        connectionFailed(result);
        // Follows the failure signal, so a listener that quits its loop here already knows that
        // the connection failed.
        emit ftpFinishedCompleteListing();
        return;
    }
    readNextDirectoryInfo();
}

void FTPController::readNextDirectoryInfo()
{
    // The count of attempts belongs to one folder; the next starts with a fresh one.
    m_retry = 0;
    // The stop flag is optional and is looked at between folders. When it is set the walk closes
    // as it does with an empty queue, so waiting callers get their finishing signal.
    if (!m_directoryListingQueue.isEmpty() && !(m_stop && m_stop->load())) {
        m_currentDirectoryPath = m_directoryListingQueue.takeFirst();
        listUpDirectory(m_currentDirectoryPath);
        return;
    }
    m_directoryListingQueue.clear();
    m_directoryInfoList.clear(); // grouped when first asked for (a backup run never asks)
    m_directoryInfoListBuilt = false;
    m_walking = false;
    emit ftpFinishedCompleteListing();
}

// Groups the flat listing by folder on first demand and keeps the result until a walk or
// clearDirectoryInfo() resets the flag. The reference points into this object, so it should not be
// held across those calls. Asked for in the middle of a walk, it holds what had been read by then,
// until the walk ends.
const QHash<QString, QList<FTPListing::Entry>>& FTPController::FTPDirectoryInfoList()
{
    if (!m_directoryInfoListBuilt) {
        m_directoryInfoListBuilt = true;
        m_directoryInfoList.clear();
        m_directoryInfoList = m_fileInfoList.folders();
        m_directoryInfoList.insert(m_listingRoot, m_directoryInfoList.value(m_listingRoot)); // an empty folder too
    }
    return m_directoryInfoList;
}

QList<FTPListing::Entry> FTPController::fileInfoArrayForFTPPath(const QString& folder)
{
    // A folder that was never listed gives an empty list, just as an empty folder does.
    return FTPDirectoryInfoList().value(folder);
}

// Adds up the listing already in memory, recursing by key, and does not ask the server. A folder
// missing from the listing adds nothing.
double FTPController::folderSizeForFTPPath(const QString& folder)
{
    double size = 0;
    for (const FTPListing::Entry& entry : fileInfoArrayForFTPPath(folder)) {
        size += double(entry.size);
        if (entry.isFolder())
            size += folderSizeForFTPPath(remotePath(folder, entry.name));
    }
    return size;
}

void FTPController::clearDirectoryInfo()
{
    m_fileInfoList.clear();
    m_directoryInfoList.clear();
    m_directoryInfoListBuilt = false;
    m_listingRoot.clear();
    m_directoryListingQueue.clear();
}

// ---- The command session ----

bool FTPController::openConnectionIfNeeded()
{
    // The answer tells the caller whether the session is its own to close again. It is true even
    // if openConnection() gave up for want of a host, so callers check the host name before they
    // call.
    if (m_sessionOpen)
        return false;
    openConnection();
    return true;
}

void FTPController::openConnection()
{
    passwordOnDemand();
    if (m_sessionOpen)
        closeConnection();
    if (hostName().isEmpty())
        return;
    // Set when the session is asked for, not when the login succeeds, so that scripts sent in the
    // same turn join this session and do not open another. The login job takes it back if the
    // server refuses.
    m_sessionOpen = true;
    m_outputLog.clear();
    m_reconnections = 0;
    enqueue([this] {
        RemoteConnection& server = connection();
        // The connection may be an older one, opened by an upload or a listing, or kept because
        // the session was reopened before its closing job ran. The folders it was left in must not
        // carry over.
        m_session->resetFolders();
        const FTPResult result = server.login();
        if (result) {
            appendOutput(QStringLiteral("Connected to %1.\n%2\n").arg(hostName(), result.reply));
            return;
        }
        // The session ends here: its scripts are not tried against a server
        // that refused (some lock an account out after a few attempts).
        m_sessionOpen = false;
        m_session.reset();
        m_connection.reset();
        if (result.canceled)
            return;
        if (result.loginRefused)
            appendOutput(QStringLiteral("530 Login incorrect.\nLogin incorrect.\n"));
        connectionFailed(result);
    });
}

void FTPController::closeConnection()
{
    if (!m_sessionOpen)
        return;
    // The flag falls at once, while the connection itself is dropped by a job behind the scripts
    // already queued. If openConnection() sets the flag again before that job runs, the job leaves
    // the connection alone.
    m_sessionOpen = false;
    enqueue([this] {
        if (m_sessionOpen)
            return; // opened again in the meantime
        m_session.reset();
        m_connection.reset(); // says QUIT
    });
}

void FTPController::runScript(const QString& script)
{
    // What happened is decided by the outcome of each command, never by the
    // session's text, which holds file names.
    const FTPCommandSession::Outcome outcome = m_session->run(script);
    // Matches the increment made when the script was queued; each queued script has to be counted
    // down once, whether it runs or is skipped.
    --m_scriptsPending;
    m_operationErrors.append(outcome.failures);
    appendOutput(outcome.output);
    if (outcome.canceled) {
        m_operationStopped = true;
        scriptEnded(script); // the caller stops at its next step
        return;
    }
    if (outcome.loginRefused) {
        m_connectionFailure = outcome.problem;
        emit ftpConnectionIsFailed();
        return;
    }
    if (outcome.connectionLost) {
        m_connectionFailure = outcome.problem;
        // Two losses in a row are each answered with a new connection; the third makes the counter
        // 3 and ends the attempts. openConnection() and a script that gets through set it back to
        // zero.
        if (++m_reconnections > 2) {
            // The server stays away: the caller's wait ends with the failure.
            FTPResult lost = FTPResult::failure(outcome.problem);
            lost.connectionLost = true;
            connectionFailed(lost);
            scriptEnded(script);
            return;
        }
        // A new connection, and this script again.
        m_session.reset();
        m_connection.reset();
        // The script is queued again as a whole, so it is counted again to balance the decrement
        // at its next run. Commands that had gone through before the loss are repeated.
        ++m_scriptsPending;
        enqueue([this, script] {
            connection();
            if (m_sessionOpen)
                runScript(script);
            else
                --m_scriptsPending;
        });
        return;
    }
    m_reconnections = 0;
    scriptEnded(script);
}

// Means that the script is over, not that it worked: it is also called after a stop and after the
// last lost connection. The probe of the time check is recognized by its text and forgotten at
// once, so its signal is sent a single time.
void FTPController::scriptEnded(const QString& script)
{
    if (!m_probeScript.isEmpty() && script == m_probeScript) {
        m_probeScript.clear();
        emit ftpTimeDifferenceCheckIsReady();
    }
    emit ftpReceive0ByteLog();
}

void FTPController::sendFTPCommand(const QString& script)
{
    if (hostName().isEmpty())
        return;
    const bool opened = openConnectionIfNeeded();
    m_lastFTPCommand = script;
    ++m_scriptsPending;
    // A lone call's session is closed (in this thread's order) after its script.
    enqueue([this, script, opened] {
        // A lone call has already cleared m_sessionOpen through closeConnection() below by the
        // time this job runs; "opened" lets its script through all the same. After a failed login
        // m_session is null, and the script is only counted down.
        if (m_session && (m_sessionOpen || opened))
            runScript(script);
        else
            --m_scriptsPending;
    });
    if (opened)
        closeConnection();
}

void FTPController::resendFTPCommand()
{
    sendFTPCommand(m_lastFTPCommand);
}

void FTPController::appendOutput(const QString& chunk)
{
    m_outputLog.append(chunk);
}

// An empty argument stands for the account's own folder, made absolute: with the folder "backup/a"
// it gives "/backup/a", and with none it gives "/". Another argument is passed on unchanged.
QString FTPController::remoteFolderOrDirectory(const QString& directory) const
{
    return directory.isEmpty() ? QLatin1Char('/') + this->directory() : directory;
}

void FTPController::putFiles(const QStringList& paths)
{
    putFiles(paths, QString());
}

void FTPController::putFiles(const QStringList& paths, const QString& directory)
{
    if (hostName().isEmpty())
        return;
    const bool opened = openConnectionIfNeeded();
    const QString remote = FTPCommandSession::escaped(remoteFolderOrDirectory(directory));
    for (const QString& path : paths) {
        if (QFileInfo(path).isDir()) {
            putFolder(path, directory);
            continue;
        }
        const QFileInfo file(path);
        // One script per file, complete in itself: it sets the mode and both folders and puts the
        // bare name, so it does not rely on where an earlier script left off. The last lines
        // return to the server's root.
        sendFTPCommand(modeLine(file.fileName()) + QStringLiteral("cd %1\nlcd %2\n put %3\n cd /.\n pwd\n")
                           .arg(remote, FTPCommandSession::escaped(file.path()),
                                FTPCommandSession::escaped(file.fileName())));
    }
    if (opened)
        closeConnection();
}

void FTPController::putFolder(const QString& folder, const QString& directory)
{
    if (hostName().isEmpty())
        return;
    const bool opened = openConnectionIfNeeded();
    const QString parent = remoteFolderOrDirectory(directory);
    const QString name = lastComponent(folder);
    // Queued before the scripts for the contents, because their "cd" needs the folder to exist.
    makeDirectory({name}, parent);
    const QString target = remotePath(parent, name);
    const QString remote = FTPCommandSession::escaped(target);
    QDir contents(folder);
    // Hidden and System are named so that dot files and entries the plain filter leaves out are
    // uploaded too.
    contents.setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    contents.setSorting(QDir::Name);
    for (const QFileInfo& entry : contents.entryInfoList()) {
        // Links to folders are not descended into: a link to a folder above would make the
        // recursion endless.
        if (entry.isDir() && !entry.isSymLink()) {
            putFolder(entry.filePath(), target);
            continue;
        }
        sendFTPCommand(modeLine(entry.fileName()) + QStringLiteral("cd %1\nlcd %2\n put %3\n cd /.\n pwd\n")
                           .arg(remote, FTPCommandSession::escaped(folder),
                                FTPCommandSession::escaped(entry.fileName())));
    }
    if (opened)
        closeConnection();
}

// Only the last component of each path counts: "x/new" makes "new" inside the given directory.
// Each path gets its own script, so a failure is recorded for that one and the others still run.
void FTPController::makeDirectory(const QStringList& paths, const QString& directory)
{
    const QString remote = FTPCommandSession::escaped(remoteFolderOrDirectory(directory));
    for (const QString& path : paths)
        sendFTPCommand(QStringLiteral("cd %1\n mkdir %2\n cd /.\n pwd\n").arg(remote, FTPCommandSession::quoted(lastComponent(path))));
}

void FTPController::removeFiles(const QStringList& paths, const QString& directory)
{
    const QString remote = FTPCommandSession::escaped(remoteFolderOrDirectory(directory));
    for (const QString& path : paths)
        sendFTPCommand(QStringLiteral("cd %1\n del %2\n cd /.\n pwd\n").arg(remote, FTPCommandSession::quoted(lastComponent(path))));
}

void FTPController::setFileMode(const QString& path, const QString& directory, int mode)
{
    // Here an empty directory means the server's root, not the account's folder as in the methods
    // around it.
    const QString remote = FTPCommandSession::escaped(QLatin1Char('/') + infoDictKeyForPath(directory));
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky: a
    // mode of 0100644 is sent as "644".
    sendFTPCommand(QStringLiteral("cd %1\n chmod %2 %3\n cd /.\n pwd\n")
                       .arg(remote, QString::number(mode & 07777, 8), FTPCommandSession::quoted(lastComponent(path))));
}

// Both names go into the script as given, without being cut to their last component, and are
// resolved from the given directory.
void FTPController::renameFile(const QString& from, const QString& to, const QString& directory)
{
    const QString remote = FTPCommandSession::escaped(remoteFolderOrDirectory(directory));
    sendFTPCommand(QStringLiteral("cd %1\n rename %2 %3\n cd /.\n pwd\n")
                       .arg(remote, FTPCommandSession::quoted(from), FTPCommandSession::quoted(to)));
}

void FTPController::removeDirectories(const QStringList& paths, const QString& directory)
{
    const QString remote = FTPCommandSession::escaped(remoteFolderOrDirectory(directory));
    for (const QString& path : paths)
        sendFTPCommand(QStringLiteral("cd %1\n rmdir %2\n cd /.\n pwd\n").arg(remote, FTPCommandSession::escaped(lastComponent(path))));
}

// Creates the local folders at once and only collects the "get" commands for the files, so that
// each "lcd" finds its folder when the script runs later, and empty folders arrive too. It works
// from the last listing, and remote is a key without leading slash: the "cd /%1" supplies it.
void FTPController::prepareDownloadDirectory(const QString& remote, const QString& localFolder, QStringList& commands)
{
    QDir().mkpath(localFolder);
    for (const FTPListing::Entry& entry : fileInfoArrayForFTPPath(remote)) {
        if (entry.isFolder()) {
            prepareDownloadDirectory(remotePath(remote, entry.name), localFolder + QLatin1Char('/') + entry.name, commands);
            continue;
        }
        commands.append(modeLine(entry.name) + QStringLiteral("cd /%1\nlcd %2\n get %3\n")
                            .arg(FTPCommandSession::escaped(remote), FTPCommandSession::escaped(localFolder),
                                 FTPCommandSession::escaped(entry.name)));
    }
}

// Fetches files and whole folders into a local directory with a single script, relying on an
// earlier listing to tell the two apart. A name the listing does not hold is fetched as a file.
void FTPController::downloadFiles(const QStringList& names, const QString& directory, const QString& localDirectory)
{
    if (localDirectory.isEmpty() || hostName().isEmpty())
        return;
    // Remote folders are named in the listing's key form (no leading "/").
    const QString remoteFolder = infoDictKeyForPath(directory.isEmpty() ? this->directory() : directory);
    QStringList wanted = names;
    // A list with one empty name stands for everything in the folder and is replaced by the listed
    // names. If nothing is listed there, only the closing "cd" and "pwd" are sent.
    if (wanted.size() == 1 && wanted.first().isEmpty()) {
        wanted.clear();
        for (const FTPListing::Entry& entry : fileInfoArrayForFTPPath(remoteFolder))
            wanted.append(entry.name);
    }
    QString local = localDirectory;
    // A path to an existing file stands for the folder that contains it.
    if (QFileInfo(local).isFile())
        local = QFileInfo(local).path();
    QDir().mkpath(local);
    QStringList commands;
    for (const QString& name : std::as_const(wanted)) {
        const QString remote = name.isEmpty() ? remoteFolder : remotePath(remoteFolder, name);
        const FTPListing::Entry* entry = m_fileInfoList.find(remote);
        if (name.isEmpty() || (entry && entry->isFolder())) {
            prepareDownloadDirectory(remote, name.isEmpty() ? local : local + QLatin1Char('/') + name, commands);
            continue;
        }
        commands.append(modeLine(name) + QStringLiteral("cd /%1\nlcd %2\n get %3\n")
                            .arg(FTPCommandSession::escaped(remoteFolder), FTPCommandSession::escaped(local),
                                 FTPCommandSession::escaped(name)));
    }
    commands.append(QStringLiteral("cd /.\n pwd\n"));
    // All the files go in one script, so the caller gets one ftpReceive0ByteLog() for the whole
    // download, and a lost connection starts it again from the first file.
    sendFTPCommand(commands.join(QString()));
}

void FTPController::makeAccountDirectory()
{
    if (hostName().isEmpty() || directory().isEmpty())
        return;
    enqueue([this] {
        if (!m_sessionOpen || !m_session)
            return;
        // Folders that exist answer 550: that is fine, and not reported.
        QString path;
        // MKD makes one level at a time, so the path grows part by part: "backup/a" sends
        // "/backup" and then "/backup/a".
        for (const QString& part : directory().split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            path += QLatin1Char('/') + part;
            const FTPResult made = connection().command("MKD", path);
            // After one of these the deeper folders would fail as well, so the rest is given up;
            // other refusals are passed over.
            if (made.canceled || made.connectionLost || made.loginRefused)
                return;
        }
    });
}

// Puts an empty file on the server so that two dates of one moment can be compared: the local one
// from baseDateForCheckTimeDifference() and the one the server shows.
// ftpTimeDifferenceCheckIsReady() tells when the script has ended; cleanCheckTimeDifferenceFile()
// belongs after the comparison.
void FTPController::checkTimeDifferenceForAppName(const QString& appName)
{
    const QString folder = PathUtility::applicationSupportPathForName(appName);
    QDir().mkpath(folder);
    m_dummyFileLocalPath = folder + QLatin1Char('/') + QLatin1String(kProbeFileName);
    // Remembered for the cleanup, which must remove the file from this folder even if the
    // account's directory has been changed since.
    m_dummyFileRemotePath = directory();
    QFile probe(m_dummyFileLocalPath);
    if (probe.open(QIODevice::WriteOnly | QIODevice::Truncate))
        probe.close();
    // Its date on the server is read from the listing of the tree that follows.
    m_probeScript = QStringLiteral("cd %1\nlcd %2\n put %3\n cd /.\n pwd\n")
                        .arg(FTPCommandSession::escaped(QLatin1Char('/') + directory()), FTPCommandSession::escaped(folder),
                             QLatin1String(kProbeFileName));
    sendFTPCommand(m_probeScript);
}

// Given in UTC so that the local time zone does not enter the comparison. The date is null when no
// check is under way or the file is gone.
QDateTime FTPController::baseDateForCheckTimeDifference() const
{
    if (m_dummyFileLocalPath.isEmpty())
        return {};
    const QFileInfo probe(m_dummyFileLocalPath);
    return probe.exists() ? probe.lastModified().toUTC() : QDateTime();
}

void FTPController::cleanCheckTimeDifferenceFile()
{
    if (m_dummyFileLocalPath.isEmpty())
        return;
    // The slash in front matters when the remembered folder is the server's root: an empty
    // argument would be taken for the account's current folder. The removal on the server is
    // queued, while the local file goes at once.
    removeFiles({QLatin1String(kProbeFileName)}, QLatin1Char('/') + m_dummyFileRemotePath);
    QFile::remove(m_dummyFileLocalPath);
    // Marks the check as finished, so a second call does nothing and the base date becomes null.
    m_dummyFileLocalPath.clear();
    m_probeScript.clear();
}

// True means that the check has begun; the answer is one of the signals
// ftpTryConnectionIsSucceeded() and ftpConnectionIsFailed(). It uses a connection of its own, so
// an open session is not disturbed.
bool FTPController::tryConnection()
{
    passwordOnDemand();
    if (hostName().isEmpty())
        return false;
    // Blocks until an earlier check has ended: a QThread must not be destroyed while it runs, and
    // the reset below destroys the old one.
    if (m_checkThread)
        m_checkThread->wait();
    // Copied with the password filled in, so the thread needs neither the account's members nor
    // the password store.
    const FTPEndpoint target = endpoint();
    // The check logs in off this thread; the answer comes back here. The
    // account waits for the check before it goes, so `this` outlives it.
    m_checkThread.reset(QThread::create([this, target] {
        const std::unique_ptr<RemoteConnection> check = RemoteConnection::open(target);
        const FTPResult result = check->login();
        QMetaObject::invokeMethod(
            this,
            [this, result] {
                if (result) {
                    m_connectionFailure.clear();
                    emit ftpTryConnectionIsSucceeded();
                } else {
                    connectionFailed(result);
                }
            },
            Qt::QueuedConnection);
    }));
    m_checkThread->start();
    return true;
}

// Runs the whole asynchronous walk to its end inside a local event loop and returns plain data, so
// it can be used on a worker thread. It owns the account, and both account and connection end
// before the result is handed back.
FTPController::RemoteTree FTPController::readRemoteTree(std::unique_ptr<FTPController> account)
{
    RemoteTree tree;
    // Qt lets a thread take over an object only if that object belongs to no thread. An account
    // made elsewhere must therefore be released with moveToThread(nullptr) before it comes here;
    // one made on this thread is unaffected.
    account->moveToThread(QThread::currentThread());
    // Must be settled before the loop: without a host the walk finishes at once, and a quit() sent
    // before exec() has no effect.
    if (account->hostName().isEmpty()) {
        tree.problem = localized("The set has no FTP server.");
        return tree;
    }
    QEventLoop loop;
    bool failed = false;
    QObject::connect(account.get(), &FTPController::ftpFinishedCompleteListing, &loop, &QEventLoop::quit);
    QObject::connect(account.get(), &FTPController::ftpConnectionIsFailed, &loop, [&failed] { failed = true; });
    const QString root = account->directory();
    account->buildCompleteListForDirectory(root);
    loop.exec();
    // A failed connection explains everything, so its text wins over the single errors. Without
    // one, the folders that could not be read are joined, one per line.
    if (failed)
        tree.problem = account->connectionFailure();
    else if (const QStringList errors = account->takeOperationErrors(); !errors.isEmpty())
        tree.problem = errors.join(QLatin1Char('\n'));
    // If part of the tree was read, it is returned along with the problem, so callers must look at
    // both.
    if (!tree.problem.isEmpty() && account->FTPFileInfoList().isEmpty())
        return tree; // nothing could be listed: no tree, and why
    const auto& folders = account->FTPDirectoryInfoList();
    for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
        // Keys become relative to the root: with root "backup", the key "backup/a" loses seven
        // characters and becomes "a", and the root itself becomes the empty string. With an empty
        // root the keys stay as they are.
        const QString relative = it.key() == root ? QString() : it.key().mid(root.isEmpty() ? 0 : root.size() + 1);
        tree.folders.insert(relative, it.value());
    }
    account.reset(); // its connection closes here, on this thread
    return tree;
}
