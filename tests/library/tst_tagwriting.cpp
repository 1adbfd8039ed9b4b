// Writing a record's names into real FLAC, MP3 and M4A files made by FFmpeg: the backup row comes
// first and is never overwritten, the names read back, the revert brings the backed-up tags back,
// and the audio itself never changes. Also the file tag reader the writer and the scan share.

#include "library/filetags.h"
#include "tests/library/storefixture.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>

using fixture::column;
using fixture::run;
using fixture::value;
using store::addAlbum;
using store::testDb;
using store::track;

namespace {

// Every literal in these tests passes through here and is read as UTF-8.
QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// FFmpeg runs with only errors logged and "-y" so it overwrites outputs that already exist. It
// returns standard output, which the shown callers do not use. A failure or a 30-second timeout
// only logs a warning, so callers find failures by checking the outputs instead.
QByteArray ffmpeg(const QStringList &args)
{
    QProcess p;
    p.start(s("ffmpeg"), QStringList{s("-v"), s("error"), s("-y")} + args);
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        qWarning("ffmpeg failed: %s", p.readAllStandardError().constData());
    return p.readAllStandardOutput();
}

// The five names in one fixed order, the same order that asList builds and that backupOf's SELECT
// returns, so whole lists can be compared entry by entry.
struct Tags
{
    QString title, artist, album, genre, albumArtist;
};

// The FFmpeg options of one output: its codec, its tags ("album_artist" only when given), its file.
QStringList output(const QString &path, const Tags &tags, const QStringList &codec)
{
    // The codec options go before the path, because FFmpeg binds options to the output that
    // follows them.
    QStringList args = codec;
    const std::pair<const char *, QString> fields[] = {{"title", tags.title},   {"artist", tags.artist},
                                                       {"album", tags.album},   {"genre", tags.genre},
                                                       {"album_artist", tags.albumArtist}};
    // Empty fields are skipped, so a Tags without albumArtist writes no album_artist tag at all
    // rather than an empty one.
    for (const auto &[key, text] : fields) {
        if (!text.isEmpty())
            args += {s("-metadata"), s("%1=%2").arg(QString::fromLatin1(key), text)};
    }
    args.append(path);
    return args;
}

// The MD5 of each file's audio packets, in one FFmpeg run.
QList<QByteArray> audioMd5(const QStringList &paths, const QString &scratch)
{
    // Every input is named first, then one output per input, all in a single FFmpeg run.
    QStringList args;
    for (const QString &path : paths)
        args += {s("-i"), path};
    // Output i takes only the audio of input i, copied without re-encoding into the md5 format.
    // The sum covers the encoded packets and not the tags, so a tag edit leaves it unchanged. For
    // example, input 1 gives "1:a" and is written to scratch/1.md5.
    for (int i = 0; i < paths.size(); ++i)
        args += {s("-map"), s("%1:a").arg(i), s("-c"), s("copy"), s("-f"), s("md5"), s("%1/%2.md5").arg(scratch).arg(i)};
    ffmpeg(args);
    QList<QByteArray> sums;
    for (int i = 0; i < paths.size(); ++i) {
        QFile f(s("%1/%2.md5").arg(scratch).arg(i));
        // A missing sum file becomes an empty entry, which writeAndRevert checks before trusting
        // the comparison.
        sums.append(f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray());
    }
    return sums;
}

// The artist slot takes trackArtist, not artist, to match backupOf's
// coalesce(track_artist,artist).
Tags readBack(const QString &path)
{
    const quenlet::scan::FileTags t = quenlet::scan::readFileTags(path);
    return {t.title, t.trackArtist, t.album, t.genre, t.albumArtist};
}

QStringList asList(const Tags &t)
{
    return {t.title, t.artist, t.album, t.genre, t.albumArtist};
}

} // namespace

// One Home and one set of templates serve the whole run. Each test copies templates under the
// music folder and opens its own library on them.
class TestTagWriting : public QObject
{
    Q_OBJECT

    std::unique_ptr<store::Home> m_home;

