#ifndef SIGNATURECHECK_H
#define SIGNATURECHECK_H

#include <QByteArray>

// Ed25519 signatures over documents as served: 64 raw bytes beside the document.
constexpr int signatureSize = 64;
constexpr int publicKeySize = 32;

// True only when `signature` is a valid Ed25519 signature of `data` under the
// base64 public key. An absent or malformed key verifies nothing.
bool verifySignature(const QByteArray& data, const QByteArray& signature,
                     const QByteArray& publicKeyBase64);

// The raw 32-byte key, or empty when the text is no Ed25519 public key.
QByteArray decodePublicKey(const QByteArray& publicKeyBase64);

#endif // SIGNATURECHECK_H
