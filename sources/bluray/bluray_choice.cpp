/*
 * Maps stream kinds to FFmpeg decoders, scores a record's streams to pick one, and stores and
 * recalls the listener's choice of record and stream for each disc. A disc is named by the first
 * 16 hex digits of a SHA-1 over its location key, and its choices are stored under keys built from
 * that id. A stream is remembered as its text key and a record as the playlist of its first
 * stream. Both are matched back against a freshly read Disc, giving -1 when nothing matches. Every
 * settings access goes through settingText or storeText, each of which makes its own settings
 * object.
 */
#include "sources/bluray/bluray_choice.h"

#include "core/settings.h"
#include "sources/placekeys.h"

#include <QCryptographicHash>

#include <algorithm>

namespace bluray {

namespace {

// An absent key gives an empty string, since an invalid value converts to empty text.
QString settingText(const QString &key)
{
    quenlet::Settings settings;
    return settings.value(key).toString();
}

// An empty value removes the key rather than storing empty text, so a forgotten choice and one
// never made read the same.
void storeText(const QString &key, const QString &value)
{
    quenlet::Settings settings;
    if (value.isEmpty())
        settings.remove(key);
    else
        settings.setValue(key, value);
}

// 0 for no value, else the first two bytes of the value's SHA-1, big-endian.
int stampOf(const QString &value)
{
    if (value.isEmpty())
        return 0;
    const QByteArray digest = QCryptographicHash::hash(value.toUtf8(), QCryptographicHash::Sha1);
    // The quint8 casts stop a byte above 0x7F from sign-extending. Example: a digest starting 0x3A
    // 0x7F gives 0x3A7F = 14975.
    return (int(quint8(digest.at(0))) << 8) | int(quint8(digest.at(1)));
}

// The playlist of the record's first stream, empty when it has none.
QString playlistOfRecord(const Disc &disc, int record)
{
    // Disc order decides: the first stream carrying the record number gives the playlist.
    for (const Stream &stream : disc.streams) {
        if (stream.record == record)
            return stream.playlist;
    }
    return {};
}

} // namespace

QString decoderName(const QString &kind)
{
    if (kind == u"LPCM")
        return QStringLiteral("pcm_bluray");
    if (kind == u"TrueHD")
        return QStringLiteral("truehd");
    if (kind == u"DTS-HD MA" || kind == u"DTS-HD" || kind == u"DTS")
        return QStringLiteral("dca");
    if (kind == u"AC3")
        return QStringLiteral("ac3");
    if (kind == u"AC3+")
        return QStringLiteral("eac3");
    return {};
}

int bestStream(const Disc &disc, int record, int wantedChannels)
{
    int best = -1;
    int bestScore = 0;
    for (qsizetype i = 0; i < disc.streams.size(); ++i) {
        const Stream &stream = disc.streams.at(i);
        if (stream.record != record)
            continue;
        // Lossless adds 100, a channel fit adds 60, and the rate adds at most 200/8 = 25, so
        // lossless outranks fit and fit outranks rate. Example with 6 wanted: a lossless 6-channel
        // 96 kHz stream scores 100+60+12 = 172, and a lossless 2-channel 192 kHz stream scores
        // 100+0+24 = 124.
        int score = stream.lossless ? 100 : 0;
        const bool fits = wantedChannels <= 2 ? stream.channels == 2
                                              : stream.channels > 2 && stream.channels <= wantedChannels;
        if (fits)
            score += 60;
        score += std::min(stream.rate / 1000, 200) / 8;
        // Only a strictly higher score replaces the current pick, so ties keep the earlier stream.
        // best < 0 admits the first stream even with a score of 0.
        if (best < 0 || score > bestScore) {
            best = int(i);
            bestScore = score;
        }
    }
    return best;
}

QList<Stream> streamsOfRecord(const Disc &disc, int record)
{
    QList<Stream> streams;
    for (const Stream &stream : disc.streams) {
        if (stream.record == record)
            streams.append(stream);
    }
    return streams;
}

// Only playlist, kind, channels and rate enter the key, so two streams equal in all four share one
// key and rememberedStream finds the first.
QString streamKey(const Stream &stream)
{
    // One call: a playlist name holding "%3" stays as it is.
    return QStringLiteral("%1/%2/%3/%4")
        .arg(stream.playlist, stream.kind, QString::number(stream.channels), QString::number(stream.rate));
}

QString streamWayKey(const Stream &stream)
{
    return streamKey(stream);
}

QString discId(const QString &path)
{
    const QString key = quenlet::sources::placeKeyOrPath(path);
    // Sixteen hex digits are the first 8 bytes of the digest.
    return QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
}

QString choiceKey(const QString &path, int record)
{
    return QStringLiteral("bluray/choice/") + discId(path) + QLatin1Char('/') + QString::number(record);
}

QString recordKey(const QString &path)
{
    return QStringLiteral("bluray/record/") + discId(path);
}

int rememberedStream(const Disc &disc, const QString &path, int record)
{
    const QString wanted = rememberedStreamKey(path, record);
    if (wanted.isEmpty())
        return -1;
    for (qsizetype i = 0; i < disc.streams.size(); ++i) {
        const Stream &stream = disc.streams.at(i);
        // Both the record and the key must match, so a key stored for one record never selects a
        // stream of another.
        if (stream.record == record && streamKey(stream) == wanted)
            return int(i);
    }
    return -1;
}

int rememberedRecord(const Disc &disc, const QString &path)
{
    const QString wanted = settingText(recordKey(path));
    if (wanted.isEmpty())
        return -1;
    // A record without streams yields an empty playlist, which cannot equal the non-empty wanted
    // value.
    for (int record = 0; record < disc.recordCount; ++record) {
        if (playlistOfRecord(disc, record) == wanted)
            return record;
    }
    return -1;
}

QString rememberedStreamKey(const QString &path, int record)
{
    return settingText(choiceKey(path, record));
}

int streamChoiceStamp(const QString &path, int record)
{
    return stampOf(rememberedStreamKey(path, record));
}

int recordChoiceStamp(const QString &path)
{
    return stampOf(settingText(recordKey(path)));
}

void rememberStream(const QString &path, int record, const Stream &stream)
{
    storeText(choiceKey(path, record), streamKey(stream));
}

void rememberStreamKey(const QString &path, int record, const QString &key)
{
    storeText(choiceKey(path, record), key);
}

void forgetStreamChoice(const QString &path, int record)
{
    storeText(choiceKey(path, record), QString());
}

void rememberRecord(const QString &path, const Disc &disc, int record)
{
    // When the record has no stream the playlist is empty, and storeText then removes the key.
    storeText(recordKey(path), playlistOfRecord(disc, record));
}

} // namespace bluray
