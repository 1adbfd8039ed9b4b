// Album families on a real library file whose rows the tests write as the scan, identification and
// the listener write them: who joins, the face, the version count, title, year and box, the separate
// marks, the signature rule of the choices, and the family queue's drain with its failures.

#include "tests/library/storefixture.h"
#include "versions/choices.h"
#include "versions/families.h"
#include "versions/organise.h"
#include "versions/tracklists.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

using fixture::run;
using fixture::value;
using namespace Qt::Literals::StringLiterals;
namespace fam = quenlet::family;

namespace {

// A tracklist of `n` tracks "Song i" of 200 + i*10 + shift seconds.
QString tracks(int n, int shift = 0, const QString &prefix = u"Song"_s)
{
    QJsonArray a;
    for (int i = 1; i <= n; ++i) {
        const int secs = 200 + i * 10 + shift;
        a.append(QJsonObject{{u"title"_s, u"%1 %2"_s.arg(prefix).arg(i)},
                             {u"time"_s, u"%1:%2"_s.arg(secs / 60).arg(secs % 60, 2, 10, QLatin1Char('0'))}});
    }
    return QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact));
}

// One record: the albums row as the scan writes it and its identity as identification writes it.
struct Rec
{
    QString dir;
    QString mbid = u"m1"_s;
    QString work = u"rg:1"_s;
    QString artist = u"Band"_s;
    QString mbArtist = u"Band"_s;
    QString title = u"Album"_s;
    QString badge = u"FLAC"_s;
    QString tracklist = tracks(8);
    qint64 firstSeen = 1;
    QVariant partFirst = {};
    QVariant partLast = {};
    QVariant partOf = {};
    QVariant partSoft = {};
    bool fitted = false;
    QVariant box = {};
    QString status = u"MB_OK"_s;
    QVariant soundprint = {};
    QVariant editionTitle = {};
    QVariant editionDate = {};
};

} // namespace

class TstFamilies : public QObject
{
    Q_OBJECT

    std::unique_ptr<store::Home> m_home;

    QSqlDatabase db() const { return store::testDb(); }

    void add(const Rec &r)
    {
        QCOMPARE(run(db(), u"INSERT INTO albums(dir,mtime,title,artist,genre,cover,badge,base,accent,track_count,"
                           "tracklist,first_seen,search,artist_search,sound_fp,sound_fp_at) VALUES(?,5,?,?,'g','',?,"
                           "'#000','#fff',?,?,?,'','',?,5)"_s,
                     {r.dir, r.title, r.artist, r.badge, 8, r.tracklist, r.firstSeen, r.soundprint}),
                 QString());
        const QString derived = r.mbid + u"|s1"_s;
        QCOMPARE(run(db(), u"INSERT INTO enrich_album(dir,mbid,mb_status,work_id,mb_artist,derived_from,part_first,"
                           "part_last,part_of,part_soft,part_why,part_from,box_album,edition_title,edition_date,"
                           "edition_of) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"_s,
                     {r.dir, r.mbid, r.status, r.work, r.mbArtist, derived, r.partFirst, r.partLast, r.partOf,
                      r.partSoft, r.fitted ? u"tracks"_s : u"none"_s, r.fitted ? derived : u"x"_s, r.box,
                      r.editionTitle, r.editionDate, r.mbid}),
                 QString());
    }

    void choice(const QString &dir, const QString &columns, const QVariantList &values)
    {
        QStringList marks;
        for (int i = 0; i <= values.size(); ++i)
            marks.append(u"?"_s);
        QCOMPARE(run(db(), u"INSERT INTO listener_version(dir,%1) VALUES(%2)"_s.arg(columns, marks.join(u',')),
                     QVariantList{dir} + values),
                 QString());
    }

    bool recompute(const QString &key, const QString &stamp = {})
    {
        QSqlQuery q(db());
        q.exec(u"BEGIN IMMEDIATE"_s);
        const bool ok = fam::recompute(db(), key, stamp);
        q.exec(ok ? u"COMMIT"_s : u"ROLLBACK"_s);
        return ok;
    }

    // "dir:face:family_n" of every record carrying the key, by folder.
    QString family(const QString &key)
    {
        QStringList out;
        QSqlQuery q(db());
        q.prepare(u"SELECT dir, coalesce(face,'-'), coalesce(family_n,'-') FROM albums WHERE family=? ORDER BY dir"_s);
        q.addBindValue(key);
        q.exec();
        while (q.next())
            out.append(u"%1:%2:%3"_s.arg(q.value(0).toString(), q.value(1).toString(), q.value(2).toString()));
        return out.join(u' ');
    }

    QStringList queue() { return fixture::column(db(), u"SELECT family FROM family_dirty ORDER BY family"_s); }
    void clearQueue() { QCOMPARE(run(db(), u"DELETE FROM family_dirty"_s), QString()); }

private slots:
    void init()
    {
        m_home = std::make_unique<store::Home>();
        QVERIFY(m_home->isValid());
        store::prepareLibrary(m_home->music());
    }
    void cleanup()
    {
        store::closeTestDb();
        m_home.reset();
    }

    void signatureRule_data();
    void signatureRule();
    void partLabels_data();
    void partLabels();
    void membership();
    void limits();
    void stampAndChoices();
    void separateMarks();
    void artistGroups();
    void waysAndDuplicates();
    void partsAndCount();
    void softParts();
    void faceOrder();
    void titleYearBox();
    void extraFaces();
    void failuresLeaveFamily();
    void moreFailureLabels_data();
    void moreFailureLabels();
    void drainEdges();
    void drainFailures();
    void drainPassKeepsLogSetting();
    void closingSteps();
    void writesReachDrain();
    void recomputeNowAndEnqueue();
};

