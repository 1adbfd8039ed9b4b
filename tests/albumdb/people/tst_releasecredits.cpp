// The credits of a release on small album databases: the release's own artist found whichever way its
// MBID is reachable, the photographs read from the kept rows (the first of several, another file's,
// the same file changed on disk), and a file without a photo table.

#include "albumdbfixture.h"
#include "identfixture.h"

#include "albumdb/identify/names.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/people/people.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTest>

using namespace quenlet;
using namespace quenlet::testing;
using namespace Qt::StringLiterals;

namespace {

// Zero-pads n to the last 12 digits. For example, mbid(1006) ends in 000000001006.
QString mbid(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// Unlike artistOf, this leaves the type column unset.
QString artistRow(int id, const QString &name)
{
    return QStringLiteral("insert into artist(id, gid, name) values (%1, %2, '%3')").arg(id).arg(gidLiteral(mbid(id)), name);
}

// Writes the author as "By" followed by the artist id, and the licence as CC0. The credits test
// checks both values against the photo file.
QString photoRow(int artist, const QString &file)
{
    return QStringLiteral("insert into photo(artist, file, author, licence) values (%1, '%2', 'By %1', 'CC0')")
        .arg(artist)
        .arg(file);
}

// Release n (MBID mbid(1000 + n)) credited to the text, its own artist the id (0: none).
QString releaseRow(int n, const QString &text, int artist)
{
    // artist_gid is SQL null when artist is 0. Otherwise it is that artist's MBID even when no
    // artist row has it, as for artist 99 in release 7.
    return QStringLiteral("insert into release(id, gid, artist, artist_gid, title) values (%1, %2, '%3', %4, 'R%1')")
        .arg(n)
        .arg(gidLiteral(mbid(1000 + n)), text, artist ? gidLiteral(mbid(artist)) : QStringLiteral("null"));
}

// The photographs are inserted in the order Bo, Ann1, Fay, Ann2. Ann therefore has two photos,
// Ann1 older than Ann2. Role 2's name holds the instrument in parentheses, and the test expects
// only "cello" as its role text.
QStringList fixture()
{
    QStringList rows;
    rows << u"insert into role(id, name) values (1, 'performer'), (2, 'instrument (cello)')"_s;
    // Photographs are written before their artists' other rows, the second of Ann's last of all.
    rows << photoRow(2, u"Bo.jpg"_s) << photoRow(1, u"Ann1.jpg"_s);
    rows << artistRow(1, u"Ann Arbor"_s) << artistRow(2, u"Bo Diddle"_s) << artistRow(3, u"Cy Young"_s)
         << artistRow(4, u"Dee Dee"_s) << artistRow(5, u"Eve Online"_s) << artistRow(6, u"Fay Wray"_s)
         << artistRow(7, u"Gus Grissom"_s) << artistRow(8, u"[unknown]"_s);
    // "F. Wray" lets release 2, credited to that text, find artist 6 through a variant.
    rows << u"insert into artist_name(artist, name) values (6, 'Fay Wray'), (6, 'F. Wray'), (2, 'Bo Diddle')"_s;
    rows << photoRow(6, u"Fay.jpg"_s) << photoRow(1, u"Ann2.jpg"_s);
    rows << releaseRow(1, u"Bo Diddle"_s, 2) << releaseRow(2, u"F. Wray"_s, 6)
         << releaseRow(3, u"Somebody Else; Gus Grissom"_s, 7) << releaseRow(4, u"The Dee Band"_s, 4)
         << releaseRow(5, u"Nobody Here"_s, 5) << releaseRow(6, u"Ann Arbor"_s, 1) << releaseRow(7, u"Ghost"_s, 99)
         << releaseRow(8, u"Cy Young"_s, 0) << releaseRow(9, u"[unknown]"_s, 8)
         << releaseRow(10, u"Ann Arbor feat. Bo Diddle"_s, 2);
    // Release 4's text "The Dee Band" matches no name, so Dee Dee (4) can be reached only as a
    // related artist.
    rows << u"insert into rel_artist(release, artist) values (4, 3), (4, 4)"_s;
    // Ann is credited twice on release 6, as performer and as cello, but is expected once. Release
    // 10 credits only Ann, so Bo appears as the uncredited own artist.
    rows << u"insert into credit(release, artist, role) values (6, 1, 1), (6, 1, 2), (6, 3, 2), (7, 3, 1), "
            "(8, 3, 1), (10, 1, 1)"_s;
    return rows;
}

// "name|role|photo file" of each credit, in the credits' order.
QStringList described(const QList<mb::Credit> &credits)
{
    // Joins name, role and photo file with '|'. An empty role or file leaves an empty field, as in
    // "Bo Diddle||Bo.jpg".
    QStringList out;
    for (const mb::Credit &c : credits)
        out << c.name + u'|' + c.role + u'|' + c.photoFile;
    return out;
}

} // namespace

class TestReleaseCredits : public QObject
{
    Q_OBJECT

private:
    // Holds the shared file for the whole test case, because it is removed only when the object
    // goes away.
    QTemporaryDir m_dir;
    QString m_path;

