// Track alignment between two versions from their titles and lengths: the comparison texts, the
// speed scale and its shift test, one attempt with each of its steps, and the whole answer with
// bonus tracks, a fast transfer and a missing track.

#include "versions/align.h"

#include <QTest>

using namespace quenlet::family;

namespace {

QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Gives "Track 1" to "Track n". alignTitle treats these titles as generic and returns an empty
// text for them, so lists built from them can only be aligned by their lengths.
QStringList generic(int count)
{
    QStringList out;
    for (int i = 1; i <= count; ++i)
        out.append(QStringLiteral("Track %1").arg(i));
    return out;
}

// Each length is multiplied by the ratio and rounded to whole seconds. With 0.96, kAlbum becomes
// 192, 264, 336, 408, 480, 144, 312.
QList<int> scaled(const QList<int> &lengths, double ratio)
{
    QList<int> out;
    for (int d : lengths)
        out.append(int(std::round(d * ratio)));
    return out;
}

// An album whose tracks differ clearly in length.
const QList<int> kAlbum{200, 275, 350, 425, 500, 150, 325};

} // namespace

class TestAlign final : public QObject
{
    Q_OBJECT

private slots:
    void alignTitle_data();
    void alignTitle();
    void durationScale_data();
    void durationScale();
    void shiftAgreement();

    void oneAttempt_data();
    void oneAttempt();
    void answer_data();
    void answer();
    void everyTrackOfIdenticalLists();
    void fasterTransferNeedsTheScale();
};

// An empty expected text means the title is generic and can never match. The loose form drops
// bracketed words, leading numbers and roman numerals. So "(Bonus) 7" keeps "bonus 7" as its
// strict form, but its loose form is empty because only a number is left.
void TestAlign::alignTitle_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("strict");
    QTest::addColumn<QString>("loose");
    QTest::addRow("plain") << s("Blue in Green") << s("blue in green") << s("blue in green");
    QTest::addRow("bracket, number, Intro") << s("[Live] 2 Intro") << s("live 2 intro") << s("intro");
    QTest::addRow("lower-case roman numeral") << s("ii Intro") << s("ii intro") << s("intro");
    QTest::addRow("unclosed bracket") << s("Song (live") << s("song live") << s("song");
    QTest::addRow("track and number") << s("Track 3") << QString() << QString();
    QTest::addRow("untitled") << s("Untitled") << QString() << QString();
    QTest::addRow("no title and number") << s("No Title 12") << QString() << QString();
    QTest::addRow("digits only") << s("12") << QString() << QString();
    QTest::addRow("one letter") << s("A") << QString() << QString();
    QTest::addRow("audio track is not generic here") << s("Audio Track 2") << s("audio track 2") << s("audio track 2");
    QTest::addRow("title is not generic here") << s("Title 4") << s("title 4") << s("title 4");
    QTest::addRow("a number left after the bracket") << s("(Bonus) 7") << s("bonus 7") << QString();
}

// Title 0 is a filler, so index 1 reaches the row's title. Index 2 is past the end and -1 is
// before the start, and both must give an empty text in either mode.
void TestAlign::alignTitle()
{
    QFETCH(QString, title);
    QFETCH(QString, strict);
    QFETCH(QString, loose);
    const QStringList titles{s("Other"), title};
    QCOMPARE(quenlet::family::alignTitle(titles, 1, false), strict);
    QCOMPARE(quenlet::family::alignTitle(titles, 1, true), loose);
    QCOMPARE(quenlet::family::alignTitle(titles, 2, false), QString());
    QCOMPARE(quenlet::family::alignTitle(titles, -1, true), QString());
}

