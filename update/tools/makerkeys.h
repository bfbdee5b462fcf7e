#ifndef MAKERKEYS_H
#define MAKERKEYS_H

#include <QByteArray>

// The maker's side of the signatures: key pairs and signing. Never linked into
// the programs that ship; the tool and the tests use it.

struct MakerKeyPair
{
    QByteArray privatePem;      // PKCS#8 PEM
    QByteArray publicKeyBase64; // the raw 32-byte public key, base64
};

MakerKeyPair generateMakerKeyPair();

// The base64 public key of a PEM private key, or empty when it is no Ed25519 key.
QByteArray publicKeyOf(const QByteArray& privatePem);

// 64-byte Ed25519 signature, or empty when the key does not load.
QByteArray signWithMakerKey(const QByteArray& privatePem, const QByteArray& data);

#endif // MAKERKEYS_H
