/*
 * Answers HTTP requests from a table of canned responses keyed by path, and makes a throw-away
 * certificate for TLS runs. The serve calls fill the table; incomingConnection gathers a request,
 * records it, takes a copy of its response through responseFor and writes the headers, after which
 * the response's mode decides what follows. Bodies go out through a BodyWriter, which refills the
 * socket as it drains and then closes it, except that the first half of a held body is written
 * directly and release() sends the rest. The table, the request records and the held sockets share
 * one non-recursive mutex.
 */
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

#include <zlib.h>

#include <limits>
#include <memory>

namespace {

// The most one write of a BodyWriter queues; it stops refilling once four of these, 1 MiB, wait in
// the socket.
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

// Streams a body out in chunks so that large files never sit whole in the socket:
// `head`, then `body` over and over up to `limit` bytes, then `tail`. An
// endless body is a chunk sent for ever.
class BodyWriter : public QObject
{
public:
    // Becomes a child of the socket and is deleted with it, so callers create one with new and
    // keep no pointer. The first pump() fills the socket's buffer; the signals connected here keep
    // the rest flowing.
    BodyWriter(QTcpSocket* socket, QByteArray head, QByteArray body, qint64 limit, QByteArray tail)
        : QObject(socket), socket(socket), head(std::move(head)), body(std::move(body)), limit(limit),
          tail(std::move(tail))
    {
        connect(socket, &QTcpSocket::bytesWritten, this, &BodyWriter::pump);
        if (auto* ssl = qobject_cast<QSslSocket*>(socket))
            connect(ssl, &QSslSocket::encryptedBytesWritten, this, &BodyWriter::pump);
        // The parameter `head` has been moved from by now; the bytes are in the member.
        socket->write(this->head);
        pump();
    }

private:
    // Queues slices that never cross the end of `body`: for a body of 300 KiB and a limit of 600
    // KiB they are 256, 44, 256 and 44 KiB. An empty body must come with a limit of 0, as its
    // callers ensure, or the modulo would divide by zero.
    void pump()
    {
        while (offset < limit && socket->bytesToWrite() < 4 * chunkSize) {
            const qint64 start = offset % body.size();
            const qint64 size =
                qMin<qint64>(qMin<qint64>(chunkSize, limit - offset), body.size() - start);
            socket->write(body.constData() + start, size);
            offset += size;
        }
        // The tail's own bytesWritten signal calls pump() again, and `closing` keeps the tail from
        // being sent twice. disconnectFromHost() still lets the queued bytes go out first.
        if (offset >= limit && !closing) {
            closing = true;
            socket->write(tail);
            socket->disconnectFromHost();
        }
    }
    QTcpSocket* socket;
    QByteArray head;
    QByteArray body;
    qint64 limit;
    QByteArray tail;
    qint64 offset = 0;
    bool closing = false;
};

// Deflates `input` into a gzip stream, ending with `flush`.
QByteArray deflateSome(z_stream* stream, const QByteArray& input, int flush)
{
    QByteArray output;
    stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
    stream->avail_in = uInt(input.size());
    char buffer[64 * 1024];
    // A buffer filled to the brim may mean that more output is waiting, so the loop ends only when
    // deflate leaves room in it.
    do {
        stream->next_out = reinterpret_cast<Bytef*>(buffer);
        stream->avail_out = sizeof buffer;
        deflate(stream, flush);
        output.append(buffer, int(sizeof buffer - stream->avail_out));
    } while (stream->avail_out == 0);
    return output;
}

// The byte order of a gzip trailer: 0x01020304 becomes 04 03 02 01.
QByteArray littleEndian32(quint32 value)
{
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char((value >> (8 * i)) & 0xff);
    return bytes;
}

} // namespace

TestHttpServer::TestHttpServer(QObject* parent) : QTcpServer(parent) {}

bool TestHttpServer::start()
{
    // Port 0 lets the system pick a free port, so url() gives a usable address only after this.
    return listen(QHostAddress::LocalHost, 0);
}

// The certificate and key are stored before listening, so the first connection already finds them;
// `tls` also turns url() to https.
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

// Replaces what the path had before. An answer already under way keeps its own copy of the
// response.
void TestHttpServer::serve(const QString& path, const QByteArray& body, int status)
{
    QMutexLocker lock(&mutex);
    responses.insert(path, Response{status, body, Normal});
}

// The Content-Length still counts the whole body, so a client can tell that the connection closed
// too early.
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

void TestHttpServer::serveHeld(const QString& path, const QByteArray& body)
{
    QMutexLocker lock(&mutex);
    responses.insert(path, Response{200, body, Hold});
}

