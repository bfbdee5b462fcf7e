// The maker's tool for update documents: key pairs, scrambling, signing.
#include "makerkeys.h"
#include "manifestformat.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QStringList>

#include <cstdio>

namespace {

// Exit code 2 marks a wrong call, apart from the 1 of an operation that failed.
int usage()
{
    std::fputs("usage:\n"
               "  updatetool keygen PRIVATE.pem        make a key pair; prints the public key (base64)\n"
               "  updatetool pubkey PRIVATE.pem        print the public key of a private key\n"
               "  updatetool scramble IN.json OUT.kiv  scramble a JSON document\n"
               "  updatetool descramble IN.kiv OUT.json\n"
               "  updatetool sign PRIVATE.pem FILE     write FILE.sig over FILE as served\n",
               stderr);
    return 2;
}

bool readFile(const QString& path, QByteArray* bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        return false;
    }
    *bytes = file.readAll();
    return true;
}

// QSaveFile writes to a temporary file and puts it in place on commit, so a failure midway leaves
// an earlier file at `path` as it was.
bool writeFile(const QString& path, const QByteArray& bytes, bool privateFile = false)
{
    QSaveFile file(path);
    // The order matters: permissions are narrowed before the first byte is written, so a private
    // key never lies in a file others can read. The chain stops at the first failure, before the
    // commit.
    if (!file.open(QIODevice::WriteOnly)
        || (privateFile && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        || file.write(bytes) != bytes.size() || !file.commit()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // The program name is dropped, so the sizes below count the command itself: "keygen
    // PRIVATE.pem" makes 2.
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const QString command = args.first();

    if (command == QLatin1String("keygen") && args.size() == 2) {
        // Checked here because writeFile would replace the file, and a lost private key cannot be
        // recovered from its public half.
        if (QFile::exists(args[1])) {
            std::fprintf(stderr, "%s exists; not overwriting a key\n", qPrintable(args[1]));
            return 1;
        }
        const MakerKeyPair pair = generateMakerKeyPair();
        // The public key is printed only once the private one is stored, so no key is handed out
        // that nothing can sign for.
        if (pair.privatePem.isEmpty() || !writeFile(args[1], pair.privatePem, true))
            return 1;
        std::printf("%s\n", pair.publicKeyBase64.constData());
        return 0;
    }
    if (command == QLatin1String("pubkey") && args.size() == 2) {
        QByteArray pem;
        if (!readFile(args[1], &pem))
            return 1;
        const QByteArray publicKey = publicKeyOf(pem);
        if (publicKey.isEmpty()) {
            std::fputs("not an Ed25519 private key\n", stderr);
            return 1;
        }
        std::printf("%s\n", publicKey.constData());
        return 0;
    }
    if ((command == QLatin1String("scramble") || command == QLatin1String("descramble"))
        && args.size() == 3) {
        QByteArray in;
        if (!readFile(args[1], &in))
            return 1;
        const QByteArray out = command == QLatin1String("scramble")
            ? scrambleBytes(in, manifestKey)
            : descrambleBytes(in, manifestKey);
        return writeFile(args[2], out) ? 0 : 1;
    }
    if (command == QLatin1String("sign") && args.size() == 3) {
        QByteArray pem, data;
        if (!readFile(args[1], &pem) || !readFile(args[2], &data))
            return 1;
        // The signature covers the file's bytes as they stand, so scrambling has to come before
        // signing; any later change to the file needs a new signature.
        const QByteArray signature = signWithMakerKey(pem, data);
        if (signature.isEmpty()) {
            std::fputs("signing failed: not an Ed25519 private key\n", stderr);
            return 1;
        }
        // "list.kiv" gets "list.kiv.sig" beside it, the name SignedManifestFetch::signatureUrl
        // asks the server for.
        return writeFile(args[2] + QStringLiteral(".sig"), signature) ? 0 : 1;
    }
    // Each branch tests its argument count too, so a known command with too few or too many
    // arguments also ends here.
    return usage();
}
