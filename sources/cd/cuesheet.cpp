/*
 * Reads cue sheets and turns a track table into a disc identifier. parseText keeps a sheet that
 * names one audio file, together with the INDEX 01 start of each audio track. discIdText writes
 * the first and last track, the lead-out and 99 offsets as fixed-width hex, each sector shifted by
 * 150, and discId hashes that text with SHA-1 and Base64 with three characters replaced.
 * discIdForFolder feeds it either the table of a raw CD image or, for a folder, a cue sheet whose
 * single file FFmpeg can measure in whole 44.1 kHz sectors.
 */
#include "sources/cd/cuesheet.h"

#include "text/discnames.h"
#include "sources/placekeys.h"
#include "text/scantext.h"
#include "sources/cd/cdimage.h"
#include "sources/ffmpeg/ffmpeg.h"
#include "sources/input.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>


namespace quenlet::cue {

namespace {

constexpr qint64 kSheetReadLimit = 1048576;
constexpr qint64 kLeadIn = 150;
// Samples per sector at 44.1 kHz: 44100 / 75 = 588.
constexpr int kSectorSamples = 588;

// 0 gives the quoted FILE name, 1 an AUDIO track line and 2 an INDEX 01 time; any other value also
// gives the index pattern.
const QRegularExpression &pattern(int which)
{
    constexpr auto options = QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption;
    static const QRegularExpression file(QStringLiteral("^\\s*FILE\\s+\"([^\"]+)\""), options);
    static const QRegularExpression track(QStringLiteral("^\\s*TRACK\\s+(\\d+)\\s+AUDIO"), options);
    static const QRegularExpression index(QStringLiteral("^\\s*INDEX\\s+01\\s+(\\d+):(\\d+):(\\d+)"), options);
    return which == 0 ? file : which == 1 ? track : index;
}

// Example: 150150 with 8 digits gives "00024A86"; right() keeps only the low digits when the value
// is wider than `digits`.
void appendHex(QByteArray &out, quint64 value, int digits)
{
    // Fixed width, upper case, the low 32 bits like the reference implementation's "%08X".
    out += QByteArray::number(value & 0xFFFFFFFFu, 16).toUpper().rightJustified(digits, '0').right(digits);
}

// The file's length in whole CD sectors by FFmpeg's stream information; -1 when it is not 44.1 kHz
// audio of whole sectors.
qint64 lengthInSectors(const QString &path)
{
    AVFormatContext *raw = nullptr;
    if (openInput(&raw, path, InputOrigin::PlainPath) < 0)
        return -1;
    ff::Input input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0)
        return -1;
    // The best audio stream, as FFmpeg chooses it, is the one measured.
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0)
        return -1;
    const AVStream *stream = input->streams[index];
    // duration counts samples only when the time base is exactly 1/44100. A 10-second file of
    // 441000 samples gives 750 sectors, while 441001 samples give -1.
    if (stream->codecpar->sample_rate != 44100 || stream->time_base.num != 1 || stream->time_base.den != 44100)
        return -1;
    const int64_t duration = stream->duration;
    if (duration == AV_NOPTS_VALUE || duration <= 0 || duration % kSectorSamples != 0)
        return -1;
    return duration / kSectorSamples;
}

} // namespace

// A TRACK AUDIO line arms `pending`, and only the first INDEX 01 after it adds an offset, so
// offsets follow sheet order and carry no track numbers. The last FILE name is kept, but any count
// of FILE lines other than one gives an empty Sheet.
Sheet parseText(const QString &text)
{
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n]+"));
    Sheet sheet;
    int files = 0;
    bool pending = false;
    for (const QStringView line : QStringView(text).split(breaks, Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch file = pattern(0).match(line);
        if (file.hasMatch()) {
            ++files;
            sheet.file = file.captured(1);
            continue;
        }
        if (pattern(1).match(line).hasMatch()) {
            pending = true;
            continue;
        }
        const QRegularExpressionMatch index = pattern(2).match(line);
        if (index.hasMatch() && pending) {
            sheet.offsets.append(cdimage::sectorOfTime(index.capturedView(1).toLongLong(),
                                                       index.capturedView(2).toLongLong(),
                                                       index.capturedView(3).toLongLong()));
            pending = false;
        }
    }
    if (files != 1)
        return {};
    return sheet;
}

