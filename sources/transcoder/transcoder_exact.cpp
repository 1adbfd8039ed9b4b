// Exactness checks (can a track be carried bit-exact as FLAC?) and raw DSD: the DSD bits of an
// SACD track or a DSF/DFF file sent unchanged behind a DSDIFF header.

#include "sources/transcoder/transcoder.h"

#include "core/files.h"
#include "sources/transcoder/transcoder_internal.h"

#include <QDebug>

#include <algorithm>
#include <vector>

namespace quenlet::Transcoder {

namespace {

// Decides whether a job can be carried as bit-exact FLAC, and streams DSD sources without
// conversion. exactFormat opens each input, or each piece of a split track, under one time budget.
// It runs exactCheck on the declared format, then decodes a few frames to confirm that shape and
// that fitsIn24Bits holds; all pieces must agree on rate and bit depth. Raw DSD goes through a
// DsdSource: rawDsdSize only sizes the wanted stretch, while sendRawDsd seeks to it, writes
// dffHeader for that length and copies the bytes to the sink. byteRangeOf turns milliseconds into
// DSD byte offsets for both.
constexpr qint64 kDefaultExactBudgetUs = 20000000;
// The most bytes read or sent at once, both while skipping to the start and while copying.
constexpr int kDsdBlock = 65536;

bool hasDsdSuffix(const QString &path)
{
    // Case is ignored, so .DSF and .Dff match too.
    const QString lower = path.toLower();
    return lower.endsWith(QLatin1String(".dsf")) || lower.endsWith(QLatin1String(".dff"));
}

// The stretch of the DSD stream a job wants, in bytes of both channels together.
struct ByteRange
{
    // Offsets count bytes of both channels together, from the start of the DSD stream.
    quint64 start = 0;
    quint64 end = 0;
    // An inverted range has length 0 rather than wrapping around.
    quint64 length() const { return end > start ? end - start : 0; }
};

ByteRange byteRangeOf(const Job &job, quint64 rate, quint64 total)
{
    // One DSD channel at rate bits per second gives rate/8 bytes per second, and two channels
    // double that. For 2822400 Hz and 1000 ms: 1000 × 352800 / 1000 × 2 = 705600 bytes. Zero or
    // negative times map to byte 0.
    const auto bytesAt = [rate](qint64 ms) -> quint64 {
        return ms < 1 ? 0 : quint64(ms) * (rate / 8) / 1000 * 2;
    };
    ByteRange range;
    // The start is clamped to the stream, so a time past the end gives an empty range.
    range.start = std::min(bytesAt(job.startMs), total);
    const quint64 endBytes = bytesAt(job.endMs);
    // The end is used only when endMs lies after startMs and endBytes falls before the stream's
    // end; an endMs of -1, or one not after startMs, means to the end.
    range.end = (job.startMs < job.endMs && endBytes < total) ? endBytes : total;
    return range;
}

// Writes the low bytes of value most significant first, as DSDIFF sizes need; value 74 with 8
// bytes gives seven zero bytes and then 74.
void putBigEndian(QByteArray &out, quint64 value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

// Opens one input under its own deadline and checks the declared format. It then decodes up to 8
// frames, reading at most 400 packets, and rejects the input if any frame differs in packed
// format, rate or channel count, or uses the low byte of 32-bit samples.
QString exactOfOneInput(const Job &job, qint64 budget, int *rate, int *bits, const std::atomic<qint64> *generation,
                        qint64 expected)
{
    Interrupt interrupt{job.stop, av_gettime() + budget, generation, expected};
    AVFormatContext *raw = nullptr;
    if (openInput(&raw, job.path, &interrupt, job.origin) < 0)
        return QStringLiteral("could not open the file");
    const ff::Input input(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0)
        return QStringLiteral("could not read the stream info");
    const int index = chooseStream(raw, job);
    if (index < 0)
        return QStringLiteral("no audio stream in the file");
    const AVCodecParameters *parameters = raw->streams[index]->codecpar;
    const AVCodec *codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec)
        return QStringLiteral("no decoder for this format");
    ff::CodecContext decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), parameters) < 0)
        return QStringLiteral("could not open the decoder");
    decoder->pkt_timebase = raw->streams[index]->time_base;
    AVDictionary *options = nullptr;
    // The downmix option asks the decoder for stereo; the check below then accepts that stereo
    // only from formats that carry their own mix.
    if (job.askDiscStereo)
        av_dict_set(&options, "downmix", "stereo", 0);
    const int opened = avcodec_open2(decoder.get(), codec, &options);
    av_dict_free(&options);
    if (opened < 0)
        return QStringLiteral("could not open the decoder");

    // Only MLP and TrueHD carry a stereo mix of their own; any other downmix is computed.
    if (job.askDiscStereo && parameters->ch_layout.nb_channels > 2 && codec->id != AV_CODEC_ID_MLP
        && codec->id != AV_CODEC_ID_TRUEHD)
        return QStringLiteral("the disc's stereo mix is computed");
    const QString declared = exactCheck(decoder.get());
    if (!declared.isEmpty())
        return declared;

    ff::Packet packet = ff::makePacket();
    ff::Frame frame = ff::makeFrame();
    if (!packet || !frame)
        return QStringLiteral("out of memory");
    const int declaredFormat = av_get_packed_sample_fmt(decoder->sample_fmt);
    int decoded = 0;
    for (int reads = 0; reads < 400 && decoded < 8; ++reads) {
        if (av_read_frame(raw, packet.get()) < 0)
            break;
        // Packets from other streams are dropped unsent, and packets the decoder refuses are
        // skipped.
        const bool ours = packet->stream_index == index;
        const int sent = ours ? avcodec_send_packet(decoder.get(), packet.get()) : -1;
        av_packet_unref(packet.get());
        if (sent < 0)
            continue;
        while (decoded < 8 && avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            const bool sameShape = av_get_packed_sample_fmt(AVSampleFormat(frame->format)) == declaredFormat
                                   && frame->sample_rate == decoder->sample_rate
                                   && frame->ch_layout.nb_channels == 2;
            // Both checks read the frame before it is unreferenced.
            const bool fits = fitsIn24Bits(frame.get());
            av_frame_unref(frame.get());
            if (!sameShape)
                return QStringLiteral("the decoded audio is not what was declared");
            if (!fits)
                return QStringLiteral("more than 24 bits in the samples");
            ++decoded;
        }
    }
    // Reaching end of file, or 400 reads, with no frame is a failure; a single good frame is
    // enough to pass.
    if (decoded == 0)
        return QStringLiteral("no audio could be decoded");
    if (rate)
        *rate = decoder->sample_rate;
    // rate and bits are filled only on success, and either pointer may be null.
    if (bits)
        *bits = exactBits(decoder.get());
    return {};
}

} // namespace

