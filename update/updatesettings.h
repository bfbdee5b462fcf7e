#ifndef UPDATESETTINGS_H
#define UPDATESETTINGS_H

#include <QByteArray>
#include <QString>
#include <QUrl>

class QNetworkReply;
class QNetworkRequest;

// What both programs need to reach the update servers. Defaults are built in;
// the user settings "update/serverListUrl", "update/defaultLogLink" and
// "update/publicKey" override them.
struct UpdateSettings
{
    QString programDir;      // the folder that holds Brevant and "license2.kiv"
    QUrl serverListUrl;      // HTTPS
    QUrl defaultLogLink;     // path "/updateLogs.html"
    QByteArray publicKey;    // base64 Ed25519; empty refuses every manifest
    int transferTimeoutMs = 30000; // a transfer with no progress for this long fails
    // How long a listed file whose entry gives no "fileSize" may be: ample for
    // any program file, and where an endless download stops.
    qint64 unsizedFileLimit = qint64(512) << 20;
    // Why the user's settings file was passed over, for the program to say
    // where the key is needed; empty when it was read or there is none.
    QString settingsIgnored;

    // Reads the settings file only when it is a regular file of at most
    // `settingsFileLimit` bytes, opened without waiting: a FIFO there never
    // blocks a start. Anything else leaves the built-in values.
    static UpdateSettings load(const QString& programDir);
    // "Orvandel/Brevant.ini" in the user's configuration folder.
    static QString settingsFilePath();
    static constexpr qint64 settingsFileLimit = qint64(1) << 20;
};

// A GET for the update servers: a stalled transfer times out, redirects never
// lead from https to http, and the body is asked for uncompressed.
QNetworkRequest updateRequest(const QUrl& url, int transferTimeoutMs);

// A body counts only when the transfer ended without error and with status 200.
bool replySucceeded(QNetworkReply* reply);

#endif // UPDATESETTINGS_H
