/*
 * Tests writeScanResults, which stores a pass's folder records in the main database: album rows,
 * genre rows and search rows. It covers incremental passes against the known stamps and ids, the
 * brake that holds back a large removal, ids kept across renames, failures that roll the whole
 * pass back, artist clean-up rules, and mixtape rows with their painted cassette cover. Cases
 * build records with record, store them through write and read the result back with value; init
 * builds a fresh Library before each case. Folders under the music root are stored as '@1/…' keys,
 * and knownRows maps them back to live paths to give the stamps and ids a later pass compares
 * against.
 */
#include "scan/writer/writer.h"

#include "library/cassette.h"
#include "library/coveraddress.h"
#include "library/libraryflags.h"
#include "tests/scan/scanfixture.h"

#include <QDir>
#include <QImageReader>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

using namespace quenlet::scan;
using namespace Qt::StringLiterals;

class TestWriter : public QObject
{
    Q_OBJECT

private:
    store::Home m_home;
    std::unique_ptr<Library> m_lib;

    QString music(const QString &rel) const { return m_home.music() + u"/"_s + rel; }
    // Track i gets title "T<i>", a time of "<3+i>:0<i>" (3:00, 4:01, …) and the file
    // "<path>/<i>.flac". Every record carries the 44.1kHz badge and, by default, the genre Jazz.
    static QVariantMap record(const QString &path, const QString &title, const QString &artist, int tracks = 2,
                              const QString &genre = u"Jazz"_s)
    {
        QVariantList list;
        for (int i = 0; i < tracks; ++i)
            list.append(QVariantMap{{u"title"_s, QString(u"T%1"_s.arg(i))},
                                    {u"time"_s, QString(u"%1:0%2"_s.arg(3 + i).arg(i))},
                                    {u"path"_s, QString(path + u"/%1.flac"_s.arg(i))}});
        QVariantMap r = folderRecord(path, title, artist, genre, u"44.1kHz"_s, list);
        return r;
    }
    // Returns an invalid QVariant when the query fails or yields no row, so an isNull check cannot
    // tell a missing row from a NULL column.
    QVariant value(const QString &sql, const QVariantList &binds = {})
    {
        QSqlQuery q(store::mainDbForTest());
        q.prepare(sql);
        for (const QVariant &b : binds)
            q.addBindValue(b);
        if (!q.exec() || !q.next())
            return {};
        return q.value(0);
    }
    void run(const QString &sql)
    {
        QSqlQuery q(store::mainDbForTest());
        // A failing QVERIFY inside this helper records the failure and returns from the helper
        // only; the calling case goes on.
        QVERIFY2(q.exec(sql), qPrintable(q.lastError().text()));
    }
    // seen holds the stamps of the folders walked this pass; known and ids come from knownRows;
    // full marks a full pass; keep lists folders whose records stay even when unseen.
    bool write(const QVariantList &records, const Stamps &seen, const Stamps &known = {},
               const QHash<QString, qint64> &ids = {}, bool full = false, const QStringList &keep = {})
    {
        return writeScanResults(*m_lib, store::mainDbForTest(), records, seen, known, ids, full, keep);
    }
    // Stored rows as the driver would see them: stamps and ids by real path.
    void knownRows(Stamps &known, QHash<QString, qint64> &ids)
    {
        QSqlQuery q(store::mainDbForTest());
        QVERIFY(q.exec(u"SELECT dir, mtime, id FROM albums"_s));
        while (q.next()) {
            // Turns the stored '@1/…' key back into the live path that seen and the records use.
            const QString path = quenlet::libint::livePathForKey(q.value(0).toString());
            known.insert(path, q.value(1).toLongLong());
            ids.insert(path, q.value(2).toLongLong());
        }
    }

private slots:
    void init()
    {
        QVERIFY(m_home.isValid());
        m_lib.reset();
        m_lib = scanfix::libraryWithScan(m_home.music());
    }
    void cleanupTestCase() { m_lib.reset(); }

