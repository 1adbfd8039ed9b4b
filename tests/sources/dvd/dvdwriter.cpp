/*
 * Builds byte-exact DVD-Audio and DVD-Video test fixtures: information files, 2048-byte MPEG-2
 * packs and ISO 9660 images. The big-endian, little-endian and both-order writers never grow the
 * buffer, so every caller sizes its QByteArray first. LPCM data goes from samples through
 * lpcmGroups into lpcmSector, which wraps it in a private stream 1 packet that sectorOf pads to a
 * whole sector; lpcmTitle does this per packet, and lpcmTracks computes the matching sector ranges
 * for atsIfo. xorriso, genisoimage and ffmpeg all run through run, which returns empty text on
 * success and an error message otherwise.
 */
#include "tests/sources/dvd/dvdwriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace dvdtest {

// Writes the low 16 bits of v, high byte first; higher bits are dropped.
void putBe16(QByteArray &b, qsizetype at, quint32 v)
{
    b[at] = char((v >> 8) & 0xFF);
    b[at + 1] = char(v & 0xFF);
}

void putBe32(QByteArray &b, qsizetype at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (24 - 8 * i)) & 0xFF);
}

void putLe32(QByteArray &b, qsizetype at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}

// Eight bytes: a little-endian copy at `at`, then a big-endian copy at at + 4.
void putBoth32(QByteArray &b, qsizetype at, quint32 v)
{
    putLe32(b, at, v);
    putBe32(b, at + 4, v);
}

// Packs two decimal digits into nibbles, so 59 becomes 0x59; meaningful only for 0 to 99.
quint8 bcd(int v)
{
    return quint8(((v / 10) << 4) | (v % 10));
}

namespace {

QString run(const QString &program, const QStringList &args, QByteArray *out = nullptr)
{
    QProcess p;
    p.start(program, args);
    // A timeout after 60 s, a crash and a nonzero exit code all count as failure, and the message
    // carries the tool's stderr. Stdout is handed back only on success.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("%1 failed: %2").arg(program, QString::fromLocal8Bit(p.readAllStandardError()));
    if (out)
        *out = p.readAllStandardOutput();
    return {};
}

} // namespace

QString makeIso(const QString &image, const QList<File> &files, Tool tool, const QStringList &extraArgs)
{
    const QString root = image + QStringLiteral(".root");
    // Clears leftovers from an earlier run so that they don't end up in the new image.
    QDir(root).removeRecursively();
    for (const File &f : files) {
        const QString path = root + u'/' + f.path;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(f.bytes) != f.bytes.size())
            return QStringLiteral("could not write ") + path;
    }
    // Makes sure the root exists even when files is empty, so the tool still gets a folder.
    QDir().mkpath(root);
    QStringList args;
    QString program;
    if (tool == Tool::Xorriso) {
        program = QStringLiteral("xorriso");
        // xorriso in mkisofs emulation; -allow-lowercase keeps lowercase file names as written.
        args << QStringLiteral("-as") << QStringLiteral("mkisofs") << QStringLiteral("-quiet")
             << QStringLiteral("-allow-lowercase");
    } else {
        program = QStringLiteral("genisoimage");
        args << QStringLiteral("-quiet");
    }
    // extraArgs come before -o so that the tool reads them as options and not as source paths.
    args << extraArgs << QStringLiteral("-o") << image << root;
    const QString failed = run(program, args);
    QDir(root).removeRecursively();
    return failed;
}

QByteArray isoRecord(const QByteArray &identifier, quint32 sector, quint32 size, bool directory)
{
    int length = 33 + int(identifier.size());
    // Rounds up to even: a 1-byte identifier gives 34 bytes, and "AUDIO_TS" (8 bytes) gives 41,
    // padded to 42.
    length += length % 2;
    QByteArray r(length, '\0');
    r[0] = char(length);
    putBoth32(r, 2, sector);
    putBoth32(r, 10, size);
    // File flags byte: 2 marks a directory.
    r[25] = char(directory ? 2 : 0);
    r[28] = 1; // volume sequence number
    r[32] = char(identifier.size());
    for (qsizetype i = 0; i < identifier.size(); ++i)
        r[33 + i] = identifier.at(i);
    return r;
}

