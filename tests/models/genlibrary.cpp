/*
 * Fills a library database with a made-up collection of albums for the model tests. generate opens
 * the file, raises it to the current schema, adds trigram full-text tables, and writes every album
 * with its genre rows, extra artist credits and search rows inside one transaction. Titles and
 * artists come from helpers that all draw from one QRandomGenerator seeded by Options::seed, so
 * the same options give the same rows. Only after the commit and the removal of the connection are
 * the process-wide readiness flags for album search, track search and genre hiding set.
 */
#include "tests/models/genlibrary.h"

#include "library/library.h"
#include "library/libraryflags.h"
#include "library/namefold.h"
#include "library/schema/schema.h"
#include "tests/library/schemafixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

namespace genlib {

namespace {

// Fixed title words. Among them are accented and CJK text and the SQL LIKE wildcards % and _, so
// searches meet them in titles.
const QStringList &words()
{
    static const QStringList list{
        QStringLiteral("love"),   QStringLiteral("night"),  QStringLiteral("blue"),   QStringLiteral("river"),
        QStringLiteral("song"),   QStringLiteral("morning"), QStringLiteral("dance"), QStringLiteral("light"),
        QStringLiteral("stone"),  QStringLiteral("winter"), QStringLiteral("garden"), QStringLiteral("fire"),
        QStringLiteral("moon"),   QStringLiteral("road"),   QStringLiteral("heart"),  QStringLiteral("sea"),
        QStringLiteral("city"),   QStringLiteral("dream"),  QStringLiteral("Café"),   QStringLiteral("échos"),
        QStringLiteral("100%"),   QStringLiteral("a_b"),    QStringLiteral("sky"),    QStringLiteral("gold"),
        QStringLiteral("suite"),  QStringLiteral("quartet"), QStringLiteral("live"),  QStringLiteral("東京"),
    };
    return list;
}

// Twenty fixed names, one of them with a dotless ı, used for one album in five.
const QStringList &artists()
{
    static const QStringList list{
        QStringLiteral("Ann Arbor"),    QStringLiteral("The Blue Notes"), QStringLiteral("Cyrus Dale"),
        QStringLiteral("Dana Evers"),   QStringLiteral("Elif Aydın"),     QStringLiteral("Frank Gale"),
        QStringLiteral("Greta Hall"),   QStringLiteral("Ivo Jansen"),     QStringLiteral("Jules Kent"),
        QStringLiteral("Kira Lund"),    QStringLiteral("Lars Moe"),       QStringLiteral("Mona Ness"),
        QStringLiteral("Nils Ortega"),  QStringLiteral("Olga Petrova"),   QStringLiteral("Pablo Quinn"),
        QStringLiteral("Rosa Sand"),    QStringLiteral("Sven Toll"),      QStringLiteral("Tomoko Ueda"),
        QStringLiteral("Uma Vance"),    QStringLiteral("Vera West"),
    };
    return list;
}

// A made-up word of two or three syllables, one of about 8,400, so that most words are rare as in a
// real library.
QString madeUpWord(QRandomGenerator &random)
{
    // Twenty syllables give 20×20 = 400 two-syllable and 20³ = 8,000 three-syllable strings, 8,400
    // at most.
    static const char *const syllables[] = {"ba", "ke", "lo", "mi", "nu", "ra", "se", "ti", "vo", "za",
                                            "dor", "fen", "gal", "hir", "jun", "kas", "lem", "mor", "nel", "pas"};
    constexpr quint32 n = sizeof(syllables) / sizeof(syllables[0]);
    QString word;
    // bounded(2u) yields 0 or 1, so 2 or 3 syllables.
    const int count = 2 + int(random.bounded(2u));
    for (int i = 0; i < count; ++i)
        word += QLatin1String(syllables[random.bounded(n)]);
    return word;
}

// Words of titles: one in eight from the fixed list (so searches for them find a fair share of the
// library), the others made up.
QString phrase(QRandomGenerator &random, int count)
{
    QStringList out;
    for (int i = 0; i < count; ++i) {
        // bounded(8u) is 0 one time in eight on average.
        if (random.bounded(8u) == 0)
            out.append(words().at(int(random.bounded(quint32(words().size())))));
        else
            out.append(madeUpWord(random));
    }
    return out.join(QLatin1Char(' '));
}

// One album in five is by a fixed artist, the others by about one artist per eight albums.
QString artistFor(QRandomGenerator &random, int albums)
{
    if (random.bounded(5u) == 0)
        return artists().at(int(random.bounded(quint32(artists().size()))));
    // With 1,000 albums, pool = 125. Below 8 albums pool is 1, so every album that is not by a
    // fixed artist gets the same made-up name.
    const quint32 pool = quint32(std::max(1, albums / 8));
    // A generator seeded by a number from 1 to pool always yields the same name for the same
    // number, which is how albums come to share an artist. It draws only once from random.
    QRandomGenerator named(random.bounded(pool) + 1);
    QString first = madeUpWord(named);
    QString last = madeUpWord(named);
    // Capitalises each made-up word so the result reads like a first and last name.
    first[0] = first.at(0).toUpper();
    last[0] = last.at(0).toUpper();
    return first + QLatin1Char(' ') + last;
}

// On failure, writes the driver's message, " in ", and the query text into *error, which must not
// be null.
bool exec(QSqlQuery &query, QString *error)
{
    if (query.exec())
        return true;
    *error = query.lastError().text() + QStringLiteral(" in ") + query.lastQuery();
    return false;
}

} // namespace

const QStringList &genres()
{
    static const QStringList list{QStringLiteral("Jazz"), QStringLiteral("Rock"), QStringLiteral("Classical"),
                                  QStringLiteral("Pop"), QStringLiteral("Folk"), QStringLiteral("Electronic")};
    return list;
}

// Zero-padded to six digits, so i = 42 gives "@1/music/000042" and text order follows number order
// up to 999,999.
QString albumKey(int i)
{
    return QStringLiteral("@1/music/%1").arg(i, 6, 10, QLatin1Char('0'));
}

// Registers a QSQLITE connection under name and opens it with the library's busy timeout.
QSqlDatabase connect(const QString &path, const QString &name)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(path);
    openDatabase(db, libraryBusyTimeoutMs);
    return db;
}

