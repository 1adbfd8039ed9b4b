// The loudness of album X's versions as the running program reaches it: the generated library of
// album X (scan, album database, organising pass) with three copies of its 24/96 remaster that
// identify as X (an MP3, one 6 dB down and a squeezed one), then the remaster itself, added last so
// that it faces the family and is version A. The remaster is pink noise in level plateaus. The
// record page names the remaster; the queue measures every version, first songs before albums; the
// versions answer then judges each copy against the remaster.

#include "tests/versions/familyfixture.h"

#include "analysis/versionsounds.h"
#include "loudhelpers.h"
#include "tests/librarian/librarianfixture.h"
#include "tests/scan/scanfixture.h"
#include "albumdb/identify/run.h"
#include "librarian/credits.h"
#include "librarian/install.h"
#include "scan/install.h"
#include "versions/install.h"
#include "versions/defaultversion.h"

#include <QSignalSpy>
#include <QTest>

using fixture::value;
using namespace Qt::Literals::StringLiterals;

namespace {

// The remaster's tracks: pink noise in plateaus, low-passed at 16 kHz so that the 44.1 kHz and MP3
// copies keep every frequency of it; 24-bit 96 kHz, tagged as the remaster of X.
QString makeRemaster(const QString &folder)
{
    QDir().mkpath(folder);
    for (int i = 0; i < family::X.size(); ++i) {
        const QString graph = loudtest::plateauNoise(96000, 2, family::X.at(i), i + 1)
                                  .replace(u"[out]"_s, u"[mid]"_s)
                              + u";[mid]lowpass=f=16000,lowpass=f=16000,lowpass=f=16000,lowpass=f=16000[out]"_s;
        const QStringList codec{u"-sample_fmt"_s,
                                u"s32"_s,
                                u"-metadata"_s,
                                u"album=Album X"_s,
                                u"-metadata"_s,
                                u"artist=Band"_s,
                                u"-metadata"_s,
                                u"title="_s + family::songs.at(i),
                                u"-metadata"_s,
                                u"BARCODE="_s + family::barcodeOf(family::remaster),
                                u"-metadata"_s,
                                u"tracknumber=%1"_s.arg(i + 1)};
        if (!loudtest::render(graph, folder + u"/0%1 %2.flac"_s.arg(i + 1).arg(family::songs.at(i)), codec))
            return u"could not make track %1"_s.arg(i + 1);
    }
    return {};
}

// A copy of every track of the remaster through a filter, keeping the tags.
QString copyOf(const QString &from, const QString &to, const QString &filter, const QStringList &codec,
               const QString &extension)
{
    QDir().mkpath(to);
    for (const QFileInfo &file : QDir(from).entryInfoList({u"*.flac"_s}, QDir::Files, QDir::Name)) {
        QStringList args{u"-i"_s, file.filePath()};
        if (!filter.isEmpty())
            args << u"-af"_s << filter;
        args << codec << to + u'/' + file.completeBaseName() + u'.' + extension;
        if (!loudtest::ffmpeg(args))
            return u"could not copy "_s + file.fileName();
    }
    return {};
}

} // namespace

class TestLoudnessVersions final : public QObject
{
    Q_OBJECT

private slots:
    void versionsOfX();
};

