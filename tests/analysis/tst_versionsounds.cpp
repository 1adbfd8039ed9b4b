// The loudness facts of a versions answer on a real library file whose albums and loudness rows the
// test writes: the verdicts at their boundaries, which sounds count as measurable, the reference,
// the scope of a comparison, and the targets left for the queue.

#include "analysis/versionsounds.h"
#include "tests/library/storefixture.h"

#include <QTest>

#include <cmath>

using quenlet::loud::Queue;
using quenlet::loud::SoundFigures;

namespace {

// Builds one side of a verdict comparison; DSD and lossy default to false, so only the rows about
// those cases pass them.
SoundFigures fig(double lufs, double lra, int dr, bool dsd = false, bool lossy = false)
{
    SoundFigures f;
    f.lufs = lufs;
    f.lra = lra;
    f.dr = dr;
    f.dsd = dsd;
    f.lossy = lossy;
    return f;
}

// The defaults give a plain FLAC row with an empty hint; entries in extra are inserted afterwards,
// so they can add keys or replace dir, badge or hint.
QVariantMap row(const QString &dir, const QString &badge = QStringLiteral("FLAC"), const QVariantMap &extra = {})
{
    QVariantMap r{{QStringLiteral("dir"), dir}, {QStringLiteral("badge"), badge}, {QStringLiteral("hint"), QString()}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        r.insert(it.key(), it.value());
    return r;
}

// Each inner list becomes one group map holding its rows under "rows", in the same order, so
// rowAt(answer, g, i) finds them again by position.
QVariantMap answerOf(const QList<QVariantList> &groups)
{
    QVariantList list;
    for (const QVariantList &rows : groups)
        list.append(QVariantMap{{QStringLiteral("rows"), rows}});
    return {{QStringLiteral("groups"), list}};
}

// Walks groups, then rows, by position; the group and index must exist, since QList::at does not
// check its bounds in release builds.
QVariantMap rowAt(const QVariantMap &answer, int group, int index)
{
    return answer.value(QStringLiteral("groups")).toList().at(group).toMap().value(QStringLiteral("rows")).toList()
        .at(index).toMap();
}

// The "loud" map that versionSounds writes into a row; an empty map when the row has none, so
// contains() checks on it read as absent.
QVariantMap loudOf(const QVariantMap &answer, int group, int index)
{
    return rowAt(answer, group, index).value(QStringLiteral("loud")).toMap();
}

// An empty string both when the row has no relLoud map and when the map has no label, so tests
// tell those apart with contains().
QString labelOf(const QVariantMap &answer, int group, int index)
{
    return rowAt(answer, group, index).value(QStringLiteral("relLoud")).toMap().value(QStringLiteral("label")).toString();
}

QString detailOf(const QVariantMap &answer, int group, int index)
{
    return rowAt(answer, group, index).value(QStringLiteral("relLoud")).toMap().value(QStringLiteral("detail")).toString();
}

} // namespace

// Needed so SoundFigures can be a QTest data column and be read back with QFETCH in verdicts().
Q_DECLARE_METATYPE(SoundFigures)

class TestVersionSounds final : public QObject
{
    Q_OBJECT

    std::unique_ptr<store::Home> m_home;

    // Every helper and test reads and writes through this one shared test database, which init()
    // empties between runs.
    QSqlDatabase db() const { return store::testDb(); }

    // A folder whose tracks have the given lengths in seconds (titles "Song 1", "Song 2", ...
    // shifted by `firstTitle`), stored with mtime 1, so its stamp is 20.
    void album(const QString &dir, const QList<int> &seconds, int firstTitle = 1, const QVariantMap &firstExtra = {})
    {
        // Each track gets a title, an m:ss time and a path; for example 125 s becomes "2:05",
        // since the seconds are zero-padded to two digits.
        QVariantList tracks;
        for (int i = 0; i < seconds.size(); ++i) {
            // The path drops the first three characters of dir, so "@1/P" track 0 becomes
            // music()/P/0.flac, which the targets test expects back.
            QVariantMap t{{QStringLiteral("title"), QStringLiteral("Song %1").arg(firstTitle + i)},
                          {QStringLiteral("time"),
                           QStringLiteral("%1:%2").arg(seconds.at(i) / 60).arg(seconds.at(i) % 60, 2, 10, QLatin1Char('0'))},
                          {QStringLiteral("path"),
                           QString(m_home->music() + QStringLiteral("/%1/%2.flac").arg(dir.mid(3)).arg(i))}};
            // Only the first track takes firstExtra, which is how the BD album gets its "sounds"
            // list.
            if (i == 0)
                for (auto it = firstExtra.begin(); it != firstExtra.end(); ++it)
                    t.insert(it.key(), it.value());
            tracks.append(t);
        }
        // The dir is passed twice and the artist is fixed, so albums differ only by their dir and
        // tracks.
        store::addAlbum({dir, dir, QStringLiteral("Artist"), tracks});
    }

