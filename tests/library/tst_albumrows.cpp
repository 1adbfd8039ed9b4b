// Album rows for lists: the select list, the reader of one row with and without the not-all-here
// column, the year variant, the list orders, cover addresses and the GUI-thread stall log.

#include "library/albumrows.h"
#include "library/coveraddress.h"
#include "library/guistall.h"
#include "library/locations/locationkeys.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

// Tests the album row helpers against an in-memory database whose tables carry only the columns
// those helpers read.
class TestAlbumRows : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    QSqlDatabase m_db;

    // Builds a SELECT of the given columns for one dir and moves to its first row, so the row
    // readers can read values straight away. A missing row only logs a warning, and the query is
    // returned anyway.
    QSqlQuery select(const QString &columns, const QString &dir)
    {
        QSqlQuery q(m_db);
        q.prepare(QStringLiteral("SELECT %1 FROM albums WHERE dir=?").arg(columns));
        q.addBindValue(dir);
        if (!q.exec() || !q.next())
            qWarning("no row for %s", qPrintable(dir));
        return q;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // Points the data and config folders into the temporary home, so the covers folder
        // resolves under it and not under the real user folders.
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("config"))));
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("rows"));
        m_db.setDatabaseName(QStringLiteral(":memory:"));
        QVERIFY(m_db.open());
        QSqlQuery q(m_db);
        QVERIFY(q.exec(QStringLiteral("CREATE TABLE albums(dir TEXT, title TEXT, artist TEXT, genre TEXT, cover TEXT, "
                                      "badge TEXT, base TEXT, accent TEXT, track_count INTEGER, year INTEGER)")));
        QVERIFY(q.exec(QStringLiteral("CREATE TABLE enrich_album(dir TEXT PRIMARY KEY, not_all_here INTEGER, "
                                      "nah_why TEXT)")));
        // Three rows cover the cases: a full row with a "cache:" cover, a row with NULL title,
        // track count and year and a "qrc:" cover, and a row with an empty cover.
        QVERIFY(q.exec(QStringLiteral("INSERT INTO albums VALUES('@1/a','A','Ann','Jazz','cache:3f/mb-x.jpg','CD',"
                                      "'#111111','#eeeeee',9,1999),('@1/b',NULL,'Bo','Pop','qrc:/c.png','','','',NULL,"
                                      "NULL),('@1/c','C','Cy','Rock','','','','',3,2001)")));
        // The enrich marks give @1/a a "clicks at" reason, @1/b another reason, and @1/c a reason
        // but a NULL not_all_here, which counts as no mark.
        QVERIFY(q.exec(QStringLiteral("INSERT INTO enrich_album VALUES('@1/a',100,'clicks at 0:31, 2:10'),"
                                      "('@1/b',100,'it stops early'),('@1/c',NULL,'clicks at 1:00')")));
    }

    void columns()
    {
        // Without the mark, the table name is not used and the list is only the nine base columns.
        QCOMPARE(albumRowColumns(QString(), false, QStringLiteral("albums")),
                 QStringLiteral("dir,title,artist,genre,cover,badge,base,accent,track_count"));
        // With the mark, a subquery answers 2 for a "clicks at" reason, 1 for any other, and NULL
        // when no marked row exists. It is tied to the given alias by e.dir = a.dir, and the extra
        // columns come after it.
        QCOMPARE(albumRowColumns(QStringLiteral(",year"), true, QStringLiteral("a")),
                 QStringLiteral("dir,title,artist,genre,cover,badge,base,accent,track_count,(SELECT CASE WHEN "
                                "e.nah_why LIKE 'clicks at %' THEN 2 ELSE 1 END FROM enrich_album e WHERE e.dir=a.dir "
                                "AND e.not_all_here IS NOT NULL) AS nah,year"));
    }

    void notAllHereColumn_data()
    {
        QTest::addColumn<QString>("dir");
        QTest::addColumn<bool>("notAllHere");
        QTest::addColumn<bool>("clicks");
        QTest::addRow("clicks mark") << "@1/a" << true << true;
        QTest::addRow("other mark") << "@1/b" << true << false;
        QTest::addRow("cleared mark") << "@1/c" << false << false;
    }

    void notAllHereColumn()
    {
        QFETCH(QString, dir);
        QFETCH(bool, notAllHere);
        QFETCH(bool, clicks);
        // The subquery form refers to the table by its name "albums" here, so the correlation
        // still resolves without an alias.
        const QSqlQuery q = select(albumRowColumns(QString(), true, QStringLiteral("albums")), dir);
        const QVariantMap row = albumRowFromQuery(q, true);
        QCOMPARE(row.value(QStringLiteral("notAllHere")).toBool(), notAllHere);
        // nahClicks exists only for the value 2, and is left out rather than set false.
        QCOMPARE(row.contains(QStringLiteral("nahClicks")), clicks);
        if (clicks)
            QCOMPARE(row.value(QStringLiteral("nahClicks")), QVariant(true));

        const QVariantMap plain = albumRowFromQuery(select(albumRowColumns(QString(), false, QStringLiteral("albums")), dir), false);
        QVERIFY(!plain.contains(QStringLiteral("notAllHere")));
        QVERIFY(!plain.contains(QStringLiteral("nahClicks")));
        // albumRowOf must give exactly what the reader without the mark gives.
        QCOMPARE(albumRowOf(select(albumRowColumns(QString(), false, QStringLiteral("albums")), dir)), plain);
    }

    void rowValues()
    {
        const QVariantMap a = albumRowFromQuery(select(albumRowColumns(QString(), false, QStringLiteral("albums")),
                                                       QStringLiteral("@1/a")),
                                                false);
        // The row map renames columns: dir becomes "path" and track_count becomes "tracks".
        QCOMPARE(a.value(QStringLiteral("path")).toString(), QStringLiteral("@1/a"));
        QCOMPARE(a.value(QStringLiteral("title")).toString(), QStringLiteral("A"));
        QCOMPARE(a.value(QStringLiteral("badge")).toString(), QStringLiteral("CD"));
        QCOMPARE(a.value(QStringLiteral("accent")).toString(), QStringLiteral("#eeeeee"));
        QCOMPARE(a.value(QStringLiteral("tracks")).toInt(), 9);
        // A cached sleeve is shown from the cache folder beside the library.
        const QString cover = a.value(QStringLiteral("cover")).toString();
        // A "cache:" cover becomes a file URL under coversDir followed by the rest of the stored
        // value.
        QCOMPARE(QUrl(cover).toLocalFile(), quenlet::art::coversDir() + QStringLiteral("/3f/mb-x.jpg"));
        QVERIFY(quenlet::art::coversDir().endsWith(QStringLiteral("/covers")));

        const QVariantMap b = albumRowFromQuery(select(albumRowColumns(QString(), false, QStringLiteral("albums")),
                                                       QStringLiteral("@1/b")),
                                                false);
        QCOMPARE(b.value(QStringLiteral("title")), QVariant(QString()));
        // A NULL title reads as an empty string and a NULL track count as 0, so the list never
        // gets null values.
        QCOMPARE(b.value(QStringLiteral("tracks")), QVariant(0));
        QCOMPARE(b.value(QStringLiteral("cover")).toString(), QStringLiteral("qrc:/c.png"));
    }

    void yearColumn()
    {
        const QString withNah = albumRowColumns(QStringLiteral(",year"), true, QStringLiteral("albums"));
        QCOMPARE(albumRowWithYear(select(withNah, QStringLiteral("@1/a")), true).value(QStringLiteral("year")),
                 QVariant(1999));
        // A NULL year reads as 0, the same as the missing years that order 2 sorts apart.
        QCOMPARE(albumRowWithYear(select(withNah, QStringLiteral("@1/b")), true).value(QStringLiteral("year")),
                 QVariant(0));
        const QString noNah = albumRowColumns(QStringLiteral(",year"), false, QStringLiteral("albums"));
        // Without the mark column, the year is read one column earlier. The flag passed in must
        // match the columns selected.
        QCOMPARE(albumRowWithYear(select(noNah, QStringLiteral("@1/c")), false).value(QStringLiteral("year")),
                 QVariant(2001));
        const QString without = albumRowColumns(QString(), true, QStringLiteral("albums"));
        // With no year column selected, the row has no year key at all.
        QVERIFY(!albumRowWithYear(select(without, QStringLiteral("@1/a")), true).contains(QStringLiteral("year")));
    }

    void orders()
    {
        QCOMPARE(albumOrderClause(1), QStringLiteral("lower(artist),lower(title),dir"));
        // Order 2 starts by separating records with no year, NULL or 0, from dated ones.
        QVERIFY(albumOrderClause(2).startsWith(QStringLiteral("(year IS NULL OR year=0)")));
        QCOMPARE(albumOrderClause(0), QStringLiteral("first_seen DESC, mtime DESC, dir DESC"));
        // Any order number not handled falls back to order 0, newest first.
        QCOMPARE(albumOrderClause(7), albumOrderClause(0));
    }

    void keyCovers()
    {
        QTemporaryDir music;
        // Anchors are process-wide, so anchor 1 is pointed at a temporary folder for this test and
        // cleared at its end.
        quenlet::libint::setAnchors({{1, QString(), QString(), music.path()}});
        QCOMPARE(quenlet::art::coverUrl(QStringLiteral("@1/x/front.jpg")),
                 QUrl::fromLocalFile(music.path() + QStringLiteral("/x/front.jpg")).toString());
        // A key whose anchor is not loaded gives no URL rather than a guessed path.
        QCOMPARE(quenlet::art::coverUrl(QStringLiteral("@9/x/front.jpg")), QString()); // no such anchor
        QCOMPARE(quenlet::art::coverUrl(QString()), QString());
        // A value that is not a key passes through unchanged.
        QCOMPARE(quenlet::art::coverUrl(QStringLiteral("https://example.org/a.jpg")),
                 QStringLiteral("https://example.org/a.jpg"));
        quenlet::libint::setAnchors({});
    }

    void stallLog_data()
    {
        QTest::addColumn<int>("ms");
        QTest::addColumn<bool>("logged");
        // 30 ms is the threshold, and it is inclusive: 29 is not logged and 30 is.
        QTest::addRow("29 ms") << 29 << false;
        QTest::addRow("30 ms") << 30 << true;
        QTest::addRow("1200 ms") << 1200 << true;
    }

    void stallLog()
    {
        QFETCH(int, ms);
        QFETCH(bool, logged);
        // Static because a lambda turned into a plain QtMessageHandler function pointer cannot
        // capture locals. It is cleared here since it outlives each data row.
        static QStringList seen;
        seen.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext &, const QString &text) {
                // Only info messages count, so other output does not make the list differ.
                if (type == QtInfoMsg)
                    seen.append(text);
            });
        GuiStallTimer::report("albumByDir", ms);
        // Puts the previous handler back before comparing, so a failed comparison is still
        // reported normally.
        qInstallMessageHandler(previous);
        const QStringList expected = logged ? QStringList{QStringLiteral("[ui] albumByDir held the window for %1 ms").arg(ms)}
                                            : QStringList{};
        QCOMPARE(seen, expected);
    }

    void stallTimerMeasures()
    {
        // The measured time varies, so any number of milliseconds is accepted. The expectation is
        // set before the timer reports, which happens when it is destroyed at the end of the
        // block.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^\\[ui\\] lookingAt held the window for "
                                                                          "[0-9]+ ms$")));
        {
            const GuiStallTimer stall("lookingAt");
            QTest::qSleep(40); // the held window itself is what is measured
        }
    }
};

// Runs without a GUI application, since nothing here draws or measures fonts.
QTEST_GUILESS_MAIN(TestAlbumRows)
#include "tst_albumrows.moc"
