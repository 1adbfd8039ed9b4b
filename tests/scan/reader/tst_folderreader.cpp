#include "scan/reader/folder.h"

#include "scan/walk/walk.h"
#include "tests/scan/recordfixtures.h"
#include "tests/scan/scanfixture.h"

#include "library/filetags.h"

#include <QDateTime>
#include <QThread>
#include <QSignalSpy>
#include <QSqlQuery>
#include "sources/bluray/bluray.h"
#include "sources/bluray/bluray_choice.h"
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

using namespace quenlet::scan;
using namespace Qt::StringLiterals;

class TestFolderReader : public QObject
{
    Q_OBJECT

private:
    store::Home m_home;
    std::unique_ptr<Library> m_lib;
    Scanner &scan() { return scanfix::scannerOf(*m_lib); }

    QVariantList read(const QString &root, Stamps *stamps = nullptr, ScanStats *stats = nullptr,
                      const ReuseIndex *reuse = nullptr, const Stamps *known = nullptr,
                      const QSet<QString> *atDoor = nullptr, const QHash<QString, qint64> *rows = nullptr)
    {
        ReadArgs args;
        args.root = root;
        args.newStamps = stamps;
        args.stats = stats;
        args.reuse = reuse;
        args.stamps = known;
        args.atDoor = atDoor;
        args.storedRows = rows;
        return scanFolder(scan(), args);
    }
    static QVariantMap byPath(const QVariantList &records, const QString &path)
    {
        for (const QVariant &r : records) {
            if (r.toMap().value(u"path"_s).toString() == path)
                return r.toMap();
        }
        return {};
    }
    // A stored-record index over records just read, as a later incremental scan would see them.
    static ReuseIndex indexOf(const QVariantList &records)
    {
        ReuseIndex index;
        QHash<QString, QVariantMap> rows;
        for (const QVariant &v : records) {
            const QVariantMap r = v.toMap();
            rows.insert(r.value(u"path"_s).toString(), r);
            index.known.insert(r.value(u"path"_s).toString(),
                               {r.value(u"tracks"_s).toInt(), r.value(u"badge"_s).toString().startsWith(u"DVD"_s)});
        }
        index.readUnchanged = [rows](const QString &path) {
            QVariantMap row = rows.value(path);
            row.remove(u"tracklist"_s);
            return row;
        };
        index.blurayRecordOf = [rows](const QString &path) {
            return rows.value(path).value(u"tracklist"_s).toList().value(0).toMap().value(u"record"_s, -1).toInt();
        };
        return index;
    }

    // A tree of every folder shape the helpers read ahead or leave to the reader: loose albums, a
    // cue sheet, disc folders under a folder without music, an album inside an album, a mixtape
    // and a folder of pictures only.
    // Empty when laid out, else the step that failed.
    static QString readAheadTree(const QString &root)
    {
        const QString templ = root + u"/.t.flac"_s;
        if (const QString error = scanfix::makeFlac(templ, u"x"_s, u"x"_s, u"x"_s, 0.5); !error.isEmpty())
            return error;
        QStringList failed;
        auto flac = [&](const QString &path, const QString &album, const QString &artist, const QString &title) {
            QDir().mkpath(QFileInfo(path).absolutePath());
            if (!QFile::copy(templ, path) || !quenlet::tags::writeFileTags(path, album, artist, u"Jazz"_s, title, true))
                failed.append(path);
        };
        for (int a = 0; a < 9; ++a) {
            for (int t = 1; t <= 3; ++t)
                flac(root + u"/%1/Artist %2 - Album %2/%3.flac"_s.arg(a % 3).arg(a).arg(t), u"Album %1"_s.arg(a),
                     u"Artist %1"_s.arg(a), u"Song %1"_s.arg(t));
        }
        flac(root + u"/Box/CD1/a.flac"_s, u"Box"_s, u"Band"_s, u"A"_s);
        flac(root + u"/Box/CD2/b.flac"_s, u"Box"_s, u"Band"_s, u"B"_s);
        flac(root + u"/Outer/01.flac"_s, u"Outer"_s, u"Band"_s, u"One"_s);
        flac(root + u"/Outer/Bonus/01.flac"_s, u"Bonus"_s, u"Band"_s, u"Extra"_s);
        for (int i = 1; i <= 5; ++i)
            flac(root + u"/Road Trip/%1.flac"_s.arg(i), u"Album %1"_s.arg(i), u"Artist %1"_s.arg(i), u"Song"_s);
        QDir().mkpath(root + u"/Live"_s);
        if (!QFile::copy(templ, root + u"/Live/whole.flac"_s)
            || !recordtest::writeBytes(root + u"/Live/live.cue"_s,
                                       "PERFORMER \"Band\"\nTITLE \"Live\"\nFILE \"whole.flac\" WAVE\n"
                                       "  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
                                       "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    INDEX 01 00:00:20\n"))
            failed.append(u"Live"_s);
        if (!recordtest::writePicture(root + u"/Pictures/cover.jpg"_s))
            failed.append(u"Pictures"_s);
        QFile::remove(templ);
        return failed.join(u", "_s);
    }