// An empty result means exact FLAC is possible; otherwise it is a short reason. An SACD track is
// always refused with the reason DSD.
QString exactFormat(const Job &job, int *rate, int *bits, const std::atomic<qint64> *generation, qint64 expected)
{
    if (job.isoTrack >= 0)
        return QStringLiteral("DSD");
    // A job without a budget gets the default of 20000000 µs.
    const qint64 budget = job.budgetUs > 0 ? job.budgetUs : kDefaultExactBudgetUs;
    if (job.pieces.isEmpty())
        return exactOfOneInput(job, budget, rate, bits, generation, expected);

    // Every piece of a track must give the same exact FLAC, all within one budget.
    const qint64 deadline = av_gettime() + budget;
    // The job's own path, with its pieces cleared, is checked first with the full budget; its rate
    // and bits are what every piece must match.
    Job base = job;
    base.pieces.clear();
    base.budgetUs = budget;
    int firstRate = 0;
    int firstBits = 0;
    QString verdict = exactFormat(base, &firstRate, &firstBits, generation, expected);
    if (!verdict.isEmpty())
        return verdict;
    for (const SourcePiece &piece : job.pieces) {
        // Each later piece gets only the time left before the shared deadline, and a spent
        // deadline is reported as an open failure.
        const qint64 remaining = deadline - av_gettime();
        if (remaining <= 0)
            return QStringLiteral("could not open the file");
        Job part = base;
        part.path = piece.input;
        part.startMs = piece.startMs;
        part.endMs = piece.endMs;
        part.budgetUs = remaining;
        int pieceRate = 0;
        int pieceBits = 0;
        verdict = exactFormat(part, &pieceRate, &pieceBits, generation, expected);
        if (!verdict.isEmpty())
            return verdict;
        if (pieceRate != firstRate || pieceBits != firstBits)
            return QStringLiteral("the pieces of this song differ");
    }
    if (rate)
        *rate = firstRate;
    if (bits)
        *bits = firstBits;
    return {};
}

// Gate on the declared format: two channels, integer samples (16-bit, or 32-bit with a stated
// depth of 16 to 24), and a rate FLAC can state. Empty means pass.
QString exactCheck(const AVCodecContext *decoder)
{
    if (decoder->ch_layout.nb_channels != 2)
        return QStringLiteral("not two channels");
    const AVSampleFormat packed = av_get_packed_sample_fmt(decoder->sample_fmt);
    if (packed == AV_SAMPLE_FMT_S32) {
        if (decoder->bits_per_raw_sample == 0)
            return QStringLiteral("bit depth unknown");
        if (decoder->bits_per_raw_sample < 16 || decoder->bits_per_raw_sample > 24)
            return QStringLiteral("bit depth not 16 to 24");
    } else if (packed != AV_SAMPLE_FMT_S16) {
        return QStringLiteral("not integer samples");
    }
    // 655350 Hz is the highest rate a FLAC stream can state.
    if (decoder->sample_rate < 1 || decoder->sample_rate > 655350)
        return QStringLiteral("sample rate");
    return {};
}