    // Track -1 stands for whole-album figures and a track index for that song's figures, as the
    // tests read them back; the default stamp 20 matches album(), and any other stamp makes the
    // row stale.
    void figures(const QString &dir, const QString &sound, int track, double lufs, double lra, int dr, int ch = 2,
                 qint64 stamp = 20)
    {
        // A null sound is stored as "" rather than NULL. Peak, secs and at are fixed, and
        // hintOfAgreeingVersion reads the -1.0 peak back. Any error text returned by run fails the
        // comparison with an empty string.
        QCOMPARE(fixture::run(db(),
                              QStringLiteral("INSERT OR REPLACE INTO loudness(dir,sound,track,stamp,lufs,lra,dr,peak,"
                                             "secs,ch,at) VALUES(?,?,?,?,?,?,?,-1.0,100,?,0)"),
                              {dir, sound.isNull() ? QStringLiteral("") : sound, track, stamp, lufs, lra, dr, ch}),
                 QString());
    }

private slots:
    // The Home and its prepared library are made once for the whole class; every album() path is
    // built under its music folder.
    void initTestCase()
    {
        m_home = std::make_unique<store::Home>();
        QVERIFY(m_home->isValid());
        store::prepareLibrary(m_home->music());
    }

    // QTest calls this before each test function and each data row, so figures and albums from one
    // case never reach the next.
    void init()
    {
        QCOMPARE(fixture::run(db(), QStringLiteral("DELETE FROM loudness")), QString());
        QCOMPARE(fixture::run(db(), QStringLiteral("DELETE FROM albums")), QString());
    }