void TstFamilies::signatureRule_data()
{
    QTest::addColumn<QVariant>("sig");
    QTest::addColumn<QString>("mbid");
    QTest::addColumn<bool>("current");
    QTest::addColumn<QString>("cdsRelease");
    QTest::newRow("unsigned") << QVariant() << u"m1"_s << true << u"m1"_s;
    QTest::newRow("same") << QVariant(u"m1"_s) << u"m1"_s << true << u"m1"_s;
    QTest::newRow("other") << QVariant(u"m2"_s) << u"m1"_s << false << u"m2"_s;
    QTest::newRow("empty, folder has a release") << QVariant(u""_s) << u"m1"_s << false << u""_s;
    QTest::newRow("empty, folder has none") << QVariant(u""_s) << u""_s << true << u""_s;
}

void TstFamilies::signatureRule()
{
    QFETCH(QVariant, sig);
    QFETCH(QString, mbid);
    QFETCH(bool, current);
    QFETCH(QString, cdsRelease);
    QCOMPARE(fam::choicesCurrent(sig, mbid), current);
    QCOMPARE(fam::cdsApartRelease(sig, mbid), cdsRelease);
}

void TstFamilies::partLabels_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::addColumn<int>("of");
    QTest::addColumn<QString>("label");
    QTest::newRow("no placement") << -1 << -1 << 0 << u"s"_s;
    QTest::newRow("whole single") << 0 << 0 << 1 << u"s"_s;
    QTest::newRow("whole set") << 0 << 0 << 3 << u"w"_s;
    QTest::newRow("disc") << 2 << 2 << 3 << u"p2-2"_s;
    QTest::newRow("run") << 2 << 3 << 4 << u"p2-3"_s;
}

void TstFamilies::partLabels()
{
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(int, of);
    fam::Member m;
    m.partFirst = first;
    m.partLast = last;
    m.partOf = of;
    QTEST(fam::partLabel(m), "label");
}

void TstFamilies::membership()
{
    // No identified record: nothing joins, still true.
    QVERIFY(recompute(u"rg:404"_s));
    QCOMPARE(family(u"rg:404"_s), QString());

    // One member alone does not stand, and a stale carrier of the key is cleared.
    add({u"@1/a"_s});
    QCOMPARE(run(db(), u"UPDATE albums SET family='rg:1', face=1 WHERE dir='@1/a'"_s), QString());
    QVERIFY(recompute(u"rg:1"_s));
    QCOMPARE(family(u"rg:1"_s), QString());

    // Unidentified, an MBID the stamp does not carry, or no MBID: not members.
    Rec maybe{u"@1/b"_s};
    maybe.status = u"MB_MAYBE"_s;
    add(maybe);
    add({u"@1/c"_s});
    QCOMPARE(run(db(), u"UPDATE enrich_album SET derived_from='other|s1' WHERE dir='@1/c'"_s), QString());
    QVERIFY(recompute(u"rg:1"_s));
    QCOMPARE(family(u"rg:1"_s), QString());

    // One member plus a disc of this box that belongs to another album: it stands, n = ways + 1.
    Rec disc{u"@1/box/cd2"_s};
    disc.mbid = u"box"_s;
    disc.work = u"rg:9"_s;
    disc.box = u"rg:1"_s;
    disc.fitted = true;
    disc.partFirst = 2;
    disc.partLast = 2;
    disc.partOf = 3;
    add(disc);
    QVERIFY(recompute(u"rg:1"_s));
    QCOMPARE(family(u"rg:1"_s), u"@1/a:1:2"_s);

    // A second version joins: two members, the later first seen is the face.
    Rec second{u"@1/d"_s};
    second.mbid = u"m2"_s;
    second.firstSeen = 9;
    add(second);
    QVERIFY(recompute(u"rg:1"_s));
    QCOMPARE(family(u"rg:1"_s), u"@1/a:-:- @1/d:1:3"_s);

    // The queue holds this key (the triggers), and the box's own family was asked for by none.
    QVERIFY(queue().contains(u"rg:1"_s));
}

void TstFamilies::limits()
{
    // Twenty versions with one tracklist form a family; a twenty-first makes it over-full.
    for (int i = 0; i < 20; ++i)
        add({u"@1/v%1"_s.arg(i, 2, 10, QLatin1Char('0')), u"m%1"_s.arg(i)});
    QVERIFY(recompute(u"rg:1"_s));
    QCOMPARE(value(db(), u"SELECT family_n FROM albums WHERE face=1"_s).toInt(), 20);
    add({u"@1/v20"_s, u"m20"_s});
    QVERIFY(recompute(u"rg:1"_s));
    QCOMPARE(family(u"rg:1"_s), QString());
    QCOMPARE(value(db(), u"SELECT COUNT(*) FROM listener_version"_s).toInt(), 0);

    // Soft parts count towards the limit like singles.
    QCOMPARE(run(db(), u"UPDATE enrich_album SET part_first=1, part_last=1, part_of=2, part_soft=1, "
                       "part_why='name-disc' WHERE dir='@1/v20'"_s),
             QString());
    QVERIFY(recompute(u"rg:1"_s));
    QCOMPARE(family(u"rg:1"_s), QString());
}

