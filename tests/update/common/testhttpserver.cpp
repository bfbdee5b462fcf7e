#include "testhttpserver.h"

#include <QDateTime>
#include <QMutexLocker>
#include <QSslSocket>
#include <QTcpSocket>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <limits>
#include <memory>

namespace {

const int chunkSize = 256 * 1024;

QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// Streams a body out in chunks so that large files never sit whole in the socket.
// Past its end the body starts over, so an endless one is a chunk sent for ever.
class BodyWriter : public QObject
{
public:
    BodyWriter(QTcpSocket* socket, QByteArray body, qint64 limit)
        : QObject(socket), socket(socket), body(std::move(body)), limit(limit)
    {
        connect(socket, &QTcpSocket::bytesWritten, this, &BodyWriter::pump);
        if (auto* ssl = qobject_cast<QSslSocket*>(socket))
            connect(ssl, &QSslSocket::encryptedBytesWritten, this, &BodyWriter::pump);
        pump();
    }

private:
    void pump()
    {
        while (offset < limit && socket->bytesToWrite() < 4 * chunkSize) {
            const qint64 start = offset % body.size();
            const qint64 size =
                qMin<qint64>(qMin<qint64>(chunkSize, limit - offset), body.size() - start);
            socket->write(body.constData() + start, size);
            offset += size;
        }
        if (offset >= limit && !closing) {
            closing = true;
            socket->disconnectFromHost();
        }
    }
    QTcpSocket* socket;
    QByteArray body;
    qint64 limit;
    qint64 offset = 0;
    bool closing = false;
};

} // namespace

TestHttpServer::TestHttpServer(QObject* parent) : QTcpServer(parent) {}

bool TestHttpServer::start()
{
    return listen(QHostAddress::LocalHost, 0);
}

bool TestHttpServer::startTls(const QSslCertificate& cert, const QSslKey& privateKey)
{
    tls = true;
    certificate = cert;
    key = privateKey;
    return listen(QHostAddress::LocalHost, 0);
}

QUrl TestHttpServer::url(const QString& path) const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                    .arg(tls ? QStringLiteral("https") : QStringLiteral("http"))
                    .arg(serverPort())
                    .arg(path));
}

void TestHttpServer::serve(const QString& path, const QByteArray& body, int status)
{
    QMutexLocker lock(&mutex);
    responses.insert(path, Response{status, body, Normal});
}

void TestHttpServer::serveCut(const QString& path, const QByteArray& body)
{
    QMutexLocker lock(&mutex);
    responses.insert(path, Response{200, body, Cut});
}

void TestHttpServer::serveStall(const QString& path)
{
    QMutexLocker lock(&mutex);
    responses.insert(path, Response{200, QByteArray(), Stall});
}

void TestHttpServer::serveEndless(const QString& path)
{
    QMutexLocker lock(&mutex);
    responses.insert(path, Response{200, QByteArray(chunkSize, 'z'), Endless});
}

void TestHttpServer::serveAnnounced(const QString& path, qint64 contentLength)
{
    QMutexLocker lock(&mutex);
    responses.insert(path, Response{200, QByteArray(), Announce, contentLength});
}

void TestHttpServer::remove(const QString& path)
{
    QMutexLocker lock(&mutex);
    responses.remove(path);
}

QStringList TestHttpServer::requests() const
{
    QMutexLocker lock(&mutex);
    return requested;
}

void TestHttpServer::clearRequests()
{
    QMutexLocker lock(&mutex);
    requested.clear();
}

quint16 TestHttpServer::closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

TestHttpServer::Response TestHttpServer::responseFor(const QString& path)
{
    QMutexLocker lock(&mutex);
    requested << path;
    return responses.value(path, Response{404, QByteArray("not found"), Normal});
}

void TestHttpServer::incomingConnection(qintptr descriptor)
{
    QTcpSocket* socket;
    if (tls) {
        auto* ssl = new QSslSocket(this);
        ssl->setSocketDescriptor(descriptor);
        ssl->setLocalCertificate(certificate);
        ssl->setPrivateKey(key);
        ssl->startServerEncryption();
        socket = ssl;
    } else {
        socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
    }
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        if (socket->property("answered").toBool()) {
            socket->readAll();
            return;
        }
        const QByteArray request = socket->property("request").toByteArray() + socket->readAll();
        socket->setProperty("request", request);
        if (request.indexOf("\r\n\r\n") < 0)
            return;
        socket->setProperty("answered", true);
        const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
        const QString path = line.size() > 1 ? QString::fromLatin1(line.at(1)) : QString();
        const Response response = responseFor(path);
        if (response.mode == Stall)
            return;
        const qint64 length = response.mode == Announce ? response.announced : response.body.size();
        // An endless body has no length: it runs until the connection closes.
        const QByteArray lengthHeader = response.mode == Endless
            ? QByteArray()
            : "Content-Length: " + QByteArray::number(length) + "\r\n";
        socket->write("HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status)
                      + "\r\n" + lengthHeader
                      + "Content-Type: application/octet-stream\r\nConnection: close\r\n\r\n");
        if (response.mode == Announce)
            return;
        const qint64 limit = response.mode == Cut ? response.body.size() / 2
                             : response.mode == Endless ? std::numeric_limits<qint64>::max()
                                                        : response.body.size();
        new BodyWriter(socket, response.body, limit);
    });
}

TestCertificate TestCertificate::make()
{
    TestCertificate result;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), &EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> x509(X509_new(), &X509_free);
    if (!pkey || !x509)
        return result;
    X509_set_version(x509.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), long(QDateTime::currentMSecsSinceEpoch() & 0x7fffffff));
    X509_gmtime_adj(X509_getm_notBefore(x509.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x509.get()), 24 * 3600);
    X509_set_pubkey(x509.get(), pkey.get());
    X509_NAME* name = X509_get_subject_name(x509.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(x509.get(), name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, x509.get(), x509.get(), nullptr, nullptr, 0);
    const char* extensions[][2] = {{"basicConstraints", "critical,CA:TRUE"},
                                   {"subjectAltName", "IP:127.0.0.1"},
                                   {"keyUsage", "critical,digitalSignature,keyCertSign"}};
    for (const auto& extension : extensions) {
        X509_EXTENSION* made = X509V3_EXT_conf(nullptr, &context, extension[0], extension[1]);
        if (made) {
            X509_add_ext(x509.get(), made, -1);
            X509_EXTENSION_free(made);
        }
    }
    if (X509_sign(x509.get(), pkey.get(), EVP_sha256()) == 0)
        return result;

    std::unique_ptr<BIO, decltype(&BIO_free)> certBio(BIO_new(BIO_s_mem()), &BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_X509(certBio.get(), x509.get());
    PEM_write_bio_PrivateKey(keyBio.get(), pkey.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long size = BIO_get_mem_data(certBio.get(), &data);
    result.certificate = QSslCertificate(QByteArray(data, int(size)), QSsl::Pem);
    size = BIO_get_mem_data(keyBio.get(), &data);
    result.key = QSslKey(QByteArray(data, int(size)), QSsl::Ec, QSsl::Pem);
    return result;
}