// Any 32-bit sample with a nonzero low byte needs more than 24 bits, so a 24-bit FLAC would change
// it. For example, 256 and 512 pass but 257 fails. Other formats always pass.
bool fitsIn24Bits(const AVFrame *frame)
{
    const auto format = AVSampleFormat(frame->format);
    if (av_get_packed_sample_fmt(format) != AV_SAMPLE_FMT_S32)
        return true;
    // Planar frames have one plane of nb_samples values per channel, and packed frames have one
    // plane of nb_samples × channels. The max with 1 makes a frame with no stated channels scan as
    // one channel.
    const int channels = std::max(frame->ch_layout.nb_channels, 1);
    const bool planar = av_sample_fmt_is_planar(format);
    const int planes = planar ? channels : 1;
    const qint64 perPlane = qint64(frame->nb_samples) * (planar ? 1 : channels);
    quint32 low = 0;
    for (int p = 0; p < planes; ++p) {
        const auto *samples = reinterpret_cast<const qint32 *>(frame->extended_data[p]);
        for (qint64 i = 0; i < perPlane; ++i)
            low |= quint32(samples[i]) & 0xFFu;
    }
    return low == 0;
}

// The depth the exact FLAC states: 32-bit samples are carried as 24 bits, which relies on
// fitsIn24Bits having held, and 0 marks a format exact FLAC cannot carry.
int exactBits(const AVCodecContext *decoder)
{
    switch (av_get_packed_sample_fmt(decoder->sample_fmt)) {
    case AV_SAMPLE_FMT_S16:
        return 16;
    case AV_SAMPLE_FMT_S32:
        return 24;
    default:
        return 0;
    }
}

bool isDsdJob(const Job &job)
{
    // A job counts as DSD for an SACD track or a .dsf/.dff path, without opening anything.
    return job.isoTrack >= 0 || hasDsdSuffix(job.path);
}

// Builds a 130-byte DSDIFF header for stereo, uncompressed DSD at rate, followed by dataBytes of
// sound data. The sizes are counted from the chunks appended here. 118 is every header byte after
// the FRM8 id and size field. 74 is the PROP body: its SND id plus the FS, CHNL and CMPR chunks.
QByteArray dffHeader(quint32 rate, quint64 dataBytes)
{
    QByteArray out;
    out.reserve(130);
    out.append("FRM8", 4);
    putBigEndian(out, dataBytes + 118, 8);
    out.append("DSD ", 4);
    out.append("FVER", 4);
    putBigEndian(out, 4, 8);
    out.append("\x01\x05\x00\x00", 4);
    out.append("PROP", 4);
    putBigEndian(out, 74, 8);
    out.append("SND ", 4);
    out.append("FS  ", 4);
    putBigEndian(out, 4, 8);
    putBigEndian(out, rate, 4);
    out.append("CHNL", 4);
    putBigEndian(out, 10, 8);
    putBigEndian(out, 2, 2);
    out.append("SLFT", 4);
    out.append("SRGT", 4);
    out.append("CMPR", 4);
    // 19 counts the compression id, the length byte and its 14 characters; the zero after them
    // pads the chunk to an even size.
    putBigEndian(out, 19, 8);
    out.append("DSD ", 4);
    out.append(char(14));
    out.append("not compressed", 14);
    out.append('\0');
    out.append("DSD ", 4);
    // dataBytes must equal the bytes the caller sends after the header, or the stated sizes are
    // wrong.
    putBigEndian(out, dataBytes, 8);
    return out;
}

DsdSource::DsdSource() = default;

// Closes whatever openDsdSource opened; the image file is closed after the track reader that was
// opened on it.
DsdSource::~DsdSource()
{
    sacd::closeTrack(trackReader);
    dsd::closeFile(fileReader);
    if (imageFile)
        std::fclose(imageFile);
}