void TstFamilies::stampAndChoices()
{
    add({u"@1/a"_s, u"m1"_s});
    add({u"@1/b"_s, u"m2"_s});
    add({u"@1/c"_s, u"m3"_s});
    // A stamp the members' stamp does not stand beside: nobody is a member. Empty: not checked.
    QCOMPARE(run(db(), u"UPDATE enrich_album SET derived_from=mbid||'|schema=11;distill=20240315-120000;"
                       "data_version=7;id_epoch=aa;fold=ff'"_s),
             QString());
    QVERIFY(recompute(u"rg:1"_s, u"schema=11;distill=20240315-120000;data_version=7;id_epoch=bb;fold=ff"_s));
    QCOMPARE(family(u"rg:1"_s), QString());
    QVERIFY(recompute(u"rg:1"_s));
    QCOMPARE(family(u"rg:1"_s), u"@1/a:-:- @1/b:-:- @1/c:1:3"_s);

    // A not-this mark signed for another release is ignored; signed for this one it counts.
    choice(u"@1/c"_s, u"not_this,sig"_s, {1, u"m9"_s});
    QVERIFY(recompute(u"rg:1"_s));
    QCOMPARE(family(u"rg:1"_s), u"@1/a:-:- @1/b:-:- @1/c:1:3"_s);
    QCOMPARE(run(db(), u"UPDATE listener_version SET sig='m3' WHERE dir='@1/c'"_s), QString());
    QVERIFY(recompute(u"rg:1"_s));
    QCOMPARE(family(u"rg:1"_s), u"@1/a:-:- @1/b:1:2"_s);
    // An empty signature counts only for a folder with no release: this one has one.
    QCOMPARE(run(db(), u"UPDATE listener_version SET sig='' WHERE dir='@1/c'"_s), QString());
    QVERIFY(recompute(u"rg:1"_s));
    QCOMPARE(family(u"rg:1"_s), u"@1/a:-:- @1/b:-:- @1/c:1:3"_s);
    // Unsigned rows count; an apart mark likewise; a star makes the face.
    QCOMPARE(run(db(), u"UPDATE listener_version SET sig=NULL, not_this=NULL, apart=1 WHERE dir='@1/c'"_s), QString());
    choice(u"@1/a"_s, u"starred,sig"_s, {0, u"m1"_s});
    QVERIFY(recompute(u"rg:1"_s));
    QCOMPARE(family(u"rg:1"_s), u"@1/a:1:2 @1/b:-:-"_s);
    QCOMPARE(run(db(), u"UPDATE listener_version SET sig='m2' WHERE dir='@1/a'"_s), QString());
    QVERIFY(recompute(u"rg:1"_s));
    QCOMPARE(family(u"rg:1"_s), u"@1/a:-:- @1/b:1:2"_s);
}

void TstFamilies::separateMarks()
{
    add({u"@1/a"_s, u"m1"_s});
    add({u"@1/b"_s, u"m2"_s});
    add({u"@1/c"_s, u"m3"_s});
    QVERIFY(recompute(u"rg:1"_s));
    QVERIFY(!family(u"rg:1"_s).isEmpty());
    choice(u"@1/b"_s, u"separate,separate_of"_s, {1, u"rg:1"_s});
    QVERIFY(recompute(u"rg:1"_s));
    QCOMPARE(family(u"rg:1"_s), QString());
    const QString marks = u"SELECT group_concat(dir||'='||separate||'/'||separate_of, ' ') FROM "
                          "(SELECT * FROM listener_version ORDER BY dir)"_s;
    QCOMPARE(value(db(), marks).toString(), u"@1/a=2/rg:1 @1/b=1/rg:1 @1/c=2/rg:1"_s);
    clearQueue();
    QVERIFY(recompute(u"rg:1"_s));
    QCOMPARE(value(db(), marks).toString(), u"@1/a=2/rg:1 @1/b=1/rg:1 @1/c=2/rg:1"_s);
    QCOMPARE(queue(), QStringList()); // nothing changed, nothing queued again
    // A mark 2 for another key does not dissolve this family.
    QCOMPARE(run(db(), u"DELETE FROM listener_version"_s), QString());
    choice(u"@1/a"_s, u"separate,separate_of"_s, {2, u"rg:7"_s});
    QVERIFY(recompute(u"rg:1"_s));
    QCOMPARE(family(u"rg:1"_s), u"@1/a:-:- @1/b:-:- @1/c:1:3"_s);
}

void TstFamilies::artistGroups()
{
    // Two folders whose tags disagree with the release but agree with each other, one MBID.
    Rec a{u"@1/a"_s, u"m1"_s};
    a.artist = u"Ωμέγα Τρίο"_s;
    Rec b = a;
    b.dir = u"@1/b"_s;
    b.artist = u"  ΩΜΈΓΑ   ΤΡΊΟ "_s;
    add(a);
    add(b);
    QVERIFY(recompute(u"rg:1"_s));
    QCOMPARE(family(u"rg:1"_s), u"@1/a:-:- @1/b:1:2"_s);
    // Once a record of the key agrees with the release, the group stays out.
    add({u"@1/c"_s, u"m2"_s});
    QVERIFY(recompute(u"rg:1"_s));
    QCOMPARE(family(u"rg:1"_s), QString());
    // A second agreeing record: the family is those two.
    add({u"@1/d"_s, u"m3"_s});
    QVERIFY(recompute(u"rg:1"_s));
    QCOMPARE(family(u"rg:1"_s), u"@1/c:-:- @1/d:1:2"_s);
}

