#pragma once

// The likeness of two sleeves: a 64-bit difference hash of the picture at 9 x 8 grey pixels.
// Two copies of one picture, scaled or re-encoded, differ in a few bits only.

#include <QString>

namespace quenlet::art {

// The fingerprint of the picture at a local file URL: row 0 in the most significant byte, bit 7 - x
// of a row set when pixel x + 1 is darker than pixel x. −1 when the address is no local file or the
// picture cannot be read; a hash of all ones is given as −2, so that −1 keeps its meaning.
qint64 pictureFingerprint(const QString &address);

} // namespace quenlet::art
