#ifndef KIVUPDATECHECK_H
#define KIVUPDATECHECK_H

#include "updatesettings.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QDialog;
class QWidget;
class QNetworkAccessManager;
class QNetworkReply;
class SignedManifestFetch;

// The start-up update check: reads "license2.kiv" from the program folder, asks
// the update servers for their signed manifests one after another, falls back
// to the server list, offers a different version and starts the updater.
// Its dialogs belong to `window`; its status texts go to `showStatus`, which is
// given at construction because the first one is said before it returns.
class KivUpdateCheck : public QObject
{
    Q_OBJECT

public:
    using StatusSink = std::function<void(const QString& text)>;

    KivUpdateCheck(QWidget* window, StatusSink showStatus);
    KivUpdateCheck(QWidget* window, StatusSink showStatus, const UpdateSettings& settings);
    ~KivUpdateCheck() override;

    QString aboutText() const;

private:
    bool readManifest();
    void requestManifest(const QString& address);
    void onVersionReply(int outcome, const QJsonObject& serverManifest);
    void requestServerList();
    void onServerListReply();
    void showUpdateDialog(const QString& offeredVersion);
    void requestLogPage();
    void onLogPageReply();
    void startUpdater();
    QString manifestPath() const;

    QWidget* window;
    StatusSink showStatus;
    UpdateSettings settings;
    QNetworkAccessManager* networkManager;
    SignedManifestFetch* manifestFetch;
    QPointer<QNetworkReply> pendingReply;
    QPointer<QDialog> dialog;
    QJsonObject manifest;
    QString version;
    QString author;
    QString toolName;
    QJsonArray urls;
    QJsonArray serverList;
    QString logLink;
    int urlIndex = 0;
    int state = 0; // 1 server manifest, 2 log page, 3 server list
};

#endif // KIVUPDATECHECK_H
