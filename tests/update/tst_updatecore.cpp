/*
 * Exercises the update code's building blocks with Qt Test: the scrambled document format, bounded
 * reading, signatures, digests, and the rules that turn a server path into a path on disk. Most
 * tests are table driven: a _data slot fills rows, and the slot of the same name runs once per
 * row, fetching the columns by name. Tests that need files share one temporary folder and keep
 * apart by file name, while the link tests build fresh folders. Expected values are worked out
 * independently where possible, with QCryptographicHash, hand-computed bytes or canonical paths.
 * The pipe test relies on POSIX calls, so the program needs a Unix-like system.
 */
#include "common/longpaths.h"
#include "filedigest.h"
#include "makerkeys.h"
#include "manifestformat.h"
#include "regularfile.h"
#include "signaturecheck.h"
#include "updatepaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <thread>

#include <unistd.h>

class TestUpdateCore : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds these slots by name and runs them in the order declared. A table slot must be
    // named exactly like its test plus _data, or QFETCH finds no columns.
    void roundTrip_data();
    void roundTrip();
    void scrambledBytesDiffer();
    void fixtureFromTheTool();
    void readingRefusesEmptyDocuments_data();
    void readingRefusesEmptyDocuments();
    void rewriteKeepsUnknownKeys();
    void writeFailureLeavesTheFile();
    void documentFileLimitHoldsBothWays_data();
    void documentFileLimitHoldsBothWays();
    void readingStopsPastItsLimit_data();
    void readingStopsPastItsLimit();
    void signature_data();
    void signature();
    void expectedDigest_data();
    void expectedDigest();
    void expectedSize_data();
    void expectedSize();
    void hashingInPieces();
    void paths_data();
    void paths();
    void pathsOnDisk_data();
    void pathsOnDisk();
    void programFolderReachedThroughALink();
    void updaterFile();
    void bareFileNames_data();
    void bareFileNames();

private:
    // Lives as long as the test object and is deleted with it, so files from one test are still
    // there for the next. A new test should pick a file name of its own or truncate what it opens.
    QTemporaryDir dir;
};

void TestUpdateCore::roundTrip_data()
{
    // The type given here, the type of the value streamed into the row and the type in QFETCH must
    // agree; Qt Test checks this only at run time.
    QTest::addColumn<int>("length");
    // Lengths around 256 matter because the scrambling pattern repeats after 256 bytes; 0 checks
    // that empty input stays empty.
    for (int length : {0, 1, 255, 256, 257, 4096})
        QTest::newRow(qPrintable(QString::number(length))) << length;
}

void TestUpdateCore::roundTrip()
{
    QFETCH(int, length);
    // The bytes start out undefined, so the loop has to set each one. As 37 is odd, any 256
    // consecutive positions produce all 256 byte values.
    QByteArray plain(length, Qt::Uninitialized);
    for (int i = 0; i < length; ++i)
        plain[i] = char((i * 37 + 11) & 0xff);
    // Key 0 adds nothing to any byte, and 0xff is the largest key, where the sum wraps around most
    // readily. The size check holds the format to one stored byte per plain byte.
    for (quint8 key : {quint8(0), quint8(1), manifestKey, quint8(0xff)}) {
        const QByteArray scrambled = scrambleBytes(plain, key);
        QCOMPARE(scrambled.size(), length);
        QCOMPARE(descrambleBytes(scrambled, key), plain);
    }
}

void TestUpdateCore::scrambledBytesDiffer()
{
    // stored byte i = plain byte i + k(k + i) mod 256: check a few positions by hand.
    const QByteArray plain(300, '\0');
    // With zero bytes as input the output is the added pattern itself. For key 3: position 0 gives
    // 3 * 3 = 9, position 1 gives 3 * 4 = 12, position 253 gives 3 * 256 = 768, which is 0 mod
    // 256, and position 256 gives 3 * 259 = 777, which is 9 again.
    const QByteArray scrambled = scrambleBytes(plain, 3);
    QCOMPARE(quint8(scrambled.at(0)), quint8(9));
    QCOMPARE(quint8(scrambled.at(1)), quint8(12));
    QCOMPARE(quint8(scrambled.at(253)), quint8(3 * 256 % 256));
    QCOMPARE(quint8(scrambled.at(256)), quint8(9)); // repeats every 256 bytes
}