QByteArray isoSkeleton(int sectors, quint32 rootSector, quint32 rootLength)
{
    // sectors must be at least 18, or the terminator written into sector 17 lies outside the
    // buffer.
    QByteArray image(qsizetype(sectors) * 2048, '\0');
    const qsizetype d = 16 * 2048;
    image[d] = 1;
    image.replace(d + 1, 5, "CD001");
    image[d + 6] = 1;
    // The single zero byte is the root directory's own identifier; the record goes at offset 156
    // of the primary volume descriptor.
    const QByteArray root = isoRecord(QByteArray(1, '\0'), rootSector, rootLength, true);
    image.replace(d + 156, root.size(), root);
    image[d + 2048] = char(0xFF); // descriptor set terminator
    image.replace(d + 2048 + 1, 5, "CD001");
    return image;
}

void putSector(QByteArray &image, qint64 sector, const QByteArray &bytes)
{
    const qint64 at = sector * 2048;
    if (image.size() < at + bytes.size())
        image.resize(((at + bytes.size() + 2047) / 2048) * 2048, '\0');
    image.replace(at, bytes.size(), bytes);
}

IfoTitle lpcmTracks(const QList<quint32> &lengthPts, quint32 firstSector, int framesPerPacket)
{
    IfoTitle title;
    qint64 frame = 0;
    for (const quint32 ticks : lengthPts) {
        IfoTrack t;
        // Integer division puts a track in the packet holding its first frame, and the previous
        // track ends one sector earlier, so a packet shared by two tracks belongs to the later
        // one.
        t.firstSector = quint32(firstSector + frame / framesPerPacket);
        t.lengthPts = ticks;
        if (!title.isEmpty())
            title.last().lastSector = t.firstSector - 1;
        title.append(t);
        // Converts 90 kHz ticks to 96 kHz frames: 90000 ticks are 96000 frames, so with 334 frames
        // per packet the next track starts 287 sectors on.
        frame += qint64(ticks) * 96000 / 90000;
    }
    if (!title.isEmpty())
        title.last().lastSector = quint32(firstSector + (frame + framesPerPacket - 1) / framesPerPacket - 1);
    return title;
}

QByteArray atsIfo(const QList<IfoTitle> &titles, quint8 quantByte, quint8 rateByte)
{
    QByteArray ifo(4096, '\0');
    ifo.replace(0, 12, "DVDAUDIO-ATS");
    ifo[258] = char(quantByte);
    ifo[259] = char(rateByte);
    // Title table at byte 2048: the title count, then one 8-byte entry per title whose bytes 4 to
    // 7 hold the offset of its record.
    putBe16(ifo, 2048, quint32(titles.size()));
    qsizetype offset = 8 + 8 * titles.size(); // relative to byte 2048
    for (qsizetype i = 0; i < titles.size(); ++i) {
        const IfoTitle &tracks = titles.at(i);
        const qsizetype n = tracks.size();
        const qsizetype t = 2048 + offset;
        // A title record is a 16-byte header, 20 bytes per track, then 12 bytes per track of
        // sector range. Two titles of 3 tracks give offsets 24 and 136.
        const qsizetype need = t + 16 + 32 * n;
        if (ifo.size() < need)
            ifo.resize(((need + 2047) / 2048) * 2048, '\0');
        putBe32(ifo, 2048 + 8 + 8 * i + 4, quint32(offset));
        // The track count is stored in one byte, so only the low 8 bits of n survive.
        ifo[t + 2] = char(n);
        ifo[t + 3] = char(n);
        putBe16(ifo, t + 10, 16);
        const qsizetype k = t + 16;
        const qsizetype s = k + 20 * n;
        for (qsizetype j = 0; j < n; ++j) {
            ifo[k + 20 * j + 4] = char(j + 1);
            putBe32(ifo, k + 20 * j + 10, tracks.at(j).lengthPts);
            putBe32(ifo, s + 12 * j + 4, tracks.at(j).firstSector);
            putBe32(ifo, s + 12 * j + 8, tracks.at(j).lastSector);
        }
        offset += 16 + 32 * n;
    }
    return ifo;
}

