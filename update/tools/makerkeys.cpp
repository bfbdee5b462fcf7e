/*
 * Makes Ed25519 key pairs, derives the public half of a private key and signs data through
 * OpenSSL. Private keys travel as PEM text and are parsed anew on each call; failures come back as
 * empty byte arrays. The public key leaves as base64 of its raw 32 bytes, the form decodePublicKey
 * reads.
 */
#include "makerkeys.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

KeyPtr loadPrivateKey(const QByteArray& pem)
{
    // The BIO reads from `pem` in place, without a copy, so `pem` must outlive it.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), pem.size()),
                                                  &BIO_free);
    KeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr,
               &EVP_PKEY_free);
    // A PEM may hold an RSA or EC key as well; such a key becomes null here, so callers need only
    // the one test.
    if (key && EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        key.reset();
    return key;
}

QByteArray rawPublicKey(EVP_PKEY* key)
{
    unsigned char raw[32];
    size_t length = sizeof raw;
    // `length` goes in as the room in `raw` and comes out as the bytes written.
    if (EVP_PKEY_get_raw_public_key(key, raw, &length) != 1 || length != sizeof raw)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(raw), int(length)).toBase64();
}

} // namespace

MakerKeyPair generateMakerKeyPair()
{
    MakerKeyPair pair;
    KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
    if (!key)
        return pair;
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    // No cipher is given, so the PEM is unencrypted and loads without a passphrase; whoever stores
    // it has to restrict the file.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return pair;
    char* data = nullptr;
    // `data` points into the BIO's own memory, so the bytes are copied out before the BIO is
    // freed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    pair.privatePem = QByteArray(data, int(size));
    pair.publicKeyBase64 = rawPublicKey(key.get());
    return pair;
}

QByteArray publicKeyOf(const QByteArray& privatePem)
{
    KeyPtr key = loadPrivateKey(privatePem);
    return key ? rawPublicKey(key.get()) : QByteArray();
}

QByteArray signWithMakerKey(const QByteArray& privatePem, const QByteArray& data)
{
    KeyPtr key = loadPrivateKey(privatePem);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    if (!key || !context
        || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return QByteArray();
    QByteArray signature(64, Qt::Uninitialized);
    size_t length = size_t(signature.size());
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()))
            != 1
        || length != 64)
        return QByteArray();
    return signature;
}