void TstFamilies::waysAndDuplicates()
{
    QJsonArray sacd{QJsonObject{{u"title"_s, u"Song 1"_s}, {u"time"_s, u"3:30"_s}, {u"mchChannels"_s, 6}},
                    QJsonObject{{u"title"_s, u"Song 1"_s}, {u"time"_s, u"3:30"_s}, {u"hasStereo"_s, true}}};
    Rec a{u"@1/sacd"_s, u"m1"_s};
    a.badge = u"SACD"_s;
    a.tracklist = QString::fromUtf8(QJsonDocument(sacd).toJson(QJsonDocument::Compact));
    add(a);
    Rec b{u"@1/flac"_s, u"m2"_s};
    b.tracklist = a.tracklist;
    b.soundprint = u"abc"_s;
    add(b);
    QVERIFY(recompute(u"rg:1"_s));
    QCOMPARE(value(db(), u"SELECT family_n FROM albums WHERE face=1"_s).toInt(), 3);
    // The same sound of the same part adds nothing; a stale print does not count.
    Rec c = b;
    c.dir = u"@1/flac2"_s;
    c.mbid = u"m3"_s;
    add(c);
    QVERIFY(recompute(u"rg:1"_s));
    QCOMPARE(value(db(), u"SELECT family_n FROM albums WHERE face=1"_s).toInt(), 3);
    QCOMPARE(run(db(), u"UPDATE albums SET mtime=6 WHERE dir='@1/flac2'"_s), QString());
    QVERIFY(recompute(u"rg:1"_s));
    QCOMPARE(value(db(), u"SELECT family_n FROM albums WHERE face=1"_s).toInt(), 4);
}

void TstFamilies::partsAndCount()
{
    // Three discs of one release in three folders, and a whole album elsewhere.
    for (int d = 1; d <= 3; ++d) {
        Rec disc{u"@1/set/cd%1"_s.arg(d), u"box"_s};
        disc.fitted = true;
        disc.partFirst = d;
        disc.partLast = d;
        disc.partOf = 3;
        disc.tracklist = tracks(5, 0, u"Disc%1"_s.arg(d));
        add(disc);
    }
    Rec single{u"@1/other/whole"_s, u"m2"_s};
    single.tracklist = tracks(5, 0, u"Disc1"_s);
    add(single);
    QVERIFY(recompute(u"rg:1"_s));
    QCOMPARE(value(db(), u"SELECT family_n FROM albums WHERE face=1"_s).toInt(), 2);
    // The whole-album record (a single) is the face over parts.
    QCOMPARE(value(db(), u"SELECT dir FROM albums WHERE face=1"_s).toString(), u"@1/other/whole"_s);
    // The same single beside the discs is related to them and adds nothing.
    QCOMPARE(run(db(), u"DELETE FROM albums WHERE dir='@1/other/whole'"_s), QString());
    QCOMPARE(run(db(), u"DELETE FROM enrich_album WHERE dir='@1/other/whole'"_s), QString());
    single.dir = u"@1/set/whole"_s;
    add(single);
    QVERIFY(recompute(u"rg:1"_s));
    QCOMPARE(value(db(), u"SELECT family_n FROM albums WHERE face=1"_s).toInt(), 1);
    // A single whose tracklist is plainly another album is dropped by the tracklist check.
    single.dir = u"@1/far/away"_s;
    single.mbid = u"m3"_s;
    single.tracklist = tracks(12, 90, u"Elsewhere"_s);
    add(single);
    QVERIFY(recompute(u"rg:1"_s));
    QVERIFY(value(db(), u"SELECT family FROM albums WHERE dir='@1/far/away'"_s).isNull());
    QCOMPARE(value(db(), u"SELECT family_n FROM albums WHERE face=1"_s).toInt(), 1);
}

void TstFamilies::softParts()
{
    // A soft disc 2 with no other numbered member counts as a single.
    // Folders in folders of their own, so no record is related to a disc by its place.
    Rec soft{u"@1/x/a"_s, u"m1"_s};
    soft.partFirst = 2;
    soft.partLast = 2;
    soft.partOf = 2;
    soft.partSoft = 1;
    soft.fitted = true;
    add(soft);
    add({u"@1/y/b"_s, u"m2"_s});
    QVERIFY(recompute(u"rg:1"_s));
    QCOMPARE(value(db(), u"SELECT family_n FROM albums WHERE face=1"_s).toInt(), 2);
    // Beside a disc 1 of other lengths it keeps its number: the largest per-disc sum is 1, plus b.
    Rec one{u"@1/z/c"_s, u"m3"_s};
    one.fitted = true;
    one.partFirst = 1;
    one.partLast = 1;
    one.partOf = 2;
    one.tracklist = tracks(8, 30);
    add(one);
    QVERIFY(recompute(u"rg:1"_s));
    QCOMPARE(value(db(), u"SELECT family_n FROM albums WHERE face=1"_s).toInt(), 2);
    // Same lengths (within 2 s): the soft part is the same album, numbers dropped: 1 (disc 1) + 2 singles.
    QCOMPARE(run(db(), u"UPDATE albums SET tracklist=? WHERE dir='@1/z/c'"_s, {tracks(8, 2)}), QString());
    QVERIFY(recompute(u"rg:1"_s));
    QCOMPARE(value(db(), u"SELECT family_n FROM albums WHERE face=1"_s).toInt(), 3);
}

