#include "kivupdatecheck.h"

#include "boundedbody.h"
#include "manifestformat.h"
#include "signedmanifestfetch.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

KivUpdateCheck::KivUpdateCheck(QWidget* parentWindow, StatusSink statusSink)
    : KivUpdateCheck(parentWindow, std::move(statusSink), UpdateSettings::load(QCoreApplication::applicationDirPath()))
{
}

KivUpdateCheck::KivUpdateCheck(QWidget* parentWindow, StatusSink statusSink, const UpdateSettings& updateSettings)
    : QObject(parentWindow), window(parentWindow),
      // Without a callable the check says no status rather than failing at its first.
      showStatus(statusSink ? std::move(statusSink) : StatusSink([](const QString&) {})), settings(updateSettings),
      networkManager(new QNetworkAccessManager(this)),
      manifestFetch(new SignedManifestFetch(networkManager, settings.publicKey,
                                            settings.transferTimeoutMs, this))
{
    networkManager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    connect(manifestFetch, &SignedManifestFetch::finished, this, &KivUpdateCheck::onVersionReply);
    if (!readManifest()) {
        showStatus(QStringLiteral("update error."));
        return;
    }
    if (!settings.settingsIgnored.isEmpty())
        qWarning() << "update: settings not read, built-in values in use:" << settings.settingsIgnored;
    // With no address of its own the check goes straight to the server list.
    if (urls.isEmpty()) {
        requestServerList();
        return;
    }
    state = 1;
    requestManifest(urls.at(urlIndex).toString());
}

KivUpdateCheck::~KivUpdateCheck()
{
    if (pendingReply) {
        pendingReply->disconnect(this);
        pendingReply->abort();
    }
}

QString KivUpdateCheck::aboutText() const
{
    return QStringLiteral("版本：") + version + QLatin1Char('\n') + QStringLiteral("修改人：") + author
        + QLatin1Char('\n') + QStringLiteral("出品方：") + QStringLiteral("Orvandel");
}

QString KivUpdateCheck::manifestPath() const
{
    return settings.programDir + QStringLiteral("/license2.kiv");
}

bool KivUpdateCheck::readManifest()
{
    if (!readDocumentFile(manifestPath(), &manifest))
        return false;
    version = manifest.value(QStringLiteral("version")).toString();
    author = manifest.value(QStringLiteral("author")).toString();
    toolName = manifest.value(QStringLiteral("toolName")).toString();
    urls = manifest.value(QStringLiteral("urls")).toArray();
    logLink = manifest.value(QStringLiteral("logLink")).toString(settings.defaultLogLink.toString());
    showStatus(QStringLiteral("v") + version);
    qDebug() << "now version=" << version;
    qDebug() << "now author=" << author;
    qDebug() << "now toolName=" << toolName;
    return true;
}

void KivUpdateCheck::requestManifest(const QString& address)
{
    manifestFetch->start(QUrl(address));
}

void KivUpdateCheck::onVersionReply(int outcome, const QJsonObject& serverManifest)
{
    if (outcome != SignedManifestFetch::Accepted) {
        showStatus(outcome == SignedManifestFetch::SignatureRefused ? QStringLiteral("signature error.")
                                                                    : QStringLiteral("net error."));
        ++urlIndex;
        if (urlIndex >= urls.size() && serverList.isEmpty())
            requestServerList();
        else if (urlIndex < urls.size())
            requestManifest(urls.at(urlIndex).toString());
        return;
    }
    if (!serverManifest.value(QStringLiteral("toolNames")).toArray().contains(QJsonValue(toolName)))
        return;
    const QString offered = serverManifest.value(toolName).toObject().value(QStringLiteral("version")).toString();
    if (offered != version)
        showUpdateDialog(offered);
}

void KivUpdateCheck::requestServerList()
{
    state = 3;
    pendingReply = BoundedBody::get(networkManager, updateRequest(settings.serverListUrl, settings.transferTimeoutMs),
                                    documentBodyLimit);
    connect(pendingReply, &QNetworkReply::finished, this, &KivUpdateCheck::onServerListReply);
}