// The round trips would still pass if both directions changed together. A stored file pins the
// format itself, and its non-ASCII author shows that the text survives as UTF-8.
void TestUpdateCore::fixtureFromTheTool()
{
    QFile file(QStringLiteral(TEST_DATA_DIR "/fixture.kiv"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonDocument document = readDocument(file.readAll());
    QVERIFY(document.isObject());
    QCOMPARE(document.object().value("toolName").toString(), QStringLiteral("Brevant"));
    QCOMPARE(document.object().value("version").toString(), QStringLiteral("3.0.1"));
    QCOMPARE(document.object().value("author").toString(), QStringLiteral("维护组"));
}

// A document counts as read only if it is a JSON object with at least one member. "[1]" is valid
// JSON and not empty, yet refused, since the reader hands its result out as an object.
void TestUpdateCore::readingRefusesEmptyDocuments_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<bool>("readable");
    QTest::newRow("empty object") << QByteArray("{}") << false;
    QTest::newRow("empty array") << QByteArray("[]") << false;
    QTest::newRow("no JSON") << QByteArray("<html>404</html>") << false;
    QTest::newRow("nothing") << QByteArray() << false;
    QTest::newRow("array") << QByteArray("[1]") << false;
    QTest::newRow("object") << QByteArray("{\"a\":1}") << true;
}

void TestUpdateCore::readingRefusesEmptyDocuments()
{
    QFETCH(QByteArray, plain);
    QFETCH(bool, readable);
    const QString path = dir.filePath("doc.kiv");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The bytes are scrambled with the real key, so a refusal comes from the content and not from
    // a wrong encoding. The file must be closed before reading, or buffered bytes might not have
    // reached the disk.
    file.write(scrambleBytes(plain, manifestKey));
    file.close();
    QJsonObject object;
    QCOMPARE(readDocumentFile(path, &object), readable);
}

// Reads a document, changes one key and writes it back, as a program would that doesn't know all
// the keys. Members it never looked at must come through unchanged.
void TestUpdateCore::rewriteKeepsUnknownKeys()
{
    const QString path = dir.filePath("license2.kiv");
    QJsonObject original{{"version", "1"}, {"futureKey", QJsonArray{1, 2}}};
    QVERIFY(writeDocumentFile(path, original));
    QJsonObject read;
    QVERIFY(readDocumentFile(path, &read));
    read.insert("version", "2");
    QVERIFY(writeDocumentFile(path, read));
    QJsonObject again;
    QVERIFY(readDocumentFile(path, &again));
    QCOMPARE(again.value("futureKey"), QJsonValue(QJsonArray{1, 2}));
    QCOMPARE(again.value("version").toString(), QStringLiteral("2"));
    // Indented JSON, scrambled as a whole.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Comparing whole byte arrays shows that the file holds nothing but the scrambled JSON, with
    // no header or trailer. It is repeatable because QJsonObject keeps its keys sorted.
    QCOMPARE(descrambleBytes(file.readAll(), manifestKey),
             QJsonDocument(again).toJson(QJsonDocument::Indented));
}

void TestUpdateCore::writeFailureLeavesTheFile()
{
    // A folder in the way of the file: the write fails and says so.
    const QString path = dir.filePath("blocked");
    QVERIFY(QDir(dir.path()).mkpath("blocked"));
    QVERIFY(!writeDocumentFile(path, QJsonObject{{"a", 1}}));
    QVERIFY(QFileInfo(path).isDir());
}

void TestUpdateCore::documentFileLimitHoldsBothWays_data()
{
    // Streamed values must be qint64 to fit this column, so documentFileLimit has to keep that
    // type.
    QTest::addColumn<qint64>("size"); // of the scrambled document
    QTest::newRow("at the limit") << documentFileLimit;
    QTest::newRow("one byte past the limit") << documentFileLimit + 1;
}

void TestUpdateCore::documentFileLimitHoldsBothWays()
{
    // What is written can be read back: a document too large to read is never written.
    QFETCH(qint64, size);
    QJsonObject object{{"version", "3.0"}, {"pad", QString()}};
    // Pads the document to an exact size. Each 'p' is one byte in JSON and needs no escape, so the
    // missing bytes equal the letters to add: if the document with an empty pad takes 40 bytes,
    // size - 40 letters fill it up. The next check confirms the sum.
    object.insert("pad", QString(int(size - writeDocument(object).size()), QLatin1Char('p')));
    QCOMPARE(writeDocument(object).size(), size);
    const QString path = dir.filePath("limited.kiv");
    // An older, valid document is put in place first, so that a refused write can be told from one
    // that damaged or emptied the file.
    const QByteArray before = scrambleBytes("{\"version\": \"2.0\"}", manifestKey);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(before) == before.size());
    file.close();
    const bool fits = size <= documentFileLimit;
    QCOMPARE(writeDocumentFile(path, object), fits);
    QJsonObject read;
    // Reading must succeed in both rows. At the limit it returns the new "3.0", which shows that
    // the limit is inclusive for reader and writer alike; one byte past it, the old "2.0" is still
    // there.
    QVERIFY(readDocumentFile(path, &read));
    QCOMPARE(read.value("version").toString(), fits ? QStringLiteral("3.0") : QStringLiteral("2.0"));
}