void TstFamilies::faceOrder()
{
    // A starred single beats an unstarred whole-set record.
    Rec whole{u"@1/w"_s, u"m1"_s};
    whole.fitted = true;
    whole.partFirst = 0;
    whole.partLast = 0;
    whole.partOf = 2;
    whole.firstSeen = 50;
    add(whole);
    add({u"@1/s1"_s, u"m2"_s});
    Rec s2{u"@1/s2"_s, u"m3"_s};
    s2.firstSeen = 40;
    add(s2);
    QVERIFY(recompute(u"rg:1"_s));
    QCOMPARE(value(db(), u"SELECT dir FROM albums WHERE face=1"_s).toString(), u"@1/w"_s);
    choice(u"@1/s1"_s, u"starred"_s, {0});
    QVERIFY(recompute(u"rg:1"_s));
    QCOMPARE(value(db(), u"SELECT dir FROM albums WHERE face=1"_s).toString(), u"@1/s1"_s);
    // Between two unstarred singles the later first seen wins.
    QCOMPARE(run(db(), u"DELETE FROM listener_version"_s), QString());
    QCOMPARE(run(db(), u"DELETE FROM enrich_album WHERE dir='@1/w'"_s), QString());
    QVERIFY(recompute(u"rg:1"_s));
    QCOMPARE(value(db(), u"SELECT dir FROM albums WHERE face=1"_s).toString(), u"@1/s2"_s);

    // Between discs of two releases, the release with more discs present wins.
    QCOMPARE(run(db(), u"DELETE FROM enrich_album"_s), QString());
    QCOMPARE(run(db(), u"DELETE FROM albums"_s), QString());
    const struct
    {
        const char *dir;
        const char *mbid;
        int disc;
        qint64 seen;
    } discs[] = {{"@1/x/cd1", "x", 1, 1}, {"@1/x/cd2", "x", 2, 1}, {"@1/y/cd1", "y", 1, 99}};
    for (const auto &d : discs) {
        Rec r{QString::fromLatin1(d.dir), QString::fromLatin1(d.mbid)};
        r.fitted = true;
        r.partFirst = d.disc;
        r.partLast = d.disc;
        r.partOf = 2;
        r.firstSeen = d.seen;
        add(r);
    }
    QVERIFY(recompute(u"rg:1"_s));
    QCOMPARE(value(db(), u"SELECT dir FROM albums WHERE face=1"_s).toString(), u"@1/x/cd1"_s);
}

void TstFamilies::titleYearBox()
{
    // Disc 1 of a two-disc edition whose edition title ends its album title: no family title.
    Rec d1{u"@1/set/cd1"_s, u"box"_s};
    d1.fitted = true;
    d1.partFirst = 1;
    d1.partLast = 1;
    d1.partOf = 2;
    d1.title = u"Greatest Hits Deluxe"_s;
    d1.editionTitle = u"deluxe"_s;
    d1.editionDate = u"2011-05-02"_s;
    d1.box = u"rg:1"_s; // its own album: not another box
    Rec d2 = d1;
    d2.dir = u"@1/set/cd2"_s;
    d2.partFirst = 2;
    d2.partLast = 2;
    add(d1);
    add(d2);
    QVERIFY(recompute(u"rg:1"_s));
    const QString face = u"SELECT coalesce(family_title,'-')||'/'||coalesce(family_year,'-')||'/'||"
                         "coalesce(family_box,'-') FROM albums WHERE face=1"_s;
    QCOMPARE(value(db(), face).toString(), u"-/-/-"_s);
    // An edition title the album title does not end with becomes the family title.
    QCOMPARE(run(db(), u"UPDATE enrich_album SET edition_title='Remastered'"_s), QString());
    QVERIFY(recompute(u"rg:1"_s));
    QCOMPARE(value(db(), face).toString(), u"Remastered/-/-"_s);
    // Records from two other boxes: year and box of the face's edition.
    QCOMPARE(run(db(), u"UPDATE enrich_album SET box_album='rg:5' WHERE dir='@1/set/cd1'"_s), QString());
    QCOMPARE(run(db(), u"UPDATE enrich_album SET box_album='rg:6' WHERE dir='@1/set/cd2'"_s), QString());
    QVERIFY(recompute(u"rg:1"_s));
    QCOMPARE(value(db(), face).toString(), u"Remastered/2011/box"_s);
    QVERIFY(queue().contains(u"rg:5"_s));
    QVERIFY(queue().contains(u"rg:6"_s));
}

void TstFamilies::extraFaces()
{
    // The listener keeps the CDs of release "box" apart; the mark counts for the release even from
    // a folder that is itself set apart.
    for (int d = 1; d <= 2; ++d) {
        Rec disc{u"@1/set/cd%1"_s.arg(d), u"box"_s};
        disc.fitted = true;
        disc.partFirst = d;
        disc.partLast = d;
        disc.partOf = 2;
        disc.firstSeen = 10 + d;
        add(disc);
    }
    Rec copy{u"@1/copy/cd2"_s, u"box"_s};
    copy.fitted = true;
    copy.partFirst = 2;
    copy.partLast = 2;
    copy.partOf = 2;
    copy.firstSeen = 1;
    add(copy);
    Rec aside{u"@1/aside/cd1"_s, u"box"_s};
    aside.fitted = true;
    aside.partFirst = 1;
    aside.partLast = 1;
    aside.partOf = 2;
    add(aside);
    choice(u"@1/aside/cd1"_s, u"apart,cds_apart,sig"_s, {1, 1, u"box"_s});
    QVERIFY(recompute(u"rg:1"_s));
    QCOMPARE(family(u"rg:1"_s), u"@1/copy/cd2:-:- @1/set/cd1:1:2 @1/set/cd2:2:-"_s);
    // A star makes the starred disc the face, which keeps its disc's key; disc 1 is the extra face.
    choice(u"@1/copy/cd2"_s, u"starred"_s, {0});
    QVERIFY(recompute(u"rg:1"_s));
    QCOMPARE(family(u"rg:1"_s), u"@1/copy/cd2:1:2 @1/set/cd1:2:- @1/set/cd2:-:-"_s);
    // Between two holders of one disc, the starred one takes it from the other.
    QCOMPARE(run(db(), u"UPDATE listener_version SET starred=NULL WHERE dir='@1/copy/cd2'"_s), QString());
    choice(u"@1/set/cd1"_s, u"starred"_s, {0});
    QVERIFY(recompute(u"rg:1"_s));
    QCOMPARE(family(u"rg:1"_s), u"@1/copy/cd2:-:- @1/set/cd1:1:2 @1/set/cd2:2:-"_s);
}