namespace {

// An MPEG-2 pack header (SCR 0) with the given stuffing.
QByteArray packHeader(int stuffing)
{
    // Bytes past the fixed 14 stay 0xFF as pack stuffing; the low three bits of the last header
    // byte give their count, so stuffing must be 0 to 7.
    QByteArray h(14 + stuffing, char(0xFF));
    const char fixed[14] = {0, 0, 1, char(0xBA), 0x44, 0, 0x04, 0, 0x04, 0x01, 0x01, char(0x89), char(0xC3),
                            char(0xF8 | stuffing)};
    h.replace(0, 14, QByteArray(fixed, 14));
    return h;
}

void putPts(QByteArray &b, qsizetype at, qint64 pts)
{
    // Spreads a 33-bit PTS over five bytes with marker bits: 1800 becomes 21 00 01 0E 11.
    b[at] = char(0x21 | ((pts >> 29) & 0x0E));
    b[at + 1] = char((pts >> 22) & 0xFF);
    b[at + 2] = char(0x01 | ((pts >> 14) & 0xFE));
    b[at + 3] = char((pts >> 7) & 0xFF);
    b[at + 4] = char(0x01 | ((pts << 1) & 0xFE));
}

// A private stream 1 packet: PES header (header data length h, the PTS in it when given),
// then `body`.
QByteArray privateStream1(const QByteArray &body, std::optional<qint64> pts, int h)
{
    QByteArray p(9 + h, char(0xFF));
    p[0] = 0;
    p[1] = 0;
    p[2] = 1;
    p[3] = char(0xBD);
    // The PES length counts everything after its own field: two flag bytes, the length byte, h
    // header bytes and the body.
    putBe16(p, 4, quint32(3 + h + body.size()));
    p[6] = char(0x81);
    // The PTS flag is set only with a pts; otherwise all h header bytes remain 0xFF stuffing. With
    // a pts, h must be at least 5.
    p[7] = char(pts ? 0x80 : 0x00);
    p[8] = char(h);
    if (pts)
        putPts(p, 9, *pts);
    return p + body;
}

// Fills a sector up to 2048 bytes: pack stuffing when little is missing, else a padding packet.
QByteArray sectorOf(const QByteArray &packet)
{
    const qsizetype slack = 2048 - 14 - packet.size();
    if (slack < 0)
        qFatal("test sector overflows");
    // Seven or fewer spare bytes fit into the pack header's stuffing field. A larger gap gets a
    // padding packet (stream 0xBE) whose length field excludes its 6-byte header; 34 spare bytes
    // give length 28.
    if (slack <= 7)
        return packHeader(int(slack)) + packet;
    QByteArray padding(slack, char(0xFF));
    padding[0] = 0;
    padding[1] = 0;
    padding[2] = 1;
    padding[3] = char(0xBE);
    putBe16(padding, 4, quint32(slack - 6));
    return packHeader(0) + packet + padding;
}

} // namespace

QByteArray lpcmSector(const QByteArray &data, std::optional<qint64> pts, int unitOffset, const LpcmFormat &format,
                      int pesHeaderLength)
{
    const int d = 8;
    QByteArray body(4 + d, '\0');
    body[0] = char(0xA0);
    body[1] = 0;
    // Writes 8, the number of header bytes after this field (bytes 4 to 11 of the body).
    putBe16(body, 2, d);
    // The stamped unit's position measured from the field: unitOffset 12 gives 19. A full packet
    // of 334 frames (2004 bytes) makes a 2030-byte packet, leaving 4 bytes of pack stuffing.
    putBe16(body, 4, quint32(unitOffset + d - 1));
    body[6] = 0x10;
    body[7] = char(format.quant);
    body[8] = char(format.rate);
    body[9] = 0;
    body[10] = char(format.assignment);
    body[11] = char(0x80);
    return sectorOf(privateStream1(body + data, pts, pesHeaderLength));
}