void TestLoudnessVersions::versionsOfX()
{
    store::Home home;
    QVERIFY(home.isValid());
    const QString albumDb = libfix::useAlbumDatabaseIn(home.path(u"albumdata"_s));
    QVERIFY(!albumDb.isEmpty());
    {
        quenlet::testing::AlbumDbOptions options;
        options.releases = 40;
        QString error;
        QVERIFY2(quenlet::testing::writeAlbumDb(albumDb, options, &error), qPrintable(error));
        QVERIFY2(quenlet::testing::runSql(albumDb, family::albumRows(), &error), qPrintable(error));
    }

    // The box disc, the other performance and the three copies first; the remaster, made
    // beside the library, arrives with a later scan.
    const QString boxDisc = home.music() + u"/The Box CD2"_s;
    const QString performed = home.music() + u"/Album X live"_s;
    const QString staged = home.path(u"staged/Album X remaster"_s);
    const QString remastered = home.music() + u"/Album X remaster"_s;
    const QString mp3 = home.music() + u"/Album X mp3"_s;
    const QString quieter = home.music() + u"/Album X quiet"_s;
    const QString squeezed = home.music() + u"/Album X loud"_s;
    QCOMPARE(family::makeFolder(boxDisc, family::X, family::box, 44100, 300), QString());
    QCOMPARE(family::makeFolder(performed, family::performance, family::other, 44100, 500), QString());
    QCOMPARE(makeRemaster(staged), QString());
    QCOMPARE(copyOf(staged, mp3, QString(), {u"-c:a"_s, u"libmp3lame"_s, u"-b:a"_s, u"320k"_s}, u"mp3"_s), QString());
    QCOMPARE(copyOf(staged, quieter, u"aresample=44100,volume=-6dB"_s, {u"-sample_fmt"_s, u"s16"_s}, u"flac"_s),
             QString());
    QCOMPARE(copyOf(staged, squeezed, u"acompressor=threshold=-24dB:ratio=8,aresample=44100"_s,
                    {u"-sample_fmt"_s, u"s16"_s}, u"flac"_s),
             QString());
    QVERIFY(family::touch(home.music(), u"1 day ago"_s));

    quenlet::Settings().setValue(u"library/folders"_s, QStringList{home.music()});
    auto lib = scanfix::libraryWithScan(home.music());
    quenlet::mb::installIdentify(*lib);
    quenlet::versions::install(*lib);
    quenlet::librarian::install(*lib);
    quenlet::librarian::installPeople(*lib, [](const QString &) { return QString(); });
    quenlet::loud::install(*lib);
    QSqlDatabase db = store::testDb();
    const auto keyOf = [&db](const QString &path) {
        return value(db, u"SELECT dir FROM albums WHERE dir LIKE ?"_s, {QString(u"%/"_s + QFileInfo(path).fileName())})
            .toString();
    };
    const auto scanAndOrganise = [&lib] {
        QSignalSpy settled(lib.get(), &Library::scanSettled);
        lib->incrementalScan();
        if (!settled.wait(120000) && settled.isEmpty())
            return false;
        if (!QTest::qWaitFor([&lib] { return !lib->scanning(); }, 180000))
            return false;
        lib->organiseLibrary();
        return QTest::qWaitFor(
            [&lib] {
                return !lib->scanning() && !lib->organiseLog().isEmpty()
                    && lib->organiseLog().constLast().startsWith(u"Done. "_s);
            },
            180000);
    };
    QVERIFY(scanAndOrganise());

    QVERIFY(QDir().rename(staged, remastered));
    QVERIFY(family::touch(remastered, u"1 day ago"_s));
    QVERIFY(scanAndOrganise());
    const QString rm = keyOf(remastered);
    const QStringList copies{keyOf(mp3), keyOf(quieter), keyOf(squeezed)};
    const QStringList versions = QStringList{rm, keyOf(boxDisc), keyOf(performed)} + copies;
    for (const QString &dir : versions)
        QVERIFY2(!dir.isEmpty(), qPrintable(versions.join(u", "_s)));
    // The record added last faces the family and plays by default.
    QCOMPARE(value(db, u"SELECT dir||' '||family_n FROM albums WHERE face=1 AND family='rg:90000'"_s).toString(),
             rm + u" 6"_s);
    QCOMPARE(quenlet::family::defaultVersion(db, u"rg:90000"_s, {}).dir, rm);

    // The record page opens the remaster's versions: every version is measured, each first song
    // before any whole album.
    QSignalSpy changed(lib.get(), &Library::loudnessChanged);
    QSignalSpy progress(lib.get(), &Library::loudnessProgress);
    QStringList order; // "first" or "album" counts as each report arrives
    const int total = int(versions.size());
    QObject::connect(lib.get(), &Library::loudnessChanged, this, [&] {
        const int firsts = value(db, u"SELECT count(DISTINCT dir) FROM loudness WHERE track>=0"_s).toInt();
        const int albums = value(db, u"SELECT count(*) FROM loudness WHERE track=-1"_s).toInt();
        order << u"%1/%2"_s.arg(firsts).arg(albums);
    });
    // Every report of progress reaches the library, however quick a version's pass.
    quenlet::loud::Queue::setTimingsForTest(10000, 1000, libraryBusyTimeoutMs, 0);
    lib->measureVersions(rm);
    const bool measured = QTest::qWaitFor(
        [&] { return value(db, u"SELECT count(*) FROM loudness WHERE track=-1"_s).toInt() == total; }, 600000);
    QVERIFY2(measured, qPrintable(value(db, u"SELECT group_concat(dir||':'||sound||':'||track||':'||coalesce(lufs,'-'),"
                                            "' ') FROM loudness"_s)
                                      .toString()));
    QCOMPARE(value(db, u"SELECT count(*) FROM loudness l JOIN albums a USING(dir) WHERE l.stamp<>a.mtime*16+4"_s).toInt(),
             0);
    // Versions whose songs line up with the page's have a first-song row, all before any album row.
    const int firsts = value(db, u"SELECT count(DISTINCT dir) FROM loudness WHERE track>=0"_s).toInt();
    QVERIFY2(firsts >= 4, qPrintable(QString::number(firsts)));
    for (const QString &entry : std::as_const(order)) {
        const QStringList counts = entry.split(u'/');
        QVERIFY2(counts.at(1).toInt() == 0 || counts.at(0).toInt() == firsts, qPrintable(order.join(u' ')));
    }
    for (const QString &dir : versions) {
        bool changedHere = false;
        bool progressHere = false;
        for (const QList<QVariant> &args : std::as_const(changed))
            changedHere = changedHere || args.at(0).toString() == dir;
        for (const QList<QVariant> &args : std::as_const(progress))
            progressHere = progressHere || args.at(0).toString() == dir;
        QVERIFY2(changedHere && progressHere, qPrintable(dir));
    }

    // The versions answer judges the copies against the remaster.
    QSignalSpy ready(lib.get(), &Library::versionsReady);
    lib->versionsLater(rm);
    QVERIFY(ready.wait(60000));
    QTRY_VERIFY_WITH_TIMEOUT(lib->requestsIdleForTest(), 60000);
    QCoreApplication::processEvents();
    const QVariantMap answer = ready.last().at(1).toMap();
    const auto rowOf = [&](const QString &dir) {
        for (const QVariant &g : answer.value(u"groups"_s).toList())
            for (const QVariant &r : g.toMap().value(u"rows"_s).toList())
                if (r.toMap().value(u"dir"_s).toString() == dir)
                    return r.toMap();
        return QVariantMap();
    };
    const QVariantMap first = answer.value(u"groups"_s).toList().value(0).toMap().value(u"rows"_s).toList().value(0).toMap();
    QCOMPARE(first.value(u"dir"_s).toString(), rm);
    const auto verdict = [&](const QString &dir) -> QString {
        const QVariantMap rel = rowOf(dir).value(u"relLoud"_s).toMap();
        return rel.value(u"label"_s).toString() + u" | "_s + rel.value(u"detail"_s).toString();
    };
    const QString lossy = verdict(copies.at(0));
    QVERIFY2(lossy == u"Same mastering, lossy copy | "_s || lossy.startsWith(u"Same mastering | "_s), qPrintable(lossy));
    QCOMPARE(verdict(copies.at(1)), u"Same mastering | 6.0 dB quieter"_s);
    const QString loud = verdict(copies.at(2));
    QVERIFY2(loud.startsWith(u"Probably a different mastering | DR "_s)
                 || loud.startsWith(u"Probably a different mastering | loudness range "_s),
             qPrintable(loud));
    QVERIFY(rowOf(copies.at(2)).value(u"hint"_s).toString().endsWith(u"Compared over the whole album."_s));
    QVERIFY(rowOf(rm).value(u"loud"_s).toMap().contains(u"album"_s));

    // The page closes: nothing is in focus. A remote device then names the other performance, whose
    // figures were lost meanwhile: it is the focus, and its versions' missing sounds are measured.
    lib->measureVersions(QString());
    QCOMPARE(lib->preparedRecord(), QString());
    const QString live = keyOf(performed);
    QVERIFY(fixture::run(db, u"DELETE FROM loudness WHERE dir=?"_s, {live}).isEmpty());
    lib->noteRemoteRecord(live);
    QCOMPARE(lib->preparedRecord(), live);
    QTRY_VERIFY_WITH_TIMEOUT(value(db, u"SELECT count(*) FROM loudness WHERE dir=? AND track=-1"_s, {live}).toInt() == 1,
                             300000);

    lib.reset();
    db = QSqlDatabase();
    store::closeTestDb();
}

QTEST_GUILESS_MAIN(TestLoudnessVersions)
#include "tst_loudnessversions.moc"