void TstFamilies::failuresLeaveFamily()
{
    add({u"@1/a"_s, u"m1"_s});
    add({u"@1/b"_s, u"m2"_s});
    QCOMPARE(fam::drainDirty(db(), 10, 1000, {}, {}), 0);
    const QString before = family(u"rg:1"_s);
    QCOMPARE(before, u"@1/a:-:- @1/b:1:2"_s);
    QCOMPARE(run(db(), u"UPDATE albums SET first_seen=100 WHERE dir='@1/a'"_s), QString());
    struct Case
    {
        const char *label;
        const char *sabotage;
        const char *mend;
    };
    const Case cases[] = {
        {"family: write", "CREATE TRIGGER t_refuse BEFORE UPDATE OF face ON albums WHEN NEW.face=1 BEGIN "
                          "SELECT RAISE(ABORT,'refused'); END",
         "DROP TRIGGER t_refuse"},
        {"family: clear", "CREATE TRIGGER t_refuse BEFORE UPDATE OF family ON albums WHEN NEW.family IS NULL BEGIN "
                          "SELECT RAISE(ABORT,'refused'); END",
         "DROP TRIGGER t_refuse"},
        {"family: members", "ALTER TABLE listener_version RENAME TO lv_away", "ALTER TABLE lv_away RENAME TO listener_version"},
        {"family: dequeue", "CREATE TRIGGER t_refuse BEFORE DELETE ON family_dirty BEGIN "
                            "SELECT RAISE(ABORT,'refused'); END",
         "DROP TRIGGER t_refuse"},
    };
    for (const Case &c : cases) {
        clearQueue();
        QVERIFY(fam::enqueue(db(), u"rg:1"_s));
        QCOMPARE(run(db(), QString::fromLatin1(c.sabotage)), QString());
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(u"^\\[db\\] %1 failed: "_s.arg(QString::fromLatin1(c.label))));
        int count = -1;
        QCOMPARE(fam::drainDirty(db(), 10, 1000, {}, {}, &count), 2);
        QCOMPARE(count, 0);
        QCOMPARE(family(u"rg:1"_s), before);
        QCOMPARE(queue(), QStringList{u"rg:1"_s});
        QCOMPARE(run(db(), QString::fromLatin1(c.mend)), QString());
    }
    QCOMPARE(fam::drainDirty(db(), 10, 1000, {}, {}), 0);
    QCOMPARE(family(u"rg:1"_s), u"@1/a:1:2 @1/b:-:-"_s);
}

void TstFamilies::moreFailureLabels_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("sabotage");
    // The previous family of a member is dissolved and queued; a box of another album is queued.
    QTest::newRow("dissolve old") << u"family: dissolve old"_s
                                  << u"CREATE TRIGGER t_refuse BEFORE UPDATE OF family ON albums WHEN OLD.family='rg:old' "
                                     "BEGIN SELECT RAISE(ABORT,'refused'); END"_s;
    QTest::newRow("enqueue") << u"family: enqueue"_s
                             << u"CREATE TRIGGER t_refuse BEFORE INSERT ON family_dirty WHEN NEW.family='rg:5' BEGIN "
                                "SELECT RAISE(ABORT,'refused'); END"_s;
    QTest::newRow("separate") << u"family: separate"_s
                              << u"CREATE TRIGGER t_refuse BEFORE INSERT ON listener_version BEGIN "
                                 "SELECT RAISE(ABORT,'refused'); END"_s;
}

void TstFamilies::moreFailureLabels()
{
    QFETCH(QString, label);
    QFETCH(QString, sabotage);
    Rec a{u"@1/a"_s, u"m1"_s};
    a.fitted = true;
    a.box = u"rg:5"_s;
    add(a);
    add({u"@1/b"_s, u"m2"_s});
    QCOMPARE(run(db(), u"UPDATE albums SET family='rg:old', face=1, family_n=4 WHERE dir='@1/b'"_s), QString());
    if (label == u"family: separate"_s)
        QCOMPARE(run(db(), u"UPDATE enrich_album SET box_album=NULL WHERE dir='@1/a'"_s), QString());
    clearQueue();
    QVERIFY(fam::enqueue(db(), u"rg:1"_s));
    if (label == u"family: separate"_s) {
        // The listener's own mark on an existing row; the other member has none yet.
        QCOMPARE(run(db(), u"INSERT INTO listener_version(dir,separate) VALUES('@1/a',1)"_s), QString());
        clearQueue();
        QVERIFY(fam::enqueue(db(), u"rg:1"_s));
    }
    QCOMPARE(run(db(), sabotage), QString());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^\\[db\\] %1 failed: "_s.arg(label)));
    QCOMPARE(fam::drainDirty(db(), 10, 1000, {}, {}), 2);
    QCOMPARE(queue(), QStringList{u"rg:1"_s});
    QCOMPARE(family(u"rg:old"_s), u"@1/b:1:4"_s);
    QCOMPARE(family(u"rg:1"_s), QString());
    QCOMPARE(run(db(), u"DROP TRIGGER t_refuse"_s), QString());
    QCOMPARE(fam::drainPass(db(), {}, {}) > 0, true);
    if (label == u"family: separate"_s) // a family shown separately dissolves no other family
        QCOMPARE(value(db(), u"SELECT separate FROM listener_version WHERE dir='@1/b'"_s).toInt(), 2);
    else
        QCOMPARE(family(u"rg:old"_s), QString());
}