QByteArray navSector()
{
    QByteArray p(2048 - 14, '\0');
    p[2] = 1;
    p[3] = char(0xBF);
    // The length covers the rest of the pack, so the pack header plus this packet fill exactly
    // 2048 bytes.
    putBe16(p, 4, quint32(p.size() - 6));
    return packHeader(0) + p;
}

QList<qint32> samples(qint64 frames, quint32 seed)
{
    QList<qint32> out;
    out.reserve(frames * 2);
    // Mixes the seed before the linear congruential steps, so that nearby seeds start from
    // different states.
    quint32 x = seed * 2654435761u + 1;
    for (qint64 i = 0; i < frames * 2; ++i) {
        x = x * 1664525u + 1013904223u;
        // x >> 8 gives 0 to 2^24 - 1, shifted to -2^23 to 2^23 - 1.
        out.append(qint32(x >> 8) - (1 << 23)); // every 24-bit value, negative ones too
    }
    return out;
}

QByteArray s24le(const QList<qint32> &interleaved, qint64 from, qint64 to)
{
    QByteArray out;
    out.reserve((to - from) * 6);
    for (qint64 f = from; f < to; ++f) {
        for (int c = 0; c < 2; ++c) {
            // Six bytes per frame, left then right, each low byte first; the two's-complement top
            // byte keeps the sign.
            const quint32 v = quint32(interleaved.at(2 * f + c));
            out.append(char(v & 0xFF));
            out.append(char((v >> 8) & 0xFF));
            out.append(char((v >> 16) & 0xFF));
        }
    }
    return out;
}

QByteArray lpcmGroups(const QList<qint32> &interleaved, qint64 from, qint64 to)
{
    QByteArray out;
    // Takes two frames at a time, 12 bytes per pair, so an odd last frame in [from, to) is
    // dropped.
    for (qint64 f = from; f + 1 < to; f += 2) {
        const quint32 la = quint32(interleaved.at(2 * f)), ra = quint32(interleaved.at(2 * f + 1));
        const quint32 lb = quint32(interleaved.at(2 * f + 2)), rb = quint32(interleaved.at(2 * f + 3));
        for (const quint32 v : {la, ra, lb, rb}) {
            out.append(char((v >> 16) & 0xFF));
            out.append(char((v >> 8) & 0xFF));
        }
        for (const quint32 v : {la, ra, lb, rb})
            out.append(char(v & 0xFF));
    }
    return out;
}

QByteArray lpcmTitle(const QList<qint32> &interleaved, const LpcmLayout &layout)
{
    const qint64 frames = interleaved.size() / 2;
    QByteArray out;
    int index = 0;
    for (qint64 first = 0; first < frames; first += layout.framesPerPacket, ++index) {
        const qint64 end = std::min(frames, first + layout.framesPerPacket);
        // The stamped sample: the first of the packet on a 16-frame boundary.
        const qint64 stamped = (first + 15) / 16 * 16;
        std::optional<qint64> pts;
        int unit = 0;
        // A short last packet may hold no multiple-of-16 frame and then carries no PTS. A missing
        // ptsShift entry adds 0.
        if (!layout.withoutPts.contains(index) && stamped < end) {
            // The factor 15/16 is 90000/96000, which is a whole number of ticks only at multiples
            // of 16 frames.
            pts = layout.pts0 + stamped * 15 / 16 + layout.ptsShift.value(index);
            unit = int(stamped - first) * 6;
        }
        out += lpcmSector(lpcmGroups(interleaved, first, end), pts, unit, layout.format);
    }
    return out;
}