// 1.0 means that no common speed ratio was found. 1.003 is too close to 1 to count, and 1.08 is
// outside the accepted range. Only tracks longer than 30 s vote. In "3 of 5 agree", 192/200,
// 288/300 and 384/400 give 0.96, while the other two give 1.2. In "two long tracks only", just 200
// and 300 vote, which is not enough. Equal lengths throughout give no scale.
void TestAlign::durationScale_data()
{
    QTest::addColumn<QList<int>>("a");
    QTest::addColumn<QList<int>>("b");
    QTest::addColumn<double>("scale");
    QTest::addRow("identical") << kAlbum << kAlbum << 1.0;
    QTest::addRow("4 percent faster") << kAlbum << scaled(kAlbum, 0.96) << 0.96;
    QTest::addRow("2 percent slower") << kAlbum << scaled(kAlbum, 1.02) << 1.02;
    QTest::addRow("1.003 is no difference") << QList<int>{1000, 2000, 3000, 4000} << QList<int>{1003, 2006, 3009, 4012}
                                            << 1.0;
    QTest::addRow("1.08 is too much") << QList<int>{100, 200, 300, 400} << QList<int>{108, 216, 324, 432} << 1.0;
    QTest::addRow("two long tracks only") << QList<int>{200, 300, 20, 25} << QList<int>{192, 288, 19, 24} << 1.0;
    QTest::addRow("short tracks do not count") << QList<int>{30, 30, 30, 200} << QList<int>{29, 29, 29, 192} << 1.0;
    // 3 of 5 agree (60 %): enough; 4 of 7 (57 %): not.
    QTest::addRow("3 of 5 agree") << QList<int>{200, 300, 400, 250, 350} << QList<int>{192, 288, 384, 300, 420}
                                  << 0.96;
    QTest::addRow("4 of 7 agree") << QList<int>{200, 300, 400, 500, 250, 350, 450}
                                  << QList<int>{192, 288, 384, 480, 300, 420, 540} << 1.0;
    QTest::addRow("equal lengths could be an offset") << QList<int>(6, 200) << QList<int>(6, 204) << 1.0;
    QTest::addRow("unknown lengths") << QList<int>(6, 0) << QList<int>(6, 0) << 1.0;
    QTest::addRow("empty") << QList<int>{} << kAlbum << 1.0;
}

void TestAlign::durationScale()
{
    QFETCH(QList<int>, a);
    QFETCH(QList<int>, b);
    QFETCH(double, scale);
    QCOMPARE(quenlet::family::durationScale(a, b), scale);
}

// With shift 1, each a[i]·0.96 is compared with b[i+1]: 200→192, 300→288, 400→384, 500→480, so all
// 4 agree. Shift 0 and shift -1 compare against the wrong tracks. The reverse call uses the ratio
// 1/0.96 and shift -1. Then b[0], which has no partner in a, is skipped, and the other four agree.
void TestAlign::shiftAgreement()
{
    const QList<int> a{200, 300, 400, 500};
    const QList<int> b{100, 192, 288, 384, 480};
    QCOMPARE(quenlet::family::shiftAgreement(a, b, 0.96, 1), 4);
    QCOMPARE(quenlet::family::shiftAgreement(a, b, 0.96, 0), 0);
    QCOMPARE(quenlet::family::shiftAgreement(a, b, 0.96, -1), 0);
    QCOMPARE(quenlet::family::shiftAgreement(b, a, 1.0 / 0.96, -1), 4);
    // Within 1 % of the ratio; lengths of 30 s and less never count.
    QCOMPARE(quenlet::family::shiftAgreement({200, 30}, {0, 193, 29}, 0.96, 1), 1);
    // 200·0.96 = 192. 196 differs from that by about 2 %, which is more than the allowed 1 %, so
    // it does not count. In the line above, 193 is within 1 % of 192, and the 30 s track is
    // ignored.
    QCOMPARE(quenlet::family::shiftAgreement({200}, {0, 196}, 0.96, 1), 0);
}