    struct Pass
    {
        QVariantList records;
        Stamps stamps;
        int dirs = 0;
        int reRead = 0;
        int beats = 0;
    };
    Pass readWith(const QString &root, int helpers, const std::function<bool(std::function<void()>)> &starter = {},
                  Walked *walked = nullptr, const ReuseIndex *reuse = nullptr, const Stamps *known = nullptr)
    {
        Pass out;
        ScanStats stats;
        ReadArgs args;
        args.root = root;
        args.newStamps = &out.stamps;
        args.stats = &stats;
        args.readAhead = helpers;
        args.startHelper = starter;
        args.walked = walked;
        args.reuse = reuse;
        args.stamps = known;
        const int before = scan().scanBeat();
        out.records = scanFolder(scan(), args);
        out.beats = scan().scanBeat() - before;
        out.dirs = stats.dirs;
        out.reRead = stats.reRead;
        return out;
    }
    static QStringList pathsOf(const QVariantList &records)
    {
        QStringList out;
        for (const QVariant &r : records)
            out.append(r.toMap().value(u"path"_s).toString());
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        m_lib = scanfix::libraryWithScan(m_home.music());
    }
    void cleanupTestCase() { m_lib.reset(); }

    void emptyRoot()
    {
        QTemporaryDir tmp;
        QVERIFY(QDir().mkpath(tmp.filePath(u"a/b"_s)));
        ScanStats stats;
        QVERIFY(read(tmp.path(), nullptr, &stats).isEmpty());
        QCOMPARE(stats.dirs, 3);
    }

