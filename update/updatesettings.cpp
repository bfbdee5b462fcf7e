#include "updatesettings.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>

#ifndef BREVANT_UPDATE_PUBLIC_KEY
#define BREVANT_UPDATE_PUBLIC_KEY ""
#endif

UpdateSettings UpdateSettings::load(const QString& programDir)
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Orvandel"),
                       QStringLiteral("Brevant"));
    UpdateSettings result;
    result.programDir = programDir;
    result.serverListUrl = QUrl(settings
                                    .value(QStringLiteral("update/serverListUrl"),
                                           QStringLiteral("https://update.orvandel.invalid/servers.kiv"))
                                    .toString());
    result.defaultLogLink = QUrl(settings
                                     .value(QStringLiteral("update/defaultLogLink"),
                                            QStringLiteral("http://update.orvandel.invalid/updateLogs.html"))
                                     .toString());
    result.publicKey = settings
                           .value(QStringLiteral("update/publicKey"),
                                  QStringLiteral(BREVANT_UPDATE_PUBLIC_KEY))
                           .toString()
                           .toLatin1();
    return result;
}

QNetworkRequest updateRequest(const QUrl& url, int transferTimeoutMs)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(transferTimeoutMs);
    // Every update body is signed or hashed as stored; asking for it as stored
    // also stops Qt from inflating a compressed one before its limit could apply.
    request.setRawHeader("Accept-Encoding", "identity");
    return request;
}

bool replySucceeded(QNetworkReply* reply)
{
    return reply->error() == QNetworkReply::NoError
        && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
}