// Sends what the held answer left out: of 5 bytes, 2 went before and 3 go now. The body is read
// from the table again, so the path's entry must stay as it was. Without a waiting request, or
// when its socket is gone, nothing is sent.
void TestHttpServer::release(const QString& path)
{
    QMutexLocker lock(&mutex);
    const QPointer<QTcpSocket> socket = held.take(path);
    const QByteArray body = responses.value(path).body;
    if (socket)
        new BodyWriter(socket, QByteArray(), body.mid(body.size() / 2), body.size() - body.size() / 2, QByteArray());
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

void TestHttpServer::serveEncoded(const QString& path, const QByteArray& body, const QByteArray& encoding)
{
    QMutexLocker lock(&mutex);
    Response response{200, body, Normal};
    response.encoding = encoding;
    responses.insert(path, response);
}

QByteArray TestHttpServer::gzip(const QByteArray& plain)
{
    z_stream stream{};
    // 15 is the largest window, and the 16 added to it asks zlib for a gzip header and trailer
    // instead of its own.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    const QByteArray packed = deflateSome(&stream, plain, Z_FINISH);
    deflateEnd(&stream);
    return packed;
}

// For 3 MiB, `head` holds the gzip header and the first packed MiB, `body` one packed MiB sent
// twice, and `tail` the end of the stream. As `head` already inflates to one MiB, `inflatedMiB`
// must be at least 1.
void TestHttpServer::serveGzipBomb(const QString& path, int inflatedMiB)
{
    // After a full flush the deflater starts afresh, so every further MiB of
    // zeros packs to the same bytes: one packed MiB, repeated, is the body.
    const QByteArray mebibyte(1 << 20, '\0');
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    Response response{200, QByteArray(), Normal};
    response.head = deflateSome(&stream, mebibyte, Z_FULL_FLUSH);
    response.body = deflateSome(&stream, mebibyte, Z_FULL_FLUSH);
    // A third MiB is packed just to prove that the bytes do repeat.
    const QByteArray again = deflateSome(&stream, mebibyte, Z_FULL_FLUSH);
    // Finishing adds zlib's own 8-byte trailer, which covers the three MiB packed here and not
    // `inflatedMiB`, so it is cut off and rebuilt below.
    QByteArray end = deflateSome(&stream, QByteArray(), Z_FINISH);
    deflateEnd(&stream);
    if (again != response.body || end.size() <= 8)
        qFatal("the deflater packs equal input unequally; no gzip body can be repeated");
    // The last block, then the trailer for the whole of it: CRC-32 and length.
    end.chop(8);
    const uLong mebibyteCrc = crc32(0, reinterpret_cast<const Bytef*>(mebibyte.constData()), uInt(mebibyte.size()));
    uLong crc = mebibyteCrc;
    // Joins checksums without touching the zeros again: for 3 MiB the loop runs twice, each time
    // appending one MiB to what `crc` covers.
    for (int i = 1; i < inflatedMiB; ++i)
        crc = crc32_combine(crc, mebibyteCrc, mebibyte.size());
    // gzip keeps the length modulo 2^32, so 4096 MiB is stored as 0. Widening before the shift
    // avoids an int overflow from 2048 MiB on.
    response.tail = end + littleEndian32(quint32(crc)) + littleEndian32(quint32(qint64(inflatedMiB) << 20));
    response.repeats = inflatedMiB - 1;
    response.encoding = "gzip";
    QMutexLocker lock(&mutex);
    responses.insert(path, response);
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

QByteArray TestHttpServer::requestHead(const QString& path) const
{
    QMutexLocker lock(&mutex);
    return heads.value(path);
}

void TestHttpServer::clearRequests()
{
    QMutexLocker lock(&mutex);
    requested.clear();
    heads.clear();
}

// Records the path even when the answer is a 404, and returns a copy, so the table may change
// while the answer is being sent.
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
        // Certificate and key must be set before startServerEncryption() begins the handshake that
        // uses them.
        ssl->setPrivateKey(key);
        ssl->startServerEncryption();
        socket = ssl;
    } else {
        socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
    }
    // Deleting the socket also deletes the BodyWriter that is its child.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        // One connection gets one answer; whatever the client sends afterwards is read and
        // dropped.
        if (socket->property("answered").toBool()) {
            socket->readAll();
            return;
        }
        // A request may arrive in pieces, so they collect in a property until the blank line that
        // ends the headers.
        const QByteArray request = socket->property("request").toByteArray() + socket->readAll();
        socket->setProperty("request", request);
        if (request.indexOf("\r\n\r\n") < 0)
            return;
        socket->setProperty("answered", true);
        // "GET /a HTTP/1.1" gives "/a". A query string stays part of the path, so "/a?x" needs an
        // entry of its own.
        const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
        const QString path = line.size() > 1 ? QString::fromLatin1(line.at(1)) : QString();
        {
            // This lock must end with its block: responseFor() takes the same mutex and would
            // otherwise deadlock.
            QMutexLocker lock(&mutex);
            // Keeps what lies between the request line and the blank line; values are lowered
            // along with the names.
            heads.insert(path, request.left(request.indexOf("\r\n\r\n")).mid(request.indexOf("\r\n") + 2).toLower());
        }
        const Response response = responseFor(path);
        // The client gets not even a status line, and the connection stays open until the client
        // leaves.
        if (response.mode == Stall)
            return;
        const qint64 length = response.mode == Announce
            ? response.announced
            : response.head.size() + response.body.size() * response.repeats + response.tail.size();
        // An endless body has no length: it runs until the connection closes.
        const QByteArray lengthHeader = response.mode == Endless
            ? QByteArray()
            : "Content-Length: " + QByteArray::number(length) + "\r\n";
        socket->write("HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status)
                      + "\r\n" + lengthHeader
                      + (response.encoding.isEmpty() ? QByteArray()
                                                     : "Content-Encoding: " + response.encoding + "\r\n")
                      + "Content-Type: application/octet-stream\r\nConnection: close\r\n\r\n");
        if (response.mode == Announce)
            return;
        // One socket is held per path; a later request for the same path takes its place.
        if (response.mode == Hold) {
            socket->write(response.body.left(response.body.size() / 2));
            QMutexLocker lock(&mutex);
            held.insert(path, socket);
            return;
        }
        if (response.mode == Cut) {
            new BodyWriter(socket, QByteArray(), response.body, response.body.size() / 2, QByteArray());
            return;
        }
        const qint64 limit = response.mode == Endless ? std::numeric_limits<qint64>::max()
                                                      : response.body.size() * response.repeats;
        new BodyWriter(socket, response.head, response.body, limit, response.tail);
    });
}

