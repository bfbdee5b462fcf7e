#ifndef TESTHTTPSERVER_H
#define TESTHTTPSERVER_H

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>

// A small HTTP/1.1 server on 127.0.0.1 for the update tests, plain or TLS. It
// serves fixtures by path with any status, can cut a body short or stall, and
// records every requested path; a hostile one sends a body without end or
// announces a length it never sends. Builds against Qt 5 and Qt 6.
class TestHttpServer : public QTcpServer
{
    Q_OBJECT

public:
    enum Mode { Normal, Cut, Stall, Endless, Announce };
    struct Response
    {
        int status = 200;
        QByteArray body;
        Mode mode = Normal;
        qint64 announced = 0; // Announce: the Content-Length sent
    };

    explicit TestHttpServer(QObject* parent = nullptr);

    bool start();
    bool startTls(const QSslCertificate& certificate, const QSslKey& key);
    QUrl url(const QString& path) const;

    void serve(const QString& path, const QByteArray& body, int status = 200);
    void serveCut(const QString& path, const QByteArray& body);
    void serveStall(const QString& path);
    // 200 without a Content-Length, then bytes until the client goes away.
    void serveEndless(const QString& path);
    // 200 with this Content-Length, then silence.
    void serveAnnounced(const QString& path, qint64 contentLength);
    void remove(const QString& path);
    QStringList requests() const;
    void clearRequests();

    // A port on 127.0.0.1 where nothing listens.
    static quint16 closedPort();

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
};

// A self-signed certificate for 127.0.0.1 made at test time, usable as its own CA.
struct TestCertificate
{
    QSslCertificate certificate;
    QSslKey key;
    static TestCertificate make();
};

#endif // TESTHTTPSERVER_H
