// The text search over the trigram indexes that the album-database builds make on a generated
// database: probes, candidates and their fields, completeness, the word bag, texts that look like
// search syntax, the albums of a free text, and the two warnings that come once per process.

#include "identfixture.h"

#include "albumdb/foldsim.h"
#include "albumdb/identify/match.h"
#include "albumdb/identify/stamps.h"
#include "albumdb/identify/textsearch.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/mbtext.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>

using namespace quenlet::mb;
using namespace Qt::StringLiterals;
using quenlet::testing::runSql;

namespace {

// Warnings that capture keeps. The handler is installed once in initTestCase and stays for the
// whole run, so each test clears this list before the part it checks.
QStringList warnings;

void capture(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    // The opening's own notes (no word bag yet) are not the search's.
    if (type == QtWarningMsg && !text.startsWith(u"[mb]"_s))
        warnings << text;
}

// Rows of a question asked on the file directly.
QList<QVariantList> ask(const QString &path, const QString &sql, const QVariantList &values = {})
{
    // Each call opens and then removes its own named connection. It can therefore read the file
    // while a Matcher has it open. Failures are not reported and simply yield fewer rows.
    QList<QVariantList> rows;
    const QString name = u"textsearch-reader"_s;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, name);
        db.setDatabaseName(path);
        db.open();
        QSqlQuery q(db);
        q.prepare(sql);
        for (const QVariant &v : values)
            q.addBindValue(v);
        q.exec();
        while (q.next()) {
            QVariantList row;
            // Each row gets one value per selected column, in select order.
            for (int c = 0; c < q.record().count(); ++c)
                row << q.value(c);
            rows << row;
        }
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

// Candidate order and any repeats are kept.
QList<qint64> idsOf(const QList<Candidate> &candidates)
{
    QList<qint64> ids;
    for (const Candidate &c : candidates)
        ids << c.releaseId;
    return ids;
}

} // namespace

class TestTextSearch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void longest_data();
    void longest();
    void probes_data();
    void probes();
    void candidateFields();
    void requiredTrackCount();
    void completeness();
    void nonLatinIndex();
    void withoutWordBag();
    void searchSyntaxIsPlainText_data();
    void searchSyntaxIsPlainText();
    void onlyTheTwoIndexes();
    void albumsOfText();
    void warnsOncePerProcess();

private:
    // The four files live as long as this directory, which is the whole test class.
    QTemporaryDir m_dir;
    QString m_full;   // search index, word bag, non-Latin index
    QString m_noBag;  // search index only
    QString m_noFtx;  // as generated
    QString m_broken; // search index with a shadow table gone
};

void TestTextSearch::initTestCase()
{
    QVERIFY(m_dir.isValid());
    quenlet::testing::AlbumDbOptions options;
    options.releases = 600;
    // Folded under other rules, so the non-Latin index is written here.
    options.fold = u"other-rules"_s;
    m_full = m_dir.filePath(u"full.db"_s);
    m_noBag = m_dir.filePath(u"nobag.db"_s);
    m_noFtx = m_dir.filePath(u"noftx.db"_s);
    m_broken = m_dir.filePath(u"broken.db"_s);
    QString error;
    // The three files start identical and then differ only in which indexes are built.
    for (const QString &path : {m_full, m_noBag, m_noFtx})
        QVERIFY2(quenlet::testing::writeAlbumDb(path, options, &error), qPrintable(error));
    {
        Matcher m(m_full);
        QVERIFY(m.isOpen());
        // The Matcher scope closes the file before the next block opens another one.
        QVERIFY2(m.buildSearchIndex({}, {}, &error), qPrintable(error));
        QVERIFY2(m.buildWordBag({}, {}, &error), qPrintable(error));
        QVERIFY2(m.buildNonLatinIndex({}, &error), qPrintable(error));
    }
    {
        Matcher m(m_noBag);
        QVERIFY2(m.buildSearchIndex({}, {}, &error), qPrintable(error));
    }
    // The copy is made after nobag.db has its search index. Dropping ftx_idx makes probes fail
    // there, whereas noftx.db fails at preparation.
    QVERIFY(QFile::copy(m_noBag, m_broken));
    QVERIFY(runSql(m_broken, {u"drop table ftx_idx"_s}, &error));
    // The handler is installed only after the builds, so their messages are not captured.
    qInstallMessageHandler(capture);
}