    // A folder added by hand: empty known maps and full, so nothing else moves.
    void addedFolderRemovesNothing()
    {
        QVariantList first{record(music(u"A"_s), u"A"_s, u"X"_s), record(music(u"B"_s), u"B"_s, u"Y"_s)};
        // Both folders go in with their stamps, 10 and 20.
        QVERIFY(write(first, {{music(u"A"_s), 10}, {music(u"B"_s), 20}}, {}, {}, true));
        const qint64 idA = value(u"SELECT id FROM albums WHERE dir='@1/A'"_s).toLongLong();
        // A second full write that names only C, with empty known maps, removes nothing: A keeps
        // its id and B keeps its stamp of 20.
        QVERIFY(write({record(music(u"C"_s), u"C"_s, u"Z"_s)}, {{music(u"C"_s), 30}}, {}, {}, true));
        QCOMPARE(value(u"SELECT COUNT(*) FROM albums"_s).toInt(), 3);
        QCOMPARE(value(u"SELECT id FROM albums WHERE dir='@1/A'"_s).toLongLong(), idA);
        QCOMPARE(value(u"SELECT mtime FROM albums WHERE dir='@1/B'"_s).toLongLong(), 20);
        // The record's genre is stored with source 'tag'.
        QCOMPARE(value(u"SELECT genre FROM album_genre WHERE dir='@1/C' AND source='tag'"_s).toString(), u"Jazz"_s);
        QVERIFY(quenlet::ftsReady());
        // Each of the three albums has a search row.
        QCOMPARE(value(u"SELECT COUNT(*) FROM albums_fts"_s).toInt(), 3);
    }

    void incrementalPass()
    {
        QVERIFY(write({record(music(u"A"_s), u"A"_s, u"X"_s), record(music(u"Gone"_s), u"G"_s, u"Y"_s),
                       record(music(u"Kept/K"_s), u"K"_s, u"Y"_s)},
                      {{music(u"A"_s), 10}, {music(u"Gone"_s), 20}, {music(u"Kept/K"_s), 30}}, {}, {}, true));
        run(u"INSERT INTO overrides(dir, track_index, title, updated_at) VALUES('@1/Gone', -1, 'Mine', 1)"_s);
        run(u"UPDATE albums SET cover='cache:ab/cd.jpg' WHERE dir='@1/A'"_s);
        Stamps known;
        QHash<QString, qint64> ids;
        knownRows(known, ids);
        // A changed, Gone missing, Kept kept.
        QVariantMap a = record(music(u"A"_s), u"A2"_s, u"X"_s);
        // With no cover key in the record, the cover already stored is kept, as the check on
        // '@1/A' shows.
        a.remove(u"cover"_s);
        // Incremental pass with Kept as a kept folder. Gone is unseen and not under Kept, so it
        // goes; Kept/K is unseen but under Kept, so it stays.
        QVERIFY(write({a}, {{music(u"A"_s), 11}}, known, ids, false, {music(u"Kept"_s)}));
        QCOMPARE(value(u"SELECT title FROM albums WHERE dir='@1/A'"_s).toString(), u"A2"_s);
        QCOMPARE(value(u"SELECT cover FROM albums WHERE dir='@1/A'"_s).toString(), u"cache:ab/cd.jpg"_s);
        QCOMPARE(value(u"SELECT COUNT(*) FROM albums WHERE dir='@1/Gone'"_s).toInt(), 0);
        QCOMPARE(value(u"SELECT COUNT(*) FROM album_genre WHERE dir='@1/Gone'"_s).toInt(), 0);
        // Removing an album leaves the listener's overrides for its folder in place.
        QCOMPARE(value(u"SELECT title FROM overrides WHERE dir='@1/Gone'"_s).toString(), u"Mine"_s);
        QCOMPARE(value(u"SELECT COUNT(*) FROM albums WHERE dir='@1/Kept/K'"_s).toInt(), 1);
        // The search text is stored lower case, so the new title A2 appears as "a2".
        QVERIFY(value(u"SELECT search FROM albums_fts WHERE rowid=(SELECT id FROM albums WHERE dir='@1/A')"_s)
                    .toString()
                    .contains(u"a2"_s));

        // Nothing changed: no row is written, and the pass still commits.
        run(u"UPDATE albums SET title='untouched' WHERE dir='@1/A'"_s);
        known.clear();
        ids.clear();
        knownRows(known, ids);
        // A's stamp of 11 matches the stored one, so the record is skipped; Kept/K is seen with
        // its own stamp.
        QVERIFY(write({record(music(u"A"_s), u"A2"_s, u"X"_s)}, {{music(u"A"_s), 11}, {music(u"Kept/K"_s), 30}}, known, ids));
        QCOMPARE(value(u"SELECT title FROM albums WHERE dir='@1/A'"_s).toString(), u"untouched"_s);
    }

