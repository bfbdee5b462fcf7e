#include "filedigest.h"

#include "regularfile.h"

#include <unistd.h>

#include <openssl/evp.h>

#include <cmath>

namespace {

// A whole, non-negative number of bytes that JSON carries exactly; else -1.
qint64 byteCount(const QJsonValue& value)
{
    const double number = value.toDouble(-1);
    if (!value.isDouble() || number < 0 || number > 9007199254740992.0
        || std::floor(number) != number)
        return -1;
    return qint64(number);
}

} // namespace

ExpectedDigest ExpectedDigest::fromEntry(const QJsonObject& entry)
{
    ExpectedDigest expected;
    if (entry.contains(QStringLiteral("fileSHA256"))) {
        expected.algorithm = Sha256;
        expected.hex = entry.value(QStringLiteral("fileSHA256")).toString().toLatin1().toLower();
    } else if (entry.contains(QStringLiteral("fileMD5"))) {
        expected.algorithm = Md5;
        expected.hex = entry.value(QStringLiteral("fileMD5")).toString().toLatin1().toLower();
    }
    if (entry.contains(QStringLiteral("fileSize"))) {
        expected.size = byteCount(entry.value(QStringLiteral("fileSize")));
        if (expected.size < 0)
            expected.hex.clear();
    }
    return expected;
}

bool ExpectedDigest::matches(const QByteArray& actualHex) const
{
    return algorithm != None && !hex.isEmpty() && actualHex.toLower() == hex;
}

FileDigest::FileDigest(ExpectedDigest::Algorithm algorithm) : context(EVP_MD_CTX_new())
{
    const EVP_MD* method = algorithm == ExpectedDigest::Md5 ? EVP_md5() : EVP_sha256();
    if (context && EVP_DigestInit_ex(context, method, nullptr) != 1) {
        EVP_MD_CTX_free(context);
        context = nullptr;
    }
}

FileDigest::~FileDigest()
{
    EVP_MD_CTX_free(context);
}

void FileDigest::addData(const char* data, qint64 size)
{
    if (context && size > 0)
        EVP_DigestUpdate(context, data, size_t(size));
}

QByteArray FileDigest::hexResult()
{
    if (!context)
        return QByteArray();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool done = EVP_DigestFinal_ex(context, digest, &length) == 1;
    EVP_MD_CTX_free(context);
    context = nullptr;
    if (!done)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex();
}

QByteArray hashFile(const QString& path, ExpectedDigest::Algorithm algorithm)
{
    FileDigest digest(algorithm);
    // Never waiting on a FIFO: what is no regular file hashes as empty.
    const int fd = openRegularFile(path);
    if (fd >= 0) {
        readPieces(fd, [&digest](const char* data, qsizetype size) {
            digest.addData(data, size);
            return true;
        });
        ::close(fd);
    }
    return digest.hexResult();
}