void TestTextSearch::longest_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<int>("n");
    QTest::addColumn<QStringList>("expected");
    // Longer words come first. Equal lengths go in string order, where upper case letters sort
    // before lower case ("Alfa" before "beta"). n caps how many are returned, and 0 gives none.
    QTest::addRow("longer first") << QStringList{u"river"_s, u"golden"_s, u"sky"_s} << 2
                                  << QStringList{u"golden"_s, u"river"_s};
    QTest::addRow("equal lengths in text order") << QStringList{u"stone"_s, u"heart"_s, u"night"_s} << 2
                                                 << QStringList{u"heart"_s, u"night"_s};
    QTest::addRow("upper case sorts first") << QStringList{u"beta"_s, u"Alfa"_s} << 2
                                            << QStringList{u"Alfa"_s, u"beta"_s};
    QTest::addRow("fewer than asked") << QStringList{u"one"_s} << 3 << QStringList{u"one"_s};
    QTest::addRow("none asked") << QStringList{u"one"_s} << 0 << QStringList{};
}

void TestTextSearch::longest()
{
    QFETCH(QStringList, words);
    QFETCH(int, n);
    QFETCH(QStringList, expected);
    QCOMPARE(longestWords(QSet<QString>(words.begin(), words.end()), n), expected);
}

void TestTextSearch::probes_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QStringList>("expected");
    // The expected order is the folded title, the folded artist, the longest words, then the first
    // two title words. Repeats are left out, so for "Golden River" the pair equal to the title is
    // not repeated. A three-character title yields no probes, and here "Various Artists" adds
    // none.
    QTest::addRow("three-character title") << u"Abc"_s << QString() << QStringList{};
    QTest::addRow("two significant words, first two dropped")
        << u"Golden River"_s << u"Various Artists"_s << QStringList{u"golden river"_s, u"golden"_s, u"river"_s};
    QTest::addRow("equal lengths, artist word")
        << u"Night Heart Stone"_s << u"Jordi Savall"_s
        << QStringList{u"night heart stone"_s, u"jordi savall"_s, u"heart"_s, u"night"_s, u"savall"_s,
                       u"night heart"_s};
    QTest::addRow("short words only") << u"The Sky Is Big"_s << QString()
                                      << QStringList{u"the sky is big"_s, u"the sky"_s};
    QTest::addRow("title word equal to the title") << u"Thunder"_s << u"Thunder"_s << QStringList{u"thunder"_s};
}

void TestTextSearch::probes()
{
    QFETCH(QString, title);
    QFETCH(QString, artist);
    QFETCH(QStringList, expected);
    QCOMPARE(searchProbes(title, artist), expected);
}

void TestTextSearch::candidateFields()
{
    // A release with its album's track words, found by its own folded title.
    const QList<QVariantList> rows =
        ask(m_full, u"select r.id, r.artist, r.title, r.ntracks, r.date, al.tracks, r.art, r.gid, r.status, "
                    u"r.formats from release r join album al on al.id = r.album where r.title glob '[A-Z]* [A-Z]*' "
                    u"and al.tracks <> '' order by r.id limit 1"_s);
    QCOMPARE(rows.size(), 1);
    const QVariantList &row = rows.first();
    Matcher m(m_full);
    QVERIFY(m.hasWordBag());
    // The arguments are the index name, the probes, the row limit and a track count, where 0 means
    // any number of tracks.
    const QList<Candidate> found = m.searchCandidates(u"ftx"_s, {foldName(row.at(2).toString())}, 400, 0);
    const qsizetype at = idsOf(found).indexOf(row.at(0).toLongLong());
    QVERIFY(at >= 0);
    const Candidate &c = found.at(at);
    QCOMPARE(c.artist, row.at(1).toString());
    QCOMPARE(c.title, row.at(2).toString());
    QCOMPARE(c.trackCount, row.at(3).toInt());
    // year is the first four characters of the release date.
    QCOMPARE(c.year, row.at(4).toString().left(4));
    QCOMPARE(c.albumTrackWords, row.at(5).toString());
    // coverArt is bit 0 of the art column.
    QCOMPARE(c.coverArt, (row.at(6).toLongLong() & 1) != 0);
    QCOMPARE(c.mbid, uuidFromBlob(row.at(7).toByteArray()));
    QCOMPARE(c.status, row.at(8).toInt());
    QCOMPARE(c.formats, row.at(9).toString());
    // Every candidate holds the probe in its folded names, and none comes twice across probes.
    const QString probe = foldName(row.at(2).toString());
    // The probe twice plus its first five characters still give no repeated release: results are
    // merged across probes.
    const QList<Candidate> twice = m.searchCandidates(u"ftx"_s, {probe, probe.left(5), probe}, 400, 0);
    const QList<qint64> ids = idsOf(twice);
    QCOMPARE(QSet<qint64>(ids.begin(), ids.end()).size(), ids.size());
    // Each candidate holds the probe within its folded artist, a space and its title.
    for (const Candidate &k : found)
        QVERIFY2(foldName(k.artist + u' ' + k.title).contains(probe), qPrintable(k.title));
}