// These rows exercise alignOne with an explicit tolerance, which returns a plain index, -1 for
// none. A strict title is searched up to three positions either way. The same position takes up to
// 3 s, or the tolerance in percent of the length. An unknown length of 0 at the same position also
// matches. A nearest length must be under 4 s away. A loose title also needs fitting lengths.
void TestAlign::oneAttempt_data()
{
    QTest::addColumn<QList<int>>("a");
    QTest::addColumn<QStringList>("titlesA");
    QTest::addColumn<QList<int>>("b");
    QTest::addColumn<QStringList>("titlesB");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("tolerance");
    QTest::addColumn<int>("hit");

    const QStringList g9 = generic(9);
    // Strict titles: the nearest, the earlier at equal distance, never outside the window.
    QTest::addRow("strict title, earlier of two at equal distance")
        << QList<int>(5, 0) << QStringList{s("a"), s("b"), s("Song"), s("c"), s("d")} << QList<int>(5, 0)
        << QStringList{s("x"), s("Song"), s("y"), s("Song"), s("z")} << 2 << 0 << 1;
    QTest::addRow("strict title four away is outside the window")
        << QList<int>{100, 100} << QStringList{s("Song"), s("x")} << QList<int>{500, 600, 700, 800, 900}
        << QStringList{s("p"), s("q"), s("r"), s("t"), s("Song")} << 0 << 0 << -1;
    QTest::addRow("strict title three away is inside")
        << QList<int>{100} << QStringList{s("Song")} << QList<int>{500, 600, 700, 800}
        << QStringList{s("p"), s("q"), s("r"), s("Song")} << 0 << 0 << 3;
    // Same position.
    QTest::addRow("same position, 3 s apart") << QList<int>{100, 200} << g9 << QList<int>{100, 203} << g9 << 1 << 0
                                              << 1;
    QTest::addRow("same position, A's length unknown") << QList<int>{100, 0} << g9 << QList<int>{100, 900} << g9 << 1
                                                       << 0 << 1;
    QTest::addRow("same position, B's length unknown") << QList<int>{100, 200} << g9 << QList<int>{100, 0} << g9 << 1
                                                       << 0 << 1;
    // 2 % of 264 is 5.28 s. So 5 s apart fits, while 6 s in the row below does not. With tolerance
    // 0 only 3 s is allowed, so the 5 s row in between gives -1.
    QTest::addRow("same position, 5 s within 2 percent of 264")
        << QList<int>{264} << g9 << QList<int>{269} << g9 << 0 << 2 << 0;
    QTest::addRow("same position, 5 s without tolerance") << QList<int>{264} << g9 << QList<int>{269} << g9 << 0 << 0
                                                          << -1;
    QTest::addRow("same position, 6 s beyond 2 percent of 264")
        << QList<int>{264} << g9 << QList<int>{270} << g9 << 0 << 2 << -1;
    // Nearest length: below 4 s only, smallest difference, then nearest, then earlier.
    QTest::addRow("nearest length 3 s") << QList<int>{300, 100, 300} << g9 << QList<int>{103, 900, 900} << g9 << 1
                                        << 0 << 0;
    QTest::addRow("nearest length 4 s is not taken") << QList<int>{300, 100, 300} << g9
                                                     << QList<int>{104, 900, 900} << g9 << 1 << 0 << -1;
    QTest::addRow("nearest length 4 s on both sides is not taken")
        << QList<int>{300, 100, 300} << g9 << QList<int>{104, 900, 96} << g9 << 1 << 0 << -1;
    // For A's track 1, which is 100 s long, B's track 0 (102 s, one position away) loses to B's
    // track 3 (101 s, two positions away), because the smaller length difference decides first.
    QTest::addRow("smaller difference beats nearer")
        << QList<int>{300, 100} << g9 << QList<int>{102, 900, 900, 101} << g9 << 1 << 0 << 3;
    // A's track 2 is 100 s. B's track 0 (98 s) and track 3 (102 s) are both 2 s off, but track 3
    // is one position away instead of two, so it wins.
    QTest::addRow("equal difference, nearer wins")
        << QList<int>{300, 300, 100} << g9 << QList<int>{98, 900, 900, 102} << g9 << 2 << 0 << 3;
    QTest::addRow("equal difference and distance, earlier wins")
        << QList<int>{300, 100} << g9 << QList<int>{103, 900, 97} << g9 << 1 << 0 << 0;
    // Loose titles, with the lengths' fit.
    QTest::addRow("loose title, 60 and 70 s fit") << QList<int>{60} << QStringList{s("[Live] 2 Intro")}
                                                  << QList<int>{70} << QStringList{s("Intro")} << 0 << 0 << 0;
    QTest::addRow("loose title, 40 and 70 s do not") << QList<int>{40} << QStringList{s("[Live] 2 Intro")}
                                                     << QList<int>{70} << QStringList{s("Intro")} << 0 << 0 << -1;
    QTest::addRow("loose title, unknown length fits") << QList<int>{0, 0} << QStringList{s("x"), s("(Live) Intro")}
                                                      << QList<int>{70} << QStringList{s("Intro")} << 1 << 0 << 0;
    // B has only track 0, and it is 5 s long, so A's index 4 has no same position and no length
    // near 100 s.
    QTest::addRow("index past B: nothing") << QList<int>{100, 100, 100, 100, 100} << g9 << QList<int>{5} << g9 << 4
                                           << 0 << -1;
}

void TestAlign::oneAttempt()
{
    QFETCH(QList<int>, a);
    QFETCH(QStringList, titlesA);
    QFETCH(QList<int>, b);
    QFETCH(QStringList, titlesB);
    QFETCH(int, index);
    QFETCH(int, tolerance);
    QFETCH(int, hit);
    QCOMPARE(alignOne(a, index, b, titlesA, titlesB, tolerance), hit);
}

