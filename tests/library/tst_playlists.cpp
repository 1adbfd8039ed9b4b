// The playlists file over a real library: reading what is on disk (missing, empty, unreadable),
// writing it whole and compact after each change, keeping unreadable bytes aside, and track paths
// and covers stored as location keys and shown as live paths.

#include "tests/library/storefixture.h"
#include "tests/library/locations/locfixture.h"

#include "core/settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QUrl>

namespace {

QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Returns empty bytes when the file can't be opened, so a missing file and an empty one read the
// same. Tests that must tell them apart use QFile::exists.
QByteArray readBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// True only when the file opened and every byte was written.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Where unreadable playlists bytes are kept. If that name already holds other bytes, ".2" is used
// (see earlierBackupIsNotOverwritten).
QString backup()
{
    return Library::playlistsFile() + QStringLiteral(".unreadable");
}

// A track map with a title. The "path" key is left out when the path is empty, so a track made
// without one carries only its title.
QVariantMap entry(const QString &title, const QString &path = QString())
{
    QVariantMap t{{QStringLiteral("title"), title}};
    if (!path.isEmpty())
        t.insert(QStringLiteral("path"), path);
    return t;
}

// Titles of the first playlist whose name matches exactly, case included. An absent playlist
// yields "<no playlist>", so it can never equal an expected list, not even an empty one.
QStringList titlesOf(const QVariantList &playlists, const QString &name)
{
    for (const QVariant &p : playlists) {
        const QVariantMap m = p.toMap();
        if (m.value(QStringLiteral("name")).toString() != name)
            continue;
        QStringList out;
        for (const QVariant &t : m.value(QStringLiteral("tracks")).toList())
            out << t.toMap().value(QStringLiteral("title")).toString();
        return out;
    }
    return {QStringLiteral("<no playlist>")};
}

QStringList namesOf(const QVariantList &playlists)
{
    QStringList out;
    for (const QVariant &p : playlists)
        out << p.toMap().value(QStringLiteral("name")).toString();
    return out;
}

// The file as written: its top-level array.
QJsonArray fileArray()
{
    // Read from disk, not from the library's memory. A file holding an object or broken JSON gives
    // an empty array.
    return QJsonDocument::fromJson(readBytes(Library::playlistsFile())).array();
}

} // namespace

class TestPlaylists : public QObject
{
    Q_OBJECT

    std::unique_ptr<store::Home> m_home;
    std::unique_ptr<lfx::Drives> m_drives;

    // The absolute path of a file under the test's music folder.
    QString music(const QString &rel) const { return m_home->music() + QLatin1Char('/') + rel; }

    // A library over an empty record list, with the playlists file holding `bytes` (none: missing).
    std::unique_ptr<Library> libraryWith(const QByteArray *bytes)
    {
        // Resets the records. Then the playlists file and both backup names are removed, as files
        // and as directories, since failedWriteKeepsThePreviousFile leaves a directory at the
        // playlists path.
        store::prepareLibrary(m_home->music());
        for (const QString &f : QStringList{Library::playlistsFile(), backup(), backup() + QStringLiteral(".2")}) {
            QFile::remove(f);
            QDir(f).removeRecursively();
        }
        // nullptr means no file at all. A pointer to empty bytes means a file that is present but
        // empty.
        if (bytes)
            writeBytes(Library::playlistsFile(), *bytes);
        // Opened last, because opening reads the playlists file.
        return store::openedLibrary();
    }

    // A library whose playlist "P" holds the titles given.
    std::unique_ptr<Library> libraryWithTracks(const QStringList &titles)
    {
        auto lib = libraryWith(nullptr);
        QVariantList tracks;
        for (const QString &t : titles)
            tracks << entry(t);
        // Adding to an unknown name creates the playlist and saves, so the file exists afterwards.
        lib->addToPlaylist(QStringLiteral("P"), tracks);
        return lib;
    }

private slots:
    void initTestCase()
    {
        m_home = std::make_unique<store::Home>();
        QVERIFY(m_home->isValid());
        // The volumes are this test's own, never the machine's: one system disk at "/".
        m_drives = std::make_unique<lfx::Drives>(m_home->path(QStringLiteral("drives")));
        // Location keys such as "@1" resolve against this drive table and not the machine's real
        // volumes.
        m_drives->mount({{QStringLiteral("/"), QStringLiteral("system-disk")}});
    }

