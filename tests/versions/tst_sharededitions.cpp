// Shared editions on a real library file and a hand-made album database: which sibling discs form a
// group, which edition they move to, what the move writes and keeps, the disc's own names coming back
// through the librarian's switch, failures that roll a group back, the owed full sweep and the parts
// step that places the moved disc again.

#include "partsfixture.h"

#include "albumdb/matcher/matcher.h"
#include "librarian/suggestednames.h"
#include "versions/parts.h"
#include "versions/sharededitions.h"

#include <QTest>

using fixture::run;
using fixture::value;
using namespace Qt::Literals::StringLiterals;
namespace fam = quenlet::family;
using parts::disc;
using parts::gidOf;

namespace {

const QList<int> A = disc(200);
const QList<int> B = disc(300);
const QList<int> C = disc(400);
const QList<int> D = disc(500);

const char *const movedLine = "[librarian] ίδια έκδοση με τα άλλα CD: %1 → %2";

} // namespace

class TstSharedEditions : public QObject
{
    Q_OBJECT

    std::unique_ptr<store::Home> m_home;
    QString m_albumDb;

    QSqlDatabase db() const { return store::testDb(); }

    void writeAlbumDb(const QList<parts::Release> &releases)
    {
        QString error;
        QVERIFY2(quenlet::testing::makeRowsDatabase(m_albumDb, parts::releaseRows(releases), &error),
                 qPrintable(error));
    }

    // A disc identified as `release` and placed there as part `part` of `of`.
    void placed(const QString &dir, const QList<int> &lengths, int release, int part, int of, int album = 10)
    {
        QCOMPARE(parts::addRecord(dir, lengths, release, album), QString());
        QCOMPARE(run(db(),
                     u"UPDATE enrich_album SET part_first=?, part_last=?, part_of=?, part_why='part', "
                     "part_from=derived_from WHERE dir=?"_s,
                     {part, part, of, dir}),
                 QString());
    }

    QString identity(const QString &dir)
    {
        return value(db(),
                     u"SELECT mbid||' '||mb_status||' '||coalesce(work_id,'-')||' '||coalesce(mb_artist,'-')||' '||"
                     "coalesce(derived_from,'-')||' '||(part_from IS derived_from) FROM enrich_album WHERE dir=?"_s,
                     {dir})
            .toString();
    }

    QString keptOn(int release) { return gidOf(release) + u" MB_OK rg:10 Band "_s + gidOf(release) + u"|stamp1 1"_s; }

    static QString moved(const QString &dir, int release)
    {
        return QString::fromUtf8(movedLine).arg(dir, gidOf(release));
    }

private slots:
    void init()
    {
        m_home = std::make_unique<store::Home>();
        QVERIFY(m_home->isValid());
        store::prepareLibrary(m_home->music());
        m_albumDb = m_home->path(u"mb.db"_s);
        // Album 10: two editions of three CDs, one of four, and one of three whose second disc differs.
        writeAlbumDb({{1, 10, {A, B, C}}, {2, 10, {A, B, C}}, {3, 10, {A, B, C, D}}, {4, 10, {A, D, C}}});
    }
    void cleanup()
    {
        store::closeTestDb();
        m_home.reset();
    }

    void moveToTheEditionOfMost();
    void firstAppearingEditionFirst();
    void groupsLeftAlone();
    void noEditionFitsEveryDisc();
    void ownNamesComeBack();
    void failureRollsTheGroupBack();
    void owedSweep();
    void stepPlacesMovedDiscsAgain();
};