// The call without a tolerance returns an AlignHit. Its index is B's track, and same tells whether
// that track is A's track itself or only the next one that stands in for it. In "B lacks A's track
// 2", Freddie (index 2) finds Blue in Green at B's index 2 with same false. When B lacks the last
// tracks, there is nothing to give, and the answer is -1.
void TestAlign::answer_data()
{
    QTest::addColumn<QList<int>>("a");
    QTest::addColumn<QStringList>("titlesA");
    QTest::addColumn<QList<int>>("b");
    QTest::addColumn<QStringList>("titlesB");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("hit");
    QTest::addColumn<bool>("same");

    const QStringList songs{s("Intro"), s("So What"), s("Freddie"), s("Blue in Green"), s("Flamenco")};
    const QList<int> lengths{60, 545, 586, 337, 566};
    // B's extra track at 0 moves every song one position on, so Intro maps to B's index 1 and is
    // the same track.
    QTest::addRow("B begins with an extra track") << lengths << songs << QList<int>{300} + lengths
                                                  << QStringList{s("Bonus")} + songs << 0 << 1 << true;
    QTest::addRow("same lengths, unrelated titles")
        << lengths << songs << lengths << QStringList{s("Eins"), s("Zwei"), s("Drei"), s("Vier"), s("Fuenf")} << 3
        << 3 << true;
    // All titles are generic here. A's track 1 (300 s) finds the 300 s track at B's index 0.
    QTest::addRow("generic titles: the lengths decide")
        << QList<int>{200, 300, 250, 400} << generic(4) << QList<int>{300, 250, 400} << generic(3) << 1 << 0 << true;
    QTest::addRow("B lacks A's track 2")
        << lengths << songs << QList<int>{60, 545, 337, 566}
        << QStringList{s("Intro"), s("So What"), s("Blue in Green"), s("Flamenco")} << 2 << 2 << false;
    QTest::addRow("B lacks the last tracks") << lengths << songs << QList<int>{60, 545}
                                             << QStringList{s("Intro"), s("So What")} << 3 << -1 << false;
    QTest::addRow("index beyond A") << lengths << songs << lengths << songs << 5 << -1 << false;
    QTest::addRow("negative index") << lengths << songs << lengths << songs << -1 << -1 << false;
    QTest::addRow("empty B") << lengths << songs << QList<int>{} << QStringList{} << 0 << -1 << false;
    QTest::addRow("empty A") << QList<int>{} << QStringList{} << lengths << songs << 0 << -1 << false;
}

void TestAlign::answer()
{
    QFETCH(QList<int>, a);
    QFETCH(QStringList, titlesA);
    QFETCH(QList<int>, b);
    QFETCH(QStringList, titlesB);
    QFETCH(int, index);
    QFETCH(int, hit);
    QFETCH(bool, same);
    const AlignHit found = alignOne(a, index, b, titlesA, titlesB);
    QCOMPARE(found.index, hit);
    QCOMPARE(found.same, same);
}

// The lists include an unknown length (0) and a generic title ("Track 3"). Every track must still
// map to its own index and count as the same.
void TestAlign::everyTrackOfIdenticalLists()
{
    const QStringList titles{s("One"), s("Two"), s("Track 3"), s("Four")};
    const QList<int> lengths{100, 0, 300, 400};
    for (int i = 0; i < titles.size(); ++i) {
        const AlignHit hit = alignOne(lengths, i, lengths, titles, titles);
        QCOMPARE(hit.index, i);
        QVERIFY(hit.same);
    }
}

// A full alignOne call finds the 0.96 scale with durationScale and compares corrected lengths. The
// single attempt with tolerance 0 compares raw lengths, and there the smallest gap is 200 against
// 192, which is 8 s.
void TestAlign::fasterTransferNeedsTheScale()
{
    // The transfer runs 4 % faster on every track; its titles say nothing.
    const QList<int> fast = scaled(kAlbum, 0.96);
    const QStringList titles = generic(int(kAlbum.size()));
    QCOMPARE(quenlet::family::durationScale(kAlbum, fast), 0.96);
    for (int i = 0; i < kAlbum.size(); ++i) {
        // Uncorrected, 8 s and more apart: one attempt alone finds nothing.
        QCOMPARE(alignOne(kAlbum, i, fast, titles, titles, 0), -1);
        const AlignHit hit = alignOne(kAlbum, i, fast, titles, titles);
        QCOMPARE(hit.index, i);
        QVERIFY(hit.same);
    }
    // A corrected length within 2 % (at least 3 s) of B's still counts as the same position.
    QList<int> roughly = fast;
    roughly[1] += 5; // 264 → 269: 5 s of 264 corrected is within 2 %
    // 275 corrected by 0.96 is 264. B's 269 s differs from that by 5 s, and 5 is within 2 % of 264
    // (5.28 s).
    QCOMPARE(alignOne(kAlbum, 1, roughly, titles, titles).index, 1);
}

QTEST_GUILESS_MAIN(TestAlign)
#include "tst_align.moc"