void TestUpdateCore::readingStopsPastItsLimit_data()
{
    // What a writer puts into a pipe, whose size says nothing beforehand, as a
    // file that grows while it is read would; -1: it writes until the reader
    // goes (at most 64 MiB, so that a reader that never stops fails, not hangs).
    QTest::addColumn<qint64>("written");
    QTest::addColumn<bool>("isRead");
    // Must equal the limit in the test below, which passes its own copy to readToEnd.
    const qint64 limit = 200 * 1024;
    QTest::newRow("nothing") << qint64(0) << true;
    QTest::newRow("at the limit") << limit << true;
    QTest::newRow("one byte past the limit") << limit + 1 << false;
    QTest::newRow("without end") << qint64(-1) << false;
}

void TestUpdateCore::readingStopsPastItsLimit()
{
    QFETCH(qint64, written);
    QFETCH(bool, isRead);
    const qint64 limit = 200 * 1024;
    int ends[2];
    QCOMPARE(::pipe(ends), 0);
    // Without this, writing to a pipe whose reading end is closed would kill the whole test
    // program; ignored, the signal turns into a failed write that ends the loop. The setting is
    // process-wide and stays in force for the later tests.
    std::signal(SIGPIPE, SIG_IGN);
    // The writer needs its own thread: a pipe holds only a limited amount, so writing 200 KiB
    // before anyone reads could block for good. Closing its end at the finish is what gives the
    // reader its end of file.
    std::thread writer([&] {
        const QByteArray piece(4096, 'x');
        // A negative count becomes 64 << 20 = 67108864 bytes. The limit of 204800 is exactly 50
        // pieces of 4096, so the row one byte past it ends with a piece of a single byte.
        for (qint64 left = written < 0 ? qint64(64) << 20 : written; left > 0;) {
            const qint64 size = qMin(left, qint64(piece.size()));
            const ssize_t put = ::write(ends[1], piece.constData(), size_t(size));
            if (put <= 0)
                break; // the reader is gone
            left -= put;
        }
        ::close(ends[1]);
    });
    // A marker value, so that the checks below can see whether a failed read touched the caller's
    // buffer.
    QByteArray bytes = "unchanged";
    errno = 0;
    const bool isWhole = readToEnd(ends[0], limit, &bytes);
    // Saved at once, because the close and the join that follow may change errno.
    const int error = errno;
    ::close(ends[0]);
    // The reading end has to be closed before this: a writer blocked on a full pipe wakes only
    // then, and joining first would hang. The join in turn comes before the checks, as a failing
    // QCOMPARE returns from the function, and destroying a thread not yet joined ends the program.
    writer.join();
    QCOMPARE(isWhole, isRead);
    if (isRead) {
        QCOMPARE(bytes.size(), written);
    } else {
        // EFBIG tells "too large" from an ordinary read error, and the output must be left as it
        // was. On success the old content is replaced, even by nothing when the pipe was empty.
        QCOMPARE(error, EFBIG);
        QCOMPARE(bytes, QByteArray("unchanged"));
    }
}

