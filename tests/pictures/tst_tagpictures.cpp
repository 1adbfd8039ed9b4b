// Pictures in tags of real music files made here (ffmpeg, metaflac): which is the front, what the
// others are, in every tag format; and the whole-picture tests of downloaded bytes.

#include "core/settings.h"
#include "library/coveraddress.h"
#include "library/locations/locations.h"
#include "library/pictureroom.h"
#include "pictures/tagpictures.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using namespace quenlet;

namespace {

QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Encodes a square filled with one colour. Each named picture gets its own colour, so its bytes
// differ from the others and `m_pics.key()` can map extracted bytes back to a name. `side` 64
// makes the "tiny" picture, and the `format` default of JPG is why the tests expect "jpeg" back.
QByteArray picture(QColor colour, int side = 120, const char *format = "JPG")
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Returns false if the program runs past 60 seconds, crashes or exits non-zero, and logs the
// command line and its stderr. Callers turn false into an empty path or a failed `QVERIFY`.
bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning().noquote() << program << args.join(QLatin1Char(' ')) << p.readAllStandardError();
        return false;
    }
    return true;
}

// The FLAC picture block that Ogg files carry base64-encoded in METADATA_BLOCK_PICTURE.
QByteArray flacPictureBlock(int type, const QByteArray &data)
{
    // Each field is a big-endian 32-bit word, written in this order: type, MIME length, MIME,
    // description length, width, height, depth, colour count, then the data length before the
    // data. Width and height are fixed at 120 whatever `data` holds.
    QByteArray out;
    const auto be32 = [&out](quint32 v) {
        char b[4];
        qToBigEndian(v, b);
        out.append(b, 4);
    };
    const QByteArray mime("image/jpeg");
    be32(type);
    be32(mime.size());
    out.append(mime);
    be32(0); // no description
    be32(120);
    be32(120);
    be32(24);
    be32(0);
    be32(data.size());
    out.append(data);
    return out;
}

} // namespace

class TestTagPictures : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // A short silent FLAC made once in `initTestCase`; every test audio file starts as a copy of
    // it.
    QString m_silence;
    // Maps each picture name to the exact bytes written to `picFile(name)`. Tests compare
    // extracted bytes against these values.
    QHash<QString, QByteArray> m_pics;

    QString picFile(const QString &name) const { return m_dir.filePath(name + s(".jpg")); }

    // A FLAC file with the given pictures ("TYPE:name") imported in order.
    QString flacWith(const QString &name, const QStringList &pictures)
    {
        // `QFile::copy` fails when the target already exists, so each name must be fresh; any copy
        // or metaflac failure returns an empty path.
        const QString path = m_dir.filePath(name + s(".flac"));
        if (!QFile::copy(m_silence, path))
            return QString();
        for (const QString &p : pictures) {
            const QStringList parts = p.split(QLatin1Char(':'));
            // The type number comes before the empty fields and the picture file's path comes
            // after them, so the name after the colon picks the bytes.
            if (!run(s("metaflac"), {s("--import-picture-from=%1||||%2").arg(parts.at(0), picFile(parts.at(1))), path}))
                return QString();
        }
        return path;
    }