    QString music(const QString &rel) const { return m_home->music() + QLatin1Char('/') + rel; }
    QString templates() const { return m_home->path(s("templates")); }
    QString templateFile(const QString &name) const { return templates() + QLatin1Char('/') + name; }

    // A copy of a template at a place under the music folder.
    QString copyOf(const QString &name, const QString &rel)
    {
        // An existing file at the same path is removed first because QFile::copy does not
        // overwrite. Several tests reuse the same record paths.
        const QString path = music(rel);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile::remove(path);
        if (!QFile::copy(templateFile(name), path))
            qWarning("could not copy %s", qPrintable(name));
        return path;
    }

    // The sum files go into the templates folder, named 0.md5, 1.md5 and so on, and each call
    // overwrites the last.
    QList<QByteArray> md5s(const QStringList &files) { return audioMd5(files, m_home->path(s("templates"))); }

    // FLAC gets no codec options, so FFmpeg uses the default codec for a .flac output.
    static QStringList codecFor(const QString &suffix)
    {
        if (suffix == QLatin1String("mp3"))
            return {s("-c:a"), s("libmp3lame"), s("-b:a"), s("128k")};
        if (suffix == QLatin1String("m4a"))
            return {s("-c:a"), s("aac"), s("-b:a"), s("96k")};
        return {};
    }

    // Two single-track files of one record, as the scan read them.
    std::unique_ptr<Library> twoTrackRecord(const QString &suffix, QStringList *files)
    {
        store::prepareLibrary(m_home->music());
        // The suffix in the folder name keeps the three formats' records in separate directories.
        const QString folder = s("Band/Record %1").arg(suffix);
        *files = {copyOf(s("1.") + suffix, folder + s("/01.") + suffix),
                  copyOf(s("2.") + suffix, folder + s("/02.") + suffix)};
        // Both tracks get the template titles "One" and "Two", the record is "Record" by "Band",
        // and the genre is "Rock". The dir starts with "@1/", the same string the tests later pass
        // to the library.
        addAlbum({s("@1/") + folder, s("Record"), s("Band"), {track(s("One"), (*files)[0]), track(s("Two"), (*files)[1])},
                  s("Rock")});
        return store::openedLibrary();
    }

    QStringList backupOf(const QString &file)
    {
        QSqlQuery q(testDb());
        // The coalesce lets a row with only artist, such as the one revertOfAnOldBackupRow
        // inserts, still fill the artist slot.
        q.prepare(s("SELECT title,coalesce(track_artist,artist),album,genre,album_artist FROM tag_backup WHERE path=?"));
        q.addBindValue(quenlet::libint::keyOrPath(file));
        // No backup row gives an empty list, which can never equal the five entries of asList.
        if (!q.exec() || !q.next())
            return {};
        return {q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString(),
                q.value(4).toString()};
    }

private slots:
    void initTestCase()
    {
        m_home = std::make_unique<store::Home>();
        QVERIFY(m_home->isValid());
        // Every file the tests write into is a copy of one of these, all made in one FFmpeg run.
        QDir().mkpath(templates());
        // One 96 kHz sine input feeds all seven outputs. FLAC keeps 96 kHz, which readingTags
        // checks as sampleRate.
        QStringList args{s("-f"), s("lavfi"), s("-i"), s("sine=frequency=440:duration=1:sample_rate=96000")};
        for (const char *suffix : {"flac", "mp3", "m4a"}) {
            const QString x = QString::fromLatin1(suffix);
            QStringList codec = codecFor(x);
            // The lossy copies are resampled to 44.1 kHz, since MP3 cannot carry 96 kHz.
            if (x != QLatin1String("flac"))
                codec += {s("-ar"), s("44100")};
            args += output(templateFile(s("1.") + x), {s("One"), s("Band"), s("Record"), s("Rock"), QString()}, codec);
            // Template 2 pads its track artist with spaces and adds an album artist, so the
            // reader's trimming and album-artist handling can be seen.
            args += output(templateFile(s("2.") + x), {s("Two"), s("  Band  "), s("Record"), s("Rock"), s("The Band")},
                           codec);
        }
        // Only a title and an artist are set here. This file serves only to check the alac flag.
        args += output(templateFile(s("alac.m4a")), {s("T"), s("A"), QString(), QString(), QString()},
                       {s("-c:a"), s("alac")});
        ffmpeg(args);
        // Because ffmpeg() only warns, this check is where a failed template run stops the suite.
        for (const char *name : {"1.flac", "2.flac", "1.mp3", "2.mp3", "1.m4a", "2.m4a", "alac.m4a"})
            QVERIFY2(QFileInfo::exists(templateFile(QString::fromLatin1(name))), name);
    }

