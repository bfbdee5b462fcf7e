/*
 * Downloads a manifest, then its signature, and emits the parsed object only after the signature
 * verifies over the downloaded bytes. Both requests pass through the single `reply` pointer: each
 * handler takes it over and clears it, and abort drops it. `body` carries the manifest from the
 * first handler to the second.
 */
#include "signedmanifestfetch.h"

#include "boundedbody.h"
#include "manifestformat.h"
#include "signaturecheck.h"
#include "updatesettings.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>

SignedManifestFetch::SignedManifestFetch(QNetworkAccessManager* manager,
                                         const QByteArray& publicKeyBase64, int transferTimeoutMs,
                                         QObject* parent)
    : QObject(parent), manager(manager), publicKey(publicKeyBase64),
      transferTimeoutMs(transferTimeoutMs)
{
}

SignedManifestFetch::~SignedManifestFetch()
{
    abort();
}

QUrl SignedManifestFetch::signatureUrl(const QUrl& url)
{
    QUrl signature = url;
    // Only the path grows, so a query stays behind it: /list.kiv?v=2 becomes /list.kiv.sig?v=2.
    signature.setPath(url.path() + QStringLiteral(".sig"));
    return signature;
}

void SignedManifestFetch::start(const QUrl& manifestUrl)
{
    abort();
    url = manifestUrl;
    body.clear();
    reply = BoundedBody::get(manager, updateRequest(url, transferTimeoutMs), documentBodyLimit);
    connect(reply, &QNetworkReply::finished, this, &SignedManifestFetch::onManifestReply);
}

void SignedManifestFetch::abort()
{
    if (reply) {
        // Detached before the abort, because QNetworkReply::abort emits finished at once and a
        // handler would then run with `reply` already null.
        QNetworkReply* old = reply;
        reply = nullptr;
        old->disconnect(this);
        old->abort();
        old->deleteLater();
    }
}

void SignedManifestFetch::onManifestReply()
{
    QNetworkReply* done = reply;
    reply = nullptr;
    done->deleteLater();
    if (!replySucceeded(done)) {
        finish(NetError);
        return;
    }
    body = BoundedBody::collected(done);
    if (decodePublicKey(publicKey).isEmpty()) {
        qWarning() << "update: no valid public key is configured; server manifests are refused";
        finish(SignatureRefused);
        return;
    }
    reply = BoundedBody::get(manager, updateRequest(signatureUrl(url), transferTimeoutMs), signatureSize);
    connect(reply, &QNetworkReply::finished, this, &SignedManifestFetch::onSignatureReply);
}

void SignedManifestFetch::onSignatureReply()
{
    QNetworkReply* done = reply;
    reply = nullptr;
    done->deleteLater();
    // A failed download leaves an empty signature, which verifySignature refuses by its size, so a
    // missing .sig ends as SignatureRefused, not NetError.
    const QByteArray signature = replySucceeded(done) ? BoundedBody::collected(done) : QByteArray();
    if (!verifySignature(body, signature, publicKey)) {
        qWarning() << "update: signature refused for" << url.toDisplayString();
        finish(SignatureRefused);
        return;
    }
    // Parsed only once verified; signed bytes that hold no JSON object are reported as NetError.
    const QJsonDocument document = readDocument(body);
    if (isEmptyDocument(document) || !document.isObject())
        finish(NetError);
    else
        finish(Accepted, document.object());
}

void SignedManifestFetch::finish(Outcome outcome, const QJsonObject& manifest)
{
    // No member is touched after the emit, so a receiver may call start from its slot.
    body.clear();
    emit finished(outcome, manifest);
}