void TstSharedEditions::moveToTheEditionOfMost()
{
    placed(u"@1/X/CD1"_s, A, 1, 1, 3);
    placed(u"@1/X/CD2"_s, B, 1, 2, 3);
    placed(u"@1/X/CD3"_s, C, 2, 3, 3);
    QCOMPARE(run(db(), u"UPDATE enrich_album SET mb_artist='Band (1999)' WHERE dir='@1/X/CD1'"_s), QString());
    QCOMPARE(run(db(), u"UPDATE enrich_album SET mb_artist='Other' WHERE dir='@1/X/CD3'"_s), QString());
    quenlet::mb::Matcher matcher(m_albumDb);
    QTest::ignoreMessage(QtInfoMsg, qPrintable(moved(u"@1/X/CD3"_s, 1)));
    // Every disc of the group is given; the group is handled once.
    QCOMPARE(fam::sharedEditions(db(), matcher, {u"@1/X/CD1"_s, u"@1/X/CD3"_s, u"@1/X/CD2"_s}, u"file:///c/"_s, {}), 1);
    // CD3 takes CD1's work id, artist and stamp suffix, and is due for the parts step again.
    QCOMPARE(identity(u"@1/X/CD3"_s),
             gidOf(1) + u" MB_OK rg:10 Band (1999) "_s + gidOf(1) + u"|stamp1 0"_s);
    QCOMPARE(value(db(), u"SELECT mb_why||' '||confidence FROM enrich_album WHERE dir='@1/X/CD3'"_s).toString(),
             u"the same edition as the other CDs of this album 1.0"_s);
    QCOMPARE(identity(u"@1/X/CD2"_s), keptOn(1));
    // Nothing left to move.
    QCOMPARE(run(db(), u"UPDATE enrich_album SET part_from=derived_from WHERE dir='@1/X/CD3'"_s), QString());
    QCOMPARE(fam::sharedEditions(db(), matcher, {u"@1/X/CD3"_s}, u"file:///c/"_s, {}), 0);
    // An empty list or a closed matcher move nothing.
    QCOMPARE(fam::sharedEditions(db(), matcher, {}, u"file:///c/"_s, {}), 0);
    quenlet::mb::Matcher closed(m_home->path(u"missing.db"_s));
    QCOMPARE(fam::sharedEditions(db(), closed, {u"@1/X/CD3"_s}, u"file:///c/"_s, {}), 0);
}

void TstSharedEditions::firstAppearingEditionFirst()
{
    // Each edition carried once: the one of the lower disc is tried first, and fits both.
    placed(u"@1/X/CD2"_s, B, 1, 2, 3);
    placed(u"@1/X/CD1"_s, A, 2, 1, 3);
    quenlet::mb::Matcher matcher(m_albumDb);
    QTest::ignoreMessage(QtInfoMsg, qPrintable(moved(u"@1/X/CD2"_s, 2)));
    QCOMPARE(fam::sharedEditions(db(), matcher, {u"@1/X/CD2"_s}, u"file:///c/"_s, {}), 1);
    QCOMPARE(identity(u"@1/X/CD1"_s), keptOn(2));
}

void TstSharedEditions::groupsLeftAlone()
{
    quenlet::mb::Matcher matcher(m_albumDb);
    // Different parent folders, and a disc one level deeper.
    placed(u"@1/P/CD1"_s, A, 1, 1, 3);
    placed(u"@1/Q/CD2"_s, B, 2, 2, 3);
    placed(u"@1/P/more/CD3"_s, C, 2, 3, 3);
    QCOMPARE(fam::sharedEditions(db(), matcher, {u"@1/P/CD1"_s, u"@1/Q/CD2"_s, u"@1/P/more/CD3"_s}, u"file:///c/"_s, {}),
             0);
    // The listener chose the edition of one disc of the group.
    placed(u"@1/L/CD1"_s, A, 1, 1, 3);
    placed(u"@1/L/CD2"_s, B, 2, 2, 3);
    QCOMPARE(run(db(), u"INSERT INTO listener_version(dir, chosen_mbid, sig) VALUES('@1/L/CD2', ?, ?)"_s, {gidOf(2), gidOf(2)}),
             QString());
    QCOMPARE(fam::sharedEditions(db(), matcher, {u"@1/L/CD1"_s}, u"file:///c/"_s, {}), 0);
    // Another work id, an unplaced disc or a placement under an older stamp: no group.
    placed(u"@1/W/CD1"_s, A, 1, 1, 3);
    placed(u"@1/W/CD2"_s, B, 2, 2, 3);
    QCOMPARE(run(db(), u"UPDATE enrich_album SET work_id='rg:11' WHERE dir='@1/W/CD2'"_s), QString());
    placed(u"@1/V/CD1"_s, A, 1, 1, 3);
    placed(u"@1/V/CD2"_s, B, 2, 2, 3);
    QCOMPARE(run(db(), u"UPDATE enrich_album SET part_from='old' WHERE dir='@1/V/CD2'"_s), QString());
    QCOMPARE(fam::sharedEditions(db(), matcher, {u"@1/W/CD1"_s, u"@1/V/CD1"_s}, u"file:///c/"_s, {}), 0);
    QCOMPARE(identity(u"@1/W/CD2"_s).left(gidOf(2).size()), gidOf(2));
    QCOMPARE(identity(u"@1/V/CD2"_s).left(gidOf(2).size()), gidOf(2));
}

