#include "updatesettings.h"

#include "regularfile.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>

#ifndef BREVANT_UPDATE_PUBLIC_KEY
#define BREVANT_UPDATE_PUBLIC_KEY ""
#endif

namespace {

// The settings file's bytes; false with the reason when it stands there and cannot be taken.
bool readSettingsFile(const QString& path, QByteArray* bytes, QString* why)
{
    if (readRegularFile(path, UpdateSettings::settingsFileLimit, bytes))
        return true;
    const int error = errno;
    if (error == ENOENT)
        return false;
    if (error == EINVAL)
        *why = path + QStringLiteral(": no regular file");
    else if (error == EFBIG)
        *why = path + QStringLiteral(": larger than %1 bytes").arg(UpdateSettings::settingsFileLimit);
    else
        *why = path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
    return false;
}

} // namespace

UpdateSettings UpdateSettings::load(const QString& programDir)
{
    UpdateSettings result;
    result.programDir = programDir;
    result.serverListUrl = QUrl(QStringLiteral("https://update.orvandel.invalid/servers.kiv"));
    result.defaultLogLink = QUrl(QStringLiteral("http://update.orvandel.invalid/updateLogs.html"));
    result.publicKey = QByteArray(BREVANT_UPDATE_PUBLIC_KEY);
    QByteArray bytes;
    if (!readSettingsFile(settingsFilePath(), &bytes, &result.settingsIgnored))
        return result;
    // QSettings opens its files itself, unasked also the organisation's and the
    // system's: it reads only a copy of the bytes checked here, in a file of ours.
    QTemporaryFile copy;
    if (!copy.open() || copy.write(bytes) != bytes.size() || !copy.flush()) {
        result.settingsIgnored = settingsFilePath() + QStringLiteral(": cannot copy: ") + copy.errorString();
        return result;
    }
    const QSettings settings(copy.fileName(), QSettings::IniFormat);
    result.serverListUrl =
        QUrl(settings.value(QStringLiteral("update/serverListUrl"), result.serverListUrl.toString()).toString());
    result.defaultLogLink =
        QUrl(settings.value(QStringLiteral("update/defaultLogLink"), result.defaultLogLink.toString()).toString());
    result.publicKey =
        settings.value(QStringLiteral("update/publicKey"), QString::fromLatin1(result.publicKey)).toString().toLatin1();
    return result;
}

QString UpdateSettings::settingsFilePath()
{
    // Where QSettings keeps the user's file for this organisation and program.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Orvandel/Brevant.ini");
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