    // Qt Test calls this after every test function and after every data row.
    void cleanup()
    {
        store::closeTestDb();
    }

    void readingTags()
    {
        const QString both = copyOf(s("2.flac"), s("read/both.flac"));
        quenlet::scan::FileTags t = quenlet::scan::readFileTags(both);
        // With an album artist present, artist reports it, while trackArtist keeps the file's own
        // artist, trimmed of its padding.
        QCOMPARE(t.artist, s("The Band"));
        QCOMPARE(t.trackArtist, s("Band")); // trimmed
        QCOMPARE(t.albumArtist, s("The Band"));
        QCOMPARE(t.album, s("Record"));
        QCOMPARE(t.title, s("Two"));
        QCOMPARE(t.genre, s("Rock"));
        QCOMPARE(t.sampleRate, 96000);
        QVERIFY(!t.alac);

        t = quenlet::scan::readFileTags(copyOf(s("1.flac"), s("read/plain.flac")));
        // Without an album artist, artist falls back to the track artist and albumArtist stays
        // empty.
        QCOMPARE(t.artist, s("Band"));
        QCOMPARE(t.albumArtist, QString());

        QVERIFY(quenlet::scan::readFileTags(templateFile(s("alac.m4a"))).alac);
        QVERIFY(!quenlet::scan::readFileTags(templateFile(s("1.m4a"))).alac);
        QCOMPARE(quenlet::scan::readFileTags(templateFile(s("2.m4a"))).albumArtist, s("The Band"));
        QCOMPARE(quenlet::scan::readFileTags(templateFile(s("2.mp3"))).albumArtist, s("The Band"));

        // The suffix says FLAC but the bytes are text. The reader then returns empty fields and a
        // zero rate, and the same holds for a missing file.
        QFile junk(music(s("read/junk.flac")));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("no music here");
        junk.close();
        t = quenlet::scan::readFileTags(junk.fileName());
        QCOMPARE(t.title, QString());
        QCOMPARE(t.sampleRate, 0);
        QCOMPARE(quenlet::scan::readFileTags(music(s("read/missing.flac"))).artist, QString());
    }

