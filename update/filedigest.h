#ifndef FILEDIGEST_H
#define FILEDIGEST_H

#include <QByteArray>
#include <QJsonObject>
#include <QString>

struct evp_md_ctx_st;

// A file's expected digest as a manifest entry gives it: "fileSHA256" when
// present, else "fileMD5"; compared without regard to letter case. An entry may
// also give the file's length in bytes, "fileSize"; one that is no byte count
// leaves nothing the file could match.
struct ExpectedDigest
{
    enum Algorithm { None, Sha256, Md5 };
    Algorithm algorithm = None;
    QByteArray hex;
    qint64 size = -1; // -1: the entry gives no "fileSize"

    static ExpectedDigest fromEntry(const QJsonObject& entry);
    bool matches(const QByteArray& actualHex) const;
};

// Incremental hashing through OpenSSL, fed as bytes arrive.
class FileDigest
{
public:
    explicit FileDigest(ExpectedDigest::Algorithm algorithm);
    ~FileDigest();
    FileDigest(const FileDigest&) = delete;
    FileDigest& operator=(const FileDigest&) = delete;

    void addData(const char* data, qint64 size);
    // Lower-case hexadecimal; the digest cannot be fed further afterwards.
    QByteArray hexResult();

private:
    evp_md_ctx_st* context = nullptr;
};

// Digest of a file's whole content; a file that does not open, or is no
// regular file (never waited on), hashes as empty content.
QByteArray hashFile(const QString& path, ExpectedDigest::Algorithm algorithm);

#endif // FILEDIGEST_H