void TstSharedEditions::noEditionFitsEveryDisc()
{
    quenlet::mb::Matcher matcher(m_albumDb);
    // Placed as parts of three, but both editions have four media.
    placed(u"@1/F/CD1"_s, A, 3, 1, 3);
    placed(u"@1/F/CD2"_s, B, 3, 2, 3);
    QCOMPARE(run(db(), u"UPDATE enrich_album SET mbid=?, derived_from=?||'|stamp1', part_from=?||'|stamp1' "
                       "WHERE dir='@1/F/CD2'"_s,
                 {gidOf(4), gidOf(4), gidOf(4)}),
             QString());
    // Edition 4's second disc is D, so it does not fit CD2; edition 3 has four media.
    QCOMPARE(fam::sharedEditions(db(), matcher, {u"@1/F/CD1"_s}, u"file:///c/"_s, {}), 0);
    QCOMPARE(identity(u"@1/F/CD1"_s).left(gidOf(3).size()), gidOf(3));
}

void TstSharedEditions::ownNamesComeBack()
{
    placed(u"@1/X/CD1"_s, A, 1, 1, 3);
    placed(u"@1/X/CD2"_s, B, 1, 2, 3);
    placed(u"@1/X/CD3"_s, C, 2, 3, 3);
    placed(u"@1/Y/CD1"_s, A, 1, 1, 3);
    placed(u"@1/Y/CD2"_s, B, 2, 2, 3);
    // Both moving discs show the old release's suggested names over their own.
    for (const QString &dir : {u"@1/X/CD3"_s, u"@1/Y/CD2"_s}) {
        QCOMPARE(run(db(), u"UPDATE albums SET title='Suggested Title' WHERE dir=?"_s, {dir}), QString());
        // A title change makes the placement due; these discs were placed after it.
        QCOMPARE(run(db(), u"UPDATE enrich_album SET part_from=derived_from WHERE dir=?"_s, {dir}), QString());
        QCOMPARE(run(db(),
                     u"INSERT INTO overrides(dir,track_index,title,artist,genre,was,source,updated_at) "
                     "VALUES(?,-1,'Suggested Title','','',?,'mb',1)"_s,
                     {dir, u"{\"title\":\"Own Title\",\"artist\":\"Band\",\"genre\":\"g\"}"_s}),
                 QString());
    }
    {
        auto library = store::openedLibrary();
        const fam::NamesFlip flip = [&library](const QSqlDatabase &d, const QString &dir) {
            return quenlet::flipShownSuggestedNames(*library, d, dir);
        };
        quenlet::mb::Matcher matcher(m_albumDb);
        QTest::ignoreMessage(QtInfoMsg, qPrintable(moved(u"@1/X/CD3"_s, 1)));
        QCOMPARE(fam::sharedEditions(db(), matcher, {u"@1/X/CD1"_s}, u"file:///c/"_s, flip), 1);
        // Without the switch the suggested title would stay with nothing left to switch back.
        QTest::ignoreMessage(QtInfoMsg, qPrintable(moved(u"@1/Y/CD2"_s, 1)));
        QCOMPARE(fam::sharedEditions(db(), matcher, {u"@1/Y/CD1"_s}, u"file:///c/"_s, {}), 1);
    }
    QCOMPARE(value(db(), u"SELECT title FROM albums WHERE dir='@1/X/CD3'"_s).toString(), u"Own Title"_s);
    QCOMPARE(value(db(), u"SELECT title FROM albums WHERE dir='@1/Y/CD2'"_s).toString(), u"Suggested Title"_s);
    QCOMPARE(value(db(), u"SELECT COUNT(*) FROM overrides WHERE dir IN ('@1/X/CD3','@1/Y/CD2')"_s).toInt(), 0);
    QCOMPARE(quenlet::suggestedNamesCounts(db(), u"@1/X/CD3"_s), 0);
}

void TstSharedEditions::failureRollsTheGroupBack()
{
    placed(u"@1/A/CD1"_s, A, 1, 1, 3);
    placed(u"@1/A/CD2"_s, B, 2, 2, 3);
    placed(u"@1/B/CD1"_s, A, 1, 1, 3);
    placed(u"@1/B/CD2"_s, B, 2, 2, 3);
    quenlet::mb::Matcher matcher(m_albumDb);
    // The first group commits; the switch fails on the second.
    const fam::NamesFlip flip = [](const QSqlDatabase &, const QString &dir) { return dir.startsWith(u"@1/B"_s) ? -1 : 1; };
    QTest::ignoreMessage(QtInfoMsg, qPrintable(moved(u"@1/A/CD2"_s, 1)));
    QCOMPARE(fam::sharedEditions(db(), matcher, {u"@1/A/CD1"_s, u"@1/B/CD1"_s}, u"file:///c/"_s, flip), -1);
    QCOMPARE(identity(u"@1/A/CD2"_s).left(gidOf(1).size()), gidOf(1));
    QCOMPARE(identity(u"@1/B/CD2"_s), keptOn(2));
    // A failing statement: the group rolls back.
    QCOMPARE(run(db(), u"CREATE TRIGGER t_no BEFORE UPDATE OF mbid ON enrich_album BEGIN SELECT RAISE(ABORT,'no'); END"_s),
             QString());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^\\[db\\] which: identity failed: "_s));
    QCOMPARE(fam::sharedEditions(db(), matcher, {u"@1/B/CD1"_s}, u"file:///c/"_s, {}), -1);
    QCOMPARE(identity(u"@1/B/CD2"_s), keptOn(2));
}