void TstFamilies::drainEdges()
{
    // An empty queue: 0, no transaction (a second connection holds the write lock meanwhile).
    clearQueue();
    int count = -1;
    QCOMPARE(fam::drainDirty(db(), 5, 1000, {}, {}, &count), 0);
    QCOMPARE(count, 0);

    auto fill = [this](int n) {
        clearQueue();
        for (int i = 0; i < n; ++i)
            QVERIFY(fam::enqueue(db(), u"rg:%1"_s.arg(1000 + i)));
    };
    // Exactly n keys: all in one batch, then the queue is empty.
    fill(5);
    QCOMPARE(fam::drainDirty(db(), 5, 1000, {}, {}, &count), 0);
    QCOMPARE(count, 5);
    // n + 5 keys: n done, 1; then the rest.
    fill(10);
    QCOMPARE(fam::drainDirty(db(), 5, 1000, {}, {}, &count), 1);
    QCOMPARE(count, 5);
    QCOMPARE(queue().size(), 5);
    QCOMPARE(fam::drainDirty(db(), 5, 1000, {}, {}, &count), 0);
    // A budget of 0: one family a batch.
    fill(3);
    QCOMPARE(fam::drainDirty(db(), 5, 0, {}, {}, &count), 1);
    QCOMPARE(count, 1);
    QCOMPARE(fam::drainDirty(db(), 5, 0, {}, {}, &count), 1);
    QCOMPARE(fam::drainDirty(db(), 5, 0, {}, {}, &count), 0);
    QCOMPARE(count, 1);
    // Stopped already: nothing taken, 1.
    fill(2);
    QCOMPARE(fam::drainDirty(db(), 5, 1000, {}, [] { return true; }, &count), 1);
    QCOMPARE(count, 0);
    QCOMPARE(queue().size(), 2);
    // A family whose records get marked separate: 1 although every key was taken, then empty.
    clearQueue();
    add({u"@1/a"_s, u"m1"_s});
    add({u"@1/b"_s, u"m2"_s});
    QCOMPARE(fam::drainDirty(db(), 5, 1000, {}, {}), 0);
    choice(u"@1/a"_s, u"separate"_s, {1});
    QCOMPARE(queue(), QStringList{u"rg:1"_s});
    QCOMPARE(fam::drainDirty(db(), 5, 1000, {}, {}, &count), 1);
    QCOMPARE(count, 1);
    QCOMPARE(queue(), QStringList{u"rg:1"_s});
    QCOMPARE(fam::drainDirty(db(), 5, 1000, {}, {}, &count), 0);
    QCOMPARE(queue(), QStringList());
    // The pass's drain adds the counts up.
    fill(7);
    QCOMPARE(fam::drainPass(db(), {}, {}), 7);
}

void TstFamilies::drainFailures()
{
    // A recompute failing on the third key keeps the two before it unchanged and every key queued.
    for (const char *key : {"rg:1", "rg:2", "rg:3"}) {
        const QString k = QString::fromLatin1(key);
        add({k + u"/a"_s, k + u"a"_s, k});
        add({k + u"/b"_s, k + u"b"_s, k});
    }
    clearQueue();
    QCOMPARE(run(db(), u"CREATE TRIGGER t_refuse BEFORE UPDATE OF family ON albums WHEN NEW.family='rg:3' BEGIN "
                       "SELECT RAISE(ABORT,'refused'); END"_s),
             QString());
    for (const char *key : {"rg:1", "rg:2", "rg:3"})
        QVERIFY(fam::enqueue(db(), QString::fromLatin1(key)));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^\\[db\\] family: write failed: "_s));
    QCOMPARE(fam::drainDirty(db(), 10, 1000, {}, {}), 2);
    QCOMPARE(value(db(), u"SELECT COUNT(*) FROM albums WHERE family IS NOT NULL"_s).toInt(), 0);
    QCOMPARE(queue().size(), 3);
    QCOMPARE(run(db(), u"DROP TRIGGER t_refuse"_s), QString());

    // A busy library: 2 and every key kept.
    QSqlDatabase other = fixture::openLibrary(libraryDbPath(), u"other"_s);
    {
        QSqlQuery hold(other);
        QVERIFY(hold.exec(u"BEGIN IMMEDIATE"_s));
        QSqlQuery quick(db());
        QVERIFY(quick.exec(u"PRAGMA busy_timeout=0"_s));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"family"_s));
        QCOMPARE(fam::drainDirty(db(), 10, 1000, {}, {}), 2);
        QCOMPARE(queue().size(), 3);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^\\[db\\] family now failed: "_s));
        QVERIFY(!fam::recomputeNow(db(), u"rg:1"_s, {}));
        QVERIFY(hold.exec(u"COMMIT"_s));
    }
    other.close();
    other = QSqlDatabase();
    QSqlDatabase::removeDatabase(u"other"_s);
    QCOMPARE(fam::drainDirty(db(), 10, 1000, {}, {}), 0);
    QCOMPARE(value(db(), u"SELECT COUNT(*) FROM albums WHERE face=1"_s).toInt(), 3);
}