    void verdicts_data()
    {
        QTest::addColumn<SoundFigures>("reference");
        QTest::addColumn<SoundFigures>("other");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("sentence");

        // LUFS and LRA 0.1 apart with equal DR gives the strongest verdict, "Same sound", with no
        // detail.
        QTest::newRow("a tenth apart is the same sound")
            << fig(-14.0, 8.0, 10) << fig(-14.1, 8.1, 10) << "A" << "same" << "Same sound" << ""
            << "The numbers match A, so this is most likely the same sound in another container.";
        // Matching numbers but a lossy other side swap "Same sound" for a lossy-copy label; the
        // next two rows put the lossy flag on the reference instead and show that the name is
        // inserted into the label.
        QTest::newRow("lossy copy")
            << fig(-14.0, 8.0, 10) << fig(-14.0, 8.0, 10, false, true) << "A" << "same"
            << "Same mastering, lossy copy" << ""
            << "The numbers match A, so this is most likely the same mastering; this one is a lossy compressed copy.";
        QTest::newRow("the reference is the lossy copy")
            << fig(-14.0, 8.0, 10, false, true) << fig(-14.0, 8.0, 10) << "A" << "same"
            << "Same mastering, A is the lossy copy" << ""
            << "The numbers match A, so this is most likely the same mastering; A is a lossy compressed copy of it.";
        QTest::newRow("this album is the lossy copy")
            << fig(-14.0, 8.0, 10, false, true) << fig(-14.0, 8.0, 10) << "this album" << "same"
            << "Same mastering, this album is the lossy copy" << ""
            << "The numbers match this album, so this is most likely the same mastering; this album is a lossy "
               "compressed copy of it.";
        // DR 10 against 11 still counts as the same mastering, and a 0.2 LUFS gap is reported as
        // "same level" rather than as a number.
        QTest::newRow("DR one apart is still the same mastering")
            << fig(-14.0, 8.0, 10) << fig(-14.2, 8.3, 11) << "A" << "same" << "Same mastering" << "same level"
            << "The loudness range and DR match A, so this is probably the same mastering, at about the same level.";
        // A DR gap of 2 flips the kind to "diff"; the detail gives this side's DR first and then
        // the reference's, here 8 and then 10.
        QTest::newRow("DR two apart")
            << fig(-14.0, 8.0, 10) << fig(-11.0, 8.0, 8) << "A" << "diff" << "Probably a different mastering"
            << "DR 8 here, 10 in A" << "Probably a different mastering from A: DR 8 here and 10 in A.";
        QTest::newRow("DR two apart, against this album")
            << fig(-14.0, 8.0, 12) << fig(-11.0, 8.0, 8) << "this album" << "diff"
            << "Probably a different mastering" << "DR 8 here, 12 in this album"
            << "Probably a different mastering from this album: DR 8 here and 12 in this album.";
        // An LRA gap of 0.5 is still accepted, while the next row's 1.25 gap is not.
        QTest::newRow("range half a unit apart")
            << fig(-14.0, 8.0, 10) << fig(-14.0, 8.5, 10) << "A" << "same" << "Same mastering" << "same level"
            << "The loudness range and DR match A, so this is probably the same mastering, at about the same level.";
        // 6.75 is shown rounded to one decimal as 6.8. The detail gives the unit only on this
        // side's value, while the sentence gives it on both.
        QTest::newRow("range further apart")
            << fig(-14.0, 8.0, 10) << fig(-14.0, 6.75, 10) << "A" << "diff" << "Probably a different mastering"
            << "loudness range 6.8 LU here, 8.0 in A"
            << "Probably a different mastering from A: loudness range 6.8 LU here and 8.0 LU in A.";
        // A 0.5 LUFS gap with matching range and DR is kept as the same mastering, and the gap is
        // spelled out as louder.
        QTest::newRow("half a decibel louder")
            << fig(-14.0, 8.0, 10) << fig(-13.5, 8.0, 10) << "A" << "same" << "Same mastering" << "0.5 dB louder"
            << "The loudness range and DR match A, so this is probably the same mastering, played 0.5 dB louder.";
        // Only the other side is DSD, so the 6 dB gap carries the DSD convention note in both the
        // detail and the sentence.
        QTest::newRow("DSD six decibels down")
            << fig(-14.0, 8.0, 10) << fig(-20.0, 8.2, 10, true) << "A" << "same" << "Same mastering"
            << "6.0 dB quieter (DSD reads about 6 dB lower by convention)"
            << "The loudness range and DR match A, so this is probably the same mastering, played 6.0 dB quieter. "
               "SACD and DSD read about 6 dB lower than CD by convention.";
        // With both sides DSD the same 6 dB gap gets no convention note.
        QTest::newRow("both DSD: no convention")
            << fig(-14.0, 8.0, 10, true) << fig(-20.0, 8.2, 10, true) << "A" << "same" << "Same mastering"
            << "6.0 dB quieter"
            << "The loudness range and DR match A, so this is probably the same mastering, played 6.0 dB quieter.";
        // A NaN range on the reference, or a DR of -1 in the next row, gives no verdict at all:
        // empty kind, label and detail, and empty sentences.
        QTest::newRow("no range") << fig(-14.0, std::nan(""), 10) << fig(-14.0, 8.0, 10) << "A" << "" << "" << ""
                                  << "";
        QTest::newRow("no DR") << fig(-14.0, 8.0, 10) << fig(-14.0, 8.0, -1) << "A" << "" << "" << "" << "";
    }

    void verdicts()
    {
        QFETCH(SoundFigures, reference);
        QFETCH(SoundFigures, other);
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, label);
        QFETCH(QString, detail);
        QFETCH(QString, sentence);
        // The name only fills the text; the same figures against "A" or against "this album" give
        // the same kind.
        const quenlet::loud::RelLoud texts = quenlet::loud::relLoudOf(reference, other, name);
        QCOMPARE(texts.kind, kind);
        QCOMPARE(texts.label, label);
        QCOMPARE(texts.detail, detail);
        // The bool picks the scope ending: true appends the whole-album sentence and false the
        // same-song one, each after the shared verdict sentence.
        const QString album = quenlet::loud::relSentence(reference, other, true, name);
        const QString song = quenlet::loud::relSentence(reference, other, false, name);
        // An empty expected sentence means no verdict, so neither scope may produce any text.
        if (sentence.isEmpty()) {
            QVERIFY(album.isEmpty());
            QVERIFY(song.isEmpty());
        } else {
            QCOMPARE(album, sentence + QStringLiteral(" Compared over the whole album."));
            QCOMPARE(song, sentence + QStringLiteral(" Compared on the same song."));
        }
    }