    void writeAndRevert_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addRow("FLAC") << "flac";
        QTest::addRow("MP3") << "mp3";
        QTest::addRow("M4A") << "m4a";
    }

    // Index 1 is the second file, "Two". The lower-case "jazz" correction reads back as "Jazz".
    // The album artist of both files becomes the record artist "Band".
    void writeAndRevert()
    {
        QFETCH(QString, suffix);
        QStringList files;
        auto lib = twoTrackRecord(suffix, &files);
        const QString dir = s("@1/Band/Record ") + suffix;
        const QList<QByteArray> audio = md5s(files);
        QVERIFY(!audio[0].isEmpty());
        QVERIFY(!audio[1].isEmpty());
        const Tags before0 = readBack(files[0]);
        const Tags before1 = readBack(files[1]);
        // No backup exists before the first write.
        QVERIFY(!lib->hasFileBackup(dir));

        QCOMPARE(lib->setAlbumTags(dir, s("Record (Remaster)"), s("Band"), s("jazz")), QString());
        QCOMPARE(lib->setTrackTitle(dir, 1, s("Two (Live)")), QString());
        QCOMPARE(lib->setTrackArtist(dir, 1, s("Guest")), QString());
        // The spy starts after the corrections, so it counts only the signals from the write, and
        // exactly one is expected.
        QSignalSpy shelves(lib.get(), &Library::shelvesChanged);
        QCOMPARE(lib->writeTagsToFiles(dir, {}), QString());
        QCOMPARE(shelves.size(), 1);
        QVERIFY(lib->hasFileBackup(dir));

        // The backup holds what the files said before.
        QCOMPARE(backupOf(files[0]), asList(before0));
        QCOMPARE(backupOf(files[1]), asList(before1));
        // The track with its own title and performer; the other keeps its title.
        QCOMPARE(asList(readBack(files[1])),
                 (QStringList{s("Two (Live)"), s("Guest"), s("Record (Remaster)"), s("Jazz"), s("Band")}));
        QCOMPARE(asList(readBack(files[0])),
                 (QStringList{s("One"), s("Band"), s("Record (Remaster)"), s("Jazz"), s("Band")}));
        QCOMPARE(md5s(files), audio);
        // Every correction went into every file it applies to: none is left in the library.
        QCOMPARE(value(testDb(), s("SELECT COUNT(*) FROM overrides WHERE dir=?"), {dir}), QVariant(0));

        // A second write keeps the first backup.
        QCOMPARE(lib->setAlbumTags(dir, s("Record (Again)"), s("Band"), s("jazz")), QString());
        QCOMPARE(lib->writeTagsToFiles(dir, {}), QString());
        QCOMPARE(readBack(files[0]).album, s("Record (Again)"));
        QCOMPARE(backupOf(files[0]), asList(before0));

        // The revert restores the tags from before the first write.
        QCOMPARE(lib->revertFileTags(dir, {}), QString());
        QCOMPARE(asList(readBack(files[0])), backupOf(files[0]));
        QCOMPARE(asList(readBack(files[1])), backupOf(files[1]));
        // File 1's artist reads "The Band" again because its album_artist tag came back with the
        // revert.
        QCOMPARE(quenlet::scan::readFileTags(files[1]).artist, s("The Band"));
        QCOMPARE(md5s(files), audio);
        QVERIFY(lib->hasFileBackup(dir)); // the backups stay
    }

    void busyFilesAreRefused()
    {
        QStringList files;
        auto lib = twoTrackRecord(s("flac"), &files);
        const QString dir = s("@1/Band/Record flac");
        // The second argument lists files in use, and one busy file refuses the whole record. No
        // backup row is made and the file keeps its title.
        QCOMPARE(lib->writeTagsToFiles(dir, {files[1]}),
                 s("Stop playback first. Quenlet is currently reading a file from this album, and writing to it could "
                   "damage what you hear."));
        QCOMPARE(value(testDb(), s("SELECT COUNT(*) FROM tag_backup")), QVariant(0));
        QCOMPARE(readBack(files[1]).title, s("Two"));
        QCOMPARE(lib->revertFileTags(dir, {files[0]}), s("Stop playback first. Quenlet is currently reading a file from this album."));
        // Another spelling of the path is another file: the comparison is exact.
        QCOMPARE(lib->writeTagsToFiles(dir, {files[1].toUpper()}), QString());
    }

    void refusalsAndNothingToDo()
    {
        store::prepareLibrary(m_home->music());
        // The only track has no file path, so nothing on disk can be tagged.
        addAlbum({s("@1/Disc"), s("Disc"), s("Band"), {QVariantMap{{s("title"), s("From the disc")}}}});
        auto lib = store::openedLibrary();
        QCOMPARE(lib->writeTagsToFiles(s("@1/Disc"), {}),
                 s("This album has no taggable files. Its details come from the disc itself."));
        QCOMPARE(lib->writeTagsToFiles(s("@1/Gone"), {}), s("That album is no longer in the library."));
        QCOMPARE(lib->revertFileTags(s("@1/Disc"), {}), s("Quenlet has never written to this album's files."));
        QVERIFY(!lib->hasFileBackup(s("@1/Disc")));
        // An album that is not in the library reports zero files and nothing blocked.
        QCOMPARE(lib->fileWriteInfo(s("@1/Gone")),
                 (QVariantMap{{s("total"), 0}, {s("writable"), 0}, {s("blocked"), QStringList()}}));
    }

    void wholeDiscFileKeepsTrackCorrections()
    {
        store::prepareLibrary(m_home->music());
        const QString image = copyOf(s("1.flac"), s("Cue/image.flac"));
        // Both tracks point at one image file.
        addAlbum({s("@1/Cue"), s("Live"), s("Singer"), {track(s("Intro"), image), track(s("Song"), image)}, s("Pop")});
        auto lib = store::openedLibrary();
        QCOMPARE(lib->setAlbumTags(s("@1/Cue"), s("Live at Home"), s("Singer"), s("Pop")), QString());
        QCOMPARE(lib->setTrackTitle(s("@1/Cue"), 1, s("Song (Reprise)")), QString());
        QCOMPARE(lib->setTrackArtist(s("@1/Cue"), 1, s("Guest")), QString());
        // setAllHere sets the all_here mark that the record's override row keeps after the write.
        QCOMPARE(lib->setAllHere(s("@1/Cue"), true), true);
        QCOMPARE(lib->writeTagsToFiles(s("@1/Cue"), {}), QString());
        const quenlet::scan::FileTags t = quenlet::scan::readFileTags(image);
        QCOMPARE(t.album, s("Live at Home"));
        // The track artist "Guest" belongs to track 1 only, so the shared file takes the record
        // artist.
        QCOMPARE(t.trackArtist, s("Singer"));
        QCOMPARE(t.albumArtist, s("Singer"));
        QCOMPARE(t.genre, s("Pop"));
        QCOMPARE(t.title, s("One")); // no track title goes into a file of several tracks
        // The track's corrections live on in the library; the record row keeps the listener's mark only.
        QCOMPARE(column(testDb(), s("SELECT track_index||':'||coalesce(title,'-')||':'||coalesce(artist,'-')||':'||"
                                    "coalesce(all_here,'-') FROM overrides WHERE dir='@1/Cue' ORDER BY track_index")),
                 (QStringList{s("-1:-:-:1"), s("1:Song (Reprise):Guest:-")}));
    }

    void emptyRecordArtistErasesAlbumArtist()
    {
        store::prepareLibrary(m_home->music());
        const QString one = copyOf(s("2.flac"), s("Mix/01.flac"));
        // The record has no artist and its track has its own performer. Template 2's album_artist
        // "The Band" must be removed, not kept.
        addAlbum({s("@1/Mix"), s("Mix"), QString(), {track(s("A"), one, s("Performer"))}});
        auto lib = store::openedLibrary();
        QCOMPARE(lib->writeTagsToFiles(s("@1/Mix"), {}), QString());
        const quenlet::scan::FileTags t = quenlet::scan::readFileTags(one);
        QCOMPARE(t.trackArtist, s("Performer"));
        QCOMPARE(t.albumArtist, QString());
    }

    void revertOfAnOldBackupRow()
    {
        QStringList files;
        auto lib = twoTrackRecord(s("flac"), &files);
        const QString dir = s("@1/Band/Record flac");
        // A backup row made by hand, with no track_artist or album_artist, stands in for an older
        // row layout. The saved artist is then restored as both track artist and album artist.
        QCOMPARE(run(testDb(), s("INSERT INTO tag_backup(path,title,artist,album,genre,saved_at) VALUES(?,?,?,?,?,1)"),
                     {quenlet::libint::keyOrPath(files[0]), s("Old One"), s("Old Band"), s("Old Record"), s("Blues")}),
                 QString());
        QCOMPARE(lib->revertFileTags(dir, {}), QString());
        const quenlet::scan::FileTags t = quenlet::scan::readFileTags(files[0]);
        QCOMPARE(t.trackArtist, s("Old Band"));
        QCOMPARE(t.albumArtist, s("Old Band"));
        QCOMPARE(t.title, s("Old One"));
        QCOMPARE(t.genre, s("Blues"));
        // File 1 has no backup row, yet the revert still reports no error.
        QCOMPARE(readBack(files[1]).title, s("Two")); // no row: passed over
    }

    void mixedWithDff()
    {
        QStringList files;
        auto lib = twoTrackRecord(s("flac"), &files);
        const QString dff = music(s("Band/Record flac/03.dff"));
        QFile f(dff);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The DFF file holds only a four-byte header. It appears in the library through the stored
        // tracklist but cannot take tags.
        f.write("FRM8");
        f.close();
        const QString dir = s("@1/Band/Record flac");
        QVariantList tracks = lib->tracksFor(dir);
        tracks.append(track(s("Three"), dff));
        const QString json = QString::fromUtf8(
            QJsonDocument(QJsonArray::fromVariantList(quenlet::libint::storeTracklist(dir, tracks))).toJson());
        QCOMPARE(run(testDb(), s("UPDATE albums SET tracklist=? WHERE dir=?"), {json, dir}), QString());
        // Three tracks are counted, two can be written, and the DFF is named by file name alone.
        QCOMPARE(lib->fileWriteInfo(dir),
                 (QVariantMap{{s("total"), 3}, {s("writable"), 2}, {s("blocked"), QStringList{s("03.dff")}}}));
        QCOMPARE(lib->setAlbumTags(dir, s("Renamed"), s("Band"), s("Rock")), QString());
        QCOMPARE(lib->writeTagsToFiles(dir, {}), QString());
        QCOMPARE(readBack(files[0]).album, s("Renamed"));
        QCOMPARE(value(testDb(), s("SELECT title FROM overrides WHERE dir=? AND track_index=-1"), {dir}),
                 QVariant(s("Renamed"))); // the DFF file still needs it
        // The file that cannot be written gets no backup row.
        QCOMPARE(value(testDb(), s("SELECT COUNT(*) FROM tag_backup WHERE path LIKE '%.dff'")), QVariant(0));
    }

    void mixtapeMarkSurvives()
    {
        QStringList files;
        auto lib = twoTrackRecord(s("flac"), &files);
        const QString dir = s("@1/Band/Record flac");
        QCOMPARE(lib->setAlbumTags(dir, s("Tape"), s("Band"), s("Rock")), QString());
        QCOMPARE(run(testDb(), s("UPDATE overrides SET mixtape=1 WHERE dir=? AND track_index=-1"), {dir}), QString());
        QCOMPARE(lib->writeTagsToFiles(dir, {}), QString());
        // The write clears title, artist and genre from the record row, so the string is three
        // dashes followed by the mixtape mark "1".
        QCOMPARE(column(testDb(), s("SELECT coalesce(title,'-')||coalesce(artist,'-')||coalesce(genre,'-')||mixtape "
                                    "FROM overrides WHERE dir=?"),
                        {dir}),
                 QStringList{s("---1")});
    }

    void switchedOffSuggestionIsNotWritten()
    {
        QStringList files;
        auto lib = twoTrackRecord(s("flac"), &files);
        const QString dir = s("@1/Band/Record flac");
        // An override whose source is "mb-off" is left out of the write, and the row stays in the
        // library.
        QCOMPARE(run(testDb(), s("INSERT INTO overrides(dir,track_index,title,updated_at,source,was) "
                                 "VALUES(?,0,'Suggested One',1,'mb-off','One')"),
                     {dir}),
                 QString());
        QCOMPARE(lib->writeTagsToFiles(dir, {}), QString());
        QCOMPARE(readBack(files[0]).title, s("One"));
        QCOMPARE(value(testDb(), s("SELECT source FROM overrides WHERE dir=? AND track_index=0"), {dir}),
                 QVariant(s("mb-off"))); // kept, so that it can be switched on again
    }

    void genreWritten_data()
    {
        QTest::addColumn<QString>("correction"); // "-" for none
        QTest::addColumn<QStringList>("topGenres");
        QTest::addColumn<QString>("fileGenre");
        // In the rows below, a listener's genre wins over the top genres.
        QTest::addRow("the listener's genre") << "Blues" << QStringList{s("Jazz"), s("Soul")} << "Blues";
        // With equal shares, Jazz is chosen even though Soul was inserted first, so insertion
        // order does not decide.
        QTest::addRow("first of the crown, not the label") << "-" << QStringList{s("Soul"), s("Jazz")} << "Jazz";
        // Mixtape is skipped in favour of the next top genre.
        QTest::addRow("never the mixtape shelf") << "-" << QStringList{s("Mixtape"), s("Soul")} << "Soul";
        // When Mixtape is the only top genre, nothing is written and the file keeps the template's
        // "Rock".
        QTest::addRow("nothing: the file keeps its own") << "-" << QStringList{s("Mixtape")} << "Rock";
    }

    void genreWritten()
    {
        QFETCH(QString, correction);
        QFETCH(QStringList, topGenres);
        QFETCH(QString, fileGenre);
        QStringList files;
        auto lib = twoTrackRecord(s("flac"), &files);
        const QString dir = s("@1/Band/Record flac");
        // The genres that addAlbum stored are removed, so only this row's top genres count.
        QCOMPARE(run(testDb(), s("DELETE FROM album_genre WHERE dir=?"), {dir}), QString());
        for (const QString &genre : topGenres)
            QCOMPARE(run(testDb(), s("INSERT INTO album_genre(dir,genre,share,top,source) VALUES(?,?,500,1,'mb')"),
                         {dir, genre}),
                     QString());
        // A correction is added only when the row has one.
        if (correction != s("-"))
            QCOMPARE(run(testDb(), s("INSERT INTO overrides(dir,track_index,genre,updated_at) VALUES(?,-1,?,1)"),
                         {dir, correction}),
                     QString());
        QCOMPARE(lib->writeTagsToFiles(dir, {}), QString());
        QCOMPARE(readBack(files[0]).genre, fileGenre);
        QCOMPARE(readBack(files[1]).genre, fileGenre);
    }

    void failuresKeepTheFix()
    {
        QStringList files;
        auto lib = twoTrackRecord(s("flac"), &files);
        const QString dir = s("@1/Band/Record flac");
        QFile broken(files[1]);
        // The second file is replaced with text, so writing to it fails while the first file
        // succeeds.
        QVERIFY(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
        broken.write("not a flac file at all");
        broken.close();
        QCOMPARE(lib->setAlbumTags(dir, s("Fixed"), s("Band"), s("Rock")), QString());
        // The override stays because one file still lacks the fix.
        QCOMPARE(lib->writeTagsToFiles(dir, {}), s("Could not write 1 of 2 files: 02.flac. The library keeps your fix."));
        QCOMPARE(readBack(files[0]).album, s("Fixed"));
        QCOMPARE(value(testDb(), s("SELECT title FROM overrides WHERE dir=? AND track_index=-1"), {dir}),
                 QVariant(s("Fixed")));
        // The revert counts its successes and names the failures in the same way.
        QCOMPARE(lib->revertFileTags(dir, {}), s("Restored 1 file(s); failed: 02.flac."));
    }

    void noBackupNoWrite()
    {
        QStringList files;
        auto lib = twoTrackRecord(s("flac"), &files);
        const QString dir = s("@1/Band/Record flac");
        QFile f(files[0]);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        f.close();
        // Without the backup table every backup fails. No file may then be written, which the byte
        // comparison below confirms.
        QCOMPARE(run(testDb(), s("DROP TABLE tag_backup")), QString());
        // Each call absorbs one warning, and one warning is expected per file, so there are two
        // for two files.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[db\\] tags: backup failed")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[db\\] tags: backup failed")));
        QCOMPARE(lib->writeTagsToFiles(dir, {}),
                 s("Left 2 file(s) untouched (01.flac, 02.flac), because the library could not first keep a copy of "
                   "what their tags said, and a change nobody can undo is not worth making. Is another Quenlet open?"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), bytes);
    }
};

// The tests run with a core application and no GUI.
QTEST_GUILESS_MAIN(TestTagWriting)
#include "tst_tagwriting.moc"
