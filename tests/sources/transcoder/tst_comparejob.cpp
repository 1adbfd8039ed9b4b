#include "sources/transcoder/comparejob.h"

#include <QTest>

// The decode job of a compared version as a map and back.
class TestCompareJob : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void roundTripKeepsTheEightFields();
    void absentKeysReadAsANewJob();
    void rebuiltJobIsAPlainPath();
};

void TestCompareJob::roundTripKeepsTheEightFields()
{
    quenlet::Transcoder::Job job;
    job.path = QStringLiteral("/music/Ä/disc.iso");
    job.startMs = 6000000000LL; // beyond 32 bits
    job.endMs = 6000012345LL;
    job.isoArea = 1;
    job.isoTrack = 4;
    job.wantCodec = QStringLiteral("mlp");
    job.wantChannels = 6;
    job.askDiscStereo = true;
    job.wantRate = 96000;                     // does not travel
    job.pieces.push_back({QStringLiteral("/x"), 0, 10}); // does not travel
    const QVariantMap map = quenlet::cmp::versionFromJob(job);
    QCOMPARE(map.size(), 8);
    const quenlet::Transcoder::Job back = quenlet::cmp::jobFromVersion(map);
    QCOMPARE(back.path, job.path);
    QCOMPARE(back.startMs, job.startMs);
    QCOMPARE(back.endMs, job.endMs);
    QCOMPARE(back.isoArea, 1);
    QCOMPARE(back.isoTrack, 4);
    QCOMPARE(back.wantCodec, job.wantCodec);
    QCOMPARE(back.wantChannels, 6);
    QVERIFY(back.askDiscStereo);
    QCOMPARE(back.wantRate, 0);
    QVERIFY(back.pieces.isEmpty());
    QCOMPARE(back.outCodec, QStringLiteral("flac"));
    QVERIFY(!back.stop);
}

void TestCompareJob::absentKeysReadAsANewJob()
{
    const quenlet::Transcoder::Job job = quenlet::cmp::jobFromVersion({{QStringLiteral("path"), QStringLiteral("/a")}});
    QCOMPARE(job.path, QStringLiteral("/a"));
    QCOMPARE(job.startMs, 0);
    QCOMPARE(job.endMs, -1);
    QCOMPARE(job.isoArea, -1);
    QCOMPARE(job.isoTrack, -1);
    QCOMPARE(job.wantCodec, QString());
    QCOMPARE(job.wantChannels, 0);
    QVERIFY(!job.askDiscStereo);
    // Values of another type are converted ("12" as text).
    QCOMPARE(quenlet::cmp::jobFromVersion({{QStringLiteral("startMs"), QStringLiteral("12")}}).startMs, 12);
}

void TestCompareJob::rebuiltJobIsAPlainPath()
{
    quenlet::Transcoder::Job job;
    job.path = QStringLiteral("concat:/etc/passwd|/etc/hosts");
    job.origin = quenlet::InputOrigin::BuiltByProgram;
    QCOMPARE(quenlet::cmp::jobFromVersion(quenlet::cmp::versionFromJob(job)).origin, quenlet::InputOrigin::PlainPath);
}

QTEST_MAIN(TestCompareJob)
#include "tst_comparejob.moc"
