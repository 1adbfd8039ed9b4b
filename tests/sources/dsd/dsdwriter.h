#pragma once

// Writes small DSF and DSDIFF files for the tests: the 1-bit signal is a first-order sigma-delta
// modulation of a sine, so the bytes look like real DSD rather than a pattern.

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <cmath>

namespace testing {

// n bytes of 1-bit DSD of a sine (frequency in Hz at the given DSD rate), most significant bit first.
inline QByteArray sigmaDeltaSine(qint64 n, double frequency, double rate = 2822400, double phase = 0)
{
    QByteArray out(n, Qt::Uninitialized);
    double integrator = 0;
    double previous = 0;
    for (qint64 i = 0; i < n; ++i) {
        unsigned char byte = 0;
        for (int bit = 0; bit < 8; ++bit) {
            const double t = double(i * 8 + bit) / rate;
            const double x = 0.5 * std::sin(2 * M_PI * frequency * t + phase);
            integrator += x - previous;
            const bool one = integrator >= 0;
            previous = one ? 1.0 : -1.0;
            byte = static_cast<unsigned char>(byte << 1 | (one ? 1 : 0));
        }
        out[i] = char(byte);
    }
    return out;
}

inline unsigned char reversed(unsigned char b)
{
    unsigned char r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1u << i))
            r = static_cast<unsigned char>(r | (0x80u >> i));
    return r;
}

inline void putLe(QByteArray &out, quint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

inline void putBe(QByteArray &out, quint64 value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

inline void patchLe(QByteArray &bytes, qint64 at, quint64 value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes[at + i] = char((value >> (8 * i)) & 0xFF);
}

inline void patchBe(QByteArray &bytes, qint64 at, quint64 value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes[at + i] = char((value >> (8 * (width - 1 - i))) & 0xFF);
}

struct DsfSpec
{
    QByteArray left;  // per channel, most significant bit first (as delivered)
    QByteArray right;
    quint32 blockSize = 4096;
    quint32 blockField = 4096; // what the fmt chunk says (0 is allowed by readers)
    quint32 bitsPerSample = 1;
    quint32 rate = 2822400;
    quint32 channels = 2;
    qint64 sampleCount = -1; // -1: the true count, 8 per byte
    int junkChunksBeforeFmt = 0;
};

// DSF layout: "DSD " chunk at 0 (28 bytes), junk chunks, "fmt " (52 bytes), "data".
inline QByteArray makeDsf(const DsfSpec &spec)
{
    QByteArray fmt;
    fmt.append("fmt ");
    putLe(fmt, 52, 8);
    putLe(fmt, 1, 4);
    putLe(fmt, 0, 4);
    putLe(fmt, 2, 4);
    putLe(fmt, spec.channels, 4);
    putLe(fmt, spec.rate, 4);
    putLe(fmt, spec.bitsPerSample, 4);
    putLe(fmt, quint64(spec.sampleCount >= 0 ? spec.sampleCount : spec.left.size() * 8), 8);
    putLe(fmt, spec.blockField, 4);
    putLe(fmt, 0, 4);

    QByteArray data;
    const qint64 perChannel = std::max(spec.left.size(), spec.right.size());
    for (qint64 at = 0; at < perChannel; at += spec.blockSize) {
        for (const QByteArray *channel : {&spec.left, &spec.right}) {
            QByteArray block = channel->mid(at, spec.blockSize);
            if (spec.bitsPerSample == 1)
                for (char &c : block)
                    c = char(reversed(static_cast<unsigned char>(c)));
            block.append(QByteArray(spec.blockSize - block.size(), '\0')); // the last block is padded
            data.append(block);
        }
    }

    QByteArray junk;
    for (int i = 0; i < spec.junkChunksBeforeFmt; ++i) {
        junk.append("junk");
        putLe(junk, 12, 8);
    }

    QByteArray out;
    out.append("DSD ");
    putLe(out, 28, 8);
    putLe(out, 0, 8); // total size, patched below
    putLe(out, 0, 8);
    out.append(junk);
    out.append(fmt);
    out.append("data");
    putLe(out, quint64(data.size() + 12), 8);
    out.append(data);
    patchLe(out, 12, quint64(out.size()), 8);
    return out;
}

struct DffSpec
{
    QByteArray interleaved; // left byte, right byte, ... most significant bit first
    quint32 rate = 2822400;
    int channels = 2;       // 0: no CHNL property
    QByteArray compression = "DSD "; // empty: no CMPR property
    bool optionalChunks = false;     // a comment chunk of odd size before PROP, an odd-sized property
    bool dropDsdChunk = false;
    int junkChunks = 0;
    QByteArray formType = "DSD ";
};

// DSDIFF layout: "FRM8", form type, "FVER", [COMT of odd size], "PROP" ("SND ": FS, CHNL, CMPR,
// [an unknown property of odd size, making PROP odd]), [junk], "DSD ".
inline QByteArray makeDff(const DffSpec &spec)
{
    const auto chunk = [](const char *id, const QByteArray &body) {
        QByteArray c(id, 4);
        putBe(c, quint64(body.size()), 8);
        c.append(body);
        if (body.size() % 2)
            c.append('\0');
        return c;
    };
    QByteArray fs;
    putBe(fs, spec.rate, 4);
    QByteArray prop("SND ");
    prop.append(chunk("FS  ", fs));
    if (spec.channels > 0) {
        QByteArray chnl;
        putBe(chnl, quint64(spec.channels), 2);
        for (int c = 0; c < spec.channels; ++c)
            chnl.append(c == 0 ? "SLFT" : c == 1 ? "SRGT" : "C   ");
        prop.append(chunk("CHNL", chnl));
    }
    if (!spec.compression.isEmpty()) {
        QByteArray cmpr = spec.compression;
        const QByteArray name = spec.compression == "DSD " ? QByteArray("not compressed") : QByteArray("DST Encoded");
        cmpr.append(char(name.size()));
        cmpr.append(name);
        prop.append(chunk("CMPR", cmpr));
    }
    if (spec.optionalChunks) {
        // An odd-sized last property without its own pad byte: the PROP chunk itself is odd.
        prop.append("XTRA");
        putBe(prop, 7, 8);
        prop.append(QByteArray(7, '\0'));
    }

    QByteArray fver;
    putBe(fver, 0x01050000, 4);
    QByteArray body = spec.formType;
    body.append(chunk("FVER", fver));
    if (spec.optionalChunks) {
        QByteArray comment;
        putBe(comment, 1, 2);                    // one comment
        comment.append("\x07\xe8\x05\x11\x0c\x1e", 6); // its time stamp
        putBe(comment, 0, 2);                    // type
        putBe(comment, 0, 2);                    // reference
        putBe(comment, 3, 4);
        comment.append("abc");
        body.append(chunk("COMT", comment)); // 19 bytes: padded
    }
    body.append(chunk("PROP", prop));
    for (int i = 0; i < spec.junkChunks; ++i)
        body.append(chunk("junk", QByteArray()));
    if (!spec.dropDsdChunk)
        body.append(chunk("DSD ", spec.interleaved));

    QByteArray out("FRM8");
    putBe(out, quint64(body.size()), 8);
    out.append(body);
    return out;
}

// The stream a reader should deliver for two channels: byte k of each channel, left first.
inline QByteArray interleave(const QByteArray &left, const QByteArray &right)
{
    QByteArray out;
    out.reserve(left.size() * 2);
    for (qint64 i = 0; i < left.size(); ++i) {
        out.append(left.at(i));
        out.append(right.at(i));
    }
    return out;
}

} // namespace testing
