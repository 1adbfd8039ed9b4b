/*
 * Verifies a detached Ed25519 signature with libcrypto's one-shot EVP_DigestVerify. The key and
 * the context are held in unique_ptrs whose deleters free them on every return path.
 */
#include "albumdb/download/ed25519.h"

#include <openssl/evp.h>

#include <memory>

namespace quenlet::mb {

namespace {

// Deleters, so the unique_ptrs below call the matching libcrypto free functions.
struct KeyFree
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct ContextFree
{
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

} // namespace

Ed25519Check verifyEd25519(const QByteArray &publicKey, const QByteArray &data, const QByteArray &signature)
{
    // The length is checked before libcrypto is touched, so a wrong-length key is NotVerified,
    // never KeyUnusable.
    if (publicKey.size() != 32)
        return Ed25519Check::NotVerified;
    std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(publicKey.constData()), 32));
    if (!key)
        return Ed25519Check::KeyUnusable;
    // The key is made before the signature length is checked, so a missing Ed25519 provider is
    // reported even alongside a bad signature.
    if (signature.size() != 64)
        return Ed25519Check::NotVerified;
    std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    // No digest is named because Ed25519 hashes internally. A failed init counts as NotVerified.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return Ed25519Check::NotVerified;
    const int verdict = EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                                         size_t(signature.size()),
                                         reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()));
    return verdict == 1 ? Ed25519Check::Verified : Ed25519Check::NotVerified;
}

} // namespace quenlet::mb