void KivUpdateCheck::onServerListReply()
{
    QNetworkReply* reply = pendingReply;
    pendingReply = nullptr;
    reply->deleteLater();
    if (!replySucceeded(reply))
        return;
    const QJsonDocument document = readDocument(BoundedBody::collected(reply));
    const QJsonArray listed = document.object().value(QStringLiteral("urls")).toArray();
    // Nothing to try: the manifest stays as it is.
    if (isEmptyDocument(document) || listed.isEmpty())
        return;
    const QString base = listed.first().toString();
    serverList = QJsonArray();
    for (const QJsonValue& address : listed)
        serverList.append(address.toString() + QStringLiteral("/server2.kiv"));
    manifest.insert(QStringLiteral("urls"), serverList);
    manifest.insert(QStringLiteral("logLink"), base + QStringLiteral("/updateLogs.html"));
    state = 1;
    requestManifest(base + QStringLiteral("/server2.kiv"));
    if (!writeDocumentFile(manifestPath(), manifest))
        qWarning() << "update: cannot rewrite" << manifestPath();
}

void KivUpdateCheck::showUpdateDialog(const QString& offeredVersion)
{
    dialog = new QDialog(window);
    dialog->setWindowTitle(QStringLiteral("检查更新"));
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->resize(300, 250);
    dialog->setWindowFlags(dialog->windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto* label = new QLabel(QStringLiteral("发现有新版本更新，是否更新。") + QStringLiteral("\n当前版本：")
                                 + version + QStringLiteral("\n新版本：") + offeredVersion,
                             dialog);
    label->setAlignment(Qt::AlignCenter);
    auto* logButton = new QPushButton(QStringLiteral("点击查看更新内容"), dialog);
    auto* updateButton = new QPushButton(QStringLiteral("更新"), dialog);
    auto* cancelButton = new QPushButton(QStringLiteral("取消"), dialog);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(updateButton);
    buttons->addWidget(cancelButton);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(label);
    layout->addWidget(logButton);
    layout->addLayout(buttons);

    connect(logButton, &QPushButton::clicked, this, &KivUpdateCheck::requestLogPage);
    connect(updateButton, &QPushButton::clicked, this, &KivUpdateCheck::startUpdater);
    connect(cancelButton, &QPushButton::clicked, dialog, &QDialog::close);
    dialog->show();
}

void KivUpdateCheck::requestLogPage()
{
    if (pendingReply)
        return;
    state = 2;
    pendingReply = BoundedBody::get(networkManager, updateRequest(QUrl(logLink), settings.transferTimeoutMs),
                                    documentBodyLimit);
    connect(pendingReply, &QNetworkReply::finished, this, &KivUpdateCheck::onLogPageReply);
}

void KivUpdateCheck::onLogPageReply()
{
    QNetworkReply* reply = pendingReply;
    pendingReply = nullptr;
    reply->deleteLater();
    if (!replySucceeded(reply)) {
        qWarning() << "update: log page not fetched:" << reply->errorString();
        return;
    }
    const QString path = settings.programDir + QStringLiteral("/updateLogs.html");
    QSaveFile file(path);
    const QByteArray body = BoundedBody::collected(reply);
    if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size() || !file.commit()) {
        qWarning() << "update: cannot write" << path;
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void KivUpdateCheck::startUpdater()
{
    const QString updater = settings.programDir + QStringLiteral("/install/Deplorav3");
    if (!QFileInfo::exists(updater)) {
        QMessageBox::warning(window, QStringLiteral("警告"), QStringLiteral("未找到更新程序！"),
                             QMessageBox::Ok);
        if (dialog)
            dialog->close();
        return;
    }
    // Runs in our own current directory; it finds the program folder itself.
    if (!QProcess::startDetached(updater, QStringList(), QString())) {
        QMessageBox::warning(window, QStringLiteral("警告"), QStringLiteral("更新程序启动失败！"),
                             QMessageBox::Ok);
        if (dialog)
            dialog->close();
        return;
    }
    QCoreApplication::quit();
}