private slots:
    void initTestCase()
    {
        // Both tools build the audio files, so without them no test here can run.
        if (QStandardPaths::findExecutable(s("ffmpeg")).isEmpty() || QStandardPaths::findExecutable(s("metaflac")).isEmpty())
            QSKIP("ffmpeg and metaflac make the music files");
        QVERIFY(m_dir.isValid());
        // The environment is set before the first `Settings` is made, so settings and data stay
        // inside the temporary directory. The covers directory is pointed at "covers" there too.
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(s("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(s("config"))));
        Settings().setValue(s("storage/coversDir"), m_dir.filePath(s("covers")));
        const struct {
            const char *name;
            QColor colour;
            int side;
        } made[] = {{"front", Qt::red, 120},  {"back", Qt::green, 120},  {"back2", Qt::darkGreen, 120},
                    {"media", Qt::blue, 120}, {"page", Qt::yellow, 120}, {"tiny", Qt::gray, 64},
                    {"icon", Qt::cyan, 120}};
        for (const auto &m : made) {
            const QByteArray bytes = picture(m.colour, m.side);
            m_pics.insert(s(m.name), bytes);
            QFile f(picFile(s(m.name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        m_silence = m_dir.filePath(s("silence.flac"));
        // `anullsrc` gives 0.2 s of mono silence at 44100 Hz; the ".flac" extension picks the
        // container.
        QVERIFY(run(s("ffmpeg"), {s("-v"), s("error"), s("-f"), s("lavfi"), s("-i"), s("anullsrc=r=44100:cl=mono"),
                                   s("-t"), s("0.2"), m_silence}));
    }

    // `pictures` lists "TYPE:name" in import order. `front` names the expected front, or is empty
    // when none is chosen. `extras` lists "key=name" in the map's sorted key order.
    void flacPictures_data()
    {
        QTest::addColumn<QStringList>("pictures");
        QTest::addColumn<QString>("front");
        QTest::addColumn<QStringList>("extras"); // kind=name
        QTest::addRow("front, back, media, page") << QStringList{s("3:front"), s("4:back"), s("6:media"), s("5:page")}
                                                  << s("front")
                                                  << QStringList{s("back=back"), s("disc=media"), s("p01=page")};
        QTest::addRow("page before the front") << QStringList{s("5:page"), s("3:front")} << s("front")
                                               << QStringList{s("p01=page")};
        // Only the first picture of a kind is kept, so back2 never shows up.
        QTest::addRow("the first of two backs") << QStringList{s("3:front"), s("4:back"), s("4:back2")} << s("front")
                                                << QStringList{s("back=back")};
        // With no front cover the back is chosen as front, and it is then not listed among the
        // extras.
        QTest::addRow("only a back") << QStringList{s("4:back")} << s("back") << QStringList{};
        // The 64-pixel picture is rejected as a front even though it is typed as one.
        QTest::addRow("only a small picture") << QStringList{s("3:tiny")} << QString() << QStringList{};
        // An icon is never the front but is still kept as a page.
        QTest::addRow("only an icon") << QStringList{s("2:icon")} << QString() << QStringList{s("p01=icon")};
        // The untyped picture wins although it comes second, matching the weights 50 and 40 in
        // `typeWeights`.
        QTest::addRow("illustration loses to an untyped picture") << QStringList{s("18:page"), s("0:front")}
                                                                  << s("front") << QStringList{s("p01=page")};
    }

    void flacPictures()
    {
        QFETCH(QStringList, pictures);
        QFETCH(QString, front);
        QFETCH(QStringList, extras);
        // The data tag with underscores gives each row its own file name, which `flacWith` needs.
        const QString path = flacWith(s(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')), pictures);
        QVERIFY(!path.isEmpty());
        // The "stale" start value shows the function overwrites `format`, clearing it when no
        // front is found.
        QString format = s("stale");
        QMap<QString, art::TagPicture> got;
        const QByteArray bytes = art::picturesInTags(path, &format, &got);
        QCOMPARE(bytes, front.isEmpty() ? QByteArray() : m_pics.value(front));
        QCOMPARE(format, front.isEmpty() ? QString() : s("jpeg"));
        QStringList seen;
        for (auto it = got.cbegin(); it != got.cend(); ++it) {
            // `key()` returns an empty name when no known picture has these bytes, which would
            // then fail the comparison.
            const QString name = m_pics.key(it->bytes);
            QCOMPARE(it->format, s("jpeg"));
            seen.append(it.key() + QLatin1Char('=') + name);
        }
        // `QMap` iterates in key order, so `seen` is sorted by key: back, disc, p01.
        QCOMPARE(seen, extras);
        // Without extras wanted the front is the same.
        QCOMPARE(art::picturesInTags(path), bytes);
    }

    void otherTagFormats()
    {
        const QString front = picFile(s("front"));
        // MP3 with an ID3v2 front cover (APIC).
        const QString mp3 = m_dir.filePath(s("a.mp3"));
        // The JPEG is copied in as a video stream of an ID3v2.3 file, and the stream comment sets
        // the picture type.
        QVERIFY(run(s("ffmpeg"), {s("-v"), s("error"), s("-i"), m_silence, s("-i"), front, s("-map"), s("0"), s("-map"),
                                   s("1"), s("-c:a"), s("libmp3lame"), s("-c:v"), s("copy"), s("-id3v2_version"),
                                   s("3"), s("-metadata:s:v"), s("comment=Cover (front)"), mp3}));
        // MP4 with a covr item, which keeps no type.
        const QString m4a = m_dir.filePath(s("a.m4a"));
        // The `attached_pic` disposition makes ffmpeg store the JPEG as the cover item.
        QVERIFY(run(s("ffmpeg"), {s("-v"), s("error"), s("-i"), m_silence, s("-i"), front, s("-map"), s("0"), s("-map"),
                                   s("1"), s("-c:a"), s("aac"), s("-c:v"), s("copy"), s("-disposition:v"),
                                   s("attached_pic"), m4a}));
        // Ogg Vorbis with a back cover, then a front, in METADATA_BLOCK_PICTURE comments.
        const QString ogg = m_dir.filePath(s("a.ogg"));
        // The back cover is the only picture in this file, so, as in "only a back", its bytes are
        // expected as the result.
        QVERIFY(run(s("ffmpeg"),
                    {s("-v"), s("error"), s("-i"), m_silence, s("-c:a"), s("libvorbis"), s("-metadata"),
                     s("METADATA_BLOCK_PICTURE=") + QString::fromLatin1(flacPictureBlock(4, m_pics.value(s("back"))).toBase64()),
                     ogg}));
        for (const QString &path : {mp3, m4a, ogg}) {
            QString format;
            const QByteArray bytes = art::picturesInTags(path, &format);
            QVERIFY2(!bytes.isEmpty(), qPrintable(path));
            QCOMPARE(format, s("jpeg"));
            QCOMPARE(bytes, path == ogg ? m_pics.value(s("back")) : m_pics.value(s("front")));
        }
    }

    void unreadableFiles()
    {
        // The format and the extras are both pre-filled so the test can see which of them the
        // calls touch.
        QString format = s("stale");
        QMap<QString, art::TagPicture> extras{{s("back"), {}}};
        // An empty path, a missing file, a JPEG that is not audio and silence without pictures all
        // give empty bytes.
        QVERIFY(art::picturesInTags(QString(), &format, &extras).isEmpty());
        QCOMPARE(format, QString());
        QVERIFY(art::picturesInTags(m_dir.filePath(s("missing.flac")), &format, &extras).isEmpty());
        QVERIFY(art::picturesInTags(picFile(s("front")), &format, &extras).isEmpty());
        QVERIFY(art::picturesInTags(m_silence, &format, &extras).isEmpty());
        QCOMPARE(extras.keys(), QStringList{s("back")}); // untouched when there are none
    }

    void tagPicturesIntoTheCache()
    {
        const QString album = m_dir.filePath(s("album"));
        QVERIFY(QDir().mkpath(album));
        // Natural order: "2 b" comes before "10 a"; only the first audio file is read.
        const QString first = flacWith(s("first"), {s("3:front"), s("4:back")});
        const QString later = flacWith(s("later"), {s("3:front"), s("6:media")});
        // "2 b" holds front and back and "10 a" holds front and media. Expecting only "back" shows
        // that media is never read and the front is not cached.
        QVERIFY(QFile::rename(first, album + s("/2 b.flac")));
        QVERIFY(QFile::rename(later, album + s("/10 a.flac")));
        // With too little room nothing is cached and the covers directory is not even created.
        if (!art::roomForPictures(art::coversDir())) {
            QCOMPARE(art::cacheTagPictures(album), QSet<QString>{});
            QVERIFY(!QFileInfo::exists(art::coversDir()));
            QSKIP("this disk has too little room for pictures");
        }
        // The cache name is "em-", the SHA-1 of the album path and the kind, placed in a sharded
        // subdirectory with a ".jpeg" suffix.
        const QString target = art::shardedPath(s("em-") + libint::sha1Hex(album) + s("-back"), s(".jpeg"));
        QCOMPARE(art::cacheTagPictures(album), QSet<QString>{s("back")});
        QFile written(target);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), m_pics.value(s("back")));
        written.close();
        // The shard directory holds only the back cover, so nothing else was written beside it.
        QCOMPARE(QDir(QFileInfo(target).absolutePath()).entryList(QDir::Files), QStringList{QFileInfo(target).fileName()});
        // Already there: not rewritten, still reported.
        QVERIFY(written.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Four bytes replace the picture; a size of 4 afterwards proves the second call did not
        // rewrite it.
        written.write("kept");
        written.close();
        QCOMPARE(art::cacheTagPictures(album), QSet<QString>{s("back")});
        QCOMPARE(QFileInfo(target).size(), 4);

        // An empty or missing album path gives an empty set rather than failing.
        QCOMPARE(art::cacheTagPictures(QString()), QSet<QString>{});
        QCOMPARE(art::cacheTagPictures(m_dir.filePath(s("no such album"))), QSet<QString>{});
    }

    // Unknown names such as "Coloured Fish" weigh the same as "Leaflet Page", while "other" and
    // the empty type weigh the same as each other.
    void typeWeights_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("weight");
        const struct {
            const char *type;
            int weight;
        } rows[] = {{"Front Cover", 100}, {"", 50},          {"other", 50},          {"Other File Icon", 0},
                    {"File Icon", 0},     {"Illustration", 40}, {"Back Cover", 5},   {"Media", 5},
                    {"Lead Artist", 3},   {"Band Logo", 3},  {"Leaflet Page", 20}, {"Coloured Fish", 20}};
        // Each row is tagged with its type string; the empty type gives an empty tag.
        for (const auto &r : rows)
            QTest::addRow("%s", r.type) << s(r.type) << r.weight;
    }

    void typeWeights()
    {
        QFETCH(QString, type);
        QFETCH(int, weight);
        QCOMPARE(art::pictureTypeWeight(type), weight);
    }

    // `complete` means the bytes reach their format's end. `decodable` means Qt can read an image
    // from them; the two are judged separately.
    void wholePictures_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<bool>("decodable");
        const QByteArray jpeg = picture(Qt::red);
        const QByteArray png = picture(Qt::red, 120, "PNG");
        QByteArray webp("RIFF");
        // The data is the "RIFF" tag, a size field, "WEBP" and 12 filler bytes. Its length matches
        // the size field, but the filler holds no image, so it is complete yet not decodable.
        webp.append(QByteArray::fromHex("10000000")).append("WEBP").append(QByteArray(12, 'x'));
        QTest::addRow("jpeg") << jpeg << true << true;
        // Cutting the last two bytes removes the JPEG end marker.
        QTest::addRow("jpeg cut before its end") << jpeg.left(jpeg.size() - 2) << false << false;
        QTest::addRow("jpeg cut in the scan") << jpeg.left(jpeg.size() / 2) << false << false;
        QTest::addRow("png") << png << true << true;
        // The last 12 bytes of a PNG are the IEND chunk: its length, type and CRC.
        QTest::addRow("png without IEND") << png.left(png.size() - 12) << false << false;
        QTest::addRow("webp as long as it says") << webp << true << false;
        QTest::addRow("webp a byte short") << webp.left(webp.size() - 1) << false << false;
        // A 1 x 1 GIF: no end marker to look for, judged by decoding alone.
        const QByteArray gif = QByteArray::fromHex(
            "47494638396101000100800000000000ffffff21f90401000000002c00000000010001000002024401003b");
        // Whether the GIF decodes depends on Qt having a GIF reader plugin.
        QTest::addRow("gif") << gif << true
                             << QImageReader::supportedImageFormats().contains("gif");
        QTest::addRow("not a picture") << QByteArray("hello there") << true << false;
        // Empty bytes count as complete but never as decodable.
        QTest::addRow("empty") << QByteArray() << true << false;
    }

    void wholePictures()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, complete);
        QFETCH(bool, decodable);
        QCOMPARE(art::pictureBytesComplete(bytes), complete);
        QCOMPARE(art::isDecodablePicture(bytes), decodable);
    }
};

QTEST_MAIN(TestTagPictures)
#include "tst_tagpictures.moc"