QByteArray encodeMlp(int channels, double seconds, QString *error)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tone.mlp"));
    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                     QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("sine=frequency=440:sample_rate=96000:duration=%1").arg(seconds)};
    // Six channels copy the mono tone into every 5.1 channel with pan; other counts use -ac.
    if (channels == 6)
        args << QStringLiteral("-af") << QStringLiteral("pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0");
    else
        args << QStringLiteral("-ac") << QString::number(channels);
    // -strict -2 lets ffmpeg use its experimental MLP encoder.
    args << QStringLiteral("-c:a") << QStringLiteral("mlp") << QStringLiteral("-strict") << QStringLiteral("-2")
         << QStringLiteral("-sample_fmt") << QStringLiteral("s32") << QStringLiteral("-f") << QStringLiteral("mlp")
         << QStringLiteral("-y") << path;
    const QString failed = run(QStringLiteral("ffmpeg"), args);
    if (!failed.isEmpty()) {
        if (error)
            *error = failed;
        return {};
    }
    QFile f(path);
    // A file that can't be opened gives an empty result without setting error. The temporary
    // folder, and the file with it, is removed on return.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void setMlpSubstreams(QByteArray &stream, int count)
{
    // The major sync's check word: CRC-16 (polynomial 0x002D) over its first 24 bytes, stored
    // byte-swapped and mixed with the two bytes after them.
    const auto crc = [](const char *p, int n) {
        quint32 c = 0;
        for (int i = 0; i < n; ++i) {
            c ^= quint32(uchar(p[i])) << 8;
            for (int b = 0; b < 8; ++b)
                c = (c & 0x8000) ? ((c << 1) ^ 0x002D) & 0xFFFF : (c << 1) & 0xFFFF;
        }
        return ((c & 0xFF) << 8) | (c >> 8);
    };
    // Each major sync needs 28 bytes from its start; the next search begins 4 bytes on.
    for (qsizetype i = stream.indexOf("\xF8\x72\x6F\xBB"); i >= 0 && i + 28 <= stream.size();
         i = stream.indexOf("\xF8\x72\x6F\xBB", i + 4)) {
        // The substream count goes into the top nibble of byte 16, so count must fit in four bits.
        stream[i + 16] = char((uchar(stream.at(i + 16)) & 0x0F) | (count << 4));
        // Computed after the patch of byte 16 so that the check word covers the new count. It is
        // XORed with bytes 24 and 25 read little-endian and stored little-endian at 26 and 27.
        const quint32 check = crc(stream.constData() + i, 24)
            ^ (quint32(uchar(stream.at(i + 24))) | (quint32(uchar(stream.at(i + 25))) << 8));
        stream[i + 26] = char(check & 0xFF);
        stream[i + 27] = char(check >> 8);
    }
}

QByteArray mlpSectors(const QByteArray &stream, qint64 pts0)
{
    QByteArray out;
    // Room left by a 14-byte pack header, a 14-byte PES header (9 + 5) and the 10-byte body
    // header, so a full chunk fills the sector with no stuffing.
    const int payload = 2048 - 14 - 14 - 10;
    for (qsizetype at = 0; at < stream.size(); at += payload) {
        QByteArray body(10, '\0');
        body[0] = char(0xA1);
        putBe16(body, 2, 6); // a 6-byte header: MLP for FFmpeg's demuxer
        body += stream.mid(at, payload);
        // Only the first sector gets a PTS, but each one keeps a 5-byte PES header so that every
        // sector has the same layout.
        out += sectorOf(privateStream1(body, at == 0 ? std::optional<qint64>(pts0) : std::nullopt, 5));
    }
    return out;
}

