#include "sources/transcoder/comparejob.h"

namespace quenlet::cmp {

QVariantMap versionFromJob(const Transcoder::Job &job)
{
    return {{QStringLiteral("path"), job.path},
            {QStringLiteral("startMs"), qint64(job.startMs)},
            {QStringLiteral("endMs"), qint64(job.endMs)},
            {QStringLiteral("isoArea"), int(job.isoArea)},
            {QStringLiteral("isoTrack"), int(job.isoTrack)},
            {QStringLiteral("wantCodec"), job.wantCodec},
            {QStringLiteral("wantChannels"), int(job.wantChannels)},
            {QStringLiteral("askDiscStereo"), job.askDiscStereo}};
}

Transcoder::Job jobFromVersion(const QVariantMap &version)
{
    Transcoder::Job job;
    job.path = version.value(QStringLiteral("path")).toString();
    job.startMs = version.value(QStringLiteral("startMs"), qint64(0)).toLongLong();
    job.endMs = version.value(QStringLiteral("endMs"), qint64(-1)).toLongLong();
    job.isoArea = version.value(QStringLiteral("isoArea"), -1).toInt();
    job.isoTrack = version.value(QStringLiteral("isoTrack"), -1).toInt();
    job.wantCodec = version.value(QStringLiteral("wantCodec")).toString();
    job.wantChannels = version.value(QStringLiteral("wantChannels"), 0).toInt();
    job.askDiscStereo = version.value(QStringLiteral("askDiscStereo"), false).toBool();
    return job;
}

} // namespace quenlet::cmp