    // The hint of a version that agrees with A on the whole album, word for word; A's own is left.
    void hintOfAgreeingVersion()
    {
        // Equal track lengths on both albums make the whole-album scope apply.
        album(QStringLiteral("@1/A"), {300, 300});
        album(QStringLiteral("@1/B"), {300, 300});
        // Only whole-album rows (track -1) are written, and B's differ by 0.2 LUFS and 0.3 LU from
        // A's, within the "same level" bounds.
        figures(QStringLiteral("@1/A"), QString(), -1, -14.0, 8.0, 10);
        figures(QStringLiteral("@1/B"), QString(), -1, -14.2, 8.3, 10);
        QVariantMap refRow = row(QStringLiteral("@1/A"));
        refRow.insert(QStringLiteral("hint"), QStringLiteral("The reference."));
        QVariantMap other = row(QStringLiteral("@1/B"));
        // The trailing not-yet-measured sentence is expected to be replaced by the loudness
        // sentence, while the text before it is kept.
        other.insert(QStringLiteral("hint"), QStringLiteral("Probably the same mastering as A, since every track has "
                                                            "the same length. Loudness has not been measured yet"));
        QVariantMap answer = answerOf({{refRow, other}});
        // A null target list asks for no queue work; only the answer is changed.
        quenlet::loud::versionSounds(answer, QStringLiteral("@1/A"), db(), nullptr);
        QCOMPARE(rowAt(answer, 0, 1).value(QStringLiteral("hint")).toString(),
                 QStringLiteral("Probably the same mastering as A, since every track has the same length. The "
                                "loudness range and DR match A, so this is probably the same mastering, at about the "
                                "same level. Compared over the whole album."));
        QCOMPARE(labelOf(answer, 0, 1), QStringLiteral("Same mastering"));
        QCOMPARE(detailOf(answer, 0, 1), QStringLiteral("same level"));
        // The reference row keeps its own hint and gets no relLoud, because it is not compared
        // with itself.
        QCOMPARE(rowAt(answer, 0, 0).value(QStringLiteral("hint")).toString(), QStringLiteral("The reference."));
        QVERIFY(!rowAt(answer, 0, 0).contains(QStringLiteral("relLoud")));
        const QVariantMap loud = loudOf(answer, 0, 1);
        // The loud map shows B's stored whole-album row, including the fixed peak written by
        // figures().
        QCOMPARE(loud.value(QStringLiteral("album")).toMap().value(QStringLiteral("lufs")).toDouble(), -14.2);
        QCOMPARE(loud.value(QStringLiteral("album")).toMap().value(QStringLiteral("peak")).toDouble(), -1.0);
        // firstSame holds because both albums start with "Song 1" of the same 300 s length.
        QVERIFY(loud.value(QStringLiteral("firstSame")).toBool());
    }

    // Whole-album comparison only while the lengths agree; otherwise the first song, when both have it.
    void scopeByLength_data()
    {
        QTest::addColumn<int>("reference");
        QTest::addColumn<int>("other");
        QTest::addColumn<QString>("ending");
        // The rows set the boundary: on 2400 s a 24 s gap keeps the whole-album scope and 25 s
        // does not; on 100 s, 3 s passes and 4 s fails, so short albums get more than a 1 %
        // allowance.
        QTest::newRow("2400 and 2424") << 2400 << 2424 << "Compared over the whole album.";
        QTest::newRow("2400 and 2425") << 2400 << 2425 << "Compared on the same song.";
        QTest::newRow("100 and 103") << 100 << 103 << "Compared over the whole album.";
        QTest::newRow("100 and 104") << 100 << 104 << "Compared on the same song.";
    }

