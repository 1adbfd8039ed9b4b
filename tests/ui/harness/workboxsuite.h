#pragma once
// Bach's first cello suite (two movements) in two complete performances long enough to compare:
// A's movements are melodies of the ffmpeg tool's aevalsrc, B is the same through atempo=0.9 and
// volume=-6dB. Used by the work page's end-to-end comparison test and by the work and box harness.
// The album database must already hold the works (worksfix::addWorks).

#include "tests/librarian/worksfixture.h"
#include "tests/scan/scanfixture.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace suitefix {

using namespace Qt::Literals::StringLiterals;

struct Performance
{
    int release;
    QString title;
    QString artist;
    int seconds; // each movement's length in the album database
    bool slower;
};

inline const QStringList &movements()
{
    static const QStringList m{u"I. Prelude"_s, u"II. Allemande"_s};
    return m;
}

// Releases `first` and `first + 1`, of movements `seconds` long in A (B is slower by a ninth).
inline QList<Performance> performances(int first, int seconds = 40)
{
    return {{first, u"Suite Plain"_s, u"Anna Vale"_s, seconds, false},
            {first + 1, u"Suite Slow"_s, u"Ben Roe"_s, int(seconds / 0.9), true}};
}

inline QString ean13(const QString &twelve)
{
    int sum = 0;
    for (int i = 0; i < 12; ++i)
        sum += twelve.at(i).digitValue() * (i % 2 ? 3 : 1);
    return twelve + QString::number((10 - sum % 10) % 10);
}

inline QString barcodeOf(const Performance &p)
{
    return ean13(u"400000%1"_s.arg(p.release));
}

// Two notes a second, their pitch stepping through the octave by `step` semitones, with an octave
// partial: a melody whose harmony changes, for the preparation to line up.
inline QString melody(int step, int seconds)
{
    const QString f = u"330*pow(2\\,mod(floor(t*2)*%1+floor(t/5)\\,12)/12)"_s.arg(step);
    return u"aevalsrc='0.25*sin(2*PI*t*%1)+0.12*sin(4*PI*t*%1)':s=44100:d=%2:c=stereo"_s.arg(f).arg(seconds);
}

// The two releases with their tracklists; empty on success.
inline QString addReleases(worksfix::SqlFile &file, int first, int seconds = 40)
{
    using namespace worksfix;
    for (const Performance &p : performances(first, seconds)) {
        const bool ok =
            file.exec(u"INSERT INTO album(id,gid,title,artist,type,first_year) VALUES(?,?,?,?,1,?)"_s,
                      {p.release, quenlet::mb::blobFromUuid(libfix::mbid(p.release + 50)), p.title, p.artist,
                       1990 + p.release % 100})
            && file.exec(u"INSERT INTO release(id,gid,album,artist,title,ntracks,date,art,status,formats,barcode) "
                         "VALUES(?,?,?,?,?,2,'2001-05-01',0,1,'',?)"_s,
                         {p.release, quenlet::mb::blobFromUuid(libfix::mbid(p.release)), p.release, p.artist, p.title,
                          barcodeOf(p)})
            && file.exec(u"INSERT INTO tracklist(id,secs,discs,titles,compositions) VALUES(?,?,?,?,?)"_s,
                         {p.release, secsBlob({p.seconds, p.seconds}), u"2"_s, movements().join(QChar(0x1f)),
                          compositionsBlob({prelude, allemande})});
        if (!ok)
            return u"the release of "_s + p.title + u" could not be written"_s;
    }
    return {};
}

// One FLAC folder per performance in `music`, named by its title; with `quieterCopy`, Suite Plain
// also in a second folder of that name, 6 dB down in 24 bits, tagged alike: a version of it.
// Empty on success, else FFmpeg's words.
inline QString makeFolders(const QString &music, int first, int seconds = 40, const QString &quieterCopy = {})
{
    for (const Performance &p : performances(first, seconds)) {
        for (int i = 0; i < 2; ++i) {
            const QVariantMap tags{{u"album"_s, p.title}, {u"artist"_s, p.artist}, {u"title"_s, movements().at(i)},
                                   {u"BARCODE"_s, barcodeOf(p)}};
            const QString source = melody(i == 0 ? 7 : 5, seconds) + (p.slower ? u",atempo=0.9,volume=-6dB"_s : QString());
            QString e = scanfix::makeAudio(music + u"/%1/0%2.flac"_s.arg(p.title).arg(i + 1), source, tags);
            if (e.isEmpty() && !quieterCopy.isEmpty() && !p.slower)
                e = scanfix::makeAudio(music + u"/%1/0%2.flac"_s.arg(quieterCopy).arg(i + 1),
                                       melody(i == 0 ? 7 : 5, seconds) + u",volume=-6dB,aformat=sample_fmts=s32"_s, tags);
            if (!e.isEmpty())
                return e;
        }
    }
    return {};
}

} // namespace suitefix
