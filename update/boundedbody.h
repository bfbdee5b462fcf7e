#ifndef BOUNDEDBODY_H
#define BOUNDEDBODY_H

#include <QByteArray>
#include <QObject>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// The most an update document (a manifest, the server list, the log page) may
// hold; each is a few KB.
constexpr qint64 documentBodyLimit = qint64(4) << 20;

// Holds an update reply's body to a limit that fits what it carries. A reply
// that announces a longer body, or delivers more than the limit, is aborted at
// once and so ends like any failed transfer (OperationCanceledError); the
// transfer time-out alone never ends a body that keeps coming. So is a reply
// whose body comes encoded (a Content-Encoding other than identity), before
// any of it is read: the request asked for none, and inflated it could pass
// any limit.
class BoundedBody : public QObject
{
    Q_OBJECT

public:
    enum Reading
    {
        Collect,    // the body gathers here as it arrives; see collected()
        CallerReads // the caller takes it through read(), at its own pace
    };

    // Made right after the request, before any of its data arrived; owned by the reply.
    BoundedBody(QNetworkReply* reply, qint64 limit, Reading reading);

    // A GET whose body is collected and held to `limit`.
    static QNetworkReply* get(QNetworkAccessManager* manager, const QNetworkRequest& request,
                              qint64 limit);
    // What a reply from get() brought; whole once it finished without error.
    static QByteArray collected(QNetworkReply* reply);

    // CallerReads: up to `maxSize` bytes of what has arrived.
    QByteArray read(qint64 maxSize);

private:
    void checkHeaders();
    void onReadyRead();
    void refuse(const QByteArray& why);

    QNetworkReply* reply;
    qint64 limit;
    Reading reading;
    qint64 taken = 0;
    QByteArray body;
};

#endif // BOUNDEDBODY_H