    void scopeByLength()
    {
        QFETCH(int, reference);
        QFETCH(int, other);
        QFETCH(QString, ending);
        // The first songs agree (60 s), the rest makes up the length.
        album(QStringLiteral("@1/A"), {60, reference - 60});
        album(QStringLiteral("@1/B"), {60, other - 60});
        // Both folders get identical album and first-song figures, so the verdict is the same in
        // either scope and only the ending sentence differs.
        for (const QString &dir : {QStringLiteral("@1/A"), QStringLiteral("@1/B")}) {
            figures(dir, QString(), -1, -14.0, 8.0, 10);
            figures(dir, QString(), 0, -15.0, 6.0, 9);
        }
        QVariantMap answer = answerOf({{row(QStringLiteral("@1/A")), row(QStringLiteral("@1/B"))}});
        quenlet::loud::versionSounds(answer, QStringLiteral("@1/A"), db(), nullptr);
        // On failure the message prints the whole hint, so the wrong ending can be seen.
        QVERIFY2(rowAt(answer, 0, 1).value(QStringLiteral("hint")).toString().endsWith(ending),
                 qPrintable(rowAt(answer, 0, 1).value(QStringLiteral("hint")).toString()));
    }

    // Stale figures count as absent and leave the sound to be measured; a version without the page's
    // first song asks only for its whole album; the page's folder goes first.
    void targets()
    {
        // The page's own folder has no figures at all, so it needs both its first song and its
        // album measured.
        album(QStringLiteral("@1/P"), {200, 180});
        album(QStringLiteral("@1/Q"), {200, 180});
        album(QStringLiteral("@1/R"), {95, 400}, 7); // another first song
        album(QStringLiteral("@1/S"), {200, 180});
        figures(QStringLiteral("@1/Q"), QString(), 0, -14.0, 8.0, 10, 2, 36); // stale
        // S has current figures for both its first song and its album, so it is expected to be
        // absent from the targets.
        figures(QStringLiteral("@1/S"), QString(), 0, -14.0, 8.0, 10);
        figures(QStringLiteral("@1/S"), QString(), -1, -14.0, 8.0, 10);
        // P, the page's folder, sits last in the second group, yet it is expected first in the
        // list.
        QVariantMap answer = answerOf({{row(QStringLiteral("@1/Q")), row(QStringLiteral("@1/R"))},
                                       {row(QStringLiteral("@1/S")), row(QStringLiteral("@1/P"))}});
        QList<Queue::Target> list;
        quenlet::loud::versionSounds(answer, QStringLiteral("@1/P"), db(), &list);
        QStringList got;
        for (const Queue::Target &t : list)
            got << QStringLiteral("%1 first:%2 album:%3 stamp:%4 tracks:%5")
                       .arg(t.dir)
                       .arg(t.haveFirst)
                       .arg(t.haveAlbum)
                       .arg(t.stamp)
                       .arg(t.tracks.size());
        // Q's stale row counts as nothing measured and its target carries the current stamp 20,
        // not 36. R reports first:1 because it lacks the page's first song, so only its album is
        // asked for.
        QCOMPARE(got, (QStringList{QStringLiteral("@1/P first:0 album:0 stamp:20 tracks:2"),
                                   QStringLiteral("@1/Q first:0 album:0 stamp:20 tracks:2"),
                                   QStringLiteral("@1/R first:1 album:0 stamp:20 tracks:2")}));
        // Paths come resolved from the stored keys.
        QCOMPARE(list.first().tracks.first().value(QStringLiteral("path")).toString(),
                 m_home->music() + QStringLiteral("/P/0.flac"));
        // Q's stale first-song figures are not shown as a "first" entry either.
        QVERIFY(!loudOf(answer, 0, 0).contains(QStringLiteral("first")));
        QVERIFY(!loudOf(answer, 0, 1).value(QStringLiteral("firstSame")).toBool());
        // R's loud map still names track 0 even though its first song is not the page's.
        QCOMPARE(loudOf(answer, 0, 1).value(QStringLiteral("track")).toInt(), 0);

        // An answer without groups is left alone, and so is the list.
        QVariantMap empty{{QStringLiteral("count"), 0}};
        // Without "groups" both the answer and the list stay untouched, so the three earlier
        // targets remain; compare unknownFolders, where a list passed with groups is emptied.
        quenlet::loud::versionSounds(empty, QStringLiteral("@1/P"), db(), &list);
        QCOMPARE(empty, (QVariantMap{{QStringLiteral("count"), 0}}));
        QCOMPARE(list.size(), 3);
    }