void TestUpdateCore::signature_data()
{
    QTest::addColumn<QString>("tamper");
    QTest::addColumn<bool>("valid");
    // An empty tamper name matches none of the branches in the test, so document, signature and
    // key stay as generated.
    QTest::newRow("valid") << "" << true;
    QTest::newRow("document byte changed") << "document" << false;
    QTest::newRow("signature byte changed") << "signature" << false;
    QTest::newRow("other key") << "key" << false;
    QTest::newRow("no signature") << "none" << false;
    QTest::newRow("63 bytes") << "short" << false;
    QTest::newRow("no public key") << "nokey" << false;
    QTest::newRow("key not base64") << "badkey" << false;
}

void TestUpdateCore::signature()
{
    QFETCH(QString, tamper);
    QFETCH(bool, valid);
    // Each row gets a fresh key pair, so no key has to be stored with the tests.
    const MakerKeyPair pair = generateMakerKeyPair();
    QVERIFY(!pair.privatePem.isEmpty());
    QByteArray document = writeDocument(QJsonObject{{"toolNames", QJsonArray{"Brevant"}}});
    QByteArray signature = signWithMakerKey(pair.privatePem, document);
    // Must hold before tampering: the branches below index byte 63, the last of 64, and cut one
    // byte off to get 63.
    QCOMPARE(signature.size(), signatureSize);
    QByteArray publicKey = pair.publicKeyBase64;
    // One change at a time, so each refusal has a single cause. The flips alter just one bit, and
    // the "key" branch uses a well-formed key from another pair, which only the verification
    // itself can reject.
    if (tamper == "document")
        document[5] = char(document.at(5) ^ 1);
    else if (tamper == "signature")
        signature[63] = char(signature.at(63) ^ 0x80);
    else if (tamper == "key")
        publicKey = generateMakerKeyPair().publicKeyBase64;
    else if (tamper == "none")
        signature.clear();
    else if (tamper == "short")
        signature.chop(1);
    else if (tamper == "nokey")
        publicKey.clear();
    else if (tamper == "badkey")
        publicKey = "not a key!";
    QCOMPARE(verifySignature(document, signature, publicKey), valid);
}

// The presence of fileSHA256 decides the algorithm, not its value. A wrong or even empty SHA-256
// is never rescued by a correct MD5; MD5 counts only when the other key is absent. An entry with
// neither matches nothing.
void TestUpdateCore::expectedDigest_data()
{
    QTest::addColumn<QJsonObject>("entry");
    QTest::addColumn<bool>("matches");
    const QByteArray content = "file content\n";
    const QString sha = QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
    const QString md5 = QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex();
    QTest::newRow("SHA-256 right") << QJsonObject{{"fileSHA256", sha}} << true;
    QTest::newRow("SHA-256 wrong, MD5 right")
        << QJsonObject{{"fileSHA256", QString(64, '0')}, {"fileMD5", md5}} << false;
    // Hex digits are matched regardless of case, while the computed digest is lower case.
    QTest::newRow("MD5 only, upper case") << QJsonObject{{"fileMD5", md5.toUpper()}} << true;
    QTest::newRow("MD5 wrong") << QJsonObject{{"fileMD5", QString(32, 'a')}} << false;
    QTest::newRow("neither") << QJsonObject{{"filePath", "a/b/c"}} << false;
    QTest::newRow("empty SHA-256") << QJsonObject{{"fileSHA256", ""}, {"fileMD5", md5}} << false;
}

void TestUpdateCore::expectedDigest()
{
    QFETCH(QJsonObject, entry);
    QFETCH(bool, matches);
    const QString path = dir.filePath("hashed");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Must be the same bytes the rows hashed in expectedDigest_data().
    file.write("file content\n");
    file.close();
    const ExpectedDigest expected = ExpectedDigest::fromEntry(entry);
    // The file has to be hashed with the algorithm the entry selected; a digest of the other kind
    // could not match.
    QCOMPARE(expected.matches(hashFile(path, expected.algorithm)), matches);
}

