#ifndef TESTHTTPSERVER_H
#define TESTHTTPSERVER_H

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QTcpSocket>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>

// A small HTTP/1.1 server on 127.0.0.1 for the update tests, plain or TLS. It
// serves fixtures by path with any status, can cut a body short or stall, and
// records every requested path and the headers asked with it; a hostile one
// sends a body without end, announces a length it never sends, or sends a
// compressed body unasked. Builds against Qt 5 and Qt 6.
class TestHttpServer : public QTcpServer
{
    Q_OBJECT

public:
    enum Mode { Normal, Cut, Stall, Endless, Announce, Hold };
    struct Response
    {
        int status = 200;
        QByteArray body;
        Mode mode = Normal;
        qint64 announced = 0; // Announce: the Content-Length sent
        QByteArray encoding;  // sent as Content-Encoding when not empty
        // Sent before and after `body`, which is repeated `repeats` times.
        QByteArray head;
        QByteArray tail;
        qint64 repeats = 1;
    };

    explicit TestHttpServer(QObject* parent = nullptr);

    bool start();
    bool startTls(const QSslCertificate& certificate, const QSslKey& key);
    QUrl url(const QString& path) const;

    void serve(const QString& path, const QByteArray& body, int status = 200);
    void serveCut(const QString& path, const QByteArray& body);
    void serveStall(const QString& path);
    // 200 and the first half of `body`; the rest follows on release(path).
    void serveHeld(const QString& path, const QByteArray& body);
    void release(const QString& path);
    // 200 without a Content-Length, then bytes until the client goes away.
    void serveEndless(const QString& path);
    // 200 with this Content-Length, then silence.
    void serveAnnounced(const QString& path, qint64 contentLength);
    // 200 with "Content-Encoding: <encoding>" over `body` as it stands, whatever was asked for.
    void serveEncoded(const QString& path, const QByteArray& body, const QByteArray& encoding);
    // 200, "Content-Encoding: gzip" and the honest length of a gzip body that
    // inflates to `inflatedMiB` MiB of zeros (about 1 KiB a MiB).
    void serveGzipBomb(const QString& path, int inflatedMiB);
    static QByteArray gzip(const QByteArray& plain);
    void remove(const QString& path);
    QStringList requests() const;
    // The header lines of the last request for `path`, lower case; empty when none came.
    QByteArray requestHead(const QString& path) const;
    void clearRequests();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void handle(QTcpSocket* socket);
    Response responseFor(const QString& path);

    bool tls = false;
    QSslCertificate certificate;
    QSslKey key;
    mutable QMutex mutex;
    QHash<QString, Response> responses;
    QStringList requested;
    QHash<QString, QByteArray> heads;
    QHash<QString, QPointer<QTcpSocket>> held;
};

// A self-signed certificate for 127.0.0.1 made at test time, usable as its own CA.
struct TestCertificate
{
    QSslCertificate certificate;
    QSslKey key;
    static TestCertificate make();
};

#endif // TESTHTTPSERVER_H