    // The page's first song found at another index of a version with a bonus track in front.
    void firstSongElsewhere()
    {
        // P's titles start at "Song 1", while B starts at "Song 0", a 100 s bonus track, so P's
        // first song sits at B's index 1.
        album(QStringLiteral("@1/P"), {200, 180, 240}, 1);
        album(QStringLiteral("@1/B"), {100, 200, 180, 240}, 0);
        // Only that matching song, at index 1, is measured on B.
        figures(QStringLiteral("@1/B"), QString(), 1, -14.0, 8.0, 10);
        QVariantMap answer = answerOf({{row(QStringLiteral("@1/P")), row(QStringLiteral("@1/B"))}});
        QList<Queue::Target> list;
        quenlet::loud::versionSounds(answer, QStringLiteral("@1/P"), db(), &list);
        QCOMPARE(loudOf(answer, 0, 1).value(QStringLiteral("track")).toInt(), 1);
        QVERIFY(loudOf(answer, 0, 1).contains(QStringLiteral("first")));
        // P, which has no figures, and B, which still lacks its album, both remain targets.
        QCOMPARE(list.size(), 2);
        // B's target points at index 1, where the page's first song was found, and already has
        // that song.
        QCOMPARE(list.at(1).track, 1);
        QVERIFY(list.at(1).haveFirst);
    }

