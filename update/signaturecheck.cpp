/*
 * Checks a detached Ed25519 signature through OpenSSL's EVP interface. The base64 key is decoded
 * and measured before OpenSSL sees it, so a missing or malformed key ends as a plain false, as
 * does each later failure.
 */
#include "signaturecheck.h"

#include <openssl/evp.h>

#include <memory>

QByteArray decodePublicKey(const QByteArray& publicKeyBase64)
{
    // Trimming comes first because the strict decoding fails on stray characters, such as the
    // newline after a pasted key.
    const auto decoded = QByteArray::fromBase64Encoding(publicKeyBase64.trimmed(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // A 32-byte key is 44 base64 characters with padding; valid base64 of 31 or 33 bytes is
    // refused here.
    if (!decoded || decoded.decoded.size() != publicKeySize)
        return QByteArray();
    return decoded.decoded;
}

bool verifySignature(const QByteArray& data, const QByteArray& signature,
                     const QByteArray& publicKeyBase64)
{
    const QByteArray rawKey = decodePublicKey(publicKeyBase64);
    if (rawKey.isEmpty() || signature.size() != signatureSize)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(rawKey.constData()),
                                    size_t(rawKey.size())),
        &EVP_PKEY_free);
    if (!key)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    // The digest stays null because Ed25519 does its own hashing; naming one makes the init fail.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Ed25519 is one-shot: the whole document in one call.
    return EVP_DigestVerify(context.get(),
                            reinterpret_cast<const unsigned char*>(signature.constData()),
                            size_t(signature.size()),
                            reinterpret_cast<const unsigned char*>(data.constData()),
                            size_t(data.size()))
        == 1;
}
