#ifndef KIVUPDATECHECK_H
#define KIVUPDATECHECK_H

#include "updatesettings.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

class MainWindow;
class QDialog;
class QNetworkAccessManager;
class QNetworkReply;
class SignedManifestFetch;

// The start-up update check: reads "license2.kiv" from the program folder, asks
// the update servers for their signed manifests one after another, falls back
// to the server list, offers a different version and starts the updater.
class KivUpdateCheck : public QObject
{
    Q_OBJECT

public:
    explicit KivUpdateCheck(MainWindow* mainWindow);
    KivUpdateCheck(MainWindow* mainWindow, const UpdateSettings& settings);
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

    MainWindow* window;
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