    // Which sounds can be measured, and the reference when A cannot be.
    void unsupportedSounds()
    {
        // Only the first two BD sound keys are listed, with 2 and 6 channels; s3 is named by a row
        // but not in the tracklist.
        const QVariantList bdSounds{QVariantMap{{QStringLiteral("key"), QStringLiteral("s1")}, {QStringLiteral("ch"), 2}},
                                    QVariantMap{{QStringLiteral("key"), QStringLiteral("s2")}, {QStringLiteral("ch"), 6}}};
        album(QStringLiteral("@1/SACD"), {200, 180});
        album(QStringLiteral("@1/BD"), {200, 180}, 1, {{QStringLiteral("sounds"), bdSounds}});
        album(QStringLiteral("@1/C"), {200, 180});
        album(QStringLiteral("@1/M"), {200, 180});
        // Both SACD areas are measured at the same level on their first song.
        for (const QString &sound : {QStringLiteral("a0"), QStringLiteral("a1")})
            figures(QStringLiteral("@1/SACD"), sound, 0, -20.0, 8.0, 10);
        figures(QStringLiteral("@1/BD"), QStringLiteral("s1"), 0, -14.0, 8.0, 10, 6); // measured as 5.1: skipped
        figures(QStringLiteral("@1/C"), QString(), 0, -14.0, 8.0, 10);
        figures(QStringLiteral("@1/M"), QString(), 0, -14.0, 8.0, 10, 6); // a marker: surround

        const auto sacd = [](int area) {
            return QVariantMap{{QStringLiteral("wayKind"), QStringLiteral("sacd")}, {QStringLiteral("wayIndex"), area}};
        };
        const auto bd = [](const QString &key) {
            return QVariantMap{{QStringLiteral("wayKind"), QStringLiteral("bd")}, {QStringLiteral("wayKey"), key}};
        };
        // Row order matters to the checks below: 0 SACD area 1, 1 SACD area 0, 2 to 4 BD s1/s2/s3,
        // 5 the MP3 copy, 6 the surround-marked folder.
        QVariantMap answer = answerOf({{row(QStringLiteral("@1/SACD"), QStringLiteral("SACD"), sacd(1)),
                                        row(QStringLiteral("@1/SACD"), QStringLiteral("SACD"), sacd(0)),
                                        row(QStringLiteral("@1/BD"), QStringLiteral("BD"), bd(QStringLiteral("s1"))),
                                        row(QStringLiteral("@1/BD"), QStringLiteral("BD"), bd(QStringLiteral("s2"))),
                                        row(QStringLiteral("@1/BD"), QStringLiteral("BD"), bd(QStringLiteral("s3"))),
                                        row(QStringLiteral("@1/C"), QStringLiteral("MP3")),
                                        row(QStringLiteral("@1/M"))}});
        QList<Queue::Target> list;
        quenlet::loud::versionSounds(answer, QStringLiteral("@1/SACD"), db(), &list);
        // Measurable rows are SACD area 0, BD s1 (listed as stereo) and the MP3 copy; area 1, the
        // 6-channel s2, the unlisted s3 and the 6-channel folder are not.
        const QList<bool> unsupported{true, false, false, true, true, false, true};
        for (int i = 0; i < unsupported.size(); ++i)
            QVERIFY2(loudOf(answer, 0, i).value(QStringLiteral("unsupported")).toBool() == unsupported.at(i),
                     qPrintable(QString::number(i)));
        // An unsupported row still names its sound, a1 for area 1, while giving no figures.
        QCOMPARE(loudOf(answer, 0, 0).value(QStringLiteral("sound")).toString(), QStringLiteral("a1"));
        QVERIFY(!loudOf(answer, 0, 0).contains(QStringLiteral("first")));
        // BD s1 is supported, but its only stored row was measured at 6 channels, so no first-song
        // figures are shown.
        QVERIFY(!loudOf(answer, 0, 2).contains(QStringLiteral("first")));
        QVERIFY(!loudOf(answer, 0, 6).contains(QStringLiteral("first")));
        // The SACD's stereo area is the reference, "this album"; the lossy copy at 6 dB louder.
        QCOMPARE(labelOf(answer, 0, 5), QStringLiteral("Same mastering"));
        // The reference is DSD and the copy is not, so the 6 dB gap carries the convention note in
        // the louder direction.
        QCOMPARE(detailOf(answer, 0, 5), QStringLiteral("6.0 dB louder (DSD reads about 6 dB lower by convention)"));
        QVERIFY(rowAt(answer, 0, 5).value(QStringLiteral("hint")).toString().startsWith(
            QStringLiteral("The loudness range and DR match this album,")));
        // Area 0 is the reference here, since area 1 cannot be measured, and so it gets no
        // verdict.
        QVERIFY(!rowAt(answer, 0, 1).contains(QStringLiteral("relLoud")));
        QStringList targets;
        for (const Queue::Target &t : list)
            targets << t.dir + u'|' + t.sound + u'|' + QString::number(t.area);
        QCOMPARE(targets, (QStringList{QStringLiteral("@1/SACD|a0|0"), QStringLiteral("@1/BD|s1|-1"),
                                       QStringLiteral("@1/C||-1")}));

        // No measurable row of the page's own folder: no verdicts at all, only the loudness maps.
        QVariantMap none = answerOf({{row(QStringLiteral("@1/SACD"), QStringLiteral("SACD"), sacd(1)),
                                      row(QStringLiteral("@1/C"), QStringLiteral("MP3")), row(QStringLiteral("@1/M"))}});
        // Area 1 is the only row of the page's folder here, and it cannot be measured.
        quenlet::loud::versionSounds(none, QStringLiteral("@1/SACD"), db(), nullptr);
        for (int i = 0; i < 3; ++i) {
            QVERIFY(!rowAt(none, 0, i).contains(QStringLiteral("relLoud")));
            QVERIFY(rowAt(none, 0, i).contains(QStringLiteral("loud")));
        }
    }

    // Folders the library does not know, or whose tracklist is not a list, cannot be measured.
    void unknownFolders()
    {
        album(QStringLiteral("@1/A"), {200});
        // The tracklist is made a JSON object instead of a list, so the known folder is treated
        // like the unknown one.
        QCOMPARE(fixture::run(db(), QStringLiteral("UPDATE albums SET tracklist='{}' WHERE dir='@1/A'")), QString());
        QVariantMap answer = answerOf({{row(QStringLiteral("@1/A")), row(QStringLiteral("@1/gone"))}});
        // The list starts with one entry, so its being empty afterwards shows that the call
        // replaced it rather than appended to it.
        QList<Queue::Target> list{Queue::Target{}};
        quenlet::loud::versionSounds(answer, QStringLiteral("@1/A"), db(), &list);
        QVERIFY(loudOf(answer, 0, 0).value(QStringLiteral("unsupported")).toBool());
        QVERIFY(loudOf(answer, 0, 1).value(QStringLiteral("unsupported")).toBool());
        QVERIFY(list.isEmpty());
    }
};

// The tests create no windows, so the application object needs no GUI.
QTEST_GUILESS_MAIN(TestVersionSounds)
#include "tst_versionsounds.moc"
