#ifndef SIGNEDMANIFESTFETCH_H
#define SIGNEDMANIFESTFETCH_H

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// Fetches a server manifest and its signature (the address + ".sig") and hands
// over the manifest only when the signature verifies over the bytes as served.
class SignedManifestFetch : public QObject
{
    Q_OBJECT

public:
    enum Outcome { Accepted, NetError, SignatureRefused };

    SignedManifestFetch(QNetworkAccessManager* manager, const QByteArray& publicKeyBase64,
                        int transferTimeoutMs, QObject* parent = nullptr);
    ~SignedManifestFetch() override;

    // One fetch at a time; a new start abandons the one in flight.
    void start(const QUrl& url);
    void abort();

    static QUrl signatureUrl(const QUrl& url);

signals:
    void finished(int outcome, const QJsonObject& manifest);

private:
    void onManifestReply();
    void onSignatureReply();
    void finish(Outcome outcome, const QJsonObject& manifest = QJsonObject());

    QNetworkAccessManager* manager;
    QByteArray publicKey;
    int transferTimeoutMs;
    QUrl url;
    QByteArray body;
    QPointer<QNetworkReply> reply;
};

#endif // SIGNEDMANIFESTFETCH_H
