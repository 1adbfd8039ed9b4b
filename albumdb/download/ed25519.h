#pragma once

// The one place that speaks to OpenSSL's libcrypto: Ed25519 verification of a detached signature
// from a raw 32-byte public key, one shot, no digest named.

#include <QByteArray>

namespace quenlet::mb {

enum class Ed25519Check { Verified, NotVerified, KeyUnusable };

// KeyUnusable when libcrypto cannot make a key of the 32 bytes (no provider offers Ed25519).
// A key of another length, or a signature that is not 64 bytes, is NotVerified.
Ed25519Check verifyEd25519(const QByteArray &publicKey, const QByteArray &data, const QByteArray &signature);

} // namespace quenlet::mb