    void cleanupTestCase()
    {
        m_drives.reset();
    }

    void cleanup()
    {
        // Runs after each test function and data row, so each libraryWith starts from a closed
        // database.
        store::closeTestDb();
    }

    // ---- Reading ----

    void missingOrEmptyFileStartsEmpty_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addRow("missing") << false;
        QTest::addRow("empty") << true;
    }

    void missingOrEmptyFileStartsEmpty()
    {
        QFETCH(bool, present);
        // A missing or empty file must load without any playlists message.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("playlists")));
        const QByteArray none;
        auto lib = libraryWith(present ? &none : nullptr);
        QVERIFY(lib->playlists().isEmpty());

        lib->createPlaylist(QStringLiteral("Evening"));
        // The first change writes compact JSON on one line, with an empty tracks array. No backup
        // is made, since nothing was unreadable.
        QCOMPARE(readBytes(Library::playlistsFile()), QByteArray(R"([{"name":"Evening","tracks":[]}])"));
        QVERIFY(!QFile::exists(backup()));
    }

    void unreadableFileIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // The whole file is rejected when the top level is not an array, the JSON is broken, or
        // any single playlist or track is not an object.
        QTest::addRow("object instead of array") << QByteArray(R"({"name":"Old"})");
        QTest::addRow("broken json") << QByteArray(R"([{"name":"Old","tracks":[)");
        QTest::addRow("a playlist that is not an object") << QByteArray(R"([{"name":"Old","tracks":[]},7])");
        QTest::addRow("a track that is not an object")
            << QByteArray(R"([{"name":"Old","tracks":[{"title":"One"},"two",null]}])");
    }

    void unreadableFileIsKeptAside()
    {
        QFETCH(QByteArray, bytes);
        // This warning comes from opening the library.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                               "^playlists could not be read \\( .+ \\) — the file as it stands was "
                                               "kept at .*playlists\\.json\\.unreadable$")));
        auto lib = libraryWith(&bytes);
        QVERIFY(lib->playlists().isEmpty());
        QCOMPARE(readBytes(backup()), bytes);
        // Opening copies the bytes aside but does not rewrite the file itself.
        QCOMPARE(readBytes(Library::playlistsFile()), bytes); // nothing written yet

        // The second warning is emitted by the first change, which replaces the unreadable file.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^playlists: το αρχείο δεν διαβάστηκε · "
                                                                             "τα παλιά μπάιτ φυλάχτηκαν στο .* και "
                                                                             "γράφω καινούριο\\.$")));
        lib->createPlaylist(QStringLiteral("New"));
        QCOMPARE(readBytes(backup()), bytes);
        // The old playlist "Old" is gone; only the new one is written.
        QCOMPARE(namesOf(fileArray().toVariantList()), QStringList{QStringLiteral("New")});

        // The bytes are safe now: the next change says nothing more.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("playlists")));
        lib->createPlaylist(QStringLiteral("Newer"));
        QCOMPARE(fileArray().size(), 2);
    }

    void earlierBackupIsNotOverwritten()
    {
        // A backup from an earlier failure holds other bytes: this file's bytes go beside it.
        store::prepareLibrary(m_home->music());
        const QByteArray earlier("earlier bytes");
        const QByteArray now("now unreadable too");
        // .2 is removed first, so its content afterwards can only come from this run.
        QFile::remove(backup() + QStringLiteral(".2"));
        QVERIFY(writeBytes(backup(), earlier));
        QVERIFY(writeBytes(Library::playlistsFile(), now));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^playlists could not be read")));
        auto lib = store::openedLibrary();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^playlists: το αρχείο δεν διαβάστηκε")));
        lib->createPlaylist(QStringLiteral("P"));
        // The earlier backup keeps its bytes, and the current file's bytes go to ".2".
        QCOMPARE(readBytes(backup()), earlier);
        QCOMPARE(readBytes(backup() + QStringLiteral(".2")), now);
        QCOMPARE(fileArray().size(), 1);
        // The library is dropped before the backups are removed, so later tests start without
        // them.
        lib.reset();
        QFile::remove(backup());
        QFile::remove(backup() + QStringLiteral(".2"));
    }

    void loadsStoredPlaylistsAndExtraKeys()
    {
        // Keys the code does not use ("colour" on a playlist, "n" on a track) must survive a
        // rewrite.
        const QByteArray bytes(R"([{"name":"A","tracks":[{"title":"x","time":"3:00","n":7}],"colour":"red"},)"
                               R"({"name":"B","tracks":[]}])");
        auto lib = libraryWith(&bytes);
        QCOMPARE(namesOf(lib->playlists()), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
        lib->createPlaylist(QStringLiteral("C"));
        const QJsonArray saved = fileArray();
        QCOMPARE(saved.size(), 3);
        QCOMPARE(saved.at(0).toObject().value(QStringLiteral("colour")).toString(), QStringLiteral("red"));
        // JSON numbers read back as doubles, so 7 is checked as 7.0 and stays a number, not a
        // string.
        QCOMPARE(saved.at(0).toObject().value(QStringLiteral("tracks")).toArray().at(0).toObject().value(
                     QStringLiteral("n")).toDouble(),
                 7.0);
        // Compact output: the whole file has no newline.
        QVERIFY(!readBytes(Library::playlistsFile()).contains('\n'));
    }

    // ---- Changes ----

    void createCleansTheName_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("stored");
        // Angle brackets are dropped and outer blanks trimmed: "  <Late> night>  " becomes "Late
        // night".
        QTest::addRow("blanks and angle brackets") << s("  <Late> night>  ") << s("Late night");
        // Names are cut to 200 UTF-16 units.
        QTest::addRow("long name") << QString(250, QLatin1Char('n')) << QString(200, QLatin1Char('n'));
        // The 200th unit begins a pair: the cut falls before the whole character.
        QTest::addRow("cut before a pair") << QString(199, QLatin1Char('n')) + s("𝄞tail") << QString(199, QLatin1Char('n'));
        // 198 units plus the 2-unit 𝄞 fills exactly 200, so the pair is kept. With 199 before it,
        // the pair would end at 201, so the cut falls at 199.
        QTest::addRow("pair ends at 200") << QString(198, QLatin1Char('n')) + s("𝄞tail")
                                          << QString(198, QLatin1Char('n')) + s("𝄞");
        // No case folding.
        QTest::addRow("letter case counts") << s("evening") << s("evening");
    }

    void createCleansTheName()
    {
        QFETCH(QString, given);
        QFETCH(QString, stored);
        auto lib = libraryWith(nullptr);
        // The window asks for the same cleaning before it opens the new playlist.
        QCOMPARE(lib->playlistName(given), stored);
        // Made before the spy, so the count below covers only the new name.
        lib->createPlaylist(QStringLiteral("Evening"));
        QSignalSpy changed(lib.get(), &Library::playlistsChanged);
        lib->createPlaylist(given);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(namesOf(lib->playlists()), (QStringList{QStringLiteral("Evening"), stored}));
        QCOMPARE(namesOf(fileArray().toVariantList()), (QStringList{QStringLiteral("Evening"), stored}));

        // Creating a name that already exists (after cleaning) adds nothing and emits nothing.
        lib->createPlaylist(given);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(lib->playlists().size(), 2);

        // The stored name reads back from the file unchanged: a new start finds the playlist.
        lib.reset();
        // Reopening reads the stored name back from the file.
        lib = store::openedLibrary();
        QCOMPARE(namesOf(lib->playlists()), (QStringList{QStringLiteral("Evening"), stored}));
    }

    void emptyCleanedNameChangesNothing()
    {
        auto lib = libraryWith(nullptr);
        QSignalSpy changed(lib.get(), &Library::playlistsChanged);
        // Names that clean to nothing, such as brackets only or blanks only, give an empty string.
        QCOMPARE(lib->playlistName(QStringLiteral(" <> ")), QString());
        QCOMPARE(lib->playlistName(QStringLiteral("   ")), QString());
        lib->createPlaylist(QStringLiteral(" <> "));
        // Both create and add do nothing for such names: no signal, and the file is never written.
        lib->addToPlaylist(QStringLiteral("<>"), {entry(QStringLiteral("x"))});
        QCOMPARE(changed.size(), 0);
        QVERIFY(!QFile::exists(Library::playlistsFile()));
    }

    void addCreatesUnderTheCleanedName()
    {
        auto lib = libraryWith(nullptr);
        QSignalSpy changed(lib.get(), &Library::playlistsChanged);
        // The playlist is created under the cleaned name "Road", then filled; each step signals.
        lib->addToPlaylist(QStringLiteral(" <Road> "), {entry(QStringLiteral("a")), entry(QStringLiteral("b"))});
        QCOMPARE(titlesOf(lib->playlists(), QStringLiteral("Road")), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        QCOMPARE(changed.size(), 2); // created, then filled

        // No duplicate check, and an empty list still saves and signals.
        lib->addToPlaylist(QStringLiteral("Road"), {entry(QStringLiteral("a"))});
        lib->addToPlaylist(QStringLiteral("Road"), {});
        QCOMPARE(changed.size(), 4);
        QCOMPARE(titlesOf(fileArray().toVariantList(), QStringLiteral("Road")),
                 (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a")}));
    }

    void removeAndMove_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QVariantList>("args");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("emitted");
        // Every row starts from the playlist P holding A to E.
        const QStringList five{s("A"), s("B"), s("C"), s("D"), s("E")};
        QTest::addRow("remove one") << s("remove") << QVariantList{1} << QStringList{s("A"), s("C"), s("D"), s("E")} << 1;
        // Index 5 is one past the last of five tracks, so nothing happens and nothing is
        // signalled.
        QTest::addRow("remove out of range") << s("remove") << QVariantList{5} << five << 0;
        QTest::addRow("remove negative") << s("remove") << QVariantList{-1} << five << 0;
        // Indices 3 and 1 remove D and B. The repeated 3 does not remove a second track, and 99 is
        // ignored. One signal covers the whole call.
        QTest::addRow("remove many, repeats and strays") << s("many") << QVariantList{3, 1, 3, 99}
                                                          << QStringList{s("A"), s("C"), s("E")} << 1;
        // A non-empty list signals once even when none of its indices is valid.
        QTest::addRow("remove many, none valid") << s("many") << QVariantList{99, -2} << five << 1;
        QTest::addRow("remove many, empty list") << s("many") << QVariantList{} << five << 0;
        // A is taken out and put at index 2 of the result: B C A D E.
        QTest::addRow("move forward") << s("move") << QVariantList{0, 2} << QStringList{s("B"), s("C"), s("A"), s("D"), s("E")} << 1;
        // E is taken from index 4 and put at index 1: A E B C D.
        QTest::addRow("move back") << s("move") << QVariantList{4, 1} << QStringList{s("A"), s("E"), s("B"), s("C"), s("D")} << 1;
        QTest::addRow("move onto itself") << s("move") << QVariantList{2, 2} << five << 0;
        QTest::addRow("move past the end") << s("move") << QVariantList{0, 5} << five << 0;
    }

    void removeAndMove()
    {
        QFETCH(QString, op);
        QFETCH(QVariantList, args);
        QFETCH(QStringList, expected);
        QFETCH(int, emitted);
        auto lib = libraryWithTracks({s("A"), s("B"), s("C"), s("D"), s("E")});
        // Kept so that rows with no signal can prove the file was not rewritten.
        const QByteArray before = readBytes(Library::playlistsFile());
        QSignalSpy changed(lib.get(), &Library::playlistsChanged);
        if (op == u"remove")
            lib->removeFromPlaylist(QStringLiteral("P"), args.at(0).toInt());
        else if (op == u"many")
            lib->removeManyFromPlaylist(QStringLiteral("P"), args);
        else
            lib->moveInPlaylist(QStringLiteral("P"), args.at(0).toInt(), args.at(1).toInt());
        QCOMPARE(changed.size(), emitted);
        QCOMPARE(titlesOf(lib->playlists(), QStringLiteral("P")), expected);
        QCOMPARE(titlesOf(fileArray().toVariantList(), QStringLiteral("P")), expected);
        // Only the rows that emit nothing must leave the bytes identical.
        if (emitted == 0)
            QCOMPARE(readBytes(Library::playlistsFile()), before);
    }

    void unknownPlaylistChangesNothing()
    {
        auto lib = libraryWithTracks({s("A"), s("B")});
        const QByteArray before = readBytes(Library::playlistsFile());
        QSignalSpy changed(lib.get(), &Library::playlistsChanged);
        // Playlist names match case-sensitively, so "p" does not find "P".
        lib->deletePlaylist(QStringLiteral("p"));
        lib->removeFromPlaylist(QStringLiteral("Q"), 0);
        lib->removeManyFromPlaylist(QStringLiteral("Q"), {0});
        lib->moveInPlaylist(QStringLiteral("Q"), 0, 1);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(readBytes(Library::playlistsFile()), before);

        lib->deletePlaylist(QStringLiteral("P"));
        QCOMPARE(changed.size(), 1);
        // Deleting the last playlist writes an empty array; the file is not removed.
        QCOMPARE(readBytes(Library::playlistsFile()), QByteArray("[]"));
    }

    // ---- Stored and shown forms ----

    void pathsAreStoredAsKeys()
    {
        // Paths under the music folder are stored as "@1/..." keys in path, iso and cover. A path
        // outside it is stored unchanged. Other keys, such as time, pass through.
        auto lib = libraryWith(nullptr);
        const QString inside = music(s("Jazz/Blue Train/01 Blue Train.flac"));
        const QString outside = m_home->path(s("elsewhere/song.flac"));
        const QString cover = music(s("Jazz/Blue Train/front.jpg"));
        QVariantMap withCover = entry(s("one"), inside);
        withCover.insert(s("cover"), cover);
        withCover.insert(s("iso"), music(s("Discs/a.iso")));
        withCover.insert(s("time"), s("7:03"));
        lib->addToPlaylist(s("P"), {withCover, entry(s("two"), outside)});

        const QJsonArray tracks = fileArray().at(0).toObject().value(s("tracks")).toArray();
        QCOMPARE(tracks.at(0).toObject().value(s("path")).toString(), s("@1/Jazz/Blue Train/01 Blue Train.flac"));
        QCOMPARE(tracks.at(0).toObject().value(s("iso")).toString(), s("@1/Discs/a.iso"));
        QCOMPARE(tracks.at(0).toObject().value(s("cover")).toString(), s("@1/Jazz/Blue Train/front.jpg"));
        QCOMPARE(tracks.at(0).toObject().value(s("time")).toString(), s("7:03"));
        QCOMPARE(tracks.at(1).toObject().value(s("path")).toString(), outside);

        // Shown form: path and iso come back as absolute paths, and cover comes back as a file
        // URL.
        const QVariantList shown = lib->playlists().at(0).toMap().value(s("tracks")).toList();
        QCOMPARE(shown.at(0).toMap().value(s("path")).toString(), inside);
        QCOMPARE(shown.at(0).toMap().value(s("iso")).toString(), music(s("Discs/a.iso")));
        QCOMPARE(shown.at(0).toMap().value(s("cover")).toString(), QUrl::fromLocalFile(cover).toString());
        QCOMPARE(shown.at(1).toMap().value(s("path")).toString(), outside);
    }

    void openingBringsPathsToKeys()
    {
        const QString inside = music(s("Rock/Album/01.flac"));
        // A file in the form that holds absolute paths instead of keys.
        const QByteArray bytes = QJsonDocument(QJsonArray{QJsonObject{
                                                   {s("name"), s("Old")},
                                                   {s("tracks"), QJsonArray{QJsonObject{{s("title"), s("t")},
                                                                                        {s("path"), inside}}}}}})
                                     .toJson(QJsonDocument::Compact);
        // The opening converts them, without a signal.
        QTest::ignoreMessage(QtInfoMsg, "[loc] the playlists no longer carry the drives' addresses");
        // Opening converts the path and saves it.
        auto lib = libraryWith(&bytes);
        QCOMPARE(fileArray().at(0).toObject().value(s("tracks")).toArray().at(0).toObject().value(s("path")).toString(),
                 s("@1/Rock/Album/01.flac"));
        QCOMPARE(lib->playlists().at(0).toMap().value(s("tracks")).toList().at(0).toMap().value(s("path")).toString(),
                 inside);

        // Nothing left to convert: no message, no write.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("playlists")));
        const QByteArray saved = readBytes(Library::playlistsFile());
        // With nothing left to convert, the file bytes stay the same.
        lib->playlistsToKeys();
        QCOMPARE(readBytes(Library::playlistsFile()), saved);
    }

    void tracksFollowAMovedFolder()
    {
        auto lib = libraryWith(nullptr);
        // The prefix match covers whole path parts only: "@1/Older" is not under "@1/Old". It is
        // also case-sensitive: "@1/old" is not matched.
        QVariantMap a = entry(s("a"), s("@1/Old/01.flac"));
        a.insert(s("cover"), s("@1/Old/front.jpg"));
        QVariantMap b = entry(s("b"), s("@1/Older/01.flac"));
        QVariantMap c = entry(s("c"), s("@1/Old"));
        c.insert(s("bdDisc"), s("@1/Old/BD"));
        QVariantMap d = entry(s("d"), s("@1/old/01.flac"));
        // The value of path, cover and bdDisc is rewritten wherever it lies under the moved
        // folder, including a path equal to the folder itself.
        lib->addToPlaylist(s("P"), {a, b, c, d});

        QSignalSpy changed(lib.get(), &Library::playlistsChanged);
        // The count is of tracks (a and c), not of rewritten fields.
        QTest::ignoreMessage(QtInfoMsg, "[loc] 2 playlist tracks follow the moved folder");
        lib->playlistsFollowMove(s("@1/Old"), s("@1/New Place"));
        // The file is rewritten, but playlistsChanged is not emitted.
        QCOMPARE(changed.size(), 0);
        const QJsonArray tracks = fileArray().at(0).toObject().value(s("tracks")).toArray();
        QCOMPARE(tracks.at(0).toObject().value(s("path")).toString(), s("@1/New Place/01.flac"));
        QCOMPARE(tracks.at(0).toObject().value(s("cover")).toString(), s("@1/New Place/front.jpg"));
        QCOMPARE(tracks.at(1).toObject().value(s("path")).toString(), s("@1/Older/01.flac"));
        QCOMPARE(tracks.at(2).toObject().value(s("path")).toString(), s("@1/New Place"));
        QCOMPARE(tracks.at(2).toObject().value(s("bdDisc")).toString(), s("@1/New Place/BD"));
        QCOMPARE(tracks.at(3).toObject().value(s("path")).toString(), s("@1/old/01.flac"));
    }

    void openingBringsTracksToKeysAndFollowsAPendingMove()
    {
        // The library opens with a folder move noted: the playlists end up with the moved keys.
        store::prepareLibrary(m_home->music(), {s("@1/Old")});
        // The target is cleared of earlier runs and then created, so the move has a real folder to
        // point at.
        QDir(m_home->path(s("moved"))).removeRecursively();
        const QString target = m_home->path(s("moved/Place"));
        QVERIFY(QDir().mkpath(target));
        // A pending move from "@1/Old" to an absolute folder is noted in meta before the library
        // opens.
        QCOMPARE(fixture::run(store::testDb(), s("INSERT INTO meta(key,value) VALUES('relocate_pending',?)"),
                              {QString::fromUtf8(QJsonDocument(QJsonObject{{s("kind"), s("move")},
                                                                           {s("from"), s("@1/Old")},
                                                                           {s("to"), target}})
                                                     .toJson(QJsonDocument::Compact))}),
                 QString());
        const QJsonArray tracks{QJsonObject{{s("title"), s("key")}, {s("path"), s("@1/Old/A/01.flac")}},
                                QJsonObject{{s("title"), s("path")}, {s("path"), music(s("Old/B/02.flac"))}},
                                QJsonObject{{s("title"), s("other")}, {s("path"), music(s("Other/03.flac"))}}};
        const QByteArray bytes =
            QJsonDocument(QJsonArray{QJsonObject{{s("name"), s("P")}, {s("tracks"), tracks}}}).toJson(QJsonDocument::Compact);
        // An earlier backup is removed so none is left from another test.
        QFile::remove(backup());
        QVERIFY(writeBytes(Library::playlistsFile(), bytes));

        auto lib = store::openedLibrary();
        QVERIFY2(lib->placeNote().contains(s("Your music folder is now %1.").arg(target)), qPrintable(lib->placeNote()));
        const QJsonArray saved = fileArray().at(0).toObject().value(s("tracks")).toArray();
        // Tracks under the moved folder end as "@2" keys, whether they were stored as keys or as
        // absolute paths. Other tracks become "@1" keys.
        QCOMPARE(saved.at(0).toObject().value(s("path")).toString(), s("@2/A/01.flac"));
        QCOMPARE(saved.at(1).toObject().value(s("path")).toString(), s("@2/B/02.flac"));
        QCOMPARE(saved.at(2).toObject().value(s("path")).toString(), s("@1/Other/03.flac"));
        const QVariantList shown = lib->playlists().at(0).toMap().value(s("tracks")).toList();
        // The shown path resolves "@2" to the new target folder.
        QCOMPARE(shown.at(0).toMap().value(s("path")).toString(), target + s("/A/01.flac"));
    }

    // ---- A failed write ----

    void failedWriteKeepsThePreviousFile()
    {
        // Leaves a playlists file holding P with one track.
        auto lib = libraryWithTracks({s("A")});
        // The target is taken by a folder that cannot be replaced: the save fails as a whole.
        const QString target = Library::playlistsFile();
        QVERIFY(QFile::remove(target));
        // A directory with content now sits at the file's path, so the save cannot replace it.
        QVERIFY(QDir().mkpath(target + QStringLiteral("/keep")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^playlists NOT saved")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[db\\] NOT SAVED: your playlists")));
        // saveFailed carries the sentence shown to the user.
        QSignalSpy failed(lib.get(), &Library::saveFailed);
        lib->createPlaylist(s("B"));
        // The listener is told once, in the window's words.
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.at(0).at(0).toString(),
                 s("Not saved: your playlists. The library was busy. Please try again in a moment."));
        // The directory and its content are untouched by the failed save.
        QVERIFY(QFileInfo(target + QStringLiteral("/keep")).isDir());
        QCOMPARE(QDir(target).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{s("keep")});
        // The in-memory list still has B, even though the file does not.
        QCOMPARE(namesOf(lib->playlists()), (QStringList{s("P"), s("B")})); // the change lives in memory
        // Cleared so that later tests can write the file again.
        QVERIFY(QDir(target).removeRecursively());
    }
};

// QCoreApplication only; no GUI is created.
QTEST_GUILESS_MAIN(TestPlaylists)
#include "tst_playlists.moc"