// A size of -1 has two meanings that only the third column separates: with no fileSize the digest
// still counts, while a malformed fileSize makes the whole entry unmatchable.
void TestUpdateCore::expectedSize_data()
{
    QTest::addColumn<QJsonValue>("fileSize"); // undefined: the entry has none
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("verifiable");
    QTest::newRow("none") << QJsonValue(QJsonValue::Undefined) << qint64(-1) << true;
    QTest::newRow("zero") << QJsonValue(0) << qint64(0) << true;
    QTest::newRow("13") << QJsonValue(13) << qint64(13) << true;
    QTest::newRow("past 4 GiB") << QJsonValue(5e9) << qint64(5000000000) << true;
    // JSON numbers are doubles here, and 2^53 is the last point up to which each whole number has
    // its own double: 2^53 + 1 would round back to 2^53. Larger values such as 1e16 are therefore
    // refused.
    QTest::newRow("2^53") << QJsonValue(9007199254740992.0) << qint64(9007199254740992) << true;
    // Not a byte count: the entry leaves nothing a file could match.
    QTest::newRow("past 2^53") << QJsonValue(1e16) << qint64(-1) << false;
    QTest::newRow("negative") << QJsonValue(-1) << qint64(-1) << false;
    QTest::newRow("fraction") << QJsonValue(12.5) << qint64(-1) << false;
    QTest::newRow("text") << QJsonValue("13") << qint64(-1) << false;
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << qint64(-1) << false;
}

void TestUpdateCore::expectedSize()
{
    QFETCH(QJsonValue, fileSize);
    QFETCH(qint64, size);
    QFETCH(bool, verifiable);
    const QByteArray content = "file content\n";
    QJsonObject entry{{"fileSHA256", QString(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex())}};
    if (!fileSize.isUndefined())
        entry.insert("fileSize", fileSize);
    const ExpectedDigest expected = ExpectedDigest::fromEntry(entry);
    QCOMPARE(expected.size, size);
    FileDigest digest(expected.algorithm);
    digest.addData(content.constData(), content.size());
    // The content is 13 bytes long, yet the rows with 0 or 5000000000 match too: matches()
    // compares digests only, so comparing the size is left to the caller.
    QCOMPARE(expected.matches(digest.hexResult()), verifiable);
}