// Returns an empty string on success, otherwise a message saying what failed.
QString generate(const QString &path, const Options &options)
{
    const QString name = QStringLiteral("genlib_fill");
    QString error;
    {
        // Scoped so that db and every query are destroyed before removeDatabase is called after
        // the block.
        QSqlDatabase db = fixture::openLibrary(path, name);
        if (!db.isOpen())
            return QStringLiteral("the library file could not be opened");
        if (!fixture::climb(db, quenlet::schema::currentVersion, &error))
            return QStringLiteral("climb: ") + error;
        QSqlQuery q(db);
        // Both full-text tables use the trigram tokenizer. BEGIN makes every insert that follows
        // one transaction, ended by the COMMIT after the loop.
        if (!q.exec(QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS albums_fts USING fts5(search, tokenize='trigram')"))
            || !q.exec(QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS tracks_fts USING fts5(track, tokenize='trigram')"))
            || !q.exec(QStringLiteral("INSERT OR REPLACE INTO meta(key,value) VALUES('genreMinShare','50')"))
            || !q.exec(QStringLiteral("BEGIN")))
            return q.lastError().text();

        QRandomGenerator random(options.seed);
        QSqlQuery album(db);
        // base and accent are fixed in the SQL. The 19 placeholders must be bound below in exactly
        // this column order.
        album.prepare(QStringLiteral(
            "INSERT INTO albums(dir,mtime,title,artist,genre,cover,badge,base,accent,track_count,tracklist,year,"
            "first_seen,search,artist_search,track_search,family,face,family_n,family_title,family_year) "
            "VALUES(?,?,?,?,?,?,?,'#101010','#c0c0c0',?,?,?,?,?,?,?,?,?,?,?,?)"));
        QSqlQuery genre(db);
        genre.prepare(QStringLiteral("INSERT INTO album_genre(dir,genre,share,top) VALUES(?,?,?,?)"));
        QSqlQuery fts(db);
        fts.prepare(QStringLiteral("INSERT INTO albums_fts(rowid,search) VALUES(?,?)"));
        QSqlQuery trackFts(db);
        trackFts.prepare(QStringLiteral("INSERT INTO tracks_fts(rowid,track) VALUES(?,?)"));
        QSqlQuery credit(db);
        credit.prepare(QStringLiteral("INSERT INTO album_artist(dir,akey,name) VALUES(?,?,?)"));

        // State of the current family: a run of three consecutive albums under one family key, the
        // first of them its face.
        int familyLeft = 0;
        QString family;
        QString familyTitle;
        int familyYear = 0;
        for (int i = 0; i < options.albums; ++i) {
            const QString key = albumKey(i);
            const QString title = phrase(random, 1 + int(random.bounded(3u)));
            QVariant artist = artistFor(random, options.albums);
            // Every noArtistEvery-th album (index n−1, 2n−1, …) loses its artist, alternating by
            // run. With n = 10, i = 9 gets an empty literal and i = 19 a null QString.
            if (options.noArtistEvery > 0 && i % options.noArtistEvery == options.noArtistEvery - 1)
                artist = (i / options.noArtistEvery) % 2 ? QVariant(QString()) : QVariant(QStringLiteral(""));
            const QString shelf = genres().at(int(random.bounded(quint32(genres().size()))));
            // Years 1950 to 2019. When i % 23 == 5, odd i such as 5 get 0, and even i such as 28
            // get a null int QVariant, so both kinds of missing year appear.
            QVariant year = 1950 + int(random.bounded(70u));
            if (i % 23 == 5)
                year = (i % 2) ? QVariant(0) : QVariant(QMetaType::fromType<int>());

            QJsonArray tracks;
            QVariantList trackList;
            for (int t = 0; t < options.tracksPerAlbum; ++t) {
                const QString trackTitle = phrase(random, 2);
                // Track t gets time "3:1t" for t below 10 and path "t+1.flac". The same object
                // goes into the JSON tracklist and into the maps used for track search.
                const QJsonObject track{{QStringLiteral("title"), trackTitle},
                                        {QStringLiteral("time"), QStringLiteral("3:%1").arg(10 + t)},
                                        {QStringLiteral("path"), QStringLiteral("%1.flac").arg(t + 1)}};
                tracks.append(track);
                trackList.append(track.toVariantMap());
            }
            const QString trackSearch = trackSearchText(trackList);
            const QString artistText = artist.toString();

            // A family starts only when none is running and i is a multiple of familyEvery. With
            // familyEvery = 10, i = 10 gives (10/10) % 4 = 1, so that family's year is 0.
            if (familyLeft == 0 && options.familyEvery > 0 && i % options.familyEvery == 0) {
                familyLeft = 3;
                family = QStringLiteral("w:%1").arg(i);
                familyTitle = title + QStringLiteral(" (all versions)");
                familyYear = (i / options.familyEvery) % 4 == 1 ? 0 : 1960 + int(random.bounded(40u));
            }
            const bool inFamily = familyLeft > 0;
            const bool face = familyLeft == 3;

            album.addBindValue(key);
            album.addBindValue(1000 + i);
            album.addBindValue(title);
            album.addBindValue(artist);
            album.addBindValue(shelf);
            // Every third album has a cover. For i = 123 it is "cache:23/mb-123.jpg".
            album.addBindValue(i % 3 == 0 ? QStringLiteral("cache:%1/mb-%2.jpg").arg(i % 100, 2, 10, QLatin1Char('0')).arg(i)
                                          : QString());
            album.addBindValue(i % 5 == 0 ? QStringLiteral("SACD") : QStringLiteral("FLAC"));
            album.addBindValue(options.tracksPerAlbum);
            album.addBindValue(QString::fromUtf8(QJsonDocument(tracks).toJson(QJsonDocument::Compact)));
            album.addBindValue(year);
            // Arrival times repeat now and then, so the newest-first order needs its tie breakers.
            album.addBindValue(qint64(1600000000000) + qint64(i / 2) * 60000);
            // The same folded text goes into the album row and its full-text row.
            const QString search = Library::fold(title + QLatin1Char(' ') + artistText);
            album.addBindValue(search);
            album.addBindValue(artistKey(artistText));
            album.addBindValue(trackSearch);
            // The family columns are null outside a family. face, family_title and family_year are
            // set only on the family's first album.
            album.addBindValue(inFamily ? QVariant(family) : QVariant(QMetaType::fromType<QString>()));
            album.addBindValue(face ? QVariant(1) : QVariant(QMetaType::fromType<int>()));
            album.addBindValue(inFamily ? QVariant(3) : QVariant(QMetaType::fromType<int>()));
            album.addBindValue(face ? QVariant(familyTitle) : QVariant(QMetaType::fromType<QString>()));
            album.addBindValue(face ? QVariant(familyYear) : QVariant(QMetaType::fromType<int>()));
            if (!exec(album, &error))
                return error;
            // The album's rowid becomes the rowid of both full-text rows, tying each search row to
            // its album.
            const qint64 id = album.lastInsertId().toLongLong();
            if (inFamily)
                --familyLeft;

            genre.addBindValue(key);
            genre.addBindValue(shelf);
            // The main shelf always takes share 1000 and is marked top.
            genre.addBindValue(1000);
            genre.addBindValue(1);
            if (!exec(genre, &error))
                return error;
            // For i % 7 == 3 the next genre in the list, wrapping from Electronic to Jazz, is
            // added with share 700 and not top.
            if (i % 7 == 3) {
                // A second shelf by share only.
                const QString other = genres().at((genres().indexOf(shelf) + 1) % genres().size());
                genre.addBindValue(key);
                genre.addBindValue(other);
                genre.addBindValue(700);
                genre.addBindValue(0);
                if (!exec(genre, &error))
                    return error;
            }
            // Only albums by a fixed artist qualify, so one whose artist was cleared above gets no
            // credits.
            if (i % 41 == 9 && artists().contains(artistText)) {
                // A record under two artists: it files under both through album_artist.
                const QString second = artists().at((artists().indexOf(artistText) + 3) % artists().size());
                for (const QString &who : {artistText, second}) {
                    credit.addBindValue(key);
                    credit.addBindValue(artistKey(who));
                    credit.addBindValue(who);
                    if (!exec(credit, &error))
                        return error;
                }
            }
            fts.addBindValue(id);
            fts.addBindValue(search);
            trackFts.addBindValue(id);
            trackFts.addBindValue(trackSearch);
            if (!exec(fts, &error) || !exec(trackFts, &error))
                return error;
        }
        if (!q.exec(QStringLiteral("COMMIT")))
            return q.lastError().text();
    }
    // Allowed only now that every QSqlDatabase and QSqlQuery on the connection is out of scope.
    QSqlDatabase::removeDatabase(name);
    // Set only after everything is committed, so the flags never describe tables still being
    // filled.
    quenlet::setFtsReady(true);
    quenlet::setTrackFtsReady(true);
    quenlet::schema::setGenreHidingReady(true);
    return QString();
}

} // namespace genlib