QByteArray vtsIfo(const QList<VtsStream> &streams, const QList<VtsChain> &chains,
                  const QList<VtsCellAddress> &cells)
{
    QByteArray ifo(2048, '\0');
    ifo.replace(0, 12, "DVDVIDEO-VTS");
    // Counts all streams, although only the first eight get attribute bytes.
    putBe16(ifo, 514, quint32(streams.size()));
    for (qsizetype i = 0; i < streams.size() && i < 8; ++i) {
        ifo[516 + 8 * i] = char(streams.at(i).coding);
        ifo[517 + 8 * i] = char(streams.at(i).attributes);
    }
    const auto putTime = [](QByteArray &b, qsizetype at, int seconds, int frames, bool fps30) {
        b[at] = char(bcd(seconds / 3600));
        b[at + 1] = char(bcd(seconds / 60 % 60));
        b[at + 2] = char(bcd(seconds % 60));
        // The top two bits of the frame byte are 11 when fps30 is set, otherwise 01.
        b[at + 3] = char((fps30 ? 0xC0 : 0x40) | bcd(frames));
    };

    // Program chain table from sector 1.
    QByteArray pgcit(8 + 8 * chains.size(), '\0');
    putBe16(pgcit, 0, quint32(chains.size()));
    for (qsizetype k = 0; k < chains.size(); ++k) {
        const VtsChain &chain = chains.at(k);
        const qsizetype c = pgcit.size();
        const qsizetype mapAt = 236;
        // The program map starts at 236 and is padded to even length: 3 entry cells put the
        // playback records at 240.
        const qsizetype playbackAt = mapAt + ((chain.entryCells.size() + 1) & ~1);
        QByteArray pgc(playbackAt + 24 * chain.cells.size(), '\0');
        pgc[2] = char(chain.entryCells.size());
        pgc[3] = char(chain.cells.size());
        putTime(pgc, 4, chain.totalSeconds, 0, false);
        putBe16(pgc, 230, quint32(mapAt));
        putBe16(pgc, 232, quint32(playbackAt));
        for (qsizetype j = 0; j < chain.entryCells.size(); ++j)
            pgc[mapAt + j] = char(chain.entryCells.at(j));
        for (qsizetype j = 0; j < chain.cells.size(); ++j)
            putTime(pgc, playbackAt + 24 * j + 4, chain.cells.at(j).seconds, chain.cells.at(j).frames,
                    chain.cells.at(j).fps30);
        // A chain's offset is relative to the table start, so the first chain sits right after the
        // 8-byte header and the 8-byte entries.
        putBe32(pgcit, 8 + 8 * k + 4, quint32(c));
        pgcit += pgc;
    }
    const qsizetype pgcitSectors = (pgcit.size() + 2047) / 2048;
    pgcit.resize(pgcitSectors * 2048, '\0');
    // The program chain table begins in sector 1, right after the 2048-byte header.
    putBe32(ifo, 204, 1);
    ifo += pgcit;

    QByteArray cadt(8 + 12 * cells.size(), '\0');
    putBe16(cadt, 0, 1);
    // Stores the table's last byte offset, its size minus one.
    putBe32(cadt, 4, quint32(cadt.size() - 1));
    for (qsizetype k = 0; k < cells.size(); ++k) {
        putBe16(cadt, 8 + 12 * k, 1);
        cadt[8 + 12 * k + 2] = char(k + 1);
        putBe32(cadt, 8 + 12 * k + 4, cells.at(k).firstSector);
        putBe32(cadt, 8 + 12 * k + 8, cells.at(k).lastSector);
    }
    // The cell address table follows the chain table: with one small chain it starts in sector 2.
    putBe32(ifo, 224, quint32(1 + pgcitSectors));
    cadt.resize(((cadt.size() + 2047) / 2048) * 2048, '\0');
    ifo += cadt;
    return ifo;
}

QByteArray encodeVob(double seconds, QString *error)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("title.vob"));
    // 48 kHz stereo tone encoded as AC-3 and wrapped by ffmpeg's dvd muxer.
    const QString failed = run(QStringLiteral("ffmpeg"),
                               {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds),
                                QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"),
                                QStringLiteral("ac3"), QStringLiteral("-f"), QStringLiteral("dvd"),
                                QStringLiteral("-y"), path});
    if (!failed.isEmpty()) {
        if (error)
            *error = failed;
        return {};
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

} // namespace dvdtest
