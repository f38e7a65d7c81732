// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

// Finds out whether a newer version has been published: fetches the version
// file from the update server and compares its first line with this
// version. An automatic check is silent unless there is a newer version; a
// check on demand also says that this is the newest. Failures are silent.
// Each check is one object that deletes itself when it has ended.
class UpdateChecker : public QObject {
    Q_OBJECT

public:
    // The update server from the build (VANTORY_UPDATE_SERVER); empty: no check.
    static QString buildUpdateServer();

    // Starts a check against the server ("https://host"); returns the checker,
    // or none when there is no server to ask.
    static UpdateChecker* autoCheck(const QString& server = buildUpdateServer(), const QString& name = {});
    static UpdateChecker* manualCheck(const QString& server = buildUpdateServer(), const QString& name = {});

    // The address of the version file: <server>/version/<name>.txt, or
    // <name>J.txt when the first preferred language is "ja" or "ja-JP".
    static QUrl versionFileURL(const QString& server, const QString& name, const QString& firstLanguage);
    // The user's first preferred language (the setting "AppleLanguages" when set).
    static QString firstPreferredLanguage();
    // The published number: line 1 without its dots, one "0" appended when shorter than 3.
    static int publishedVersionNumber(const QString& firstLine);
    // The change notes text: the message, then "1. note" for every line from the fourth on.
    static QString updateMessage(const QStringList& lines);
    // Only web addresses are opened for the download.
    static bool isDownloadAddress(const QUrl& url);

    ~UpdateChecker() override;
    bool showMessageIfNewest() const { return m_showMessageIfNewest; }

signals:
    // A newer version: the text to show and the page to open (empty when the
    // version file named none that may be opened).
    void needToUpdate(const QString& message, const QUrl& downloadPage);
    // A check on demand found that this is the newest version.
    void newestVersion();
    void finished();

private:
    UpdateChecker(bool showMessageIfNewest, QString server, QString name);
    void checkVersion();
    void connectionDidFinishLoading(QNetworkReply* reply);

    bool m_showMessageIfNewest;
    QString m_server;
    QString m_name;
    std::unique_ptr<QNetworkAccessManager> m_network;
};