    // One tree with a record of every kind read at once, then read again from the stored records.
    void everyKindThenReuse()
    {
        QTemporaryDir tmp;
        const QString root = tmp.path();
        const QString album = root + u"/Coltrane - Blue Train"_s;
        QCOMPARE(scanfix::makeFlac(album + u"/01 Blue Train.flac"_s, u"Blue Train"_s, u"John Coltrane"_s, u"Blue Train"_s,
                                   1, u"Jazz"_s),
                 QString());
        QCOMPARE(scanfix::makeFlac(album + u"/02 Moment's Notice.flac"_s, u"Blue Train"_s, u"John Coltrane"_s,
                                   u"Moment's Notice"_s, 1, u"Jazz"_s),
                 QString());
        QVERIFY(recordtest::writePicture(album + u"/cover.jpg"_s));
        // Two discs of one album under a folder without music of its own.
        QCOMPARE(scanfix::makeFlac(root + u"/Box/CD1/a.flac"_s, u"Box"_s, u"Band"_s, u"A"_s), QString());
        QCOMPARE(scanfix::makeFlac(root + u"/Box/CD2/b.flac"_s, u"Box"_s, u"Band"_s, u"B"_s), QString());
        // A whole-disc FLAC and its sheet.
        QCOMPARE(scanfix::makeAudio(root + u"/Live/whole.flac"_s, u"sine=d=4"_s), QString());
        QVERIFY(recordtest::writeBytes(root + u"/Live/live.cue"_s,
                                       "PERFORMER \"Band\"\nTITLE \"Live\"\nFILE \"whole.flac\" WAVE\n"
                                       "  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
                                       "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    INDEX 01 00:02:00\n"));
        // An SACD image.
        sacdtest::SacdImageSpec spec;
        spec.areas[0] = recordtest::sacdArea(2, {80, 120}, {"One", "Two"});
        QString error;
        QVERIFY(QDir().mkpath(root + u"/Sacd"_s));
        QVERIFY2(sacdtest::writeSacdImage(root + u"/Sacd/disc.iso"_s, spec, nullptr, &error), qPrintable(error));
        // A Blu-ray folder, a raw CD image with its sheet, and a DVD-Audio image among FLAC files.
        QVERIFY(recordtest::writeBluray(root + u"/Band - Concert"_s,
                                        {{u"00800"_s, u"00001"_s, {bdtest::ClipAudio{0x80, 3, 4}}}}));
        QVERIFY(recordtest::writeCdImage(root + u"/Rip/Band - Rip.bin"_s, 450, {0, 150}));
        QCOMPARE(recordtest::writeLpcmDvdAudio(root + u"/Dvda/Noisy Band - Quiet Songs.iso"_s), QString());
        QCOMPARE(scanfix::makeFlac(root + u"/Dvda/bonus.flac"_s, u"Bonus"_s, u"Noisy Band"_s, u"Bonus"_s), QString());

        Stamps stamps;
        ScanStats stats;
        const int filesBefore = m_lib->scanBeat();
        const QVariantList records = read(root, &stamps, &stats);

        const QVariantMap blue = byPath(records, album);
        QCOMPARE(blue.value(u"title"_s).toString(), u"Blue Train"_s);
        QCOMPARE(blue.value(u"artist"_s).toString(), u"John Coltrane"_s);
        QCOMPARE(blue.value(u"genre"_s).toString(), u"Jazz"_s);
        QCOMPARE(blue.value(u"badge"_s).toString(), u"44.1kHz"_s);
        QCOMPARE(blue.value(u"tracks"_s).toInt(), 2);
        QVERIFY(blue.value(u"cover"_s).toString().endsWith(u"cover.jpg"_s));
        QCOMPARE(stamps.value(album), QFileInfo(album).lastModified().toMSecsSinceEpoch());

        const QVariantMap box = byPath(records, root + u"/Box"_s);
        QCOMPARE(box.value(u"tracks"_s).toInt(), 2);
        QCOMPARE(box.value(u"tracklist"_s).toList().at(1).toMap().value(u"disc"_s).toInt(), 2);
        QVERIFY(byPath(records, root + u"/Box/CD1"_s).isEmpty());

        const QVariantMap live = byPath(records, root + u"/Live"_s);
        QCOMPARE(live.value(u"title"_s).toString(), u"Live"_s);
        QCOMPARE(live.value(u"tracks"_s).toInt(), 2);
        QVERIFY(!live.value(u"tracklist"_s).toList().at(0).toMap().contains(u"disc"_s));
        QCOMPARE(live.value(u"tracklist"_s).toList().at(1).toMap().value(u"startMs"_s).toLongLong(), 2000);

        QCOMPARE(byPath(records, root + u"/Sacd"_s).value(u"badge"_s).toString(), u"SACD"_s);
        QCOMPARE(byPath(records, root + u"/Band - Concert"_s).value(u"badge"_s).toString(), u"Blu-ray"_s);
        QCOMPARE(byPath(records, root + u"/Band - Concert"_s).value(u"artist"_s).toString(), u"Band"_s);
        const QVariantMap rip = byPath(records, root + u"/Rip/Band - Rip.bin"_s);
        QCOMPARE(rip.value(u"badge"_s).toString(), u"CD"_s);
        QCOMPARE(rip.value(u"tracks"_s).toInt(), 2);
        const QVariantMap dvda = byPath(records, root + u"/Dvda/Noisy Band - Quiet Songs.iso"_s);
        QCOMPARE(dvda.value(u"badge"_s).toString(), u"DVD-A"_s);
        QCOMPARE(dvda.value(u"artist"_s).toString(), u"Noisy Band"_s);
        QCOMPARE(dvda.value(u"title"_s).toString(), u"Quiet Songs"_s);
        QCOMPARE(byPath(records, root + u"/Dvda"_s).value(u"tracks"_s).toInt(), 1);
        QCOMPARE(records.size(), 8);
        QCOMPARE(stats.reRead, 9); // the two discs of Box were each read
        QVERIFY(m_lib->scanBeat() > filesBefore);

        const int firstBeats = m_lib->scanBeat() - filesBefore;

        // Nothing changed in the folders: every record comes back from the stored rows, and no audio
        // file is read (the files' bytes are spoilt and the folders' times kept, so a read would show).
        const QDateTime albumTime = QFileInfo(album).lastModified();
        for (const QFileInfo &f : QDir(album).entryInfoList({u"*.flac"_s}, QDir::Files))
            QVERIFY(recordtest::writeBytes(f.absoluteFilePath(), QByteArray(100, 'x')));
        {
            const qint64 ms = albumTime.toMSecsSinceEpoch();
            const timespec times[2] = {{ms / 1000, (ms % 1000) * 1000000}, {ms / 1000, (ms % 1000) * 1000000}};
            QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(album).constData(), times, 0), 0);
        }
        const ReuseIndex index = indexOf(records);
        Stamps again;
        ScanStats second;
        const int beatsBefore = m_lib->scanBeat();
        const QVariantList reused = read(root, &again, &second, &index, &stamps);
        QCOMPARE(reused.size(), records.size());
        QCOMPARE(second.reused, 8);
        QCOMPARE(second.reRead, 0);
        QCOMPARE(again, stamps);
        QCOMPARE(byPath(reused, album).value(u"title"_s).toString(), u"Blue Train"_s);
        // Beats count folders and files read: the second pass moved them by folders only.
        QVERIFY(firstBeats - (m_lib->scanBeat() - beatsBefore) >= 5); // the five loose files
        for (const QVariant &v : reused)
            QVERIFY(!v.toMap().contains(u"tracklist"_s));
    }

    void mixtape()
    {
        QTemporaryDir tmp;
        const QString mix = tmp.filePath(u"Road Trip"_s);
        for (int i = 1; i <= 5; ++i)
            QCOMPARE(scanfix::makeFlac(mix + u"/%1.flac"_s.arg(i), u"Album %1"_s.arg(i), u"Artist %1"_s.arg(i),
                                       u"Song %1"_s.arg(i), 0.5, i < 3 ? u"Rock"_s : u"Soul"_s),
                     QString());
        const QVariantList records = read(tmp.path());
        QCOMPARE(records.size(), 1);
        const QVariantMap r = records.first().toMap();
        QVERIFY(r.value(u"mixtape"_s).toBool());
        QCOMPARE(r.value(u"artist"_s).toString(), QString());
        QCOMPARE(r.value(u"title"_s).toString(), u"Road Trip"_s);
        QCOMPARE(r.value(u"mixArtists"_s).toInt(), 5);
        QCOMPARE(r.value(u"mixGenres"_s).toMap().value(u"soul"_s).toInt(), 3);
    }

    void leavingGivesNothing()
    {
        QTemporaryDir tmp;
        QCOMPARE(scanfix::makeFlac(tmp.filePath(u"A/a.flac"_s), u"A"_s, u"B"_s, u"C"_s), QString());
        Walked walked;
        QVERIFY(walkRoot(scan(), tmp.path(), walked));
        // Leave the visit now being read: the reader answers nothing at its first check.
        scan().beginRootPhase(store::testDb(), tmp.path(), 0, 1, true);
        scan().countBeatAt(false, 1, 0);
        scan().thisRootLooksStuck(); // not scanning: nothing
        QCOMPARE(m_lib->slowRoot(), QString());
        scan().noteSlowRoot(0, 0);
        QCoreApplication::processEvents();
        m_lib->skipSlowRootForNow();
        ReadArgs args;
        args.root = tmp.path();
        args.walked = &walked;
        QVERIFY(scanFolder(scan(), args).isEmpty());
        scan().resetScanProgress();
        QCoreApplication::processEvents();
    }

    // Helpers reading ahead change nothing: the same records in the same order, the same stamps,
    // counts and beat as the reader alone; a refused helper start only means reading alone.
    void readingAheadChangesNothing()
    {
        QTemporaryDir tmp;
        QCOMPARE(readAheadTree(tmp.path()), QString());
        const Pass alone = readWith(tmp.path(), 0);
        // 9 albums, the sheet, Outer and the album inside it, the mixtape, the box of two discs.
        QCOMPARE(alone.records.size(), 14);
        for (const int helpers : {1, 3, 8}) {
            const Pass ahead = readWith(tmp.path(), helpers);
            QCOMPARE(pathsOf(ahead.records), pathsOf(alone.records));
            QCOMPARE(ahead.records, alone.records);
            QCOMPARE(ahead.stamps, alone.stamps);
            QCOMPARE(ahead.dirs, alone.dirs);
            QCOMPARE(ahead.reRead, alone.reRead);
            QCOMPARE(ahead.beats, alone.beats);
        }
        QTest::ignoreMessage(QtWarningMsg,
                             "[scan] 2 of 2 reading helpers could not start (refused) — folders are read one at a time");
        const Pass refused = readWith(tmp.path(), 2, [](std::function<void()>) { return false; });
        QCOMPARE(refused.records, alone.records);
        QCOMPARE(refused.stamps, alone.stamps);

        // An incremental read where four albums are new to the library: the rest are reused.
        QVariantList stored = alone.records;
        stored.erase(stored.begin() + 2, stored.begin() + 6);
        const ReuseIndex index = indexOf(stored);
        const Pass againAlone = readWith(tmp.path(), 0, {}, nullptr, &index, &alone.stamps);
        const Pass againAhead = readWith(tmp.path(), 3, {}, nullptr, &index, &alone.stamps);
        QCOMPARE(againAhead.records, againAlone.records);
        QCOMPARE(againAhead.stamps, againAlone.stamps);
        QCOMPARE(againAhead.reRead, 4);
        QCOMPARE(againAlone.reRead, 4);
    }

    // A stop raised while helpers read ahead ends the read at the reader's next folder: what it
    // gives is exactly the first folders of a whole read, in order, and nothing read ahead past
    // the stop slips in. Music that needs the disk pauses the helpers without holding the reader.
    void stopAndMusicWhileReadingAhead()
    {
        QTemporaryDir tmp;
        QCOMPARE(readAheadTree(tmp.path()), QString());
        const QStringList whole = pathsOf(readWith(tmp.path(), 0).records);
        QThread *reader = QThread::currentThread();
        std::atomic<int> readerAsks{0};
        std::atomic<int> helperAsks{0};
        // Walked first: the walk asks the music too.
        Walked walked;
        QVERIFY(walkRoot(scan(), QDir::cleanPath(tmp.path()), walked));
        m_lib->setListening(true);
        // The reader asks once per album folder (its beat); the third ask stops the pass.
        scan().setRunningLowProbe([&, reader] {
            if (QThread::currentThread() != reader) {
                ++helperAsks;
                return false;
            }
            if (++readerAsks == 3)
                scan().stopForNow();
            return false;
        });
        const QStringList stopped = pathsOf(readWith(tmp.path(), 3, {}, &walked).records);
        scan().clearStop();
        QCOMPARE(readerAsks.load(), 3);
        QCOMPARE(stopped, whole.mid(0, stopped.size()));
        QCOMPARE(stopped.size(), 3);

        // The music's read-ahead runs low for the helpers only: they begin nothing, the reader
        // (its own probe answers "fine") reads every folder itself.
        QVERIFY(walkRoot(scan(), QDir::cleanPath(tmp.path()), walked));
        helperAsks = 0;
        scan().setRunningLowProbe([reader, &helperAsks] {
            if (QThread::currentThread() == reader)
                return false;
            ++helperAsks;
            return true;
        });
        const Pass paused = readWith(tmp.path(), 3, {}, &walked);
        scan().setRunningLowProbe([] { return false; });
        m_lib->setListening(false);
        QCOMPARE(pathsOf(paused.records), whole);
        QVERIFY(helperAsks.load() > 0);
    }

    // The door holds a new folder whose compressed file is hollow; a WAV with silence in it comes in;
    // a folder the library already holds is never held.
    void door()
    {
        QTemporaryDir tmp;
        const QString hollow = tmp.filePath(u"New/01.flac"_s);
        QCOMPARE(scanfix::makeAudio(hollow, u"anoisesrc=d=12:c=white:a=0.5"_s, {{u"album"_s, u"New"_s}}), QString());
        {
            QFile f(hollow);
            QVERIFY(f.open(QIODevice::ReadWrite));
            const qint64 size = f.size();
            f.seek(size * 3 / 10);
            f.write(QByteArray(size * 4 / 10, '\0'));
        }
        QCOMPARE(scanfix::makeAudio(tmp.filePath(u"Quiet/01.wav"_s),
                                    u"aevalsrc='if(between(t,1.5,3.5),0,0.5*sin(2*PI*440*t))':d=5:s=44100"_s),
                 QString());
        ReuseIndex newToLibrary; // incremental: both folders are new
        Stamps none;
        ScanStats stats;
        QVariantList records = read(tmp.path(), nullptr, &stats, &newToLibrary, &none);
        QCOMPARE(stats.held, 1);
        QCOMPARE(stats.heldList.first().dir, tmp.filePath(u"New"_s));
        QCOMPARE(stats.heldList.first().culprit, u"01.flac"_s);
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().toMap().value(u"path"_s).toString(), tmp.filePath(u"Quiet"_s));

        // A full scan asks the door only for folders at it; one with a stored row passes anyway.
        const QSet<QString> atDoor{tmp.filePath(u"New"_s)};
        ScanStats full;
        records = read(tmp.path(), nullptr, &full, nullptr, nullptr, &atDoor);
        QCOMPARE(full.held, 1);
        const QHash<QString, qint64> rows{{tmp.filePath(u"New"_s), 7}};
        ScanStats stored;
        records = read(tmp.path(), nullptr, &stored, nullptr, nullptr, &atDoor, &rows);
        QCOMPARE(stored.held, 0);
        QCOMPARE(records.size(), 2);
    }

    // Another record of a Blu-ray chosen on the record page: the row's tracklist is rewritten, the
    // choice remembered, and the old verdict dropped by the worker.
    void chooseBlurayRecord()
    {
        const QString root = m_home.music() + u"/Two Records"_s;
        QVERIFY(recordtest::writeBluray(root, {{u"00800"_s, u"00001"_s, {bdtest::ClipAudio{0x80, 3, 4}}, 12, 200000},
                                               {u"00801"_s, u"00002"_s, {bdtest::ClipAudio{0x80, 6, 4}}, 5, 300000}}));
        const bluray::Disc disc = bluray::readDisc(root);
        QCOMPARE(disc.recordCount, 2);
        const QString key = u"@1/Two Records"_s;
        store::addAlbum({key, u"Two Records"_s, u"Band"_s, {store::track(u"Track 1"_s, root)}});
        QSqlDatabase db = store::testDb();
        QSqlQuery q(db);
        QVERIFY(q.exec(u"INSERT INTO enrich_album(dir, mb_status) VALUES('@1/Two Records', 'MB_OK')"_s));

        QVERIFY(!m_lib->chooseBlurayRecord(key, 2)); // one past the last
        QVERIFY(!m_lib->chooseBlurayRecord(key, -1));
        QVERIFY(q.exec(u"SELECT track_count FROM albums WHERE dir='@1/Two Records'"_s) && q.next());
        QCOMPARE(q.value(0).toInt(), 1);
        q.finish();

        QSignalSpy shelves(m_lib.get(), &Library::shelvesChanged);
        const int second = disc.streams.at(0).record == 1 ? 12 : 5;
        QVERIFY(m_lib->chooseBlurayRecord(root, 1)); // the path and the key name one row
        QVERIFY(q.exec(u"SELECT track_count, tracklist FROM albums WHERE dir='@1/Two Records'"_s) && q.next());
        QCOMPARE(q.value(0).toInt(), second);
        const QVariantList stored = tracklistFromJson(q.value(1).toByteArray());
        q.finish(); // an open read here would keep the record worker's write from committing
        QCOMPARE(stored.first().toMap().value(u"record"_s).toInt(), 1);
        QVERIFY(stored.first().toMap().contains(u"sounds"_s));
        QCOMPARE(bluray::rememberedRecord(disc, root), 1);
        QTRY_VERIFY_WITH_TIMEOUT(shelves.size() >= 2, 10000);
        // The identity is forgotten by the record's settling, which may come after the shelves.
        const auto enrichRows = [&db] {
            QSqlQuery c(db);
            return c.exec(u"SELECT COUNT(*) FROM enrich_album WHERE dir='@1/Two Records'"_s) && c.next()
                       ? c.value(0).toInt()
                       : -1;
        };
        QTRY_COMPARE_WITH_TIMEOUT(enrichRows(), 0, 10000);
    }
};

QTEST_GUILESS_MAIN(TestFolderReader)
#include "tst_folderreader.moc"
