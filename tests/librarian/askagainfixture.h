#pragma once

// Shared by the asking-again and proposal tests: music folders whose codes the matcher reads (a cue
// sheet over a silent image for the disc id, a text file for a barcode or catalogue number), dated
// a day back, and records stored with a sure verdict over them.

#include "tests/librarian/librarianfixture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

namespace askfix {

// The codes a folder carries.
enum class Code { None, Disc, Barcode, Catalogue };

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Four seconds of silence at 44.1 kHz, 16-bit stereo: 300 CD sectors.
inline QByteArray silentWav()
{
    const quint32 dataBytes = 44100u * 4u * 4u;
    QByteArray head;
    auto u32 = [&head](quint32 v) {
        for (int i = 0; i < 4; ++i)
            head.append(char((v >> (8 * i)) & 0xFF));
    };
    auto u16 = [&head](quint16 v) {
        head.append(char(v & 0xFF));
        head.append(char(v >> 8));
    };
    head += "RIFF";
    u32(36 + dataBytes);
    head += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(2);
    u32(44100);
    u32(44100 * 4);
    u16(4);
    u16(16);
    head += "data";
    u32(dataBytes);
    return head + QByteArray(int(dataBytes), '\0');
}

// Makes the folder under the music folder with its code files, every file a day old.
inline bool makeFolder(const QString &music, const QString &name, Code code)
{
    const QString folder = music + QLatin1Char('/') + name;
    if (!QDir().mkpath(folder))
        return false;
    bool ok = true;
    switch (code) {
    case Code::None:
        break;
    case Code::Disc:
        ok = writeFile(folder + QStringLiteral("/image.wav"), silentWav())
             && writeFile(folder + QStringLiteral("/image.cue"),
                          "FILE \"image.wav\" WAVE\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n"
                          "  TRACK 02 AUDIO\r\n    INDEX 01 00:02:00\r\n");
        break;
    case Code::Barcode:
        ok = writeFile(folder + QStringLiteral("/notes.txt"), "Barcode: 5012345678900\n");
        break;
    case Code::Catalogue:
        ok = writeFile(folder + QStringLiteral("/notes.txt"), "Cat no: ABC-1234\n");
        break;
    }
    const QDateTime dayAgo = QDateTime::currentDateTime().addDays(-1);
    for (const QFileInfo &info : QDir(folder).entryInfoList(QDir::Files)) {
        QFile f(info.absoluteFilePath());
        ok = ok && f.open(QIODevice::ReadWrite) && f.setFileTime(dayAgo, QFileDevice::FileModificationTime);
    }
    return ok;
}

// A record of two tracks over the folder, by Anna Field, with the verdict given (status "MB_OK"
// unless told).
inline void storeRecord(const QString &name, int release, const QString &why, const QString &cover = {},
                        const QString &status = QStringLiteral("MB_OK"))
{
    const QString dir = QStringLiteral("@1/") + name;
    store::Album album{dir,
                       QStringLiteral("Tag ") + name,
                       QStringLiteral("Anna Field"),
                       {store::track(QStringLiteral("One"), dir + QStringLiteral("/1.flac")),
                        store::track(QStringLiteral("Two"), dir + QStringLiteral("/2.flac"))}};
    album.cover = cover;
    store::addAlbum(album);
    const QString error = fixture::run(
        store::testDb(),
        QStringLiteral("INSERT INTO enrich_album(dir,mbid,mb_status,confidence,mb_why,fetched_at) VALUES(?,?,?,?,?,1)"),
        {dir, release > 0 ? QVariant(libfix::mbid(release)) : QVariant(QMetaType::fromType<QString>()), status,
         status == QLatin1String("MB_OK") ? 1.0 : 0.0, why});
    if (!error.isEmpty())
        qWarning("%s", qPrintable(error));
}

// The album database of these tests: one album of two tracks in several editions, each found by
// another code. Release 5 carries the disc id given; release 4 has five tracks.
inline bool writeEditions(const QString &path, const QString &discId)
{
    QFile::remove(path);
    libfix::MiniAlbumDb mb(path);
    bool ok = mb.isValid() && mb.artist(1, QStringLiteral("Anna Field"), 1950);
    for (int id : {1, 2, 3, 5, 6})
        ok = ok && mb.release(id, QStringLiteral("Anna Field"), QStringLiteral("First"), {1}, 2, true);
    ok = ok && mb.release(4, QStringLiteral("Anna Field"), QStringLiteral("First"), {1}, 5, true);
    ok = ok && mb.exec(QStringLiteral("INSERT INTO catno(release,catno) VALUES(2,'ABC1234')"));
    ok = ok && mb.exec(QStringLiteral("UPDATE release SET barcode='5000000000003' WHERE id=3"));
    ok = ok && mb.exec(QStringLiteral("UPDATE release SET barcode='5012345678900', title='Sixth' WHERE id=6"));
    ok = ok && mb.exec(QStringLiteral("INSERT INTO discid(release,discid) VALUES(5,?)"), {discId});
    return ok;
}

} // namespace askfix