    void brake_data()
    {
        QTest::addColumn<int>("missing");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("held");
        // Forty albums; each row sets how many go unseen on the next incremental pass. Four is
        // exactly a tenth and is removed; five is more and the removal is held.
        QTest::addRow("a tenth") << 4 << false << false;
        QTest::addRow("more than a tenth") << 5 << false << true;
        // With the accept marker stored, even all 40 unseen records are removed.
        QTest::addRow("the listener said remove them") << 40 << true << false;
    }
    void brake()
    {
        QFETCH(int, missing);
        QFETCH(bool, accepted);
        QFETCH(bool, held);
        QVariantList all;
        Stamps stamps;
        for (int i = 0; i < 40; ++i) {
            all.append(record(music(u"r%1"_s.arg(i)), u"R%1"_s.arg(i), u"Band %1"_s.arg(i), 1));
            stamps.insert(music(u"r%1"_s.arg(i)), 5);
        }
        QVERIFY(write(all, stamps, {}, {}, true));
        // The fresh marker for the '@1' root is what arms the brake.
        run(u"INSERT INTO meta(key,value) VALUES('relocate_fresh:@1','1')"_s);
        if (accepted)
            run(u"INSERT INTO meta(key,value) VALUES('relocate_accept:@1','1')"_s);
        Stamps known;
        QHash<QString, qint64> ids;
        knownRows(known, ids);
        Stamps seen;
        for (int i = missing; i < 40; ++i)
            seen.insert(music(u"r%1"_s.arg(i)), 5);
        QSignalSpy failed(m_lib.get(), &Library::saveFailed);
        QVERIFY(write({}, seen, known, ids));
        QCOMPARE(value(u"SELECT COUNT(*) FROM albums"_s).toInt(), held ? 40 : 40 - missing);
        // A held removal records "missing/total", "5/40" here, and leaves the fresh marker in
        // place. A removal that goes ahead clears it.
        QCOMPARE(value(u"SELECT value FROM meta WHERE key='relocate_held:@1'"_s).toString(),
                 held ? u"%1/40"_s.arg(missing) : QString());
        QCOMPARE(value(u"SELECT COUNT(*) FROM meta WHERE key='relocate_fresh:@1'"_s).toInt(), held ? 1 : 0);
        if (held) {
            // The failure message reaches the Library through a signal, so the case waits for it.
            QVERIFY(failed.wait(2000));
            QVERIFY(failed.first().first().toString().startsWith(u"5 of the 40 records in music"_s));
        }
    }

    // A folder renamed, with timed tracks, keeps its id and everything keyed by its folder.
    void movedFolderKeepsItsId()
    {
        QVERIFY(write({record(music(u"live at home"_s), u"Live"_s, u"X"_s, 3)}, {{music(u"live at home"_s), 1}}, {}, {}, true));
        const qint64 id = value(u"SELECT id FROM albums"_s).toLongLong();
        run(u"INSERT INTO overrides(dir, track_index, title, updated_at) VALUES('@1/live at home', -1, 'Mine', 1)"_s);
        Stamps known;
        QHash<QString, qint64> ids;
        knownRows(known, ids);
        // A case-only rename is matched by its name signature on this platform.
        QVERIFY(write({record(music(u"Live At Home"_s), u"Live"_s, u"X"_s, 3)}, {{music(u"Live At Home"_s), 2}}, known, ids));
        // The renamed folder keeps its id, and the override below follows it to the new key.
        QCOMPARE(value(u"SELECT id FROM albums WHERE dir='@1/Live At Home'"_s).toLongLong(), id);
        QCOMPARE(value(u"SELECT title FROM overrides WHERE dir='@1/Live At Home'"_s).toString(), u"Mine"_s);
        known.clear();
        ids.clear();
        knownRows(known, ids);
        // A wholly new name: recognised by the music.
        QVERIFY(write({record(music(u"Concert"_s), u"Live"_s, u"X"_s, 3)}, {{music(u"Concert"_s), 3}}, known, ids));
        QCOMPARE(value(u"SELECT id FROM albums WHERE dir='@1/Concert'"_s).toLongLong(), id);
        // The old row was taken over rather than a second one added.
        QCOMPARE(value(u"SELECT COUNT(*) FROM albums"_s).toInt(), 1);
    }

