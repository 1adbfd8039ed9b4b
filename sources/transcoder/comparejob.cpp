/*
 * Turns a decode job into the map a comparison stores, and builds a fresh job back from it. The
 * two functions share the key names. versionFromJob writes each piece as a three-element list, and
 * jobFromVersion checks that size before it rebuilds the piece.
 */
#include "sources/transcoder/comparejob.h"

namespace quenlet::cmp {

QVariantMap versionFromJob(const Transcoder::Job &job)
{
    QVariantMap map{{QStringLiteral("path"), job.path},
                    {QStringLiteral("startMs"), qint64(job.startMs)},
                    {QStringLiteral("endMs"), qint64(job.endMs)},
                    {QStringLiteral("isoArea"), int(job.isoArea)},
                    {QStringLiteral("isoTrack"), int(job.isoTrack)},
                    {QStringLiteral("wantCodec"), job.wantCodec},
                    {QStringLiteral("wantChannels"), int(job.wantChannels)},
                    {QStringLiteral("askDiscStereo"), job.askDiscStereo}};
    // A Blu-ray track of several clips goes on after its first stretch.
    if (!job.pieces.isEmpty()) {
        QVariantList pieces;
        for (const SourcePiece &piece : job.pieces)
            pieces.append(QVariant(QVariantList{piece.input, qint64(piece.startMs), qint64(piece.endMs)}));
        map.insert(QStringLiteral("pieces"), pieces);
    }
    return map;
}

Transcoder::Job jobFromVersion(const QVariantMap &version)
{
    Transcoder::Job job;
    job.path = version.value(QStringLiteral("path")).toString();
    job.startMs = version.value(QStringLiteral("startMs"), qint64(0)).toLongLong();
    // With no endMs the rebuilt job runs to the end of its source.
    job.endMs = version.value(QStringLiteral("endMs"), qint64(-1)).toLongLong();
    job.isoArea = version.value(QStringLiteral("isoArea"), -1).toInt();
    job.isoTrack = version.value(QStringLiteral("isoTrack"), -1).toInt();
    job.wantCodec = version.value(QStringLiteral("wantCodec")).toString();
    job.wantChannels = version.value(QStringLiteral("wantChannels"), 0).toInt();
    job.askDiscStereo = version.value(QStringLiteral("askDiscStereo"), false).toBool();
    // A missing or non-list value converts to an empty list, which leaves the job without pieces.
    const QVariantList pieces = version.value(QStringLiteral("pieces")).toList();
    for (const QVariant &entry : pieces) {
        const QVariantList piece = entry.toList();
        if (piece.size() != 3)
            continue;
        job.pieces.append(SourcePiece{piece.at(0).toString(), piece.at(1).toLongLong(), piece.at(2).toLongLong()});
    }
    return job;
}

} // namespace quenlet::cmp