void TstFamilies::drainPassKeepsLogSetting()
{
    // The pass copies the log back itself between batches; whether it ends by an empty queue, a stop
    // or a failed batch, the connection gets its own setting back and nothing is left in the log.
    QCOMPARE(value(db(), u"PRAGMA journal_mode"_s).toString(), u"wal"_s);
    QCOMPARE(run(db(), u"PRAGMA wal_autocheckpoint=77"_s), QString());
    auto fill = [this](int n) {
        clearQueue();
        QCOMPARE(run(db(), u"WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM k WHERE i<?) "
                           "INSERT INTO family_dirty SELECT 'rg:' || i FROM k"_s,
                     {n}),
                 QString());
    };
    auto logLeft = [this] {
        QSqlQuery q(db());
        return q.exec(u"PRAGMA wal_checkpoint(PASSIVE)"_s) && q.next() ? q.value(1).toInt() - q.value(2).toInt() : -1;
    };

    fill(1200); // more than one batch of 500
    QCOMPARE(fam::drainPass(db(), {}, {}), 1200);
    QCOMPARE(value(db(), u"PRAGMA wal_autocheckpoint"_s).toInt(), 77);
    QCOMPARE(logLeft(), 0);

    fill(600);
    int asked = 0;
    QCOMPARE(fam::drainPass(db(), {}, [&asked] { return ++asked > 3; }), 3);
    QCOMPARE(value(db(), u"PRAGMA wal_autocheckpoint"_s).toInt(), 77);

    QCOMPARE(run(db(), u"CREATE TRIGGER t_refuse BEFORE DELETE ON family_dirty WHEN OLD.family='rg:2' BEGIN "
                       "SELECT RAISE(ABORT,'refused'); END"_s),
             QString());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^\\[db\\] family: dequeue failed: "_s));
    QCOMPARE(fam::drainPass(db(), {}, {}), -1);
    QCOMPARE(value(db(), u"PRAGMA wal_autocheckpoint"_s).toInt(), 77);
    QCOMPARE(run(db(), u"DROP TRIGGER t_refuse"_s), QString());
}

void TstFamilies::closingSteps()
{
    auto lib = store::openedLibrary();
    add({u"@1/a"_s, u"m1"_s});
    add({u"@1/b"_s, u"m2"_s});
    add({u"@1/c"_s, u"m3"_s, u"rg:2"_s});
    add({u"@1/d"_s, u"m4"_s, u"rg:2"_s});
    // The note counts the first drain's families.
    QTest::ignoreMessage(QtInfoMsg, "[librarian] εκδοχές: 2 δίσκοι ξαναϋπολογίστηκαν");
    QCOMPARE(fam::closingDrains(*lib, db(), {}), 2);
    QCOMPARE(queue(), QStringList());
    QCOMPARE(family(u"rg:1"_s), u"@1/a:-:- @1/b:1:2"_s);

    // Stopped: nothing is taken from the queue and nothing is noted.
    QVERIFY(fam::enqueue(db(), u"rg:1"_s));
    lib->stopForNow();
    QTest::failOnWarning(QRegularExpression(u"εκδοχές"_s));
    QCOMPARE(fam::closingDrains(*lib, db(), {}), 0);
    QCOMPARE(queue(), QStringList{u"rg:1"_s});
}

void TstFamilies::writesReachDrain()
{
    add({u"@1/p/a"_s, u"m1"_s});
    add({u"@1/q/b"_s, u"m2"_s});
    add({u"@1/r/c"_s, u"m3"_s});
    QCOMPARE(fam::drainDirty(db(), 10, 1000, {}, {}), 0);
    QCOMPARE(family(u"rg:1"_s), u"@1/p/a:-:- @1/q/b:-:- @1/r/c:1:3"_s);

    struct Step
    {
        const char *what;
        const char *write;
        const char *after;
    };
    const Step steps[] = {
        {"identity", "UPDATE enrich_album SET work_id='rg:2' WHERE dir='@1/p/a'", "@1/q/b:-:- @1/r/c:1:2"},
        {"placement", "UPDATE enrich_album SET work_id='rg:1', part_first=1, part_last=1, part_of=2, "
                      "part_from=derived_from WHERE dir='@1/p/a'",
         "@1/p/a:-:- @1/q/b:-:- @1/r/c:1:3"},
        {"soundprint", "UPDATE albums SET sound_fp='same' WHERE dir IN ('@1/q/b','@1/r/c')", "@1/p/a:-:- @1/q/b:-:- @1/r/c:1:2"},
        {"choice", "INSERT INTO listener_version(dir,starred) VALUES('@1/q/b',0)", "@1/p/a:-:- @1/q/b:1:2 @1/r/c:-:-"},
        {"album deletion", "DELETE FROM albums WHERE dir='@1/q/b'", "@1/p/a:-:- @1/r/c:1:2"},
    };
    for (const Step &s : steps) {
        QCOMPARE(run(db(), QString::fromLatin1(s.write)), QString());
        QVERIFY2(!queue().isEmpty(), s.what);
        QCOMPARE(fam::drainPass(db(), {}, {}) > 0, true);
        QCOMPARE(family(u"rg:1"_s), QString::fromLatin1(s.after));
        QCOMPARE(queue(), QStringList());
    }
}

void TstFamilies::recomputeNowAndEnqueue()
{
    add({u"@1/a"_s, u"m1"_s});
    add({u"@1/b"_s, u"m2"_s});
    QVERIFY(fam::enqueue(db(), u"rg:1"_s));
    QVERIFY(fam::enqueue(db(), u"rg:1"_s));
    QCOMPARE(queue(), QStringList{u"rg:1"_s});
    QVERIFY(fam::recomputeNow(db(), u"rg:1"_s, {}));
    QCOMPARE(queue(), QStringList());
    QCOMPARE(family(u"rg:1"_s), u"@1/a:-:- @1/b:1:2"_s);
}

QTEST_GUILESS_MAIN(TstFamilies)
#include "tst_families.moc"