    void busyLibrarySavesNothing()
    {
        QSqlDatabase other = store::testDb();
        QSqlQuery hold(other);
        // A second connection takes the write lock with BEGIN IMMEDIATE and holds it until the
        // ROLLBACK below.
        QVERIFY(hold.exec(u"PRAGMA busy_timeout=0"_s));
        QVERIFY(hold.exec(u"BEGIN IMMEDIATE"_s));
        QSqlQuery fast(store::mainDbForTest());
        // The main connection gives up after 100 ms instead of the longer wait set back
        // afterwards, so the case ends quickly.
        fast.exec(u"PRAGMA busy_timeout=100"_s);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^\\[scan\\] NOTHING WAS SAVED — could not start the write"_s));
        // write returns false and logs the warning matched above.
        QVERIFY(!write({record(music(u"A"_s), u"A"_s, u"X"_s)}, {{music(u"A"_s), 1}}, {}, {}, true));
        QVERIFY(hold.exec(u"ROLLBACK"_s));
        fast.exec(u"PRAGMA busy_timeout=8000"_s);
        QCOMPARE(value(u"SELECT COUNT(*) FROM albums"_s).toInt(), 0);
    }

    void refusedStatementRollsBack()
    {
        quenlet::setFtsReady(false);
        // The trigger aborts any genre insert of 'Polka', so record B fails after record A has
        // been written.
        run(u"CREATE TRIGGER refuse_genre BEFORE INSERT ON album_genre WHEN NEW.genre='Polka' "
            "BEGIN SELECT RAISE(ABORT, 'no polka'); END"_s);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^\\[db\\] scan: ti failed"_s));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^\\[scan\\] NOTHING WAS SAVED — a write was refused"_s));
        QVERIFY(!write({record(music(u"A"_s), u"A"_s, u"X"_s), record(music(u"B"_s), u"B"_s, u"Y"_s, 2, u"Polka"_s)},
                       {{music(u"A"_s), 1}, {music(u"B"_s), 2}}, {}, {}, true));
        // A is gone as well, because the whole pass is rolled back.
        QCOMPARE(value(u"SELECT COUNT(*) FROM albums"_s).toInt(), 0);
        // The search index stays marked not ready and no fts_version is stored.
        QVERIFY(!quenlet::ftsReady());
        QCOMPARE(value(u"SELECT COUNT(*) FROM meta WHERE key='fts_version'"_s).toInt(), 0);
        // Dropped so that later cases can store that genre.
        run(u"DROP TRIGGER refuse_genre"_s);
    }

    void artistRules_data()
    {
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("stored");
        // Disc folder names such as "CD 1" and "disc2" are stored as no artist. "disc 123" with
        // three digits and the word "Disco" stay, and "V.A." becomes "Various Artists".
        QTest::addRow("disc folder name") << u"CD 1"_s << QString();
        QTest::addRow("disc2") << u"disc2"_s << QString();
        QTest::addRow("three digits stay") << u"disc 123"_s << u"disc 123"_s;
        QTest::addRow("Disco") << u"Disco"_s << u"Disco"_s;
        QTest::addRow("various-artists word") << u"V.A."_s << u"Various Artists"_s;
    }
    void artistRules()
    {
        QFETCH(QString, artist);
        QFETCH(QString, stored);
        QVERIFY(write({record(music(u"A"_s), u"A"_s, artist)}, {{music(u"A"_s), 1}}, {}, {}, true));
        QCOMPARE(value(u"SELECT artist FROM albums WHERE dir='@1/A'"_s).toString(), stored);
    }

    // A shelf folder named Jazz: two of its six albums took its name for their artist.
    void shelfFolderArtist()
    {
        QVariantList rs;
        Stamps st;
        // Two of the six albums under the Jazz folder carry the folder's name as their artist; the
        // check below expects those two to be stored with no artist.
        const QStringList artists{u"Jazz"_s, u"Jazz"_s, u"Miles"_s, u"Monk"_s, u"Mingus"_s, u"Basie"_s};
        for (int i = 0; i < artists.size(); ++i) {
            rs.append(record(music(u"Jazz/a%1"_s.arg(i)), u"A%1"_s.arg(i), artists[i]));
            st.insert(music(u"Jazz/a%1"_s.arg(i)), 1);
        }
        QVERIFY(write(rs, st, {}, {}, true));
        QCOMPARE(value(u"SELECT COUNT(*) FROM albums WHERE artist=''"_s).toInt(), 2);
        QCOMPARE(value(u"SELECT artist FROM albums WHERE dir='@1/Jazz/a2'"_s).toString(), u"Miles"_s);

        // A reused record (no tracklist) whose artist a rule changes keeps its genre rows and verdicts.
        run(u"UPDATE albums SET artist='Jazz' WHERE dir='@1/Jazz/a0'"_s);
        run(u"INSERT INTO enrich_album(dir, mb_status, mbid) VALUES('@1/Jazz/a0', 'MB_OK', 'x')"_s);
        Stamps known;
        QHash<QString, qint64> ids;
        knownRows(known, ids);
        QVariantList reused;
        for (const QVariant &v : rs) {
            QVariantMap r = v.toMap();
            // A record without its tracklist counts as reused.
            r.remove(u"tracklist"_s);
            if (r.value(u"path"_s).toString().endsWith(u"a0"_s))
                r.insert(u"artist"_s, u"Jazz"_s);
            reused.append(r);
        }
        QVERIFY(write(reused, st, known, ids));
        QCOMPARE(value(u"SELECT artist FROM albums WHERE dir='@1/Jazz/a0'"_s).toString(), QString());
        QCOMPARE(value(u"SELECT mb_status FROM enrich_album WHERE dir='@1/Jazz/a0'"_s).toString(), u"MB_OK"_s);
        QCOMPARE(value(u"SELECT COUNT(*) FROM album_genre WHERE dir='@1/Jazz/a0' AND source='tag'"_s).toInt(), 1);
        // The reused record keeps its enrichment verdict, its single tag genre row and its track
        // count of 2.
        QCOMPARE(value(u"SELECT track_count FROM albums WHERE dir='@1/Jazz/a0'"_s).toInt(), 2);
    }

    void mixtapeRows()
    {
        QVariantMap mix = record(music(u"Road Trip"_s), QString(), QString(), 6);
        // Titled Greatest, with three jazz and three soul tracks out of six.
        markMixtape(mix, u"Greatest"_s, {{u"jazz"_s, 3}, {u"soul"_s, 3}}, 6);
        // A hint genre row already present for the folder, which the mixtape write is expected to
        // remove.
        run(u"INSERT INTO album_genre(dir,genre,share,top,source) VALUES('@1/Road Trip','Rock',1000,1,'hint')"_s);
        // A sleeve from the picture cache gives way to the painted cassette.
        run(u"INSERT INTO albums(dir, mtime, cover) VALUES('@1/Road Trip', 0, 'cache:ab/cd.jpg')"_s);
        QVERIFY(write({mix}, {{music(u"Road Trip"_s), 1}}, {}, {}, true));
        QCOMPARE(value(u"SELECT mixtape FROM albums"_s).toInt(), 1);
        const QString cassette = quenlet::art::cassetteFileName(u"Road Trip"_s);
        // The cover now points at the cassette file in the picture cache.
        QCOMPARE(value(u"SELECT cover FROM albums"_s).toString(), u"cache:"_s + cassette);
        const QString file = quenlet::art::coversDir() + u"/"_s + cassette;
        QImageReader reader(file);
        QCOMPARE(reader.format(), QByteArray("png"));
        // The cassette is written as a 1252 by 1252 PNG.
        QCOMPARE(reader.size(), QSize(1252, 1252));
        // coverFile resolves the cache: address to that file in the covers folder.
        QCOMPARE(quenlet::art::coverFile(value(u"SELECT cover FROM albums"_s).toString()), file);
        QCOMPARE(value(u"SELECT mb_status FROM enrich_album"_s).toString(), u"MB_MIXTAPE"_s);
        // The mixtape gets one genre row of its own, and the hint and tag rows are gone.
        QCOMPARE(value(u"SELECT COUNT(*) FROM album_genre WHERE source='mixtape'"_s).toInt(), 1);
        QCOMPARE(value(u"SELECT COUNT(*) FROM album_genre WHERE source IN ('hint','tag')"_s).toInt(), 0);
        // "soul" votes for its shelf; "jazz" is neither a shelf word nor changed by normalising.
        QCOMPARE(value(u"SELECT share FROM album_genre WHERE source='vote' AND top=1"_s).toInt(), 1000);
        // The listener says it is no mixtape: its majority title comes back and every mixtape row goes.
        run(u"INSERT INTO overrides(dir, track_index, mixtape, updated_at) VALUES('@1/Road Trip', -1, 0, 1)"_s);
        // The same record with a newer stamp, now with the override saying it is no mixtape.
        QVERIFY(write({mix}, {{music(u"Road Trip"_s), 2}}, {}, {}, true));
        QCOMPARE(value(u"SELECT title FROM albums"_s).toString(), u"Greatest"_s);
        // The mixtape column is NULL (value cannot tell that from a missing row).
        QVERIFY(value(u"SELECT mixtape FROM albums"_s).isNull());
        QCOMPARE(value(u"SELECT COUNT(*) FROM album_genre WHERE source IN ('mixtape','vote')"_s).toInt(), 0);
        QVERIFY(value(u"SELECT mb_status FROM enrich_album"_s).isNull());
        // ... and it no longer wears the cassette.
        QCOMPARE(value(u"SELECT cover FROM albums"_s).toString(), QString());
    }

    void mixtapeCassetteOncePerName()
    {
        const QString cassette = quenlet::art::cassetteFileName(u"Car Songs"_s);
        const QString covers = quenlet::art::coversDir();
        const QString file = covers + u"/"_s + cassette;
        QVariantMap mix = record(music(u"Car Songs"_s), QString(), QString(), 6);
        markMixtape(mix, u"Greatest"_s, {{u"jazz"_s, 3}, {u"soul"_s, 3}}, 6);

        // A cache folder that cannot be made: the write goes on, the cached sleeve is still dropped
        // and no cassette takes its place.
        QVERIFY(!QFileInfo::exists(covers) || QDir().rename(covers, covers + u".away"_s));
        {
            QFile blocker(covers);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        run(u"INSERT INTO albums(dir, mtime, cover) VALUES('@1/Car Songs', 0, 'cache:ab/cd.jpg')"_s);
        QVERIFY(write({mix}, {{music(u"Car Songs"_s), 1}}, {}, {}, true));
        // The cached sleeve is dropped even though no cassette could be written.
        QCOMPARE(value(u"SELECT cover FROM albums"_s).toString(), QString());
        QCOMPARE(value(u"SELECT mixtape FROM albums"_s).toInt(), 1);
        QVERIFY(QFile::remove(covers));
        // The blocking file is removed and any folder moved aside is put back.
        QVERIFY(!QFileInfo::exists(covers + u".away"_s) || QDir().rename(covers + u".away"_s, covers));

        // A cassette already painted for the name is used as it is.
        QVERIFY(QDir().mkpath(covers));
        // A file with arbitrary bytes under the cassette's name counts as already painted.
        QFile existing(file);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("painted before");
        existing.close();
        QVERIFY(write({mix}, {{music(u"Car Songs"_s), 2}}, {}, {}, true));
        QCOMPARE(value(u"SELECT cover FROM albums"_s).toString(), u"cache:"_s + cassette);
        QVERIFY(existing.open(QIODevice::ReadOnly));
        // Its contents are unchanged, so the write did not paint it again.
        QCOMPARE(existing.readAll(), QByteArray("painted before"));
    }
};

QTEST_MAIN(TestWriter)
#include "tst_writer.moc"
