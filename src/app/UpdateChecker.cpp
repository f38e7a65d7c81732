// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/UpdateChecker.h"

#include "platform/UserDefaults.h"
#include "util/PathUtility.h"
#include "util/StringUtility.h"

#include <QCoreApplication>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#ifndef VANTORY_UPDATE_SERVER
#define VANTORY_UPDATE_SERVER ""
#endif

namespace {

QString localized(const char* text)
{
    return QCoreApplication::translate("UpdateChecker", text);
}

} // namespace

QString UpdateChecker::buildUpdateServer()
{
    // Only an encrypted address: what it says decides which page is offered.
    const QString server = QStringLiteral(VANTORY_UPDATE_SERVER);
    return server.startsWith(QLatin1String("https://")) ? server : QString();
}

UpdateChecker::UpdateChecker(bool showMessageIfNewest, QString server, QString name)
    : m_showMessageIfNewest(showMessageIfNewest)
    , m_server(std::move(server))
    , m_name(std::move(name))
{
}

UpdateChecker::~UpdateChecker() = default;

UpdateChecker* UpdateChecker::autoCheck(const QString& server, const QString& name)
{
    if (server.isEmpty())
        return nullptr;
    // The checker has no parent and deletes itself at the end of connectionDidFinishLoading, so a
    // caller must not delete it or keep the pointer past finished. The answer arrives through the
    // event loop, which leaves the caller time to connect to the signals after this returns.
    auto* checker = new UpdateChecker(false, server, name);
    checker->checkVersion();
    return checker;
}

UpdateChecker* UpdateChecker::manualCheck(const QString& server, const QString& name)
{
    if (server.isEmpty())
        return nullptr;
    auto* checker = new UpdateChecker(true, server, name);
    checker->checkVersion();
    return checker;
}

QString UpdateChecker::firstPreferredLanguage()
{
    const QVariantList configured = UserDefaults::standardUserDefaults().arrayForKey(QStringLiteral("AppleLanguages"));
    if (!configured.isEmpty())
        return configured.first().toString();
    // value(0) gives an empty string when the system lists no language; versionFileURL then picks
    // the plain .txt file.
    return QLocale::system().uiLanguages().value(0);
}

QUrl UpdateChecker::versionFileURL(const QString& server, const QString& name, const QString& firstLanguage)
{
    const bool japanese = firstLanguage == u"ja" || firstLanguage == u"ja-JP";
    QString base = server;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + QStringLiteral("/version/") + name + (japanese ? QStringLiteral("J.txt") : QStringLiteral(".txt")));
}

int UpdateChecker::publishedVersionNumber(const QString& firstLine)
{
    // "3.1.2" becomes 312, and "3.1" becomes "31", then 310, so that both compare as three-digit
    // numbers.
    QString digits = StringUtility::removeString(firstLine.trimmed(), QStringLiteral("."));
    if (digits.size() < 3)
        digits.append(QLatin1Char('0'));
    return digits.toInt(); // 0 when unreadable
}

QString UpdateChecker::updateMessage(const QStringList& lines)
{
    QString message = localized("A new version of Vantory3 is available.");
    if (lines.size() >= 4) {
        message += QStringLiteral("\n\n") + localized("What is new:") + QLatin1Char('\n');
        // Indexes 0 to 2 are not notes; index 3 is numbered 1, hence line - 2.
        for (qsizetype line = 3; line < lines.size(); ++line)
            message += QStringLiteral("%1. %2\n").arg(line - 2).arg(lines.at(line));
    }
    return message;
}

bool UpdateChecker::isDownloadAddress(const QUrl& url)
{
    // A relative address such as "page.html" parses as valid, so the host is tested too.
    return url.isValid() && !url.host().isEmpty()
           && (url.scheme() == u"https" || url.scheme() == u"http");
}

void UpdateChecker::checkVersion()
{
    m_network = std::make_unique<QNetworkAccessManager>();
    const QString name = m_name.isEmpty() ? QCoreApplication::applicationName() : m_name;
    QNetworkRequest request(versionFileURL(m_server, name, firstPreferredLanguage()));
    // A stalled transfer is aborted after 30 seconds and still emits finished with an error, so
    // the checker gets to delete itself.
    request.setTransferTimeout(30000);
    QNetworkReply* reply = m_network->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { connectionDidFinishLoading(reply); });
}

void UpdateChecker::connectionDidFinishLoading(QNetworkReply* reply)
{
    // Deferred because the reply is still emitting its signal and is read below.
    reply->deleteLater();
    if (reply->error() == QNetworkReply::NoError) {
        QStringList lines = QString::fromUtf8(reply->readAll()).split(QLatin1Char('\n'));
        // A file ending with a line break has no empty last note.
        if (lines.size() > 1 && lines.last().trimmed().isEmpty())
            lines.removeLast();
        // value() gives an empty string for a line the file lacks, so a short file needs no length
        // check here.
        const int published = publishedVersionNumber(lines.value(0));
        if (published > PathUtility::applicationVersionNumber()) {
            const QUrl page(lines.value(2).trimmed());
            emit needToUpdate(updateMessage(lines), isDownloadAddress(page) ? page : QUrl());
        } else if (m_showMessageIfNewest) {
            emit newestVersion();
        }
    }
    // A failed download ends the check without a word, on demand too.
    emit finished();
    // Deferred too: deleting the checker destroys m_network, which owns the reply whose signal is
    // being handled.
    deleteLater();
}