void TstSharedEditions::owedSweep()
{
    // The schema step left the sweep owed.
    QVERIFY(hasMetaKey(db(), u"sharedEditionsOwed"_s));
    placed(u"@1/X/CD1"_s, A, 1, 1, 3);
    placed(u"@1/X/CD2"_s, B, 1, 2, 3);
    placed(u"@1/X/CD3"_s, C, 2, 3, 3);
    placed(u"@1/Solo"_s, A, 1, 1, 3);
    {
        // A failing album database keeps the key for the next pass.
        const QString broken = m_home->path(u"broken.db"_s);
        QVERIFY(QFile::copy(m_albumDb, broken));
        QVERIFY(quenlet::testing::runSql(broken, {u"alter table tracklist rename column secs to gone"_s}));
        quenlet::mb::Matcher matcher(broken);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"cannot ask about a release's track list"_s));
        QCOMPARE(fam::sharedEditionsSweep(db(), matcher, u"file:///c/"_s, {}), -1);
        QVERIFY(hasMetaKey(db(), u"sharedEditionsOwed"_s));
    }
    quenlet::mb::Matcher matcher(m_albumDb);
    QTest::ignoreMessage(QtInfoMsg, qPrintable(moved(u"@1/X/CD3"_s, 1)));
    QTest::ignoreMessage(QtInfoMsg, "[librarian] ίδια έκδοση για τα CD κάθε δίσκου: 1 CD άλλαξαν (4 κοιτάχτηκαν)");
    QCOMPARE(fam::sharedEditionsSweep(db(), matcher, u"file:///c/"_s, {}), 1);
    QVERIFY(!hasMetaKey(db(), u"sharedEditionsOwed"_s));
    // Not owed any more: nothing is looked at.
    QCOMPARE(fam::sharedEditionsSweep(db(), matcher, u"file:///c/"_s, {}), 0);
}

void TstSharedEditions::stepPlacesMovedDiscsAgain()
{
    // CD1 and CD2 of a two-CD album, identified as two editions and placed in one pass.
    writeAlbumDb({{1, 10, {A, B}}, {2, 10, {A, B}}});
    QCOMPARE(parts::addRecord(u"@1/X/CD1"_s, A, 1, 10), QString());
    QCOMPARE(parts::addRecord(u"@1/X/CD2"_s, B, 2, 10), QString());
    quenlet::mb::Matcher matcher(m_albumDb);
    QTest::ignoreMessage(QtInfoMsg, "[librarian] κομμάτια κουτιού: 2 φάκελοι κοιτάχτηκαν, 2 μέρη");
    QTest::ignoreMessage(QtInfoMsg, qPrintable(moved(u"@1/X/CD2"_s, 1)));
    QCOMPARE(fam::stepParts(db(), matcher, 2000, {}, u"file:///c/"_s, {}), 1);
    QTest::ignoreMessage(QtInfoMsg, "[librarian] κομμάτια κουτιού: 1 φάκελοι κοιτάχτηκαν, 1 μέρη");
    QCOMPARE(fam::stepParts(db(), matcher, 2000, {}, u"file:///c/"_s, {}), 0);
    const QString row = u"SELECT part_first||'|'||part_last||'|'||part_of||'|'||part_why||' '||mbid FROM enrich_album "
                        "WHERE dir=?"_s;
    QCOMPARE(value(db(), row, {u"@1/X/CD1"_s}).toString(), u"1|1|2|part "_s + gidOf(1));
    QCOMPARE(value(db(), row, {u"@1/X/CD2"_s}).toString(), u"2|2|2|part "_s + gidOf(1));
}

QTEST_GUILESS_MAIN(TstSharedEditions)
#include "tst_sharededitions.moc"