    // A failed build is only logged and the path is still returned. Callers check the file or
    // isOpen() themselves.
    QString makeFile(const QString &name, const QStringList &rows)
    {
        const QString path = m_dir.filePath(name);
        QString error;
        if (!makeRowsDatabase(path, rows, &error))
            qWarning().noquote() << error;
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_path = makeFile(u"credits.db"_s, fixture());
        QVERIFY(QFile::exists(m_path));
    }

    // Drops the kept photo rows before each test function, so each one reads its file afresh.
    void init() { mb::dropPhotoRows(); }

    // Release 9's own artist is named "[unknown]" and yields no credit at all. Releases 7 and 8
    // keep only their credit rows. Release 999 has no row.
    void credits_data()
    {
        QTest::addColumn<int>("release");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("own artist by its name") << 1 << QStringList{u"Bo Diddle||Bo.jpg"_s};
        QTest::newRow("own artist by a name variant") << 2 << QStringList{u"Fay Wray||Fay.jpg"_s};
        QTest::newRow("own artist by one name of a joined text")
            << 3 << QStringList{u"Gus Grissom|composer|"_s};
        QTest::newRow("own artist among the related artists") << 4 << QStringList{u"Dee Dee||"_s};
        QTest::newRow("own artist reachable only by its MBID") << 5 << QStringList{u"Eve Online||"_s};
        QTest::newRow("own artist credited: listed once, its first photograph")
            << 6 << QStringList{u"Ann Arbor|performer|Ann1.jpg"_s, u"Cy Young|cello|"_s};
        QTest::newRow("own artist unknown to the file") << 7 << QStringList{u"Cy Young|performer|"_s};
        QTest::newRow("no own artist") << 8 << QStringList{u"Cy Young|performer|"_s};
        QTest::newRow("special-purpose own artist") << 9 << QStringList();
        QTest::newRow("joined text naming a credited and an uncredited artist")
            << 10 << QStringList{u"Ann Arbor|performer|Ann1.jpg"_s, u"Bo Diddle||Bo.jpg"_s};
        QTest::newRow("unknown release") << 999 << QStringList();
    }
    // A credit without a photo looks up an empty key in authors, so it expects an empty author and
    // an empty licence.
    void credits()
    {
        QFETCH(int, release);
        QFETCH(QStringList, expected);
        mb::Matcher m(m_path);
        QVERIFY2(m.isOpen(), qPrintable(m.error()));
        const QList<mb::Credit> credits = m.creditsByMbid(mbid(1000 + release));
        QCOMPARE(described(credits), expected);
        // The author and licence come from the same photograph row as the file.
        const QHash<QString, QString> authors{{u"Ann1.jpg"_s, u"By 1"_s}, {u"Bo.jpg"_s, u"By 2"_s},
                                              {u"Fay.jpg"_s, u"By 6"_s}};
        for (const mb::Credit &c : credits) {
            QCOMPARE(c.photoAuthor, authors.value(c.photoFile));
            QCOMPARE(c.photoLicence, c.photoFile.isEmpty() ? QString() : u"CC0"_s);
        }
    }