Sheet parse(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Only the first 1 MiB is read; a file that cannot be opened gives an empty Sheet.
    return parseText(text::decodeTextFile(file.read(kSheetReadLimit)));
}

// Checks that 1..99 offsets cover tracks first..last exactly and that the last lies before the
// lead-out. The text is 2 + 2 + 8 + 99 * 8 = 804 hex digits; track t takes offsets[t - first], and
// tracks outside first..last write zeros. Example: first 1, last 2, offsets 0 and 15000 and
// lead-out 30000 give "01", "02", "000075C6", "00000096", "00003B2E" and 97 zero fields.
QByteArray discIdText(qint32 first, qint32 last, qint64 leadOut, const QList<qint64> &offsets)
{
    const qsizetype count = offsets.size();
    if (count < 1 || count > 99 || first < 1 || last > 99 || last < first || last - first + 1 != count
        || offsets.last() >= leadOut)
        return {};
    QByteArray text;
    text.reserve(804);
    appendHex(text, quint64(first), 2);
    appendHex(text, quint64(last), 2);
    appendHex(text, quint64(leadOut) + kLeadIn, 8);
    for (int track = 1; track <= 99; ++track) {
        const bool present = track >= first && track <= last;
        appendHex(text, present ? quint64(offsets.at(track - first)) + kLeadIn : 0, 8);
    }
    return text;
}

QString discId(qint32 first, qint32 last, qint64 leadOut, const QList<qint64> &offsets)
{
    const QByteArray text = discIdText(first, last, leadOut, offsets);
    if (text.isEmpty())
        return {};
    // The 20-byte SHA-1 gives 28 Base64 characters ending in one '='; the replacements keep the id
    // free of '+', '/' and '='.
    QByteArray id = QCryptographicHash::hash(text, QCryptographicHash::Sha1).toBase64();
    id.replace('+', '.').replace('/', '_').replace('=', '-');
    return QString::fromLatin1(id);
}

// For an image file, the table's own first and last track numbers are used. For a folder, the
// sheets are tried in name order and the first that passes every check decides. Its tracks are
// numbered 1..count and the audio file's measured length serves as lead-out, so the sheet's first
// track must start at sector 0.
QString discIdForFolder(const QString &keyOrPath)
{
    const QString path = sources::resolvePlace(keyOrPath);
    if (path.isEmpty())
        return {};
    const QFileInfo info(path);
    if (info.isFile()) {
        const cdimage::Toc toc = cdimage::tocOfImage(path);
        if (toc.offsets.isEmpty() || toc.offsets.last() >= toc.leadOut)
            return {};
        return discId(toc.firstTrack, toc.lastTrack, toc.leadOut, toc.offsets);
    }
    if (!info.isDir())
        return {};
    const QDir folder(path);
    const QFileInfoList sheets = folder.entryInfoList({QStringLiteral("*.cue")}, QDir::Files, QDir::Name);
    for (const QFileInfo &sheetInfo : sheets) {
        const Sheet sheet = parse(sheetInfo.absoluteFilePath());
        if (sheet.offsets.isEmpty() || sheet.file.isEmpty() || sheet.offsets.first() != 0)
            continue;
        // The name as written, the same check the scan makes; no other file stands in for it.
        const QString audio = scan::cueFileAsWritten(folder.absolutePath(), sheet.file);
        if (audio.isEmpty())
            continue;
        // A sheet whose last track starts at or past the audio file's length is skipped.
        const qint64 sectors = lengthInSectors(audio);
        if (sectors < 0 || sheet.offsets.last() >= sectors)
            continue;
        return discId(1, qint32(sheet.offsets.size()), sectors, sheet.offsets);
    }
    return {};
}

} // namespace quenlet::cue