// On failure the result comes back with a null certificate and key, which callers can test.
TestCertificate TestCertificate::make()
{
    TestCertificate result;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), &EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> x509(X509_new(), &X509_free);
    if (!pkey || !x509)
        return result;
    // The value 2 stands for X.509 version 3, the one that allows extensions.
    X509_set_version(x509.get(), 2);
    // The mask keeps the serial non-negative and within a 32-bit long.
    ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), long(QDateTime::currentMSecsSinceEpoch() & 0x7fffffff));
    X509_gmtime_adj(X509_getm_notBefore(x509.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x509.get()), 24 * 3600);
    X509_set_pubkey(x509.get(), pkey.get());
    X509_NAME* name = X509_get_subject_name(x509.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // The same name as subject and issuer makes the certificate self-issued.
    X509_set_issuer_name(x509.get(), name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, x509.get(), x509.get(), nullptr, nullptr, 0);
    // Clients connect by address, so the alternative name is an IP entry; CA:TRUE and keyCertSign
    // let the certificate vouch for itself as a CA.
    const char* extensions[][2] = {{"basicConstraints", "critical,CA:TRUE"},
                                   {"subjectAltName", "IP:127.0.0.1"},
                                   {"keyUsage", "critical,digitalSignature,keyCertSign"}};
    for (const auto& extension : extensions) {
        X509_EXTENSION* made = X509V3_EXT_conf(nullptr, &context, extension[0], extension[1]);
        if (made) {
            // X509_add_ext stores a copy, so `made` is still ours to free.
            X509_add_ext(x509.get(), made, -1);
            X509_EXTENSION_free(made);
        }
    }
    // Signing comes last because the signature covers the fields and extensions set above.
    if (X509_sign(x509.get(), pkey.get(), EVP_sha256()) == 0)
        return result;

    std::unique_ptr<BIO, decltype(&BIO_free)> certBio(BIO_new(BIO_s_mem()), &BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_X509(certBio.get(), x509.get());
    PEM_write_bio_PrivateKey(keyBio.get(), pkey.get(), nullptr, nullptr, 0, nullptr, nullptr);
    // `data` points into memory the BIO owns; the QByteArrays copy it while the BIOs are alive.
    char* data = nullptr;
    long size = BIO_get_mem_data(certBio.get(), &data);
    result.certificate = QSslCertificate(QByteArray(data, int(size)), QSsl::Pem);
    size = BIO_get_mem_data(keyBio.get(), &data);
    result.key = QSslKey(QByteArray(data, int(size)), QSsl::Ec, QSsl::Pem);
    return result;
}