// Opens a DSF/DFF file or an SACD ISO track, accepts only stereo, and fills rate and total (bytes
// of both channels); empty means success.
QString openDsdSource(DsdSource &source, const Job &job, bool sizingOnly)
{
    if (job.isoTrack < 0) {
        dsd::FileReader &reader = source.fileReader;
        // Sizing reads only the header, so read-ahead is off then.
        reader.useReadAhead = !sizingOnly;
        if (const std::atomic<bool> *stop = job.stop)
            reader.stopPredicate = [stop](qint64) { return stop->load(); };
        if (!dsd::openFile(reader, job.path))
            return QString::fromStdString(reader.error);
        if (reader.channels != 2)
            return QStringLiteral("not stereo");
        source.rate = reader.sampleRate;
        // What the reader delivers: a DSF file's zero padding after the last sample is not audio.
        source.total = reader.streamBytes;
    } else {
        source.isSacd = true;
        const QByteArray utf8 = job.path.toUtf8();
        if (!sacd::openIso(source.image, utf8.toStdString()))
            return QStringLiteral("not a valid SACD ISO");
        // isoArea 1 picks the second area; every other value picks the first.
        const sacd::Area &area = source.image.areas[job.isoArea == 1 ? 1 : 0];
        if (!area.present || job.isoTrack >= int(area.tracks.size()))
            return QStringLiteral("this SACD area/track is unavailable");
        if (area.channels != 2)
            return QStringLiteral("not stereo");
        if (area.sampleRate == 0)
            return QStringLiteral("bad sample rate");
        // The ISO is opened again as a FILE for the track reader, after openIso parsed it by path.
        source.imageFile = openFileUtf8(utf8.constData(), "rb");
        if (!source.imageFile)
            return QStringLiteral("could not open the SACD ISO");
        if (!sacd::openTrack(source.trackReader, source.imageFile, area, job.isoTrack))
            return QStringLiteral("could not read the SACD track");
        source.rate = quint32(area.sampleRate);
        // A negative total from the track reader becomes 0.
        source.total = quint64(std::max<qint64>(source.trackReader.totalBytes, 0));
    }
    if (source.rate == 0)
        return QStringLiteral("bad sample rate");
    return {};
}

// Sizes a raw DSD job without streaming. The byte count includes the 130-byte header, so a range
// of 705600 bytes reports 705730. Split tracks are refused.
QString rawDsdSize(const Job &job, quint32 *rate, quint64 *bytes)
{
    if (job.isoTrack < 0 && !hasDsdSuffix(job.path))
        return QStringLiteral("not DSD");
    if (!job.pieces.isEmpty())
        return QStringLiteral("in pieces");
    DsdSource source;
    const QString reason = openDsdSource(source, job, true);
    if (!reason.isEmpty())
        return reason;
    const ByteRange range = byteRangeOf(job, source.rate, source.total);
    if (range.start >= range.end)
        return QStringLiteral("nothing to send");
    if (rate)
        *rate = source.rate;
    if (bytes)
        *bytes = range.length() + 130;
    return {};
}

// Streams raw DSD: opens the source, moves to the range start, sends the header, then copies the
// range in blocks. A sink refusal or a raised stop returns empty; only running out of data early
// is an error.
QString sendRawDsd(const Job &job, const Sink &sink)
{
    DsdSource source;
    const QString reason = openDsdSource(source, job, false);
    if (!reason.isEmpty())
        return reason;
    const ByteRange range = byteRangeOf(job, source.rate, source.total);

    std::vector<unsigned char> buffer(kDsdBlock);
    if (range.start > 0) {
        if (source.isSacd) {
            if (!sacd::seekTrack(source.trackReader, qint64(range.start)))
                return QStringLiteral("could not seek in the DSD");
        } else {
            // The file reader lands on a block boundary at or before the start; read up to it.
            if (!dsd::seek(source.fileReader, range.start))
                return QStringLiteral("could not seek in the DSD");
            while (source.fileReader.position < range.start) {
                const int want = int(std::min<quint64>(kDsdBlock, range.start - source.fileReader.position));
                if (dsd::read(source.fileReader, buffer.data(), want) < 1)
                    return QStringLiteral("could not seek in the DSD");
            }
        }
    }

    // The header goes out only after the start is reached, so a failed seek leaves the sink
    // untouched.
    const QByteArray header = dffHeader(source.rate, range.length());
    if (!sink(header.constData(), int(header.size())))
        return {};
    quint64 remaining = range.length();
    // The stop flag is checked before every block.
    while (remaining > 0 && !stopRaised(job)) {
        const int want = int(std::min<quint64>(remaining, kDsdBlock));
        const int got = source.isSacd ? sacd::readTrack(source.trackReader, buffer.data(), want)
                                      : dsd::read(source.fileReader, buffer.data(), want);
        if (got < 1) {
            if (stopRaised(job))
                return {};
            qWarning().noquote() << "[transcoder] raw DSD ended" << remaining << "bytes before the size it promised:"
                                 << job.path;
            return QStringLiteral("the DSD ended %1 bytes early").arg(remaining);
        }
        if (!sink(reinterpret_cast<const char *>(buffer.data()), got))
            return {};
        // The min keeps remaining from wrapping if a read returns more than was asked.
        remaining -= std::min<quint64>(remaining, quint64(got));
    }
    return {};
}

} // namespace quenlet::Transcoder