void TestTextSearch::requiredTrackCount()
{
    Matcher m(m_full);
    const QList<Candidate> all = m.searchCandidates(u"ftx"_s, {u"gold"_s}, 400, 0);
    QVERIFY(!all.isEmpty());
    const int n = all.first().trackCount;
    // A nonzero track count keeps only candidates with exactly that many tracks. Here their number
    // equals how many in all have it.
    const QList<Candidate> some = m.searchCandidates(u"ftx"_s, {u"gold"_s}, 400, n);
    QVERIFY(!some.isEmpty());
    int expected = 0;
    for (const Candidate &c : all)
        expected += c.trackCount == n ? 1 : 0;
    QCOMPARE(some.size(), expected);
    for (const Candidate &c : some)
        QCOMPARE(c.trackCount, n);
}

void TestTextSearch::completeness()
{
    Matcher m(m_full);
    // The very large limit lets count hold every release the probe finds.
    const int count = int(m.searchCandidates(u"ftx"_s, {u"river"_s}, 100000, 0).size());
    QVERIFY(count > 2);
    // complete is overwritten with one byte per probe. The byte is 1 when the probe's rows fit
    // under the limit and 0 when the limit was reached. With count rows and limit count it is 0,
    // and with limit count + 1 it is 1.
    QByteArray complete("junk that is replaced");
    QCOMPARE(m.searchCandidates(u"ftx"_s, {u"river"_s}, count, 0, &complete).size(), count);
    QCOMPARE(complete, QByteArray(1, '\0'));
    m.searchCandidates(u"ftx"_s, {u"river"_s}, count + 1, 0, &complete);
    QCOMPARE(complete, QByteArray(1, '\1'));
    // Duplicates count towards the limit: the second probe's rows are all known already.
    const QList<Candidate> both = m.searchCandidates(u"ftx"_s, {u"river"_s, u"river"_s}, count, 0, &complete);
    QCOMPARE(both.size(), count);
    QCOMPARE(complete, QByteArray(2, '\0'));
    m.searchCandidates(u"ftx"_s, {u"river"_s, u"zzzzqqq"_s}, count + 1, 0, &complete);
    // A probe that finds nothing is complete, as is "river" when the limit is count + 1.
    QCOMPARE(complete, QByteArray("\1\1", 2));
}

void TestTextSearch::nonLatinIndex()
{
    // The first release whose names have a non-Latin skeleton is found by it in ftg.
    const QList<QVariantList> rows = ask(m_full, u"select id, artist, title from release order by id"_s);
    qint64 id = 0;
    std::string skeleton;
    for (const QVariantList &row : rows) {
        const QByteArray a = row.at(1).toString().toUtf8();
        const QByteArray t = row.at(2).toString().toUtf8();
        if (mbtext::nonLatinSkeleton(std::string_view(a.constData(), size_t(a.size())),
                                     std::string_view(t.constData(), size_t(t.size())), &skeleton)) {
            id = row.at(0).toLongLong();
            break;
        }
    }
    QVERIFY(id > 0);
    Matcher m(m_full);
    const QString probe = QString::fromUtf8(skeleton.data(), qsizetype(skeleton.size()));
    QVERIFY(idsOf(m.searchCandidates(u"ftg"_s, {probe}, 400, 0)).contains(id));
}

void TestTextSearch::withoutWordBag()
{
    Matcher m(m_noBag);
    QVERIFY(!m.hasWordBag());
    // Candidates still come without the word bag, but with no album track words.
    const QList<Candidate> found = m.searchCandidates(u"ftx"_s, {u"gold"_s, u"river"_s}, 400, 0);
    QVERIFY(!found.isEmpty());
    for (const Candidate &c : found)
        QVERIFY(c.albumTrackWords.isEmpty());
}

void TestTextSearch::searchSyntaxIsPlainText_data()
{
    QTest::addColumn<QString>("probe");
    QTest::addColumn<bool>("finds");
    // Each probe holds characters or words that a query language could treat as operators. The
    // search takes them as literal text, so only "gold" finds rows.
    QTest::addRow("double quote") << u"say \"gold\" now"_s << false;
    QTest::addRow("lone double quote") << u"gold\""_s << false;
    QTest::addRow("star") << u"gold*"_s << false;
    QTest::addRow("minus") << u"-gold"_s << false;
    QTest::addRow("colon") << u"txt:gold"_s << false;
    QTest::addRow("near") << u"NEAR(gold river)"_s << false;
    QTest::addRow("and") << u"gold AND river"_s << false;
    QTest::addRow("plain") << u"gold"_s << true;
}

