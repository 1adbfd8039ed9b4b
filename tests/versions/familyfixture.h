#pragma once

// Album X and its versions as the versions tests and the window's versions harness use them: a
// remaster, another performance and a later release of it, the box (90010) of three discs whose
// second is album X, and Album Y whose folder only knows "Track n" for its titles. The rows go into a
// generated album database; the folders are FFmpeg-made FLACs tagged with their release's barcode.

#include "partsfixture.h"

#include "tests/scan/scanfixture.h"

#include <QProcess>

namespace family {

using namespace Qt::Literals::StringLiterals;

inline const QList<int> X{20, 24, 28, 32};
// A different performance: the same songs, three of them more than 3 s longer.
inline const QList<int> performance{26, 30, 34, 32};
inline const QStringList songs{u"Morning Light"_s, u"River Song"_s, u"Stone Bridge"_s, u"Last Harbour"_s};
// Album Y's names in the album database; its folder calls them "Track 1" to "Track 4".
inline const QList<int> Y{22, 26, 30, 34};
inline const QStringList songsOfY{u"Harbour Lights"_s, u"Grey Mill"_s, u"Salt Road"_s, u"Long Evening"_s};

inline constexpr int remaster = 900001;
inline constexpr int box = 900002;
inline constexpr int other = 900003;
inline constexpr int otherAgain = 900004;
inline constexpr int albumY = 900005;

inline QString barcodeOf(int release)
{
    return u"40%1"_s.arg(release, 11, 10, QLatin1Char('0'));
}

// The rows of album X (90000), the box (90010) and album Y (90020) for a generated album database.
inline QStringList albumRows()
{
    const QList<parts::Release> releases{
        {remaster, 90000, {X}, {u"CD"_s}, u"Album X"_s, barcodeOf(remaster), songs},
        {box, 90010, {{40, 44, 48, 52}, X, {60, 64, 68, 72}}, {u"CD"_s, u"CD"_s, u"CD"_s}, u"The Box"_s,
         barcodeOf(box), QStringList{u"One"_s, u"Two"_s, u"Three"_s, u"Four"_s} + songs
                             + QStringList{u"Nine"_s, u"Ten"_s, u"Eleven"_s, u"Twelve"_s}},
        {other, 90000, {performance}, {u"CD"_s}, u"Album X"_s, barcodeOf(other), songs},
        {otherAgain, 90000, {parts::shifted(performance, 0, 1)}, {u"CD"_s}, u"Album X"_s, barcodeOf(otherAgain),
         songs},
        {albumY, 90020, {Y}, {u"CD"_s}, u"Album Y"_s, barcodeOf(albumY), songsOfY}};
    QStringList rows = parts::releaseRows(releases);
    rows << u"insert into album(id, gid, title, artist, type, first_year) values (90000, x'0a', 'Album X', "
            u"'Band', 1, 2001), (90010, x'0b', 'The Box', 'Band', 1, 2010), (90020, x'0c', 'Album Y', 'Band', 1, "
            u"2003)"_s
         << u"insert into boxmedium(release, album, pos, format, ntracks, medium) values (%1, 90000, 2, 901, 4, 2)"_s
                .arg(box);
    return rows;
}

// One FLAC per length in `folder`, tagged as album X with the release's barcode.
inline QString makeFolder(const QString &folder, const QList<int> &lengths, int release, int rate, int tone)
{
    for (int i = 0; i < lengths.size(); ++i) {
        const QString error = scanfix::makeAudio(
            folder + u"/0%1 %2.flac"_s.arg(i + 1).arg(songs.at(i)),
            u"sine=frequency=%1:d=%2:sample_rate=%3"_s.arg(tone + 40 * i).arg(lengths.at(i)).arg(rate),
            {{u"album"_s, u"Album X"_s}, {u"artist"_s, u"Band"_s}, {u"title"_s, songs.at(i)},
             {u"BARCODE"_s, barcodeOf(release)}, {u"tracknumber"_s, i + 1}});
        if (!error.isEmpty())
            return error;
    }
    return {};
}

// Album Y's folder: the titles a ripper wrote when it knew no names.
inline QString makeFolderY(const QString &folder)
{
    for (int i = 0; i < Y.size(); ++i) {
        const QString error = scanfix::makeAudio(
            folder + u"/0%1 Track %1.flac"_s.arg(i + 1),
            u"sine=frequency=%1:d=%2:sample_rate=44100"_s.arg(900 + 40 * i).arg(Y.at(i)),
            {{u"album"_s, u"Album Y"_s}, {u"artist"_s, u"Band"_s}, {u"title"_s, u"Track %1"_s.arg(i + 1)},
             {u"BARCODE"_s, barcodeOf(albumY)}, {u"tracknumber"_s, i + 1}});
        if (!error.isEmpty())
            return error;
    }
    return {};
}

inline bool touch(const QString &path, const QString &when)
{
    QProcess p;
    p.start(u"bash"_s, {u"-c"_s, u"find \"$0\" -exec touch -d \"$1\" {} +"_s, path, when});
    return p.waitForFinished(30000) && p.exitCode() == 0;
}

} // namespace family