void TestUpdateCore::hashingInPieces()
{
    QByteArray data(300000, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 7);
    FileDigest digest(ExpectedDigest::Sha256);
    // 4093 is not a multiple of SHA-256's 64-byte block, so pieces end in the middle of blocks.
    // 300000 bytes make 73 full pieces, 298789 bytes, and a last one of 1211, which qMin keeps
    // inside the array.
    for (int offset = 0; offset < data.size(); offset += 4093)
        digest.addData(data.constData() + offset, qMin(4093, data.size() - offset));
    QCOMPARE(digest.hexResult(), QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
    // A file that can't be opened hashes like an empty one, with no separate error. A caller that
    // must tell the two apart has to check for itself.
    QCOMPARE(hashFile(dir.filePath("does-not-exist"), ExpectedDigest::Md5),
             QCryptographicHash::hash(QByteArray(), QCryptographicHash::Md5).toHex());
}

// An accepted path loses its first two components, and the rest lands under the program folder:
// "a/b/dir/sub/name" becomes "dir/sub/name". The dropped components are still checked, so a bad
// one refuses the path.
void TestUpdateCore::paths_data()
{
    QTest::addColumn<QString>("filePath");
    QTest::addColumn<QString>("target"); // relative to the program folder; empty: refused
    QTest::newRow("a/b/x") << "a/b/x" << "x";
    QTest::newRow("nested") << "a/b/dir/sub/name" << "dir/sub/name";
    // The first two components name the server's folder: judged by the same rule,
    // only a leading slash standing empty.
    QTest::newRow("a leading slash") << "/v3/x" << "x";
    QTest::newRow("dot-dot first") << "../v3/x" << "";
    QTest::newRow("dot-dot second") << "/../docs/a.txt" << "";
    QTest::newRow("dot-dot both") << "../../x" << "";
    QTest::newRow("dot first") << "./v3/x" << "";
    QTest::newRow("dot second") << "/./x" << "";
    QTest::newRow("empty second") << "//v3/x" << "";
    QTest::newRow("backslash second") << "/v3\\..\\/x" << "";
    QTest::newRow("colon first") << "c:/v3/x" << "";
    QTest::newRow("control character second") << "/v3\n/x" << "";
    QTest::newRow("dot-dot second, lone surrogate") << "/.." + QString(QChar(0xd800)) + "/x" << "";
    QTest::newRow("names like dot-dot first and second") << "..v3/v3../x" << "x";
    // Percent signs are ordinary characters: nothing is decoded, so "%2e%2e" is a plain name and
    // not a parent folder.
    QTest::newRow("an escaped dot-dot second") << "/%2e%2e/x" << "x";
    QTest::newRow("dot-dot") << "a/b/../x" << "";
    QTest::newRow("dot") << "a/b/./x" << "";
    QTest::newRow("empty component") << "a/b//x" << "";
    QTest::newRow("trailing slash") << "a/b/x/" << "";
    // At least three components are needed, since nothing would be left as a file name after
    // dropping two.
    QTest::newRow("two components") << "a/b" << "";
    QTest::newRow("one component") << "x" << "";
    QTest::newRow("backslash") << "a/b/c\\d" << "";
    QTest::newRow("colon") << "a/b/C:x" << "";
    // The updater's own staging folder and lock are never update targets.
    QTest::newRow("the staging folder") << "a/b/.deplora-staging" << "";
    QTest::newRow("in the staging folder") << "a/b/.deplora-staging/journal" << "";
    QTest::newRow("deep in the staging folder") << "a/b/.deplora-staging/replaced/0" << "";
    QTest::newRow("the lock file") << "a/b/.deplora-staging.lock" << "";
    // The reserved names are compared as whole components, and only directly under the program
    // folder, so a longer name or the same name one level down is allowed.
    QTest::newRow("a name like the staging folder's") << "a/b/.deplora-staging2/x" << ".deplora-staging2/x";
    QTest::newRow("the staging folder's name further down") << "a/b/d/.deplora-staging" << "d/.deplora-staging";
    // The system takes a name only up to a NUL: cut there, these would be the updater's own entries.
    const QString nul(QChar(0));
    QTest::newRow("the updater, NUL-ended") << "a/b/install/Deplorav3" + nul << "";
    QTest::newRow("the lock file, NUL-ended") << "a/b/.deplora-staging.lock" + nul << "";
    QTest::newRow("the staging folder, NUL-ended") << "a/b/.deplora-staging" + nul + "/journal" << "";
    QTest::newRow("NUL inside a name") << "a/b/lib" + nul + "x.so" << "";
    // Samples both ends of the range 0x01 to 0x1f, common characters between them, and 0x7f. The
    // row names print the number, which keeps raw control characters out of the test log.
    for (const char16_t control : {u'\x01', u'\t', u'\n', u'\r', u'\x1b', u'\x1f', u'\x7f'}) {
        const QString name = "na" + QString(QChar(control)) + "me";
        QTest::addRow("control character %d in the name", int(control)) << "a/b/dir/" + name << "";
        QTest::addRow("control character %d in a folder", int(control)) << "a/b/" + name + "/x" << "";
    }
    // C1 controls too: "a\u0085b.txt" would show as "ab.txt".
    for (const char16_t control : {u'\x80', u'\x85', u'\x9f'}) {
        const QString name = "na" + QString(QChar(control)) + "me";
        QTest::addRow("C1 control %d in the name", int(control)) << "a/b/dir/" + name << "";
        QTest::addRow("C1 control %d in a folder", int(control)) << "a/b/" + name + "/x" << "";
    }
    // A lone surrogate has no bytes of its own: encoded, "..\ud800" may be "..".
    const QString high(QChar(0xd800));
    const QString low(QChar(0xdc00));
    QTest::newRow("dot-dot, lone high surrogate at the end") << "a/b/.." + high + "/escaped.txt" << "";
    QTest::newRow("dot-dot, lone low surrogate at the end") << "a/b/.." + low + "/outside/secret" << "";
    QTest::newRow("dot, lone surrogate at the end") << "a/b/." + high + "/x" << "";
    QTest::newRow("the updater's folder, lone surrogate at the end") << "a/b/install" + high + "/Deplorav3" << "";
    QTest::newRow("the updater, lone surrogate at the end") << "a/b/install/Deplorav3" + low << "";
    QTest::newRow("the lock file, lone surrogate at the end") << "a/b/.deplora-staging.lock" + high << "";
    QTest::newRow("the staging folder, lone surrogate at the end")
        << "a/b/.deplora-staging" + high + "/journal" << "";
    QTest::newRow("a name, lone surrogate at the end") << "a/b/lib/libx.so" + high << "";
    QTest::newRow("a name, lone surrogate in the middle") << "a/b/lib/lib" + high + "x.so" << "";
    QTest::newRow("a folder, lone surrogate in the middle") << "a/b/in" + low + "stall/x" << "";
    QTest::newRow("a lone surrogate as the whole name") << "a/b/" + high << "";
    QTest::newRow("a lone surrogate as the whole folder") << "a/b/" + low + "/x" << "";
    // A low surrogate followed by a high one doesn't form a pair, so both count as lone. The right
    // order, as in the emoji row below, is accepted.
    QTest::newRow("a surrogate pair the wrong way round") << "a/b/x" + low + high << "";
    QTest::newRow("a space") << "a/b/my file" << "my file";
    QTest::newRow("a tilde") << "a/b/x~" << "x~";
    QTest::newRow("not ASCII") << "a/b/说明/文件" << "说明/文件";
    QTest::newRow("a surrogate pair") << "a/b/😀/文件😀.txt" << "😀/文件😀.txt";
    QTest::newRow("a no-break space, just past the C1 controls") << QString("a/b/a\u00a0b") << QString("a\u00a0b");
    // The system's limits, in bytes as the file calls take them.
    QTest::newRow("a name of 255 bytes") << "a/b/" + QString(255, 'n') << QString(255, 'n');
    QTest::newRow("a name of 256 bytes") << "a/b/" + QString(256, 'n') << "";
    // U+6587 takes three bytes in UTF-8, so 85 characters make 255 bytes and 86 make 258. Counting
    // characters instead of bytes would wrongly let the second through.
    QTest::newRow("a name of 255 bytes in 85 characters") << "a/b/d/" + QString(85, QChar(0x6587))
                                                          << "d/" + QString(85, QChar(0x6587));
    QTest::newRow("a name of 258 bytes in 86 characters") << "a/b/d/" + QString(86, QChar(0x6587)) << "";
    QTest::newRow("a folder of 256 bytes") << "a/b/" + QString(256, 'n') + "/x" << "";
    // The path is made to fit this very folder, so paths() must use the same one as program
    // folder. Linux allows 4096 bytes including the closing NUL, which leaves 4095 for the path.
    const QString longest = relativePathMaking(dir.path(), 4095);
    QTest::newRow("a path of 4095 bytes") << "a/b/" + longest << longest;
    QTest::newRow("a path of 4096 bytes") << "a/b/" + relativePathMaking(dir.path(), 4096) << "";
}

void TestUpdateCore::paths()
{
    QFETCH(QString, filePath);
    QFETCH(QString, target);
    // Results are expected under the canonical folder. The temporary folder may itself be reached
    // through a link, and then dir.path() would not match.
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    QCOMPARE(updateTargetPath(filePath, dir.path()), target.isEmpty() ? QString() : root + "/" + target);
}

// Only links below the program folder are judged here. Even one that leads back inside is refused
// as a folder on the way, because following it could write somewhere other than the path says.
void TestUpdateCore::pathsOnDisk_data()
{
    QTest::addColumn<QString>("filePath");
    QTest::addColumn<QString>("target"); // relative to the program folder; empty: refused
    QTest::newRow("link to a folder outside") << "a/b/linkdir/x" << "";
    QTest::newRow("link to a file outside") << "a/b/linkfile" << "";
    // Nothing is written through a link, wherever it leads.
    QTest::newRow("through a link to a folder inside") << "a/b/linkinside/x" << "";
    QTest::newRow("link to a folder inside") << "a/b/linkinside" << "";
    // The link itself is replaced, never followed.
    QTest::newRow("link to a file inside") << "a/b/linkinsidefile" << "linkinsidefile";
    // A folder can't be the target of a file update, though files inside it can.
    QTest::newRow("an existing folder") << "a/b/inside" << "";
    QTest::newRow("in an existing folder") << "a/b/inside/file" << "inside/file";
}

void TestUpdateCore::pathsOnDisk()
{
    QFETCH(QString, filePath);
    QFETCH(QString, target);
    // New folders for each row, so links and files never carry over between rows.
    QTemporaryDir program, outside;
    QVERIFY(QDir(program.path()).mkpath("inside"));
    QFile file(program.filePath("inside/file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(QFile::link(outside.path(), program.filePath("linkdir")));
    // QFile::link takes the destination first and the link's own name second. This destination is
    // never created, so the link dangles and must still be refused.
    QVERIFY(QFile::link(outside.filePath("target"), program.filePath("linkfile")));
    QVERIFY(QFile::link(program.filePath("inside"), program.filePath("linkinside")));
    QVERIFY(QFile::link(program.filePath("inside/file"), program.filePath("linkinsidefile")));
    const QString root = QFileInfo(program.path()).canonicalFilePath();
    // For the accepted link the expected path is the link's own, not "inside/file", which shows
    // that the last component was not resolved.
    QCOMPARE(updateTargetPath(filePath, program.path()), target.isEmpty() ? QString() : root + "/" + target);
}

// The program folder itself may be a link, unlike the folders below it: it is resolved once, and
// the result lies under the real folder.
void TestUpdateCore::programFolderReachedThroughALink()
{
    QTemporaryDir program, outside;
    QVERIFY(QFile::link(program.path(), outside.filePath("programlink")));
    QCOMPARE(updateTargetPath("a/b/x", outside.filePath("programlink")),
             QFileInfo(program.path()).canonicalFilePath() + "/x");
}

void TestUpdateCore::updaterFile()
{
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    // isUpdaterFile is given the absolute path that updateTargetPath returned, not the server's
    // path. A name differing only in its last character must not count.
    QVERIFY(isUpdaterFile(updateTargetPath("a/b/install/Deplorav3", dir.path()), dir.path()));
    QVERIFY(!isUpdaterFile(updateTargetPath("a/b/install/Deplorav2", dir.path()), dir.path()));
    QVERIFY(!isUpdaterFile(updateTargetPath("a/b/Brevant", dir.path()), dir.path()));
    // The updater's own file is a valid target, unlike the staging folder and the lock. Callers
    // recognise it through isUpdaterFile, not through an empty result.
    QCOMPARE(updateTargetPath("a/b/install/Deplorav3", dir.path()), root + "/install/Deplorav3");
}

// A bare name is a single component under the same character and length rules as the update paths,
// so it can't leave the folder it is joined to.
void TestUpdateCore::bareFileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("bare");
    QTest::newRow("plain") << "Deplorav2" << true;
    QTest::newRow("parent") << "../Brevant" << false;
    QTest::newRow("folder") << "sub/Deplora" << false;
    QTest::newRow("dot-dot") << ".." << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("backslash") << "..\\Brevant" << false;
    QTest::newRow("drive") << "C:Deplora" << false;
    // The NUL is appended as a QChar, because a string literal converted to QString would end at
    // it and the row would test the plain name.
    QTest::newRow("NUL-ended") << "Deplorav3" + QString(QChar(0)) << false;
    QTest::newRow("newline") << "Deplorav2\n" << false;
    QTest::newRow("a space") << "Deplora v2" << true;
    QTest::newRow("lone surrogate at the end") << "Deplorav3" + QString(QChar(0xd800)) << false;
    QTest::newRow("lone surrogate in the middle") << "Deplora" + QString(QChar(0xdc00)) + "v3" << false;
    QTest::newRow("C1 control") << QString("Deplora\u0085v2") << false;
    QTest::newRow("a surrogate pair") << "Deplora😀" << true;
    QTest::newRow("256 bytes") << QString(256, 'D') << false;
}

void TestUpdateCore::bareFileNames()
{
    QFETCH(QString, name);
    QFETCH(bool, bare);
    QCOMPARE(isBareFileName(name), bare);
}

// Supplies a main() with a QCoreApplication, so the tests run without a display. The moc include
// after it is needed because a class with Q_OBJECT is defined in a source file.
QTEST_GUILESS_MAIN(TestUpdateCore)
#include "tst_updatecore.moc"