    // Each file keeps its own photographs, and a file changed on disk under the same name is read again.
    void photographsFollowTheFile()
    {
        // Reuses artist 2 and release MBID 1001 under another file name, so only the file can tell
        // the two photographs apart.
        const QString other = makeFile(u"other.db"_s, QStringList{artistRow(2, u"Bo Diddle"_s),
                                                                   photoRow(2, u"Bo-elsewhere.jpg"_s),
                                                                   releaseRow(1, u"Bo Diddle"_s, 2)});
        // Opens a fresh matcher on each call. It returns "(none)" for no credits, so that result
        // cannot be confused with an empty photo file.
        const auto photoOfFirst = [](const QString &path) {
            mb::Matcher m(path);
            const QList<mb::Credit> credits = m.creditsByMbid(mbid(1001));
            return credits.isEmpty() ? u"(none)"_s : credits.first().photoFile;
        };
        QCOMPARE(photoOfFirst(m_path), u"Bo.jpg"_s);
        QCOMPARE(photoOfFirst(other), u"Bo-elsewhere.jpg"_s);
        // Going back to the first file must give its own photo again, not the one read last.
        QCOMPARE(photoOfFirst(m_path), u"Bo.jpg"_s);

        QString error;
        QVERIFY2(runSql(other, {u"delete from photo"_s, photoRow(2, u"Bo-new.jpg"_s)}, &error), qPrintable(error));
        // The change time moves on visibly even when the rewrite fell within the same millisecond.
        QFile file(other);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Moves the modification time five seconds ahead, so the rewrite shows on disk even when
        // it fell within the same timestamp as the first read.
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
        file.close();
        QCOMPARE(photoOfFirst(other), u"Bo-new.jpg"_s);
    }

    // Reads the photo rows through a connection of its own, named "photo-rows", on the same file.
    void photoRowsOfAFile()
    {
        mb::Matcher m(m_path);
        QVERIFY(m.isOpen());
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"photo-rows"_s);
        db.setDatabaseName(m_path);
        QVERIFY(db.open());
        {
            const std::shared_ptr<const mb::PhotoRows> rows = mb::photoRowsOf(db, m_path, "a test's photographs");
            QVERIFY(rows);
            // Bo.jpg is the first row and Ann1.jpg the second, so rowOf(1) gives 2 and rowOf(2)
            // gives 1. Artist 3 and the unknown 100 give 0.
            QCOMPARE(rows->rows.size(), size_t(3)); // Ann once, Bo, Fay
            QCOMPARE(rows->rowOf(1), qint64(2));
            QCOMPARE(rows->rowOf(2), qint64(1));
            QCOMPARE(rows->rowOf(3), qint64(0));
            QCOMPARE(rows->rowOf(100), qint64(0));
            // A second call on the unchanged file must return the same shared object.
            QVERIFY(mb::photoRowsOf(db, m_path, "a test's photographs") == rows);
        }
        db.close();
        // The handle is reset before removeDatabase because Qt warns when a connection is removed
        // while a QSqlDatabase still refers to it.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(u"photo-rows"_s);
    }

    // A file without the photo table answers no credits, as before: the credits' statement cannot be asked.
    void noPhotoTable()
    {
        // The full fixture is built and then its photo table is dropped, so nothing but the
        // missing table differs.
        const QString path = makeFile(u"nophotos.db"_s, fixture() << u"drop table photo"_s);
        mb::Matcher m(path);
        QVERIFY2(m.isOpen(), qPrintable(m.error()));
        // The credits statement cannot be prepared, so a warning is expected. Both releases, with
        // and without credit rows, then answer nothing.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"cannot ask about an album's credits"_s));
        QVERIFY(m.creditsByMbid(mbid(1006)).isEmpty());
        QVERIFY(m.creditsByMbid(mbid(1001)).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestReleaseCredits)
#include "tst_releasecredits.moc"