void TestTextSearch::searchSyntaxIsPlainText()
{
    QFETCH(QString, probe);
    QFETCH(bool, finds);
    warnings.clear();
    Matcher m(m_full);
    QByteArray complete;
    const QList<Candidate> found = m.searchCandidates(u"ftx"_s, {probe}, 400, 0, &complete);
    // The probe ran (complete), found only what holds it as it is, and said nothing.
    QCOMPARE(complete, QByteArray(1, '\1'));
    QCOMPARE(!found.isEmpty(), finds);
    QCOMPARE(warnings, QStringList{});
}

void TestTextSearch::onlyTheTwoIndexes()
{
    warnings.clear();
    Matcher m(m_full);
    QByteArray complete;
    // Only the exact names "ftx" and "ftg" are searched. A table name, appended SQL, wrong case
    // and an empty name all return nothing without a warning. complete ends as a single 0 byte for
    // the last call.
    for (const QString &name : {u"release"_s, u"ftx where 1=1 --"_s, u"FTX"_s, QString()})
        QVERIFY(m.searchCandidates(name, {u"gold"_s}, 400, 0, &complete).isEmpty());
    QCOMPARE(complete, QByteArray(1, '\0'));
    QCOMPARE(warnings, QStringList{});
    Matcher closed(m_dir.filePath(u"absent.db"_s));
    warnings.clear();
    // A matcher without a file returns nothing for either kind of text search.
    QVERIFY(closed.searchCandidates(u"ftx"_s, {u"gold"_s}, 400, 0).isEmpty());
    QVERIFY(closed.albumsByText(u"gold"_s, 10).isEmpty());
}

void TestTextSearch::albumsOfText()
{
    Matcher m(m_full);
    // expected maps each candidate of the "gold" probes to its album, in candidate order, dropping
    // repeats and album 0. albumsByText must return the same list, cut to its limit.
    const QList<Candidate> candidates = m.searchCandidates(u"ftx"_s, searchProbes(u"gold"_s, QString()), 120, 0);
    QList<qint64> expected;
    for (const Candidate &c : candidates) {
        const qint64 album = ask(m_full, u"select album from release where id = ?"_s, {c.releaseId})
                                 .value(0)
                                 .value(0)
                                 .toLongLong();
        if (album > 0 && !expected.contains(album))
            expected << album;
    }
    QVERIFY2(expected.size() > 10, "the generated database has more than ten albums with gold");
    QCOMPARE(m.albumsByText(u"gold"_s, 10), expected.mid(0, 10));
    QCOMPARE(m.albumsByText(u"gold"_s, 1000), expected);
    // Blank text or a limit of 0 gives no albums.
    QVERIFY(m.albumsByText(u"   "_s, 10).isEmpty());
    QVERIFY(m.albumsByText(u"gold"_s, 0).isEmpty());
}

void TestTextSearch::warnsOncePerProcess()
{
    warnings.clear();
    {
        // Two matchers on a file without the search index both return nothing, yet only one
        // warning comes for the process.
        Matcher a(m_noFtx);
        QVERIFY(a.searchCandidates(u"ftx"_s, {u"gold"_s}, 400, 0).isEmpty());
        Matcher b(m_noFtx);
        QVERIFY(b.searchCandidates(u"ftx"_s, {u"gold"_s}, 400, 0).isEmpty());
    }
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().startsWith(u"MusicBrainz database: the candidate search could not be prepared — "_s),
             qPrintable(warnings.first()));
    QVERIFY(warnings.first().endsWith(u". Fuzzy matching is off; records are still found by barcode, disc id and "
                                      u"track lengths."_s));
    // The warning carries the database's reason, which names the missing ftx table.
    QVERIFY(warnings.first().contains(u"ftx"_s));

    warnings.clear();
    {
        Matcher a(m_broken);
        QByteArray complete;
        QVERIFY(a.searchCandidates(u"ftx"_s, {u"gold"_s, u"river"_s}, 400, 0, &complete).isEmpty());
        // A failed probe is marked incomplete, so both probes report 0.
        QCOMPARE(complete, QByteArray(2, '\0'));
        Matcher b(m_broken);
        QVERIFY(b.searchCandidates(u"ftx"_s, {u"gold"_s}, 400, 0).isEmpty());
    }
    // One warning covers both matchers on the broken file. It is a different message from the
    // preparation failure above.
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().startsWith(u"MusicBrainz database: a search probe failed — "_s),
             qPrintable(warnings.first()));
    QVERIFY(warnings.first().endsWith(u". Fuzzy matching is degraded."_s));
    // The search still answers on a good file afterwards.
    Matcher good(m_full);
    QVERIFY(!good.searchCandidates(u"ftx"_s, {u"gold"_s}, 400, 0).isEmpty());
}

QTEST_GUILESS_MAIN(TestTextSearch)
#include "tst_textsearch.moc"
