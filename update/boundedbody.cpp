#include "boundedbody.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace {

// What the network thread may hold for us before it waits; it reads on as we take.
const qint64 readAhead = 1 << 20;

} // namespace

BoundedBody::BoundedBody(QNetworkReply* reply, qint64 limit, Reading reading)
    : QObject(reply), reply(reply), limit(limit), reading(reading)
{
    reply->setReadBufferSize(readAhead);
    // Connected before any caller's slot, so a refused body never reaches it.
    connect(reply, &QNetworkReply::metaDataChanged, this, &BoundedBody::checkHeaders);
    connect(reply, &QNetworkReply::readyRead, this, &BoundedBody::onReadyRead);
}

QNetworkReply* BoundedBody::get(QNetworkAccessManager* manager, const QNetworkRequest& request,
                                qint64 limit)
{
    QNetworkReply* reply = manager->get(request);
    new BoundedBody(reply, limit, Collect);
    return reply;
}

QByteArray BoundedBody::collected(QNetworkReply* reply)
{
    const auto* bounded = reply->findChild<BoundedBody*>(QString(), Qt::FindDirectChildrenOnly);
    return bounded ? bounded->body : QByteArray();
}

QByteArray BoundedBody::read(qint64 maxSize)
{
    const QByteArray chunk = reply->read(maxSize);
    taken += chunk.size();
    return chunk;
}

void BoundedBody::checkHeaders()
{
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity") {
        refuse("comes encoded as " + encoding);
        return;
    }
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    if (announced.isValid() && announced.toLongLong() > limit)
        refuse("passes the limit");
}

void BoundedBody::onReadyRead()
{
    // Whatever arrived was either taken already or still waits in the reply.
    if (taken + reply->bytesAvailable() > limit) {
        refuse("passes the limit");
        return;
    }
    if (reading == Collect)
        body += read(reply->bytesAvailable());
}

void BoundedBody::refuse(const QByteArray& why)
{
    if (reply->isFinished())
        return;
    qWarning().noquote() << "update: the answer from" << reply->url().toDisplayString() << why << "(limit"
                         << limit << "bytes); transfer stopped";
    body.clear();
    reply->abort();
}
