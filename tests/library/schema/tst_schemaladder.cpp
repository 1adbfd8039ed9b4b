// Climbing the whole ladder: a new library ends with exactly the schema of version 61; older
// libraries (made by climbing part way and filling rows, and one written before the ladder
// existed) keep every row and id and end with the same objects as a new one.

#include "library/db.h"
#include "library/schema/schema.h"
#include "tests/library/schemafixture.h"

#include <QLoggingCategory>
#include <QMap>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace fixture;

namespace {

// The opening's own statements after the ladder: full-text tables and album_artist.
void openingExtras(const QSqlDatabase &db)
{
    // IF NOT EXISTS lets the same statements run on a library that already has these tables, as
    // the pre-ladder one does, without touching their rows.
    execOn(db, "CREATE VIRTUAL TABLE IF NOT EXISTS albums_fts USING fts5(search, tokenize='trigram')", "albums_fts");
    execOn(db, "CREATE VIRTUAL TABLE IF NOT EXISTS tracks_fts USING fts5(track, tokenize='trigram')", "tracks_fts");
    // Also run on each climbed library, so that its objects can be compared with the new one's.
    ensureAlbumArtistTable(db);
}

// type|name → sql of every schema object, without SQLite's automatic indexes and the full-text
// tables' own storage.
QMap<QString, QString> objects(const QSqlDatabase &db, bool withTables = true)
{
    // The keys sort by type, then by name, so two maps compare object by object.
    QMap<QString, QString> out;
    QSqlQuery q(db);
    // sqlite_master gives each object's type, name and the SQL text stored for it.
    q.exec(QStringLiteral("SELECT type, name, sql FROM sqlite_master"));
    while (q.next()) {
        const QString type = q.value(0).toString();
        const QString name = q.value(1).toString();
        // Automatic indexes carry no SQL text, and the fts5 shadow tables (such as
        // albums_fts_data) belong to the full-text module rather than to the ladder.
        if (name.startsWith(QLatin1String("sqlite_autoindex_")) || name.startsWith(QLatin1String("albums_fts_"))
            || name.startsWith(QLatin1String("tracks_fts_")))
            continue;
        // Without tables only indexes, triggers and views remain; the pre-ladder comparison uses
        // this.
        if (!withTables && type == QLatin1String("table"))
            continue;
        // The key is type and name joined by '|', for example "index|i_ag_top", and the value is
        // the exact CREATE text.
        out.insert(type + QLatin1Char('|') + name, q.value(2).toString());
    }
    return out;
}

QStringList namesOf(const QMap<QString, QString> &objs, const char *type)
{
    QStringList out;
    // The prefix is the type followed by '|'; "trigger|ag_shuffle" yields "ag_shuffle".
    const QString prefix = QLatin1String(type) + QLatin1Char('|');
    for (auto it = objs.begin(); it != objs.end(); ++it) {
        if (it.key().startsWith(prefix))
            out.append(it.key().mid(prefix.size()));
    }
    out.sort();
    return out;
}

QStringList sorted(QStringList l)
{
    l.sort();
    return l;
}

QStringList columnsOf(const QSqlDatabase &db, const QString &table)
{
    return column(db, QStringLiteral("SELECT name FROM pragma_table_info('%1')").arg(table));
}

// Rows of a fixture, so a climb can be checked for what it kept.
QStringList snapshot(const QSqlDatabase &db)
{
    // One string per record, such as "1:@1/Artist 1/Album 1:Album 1", so a climb that renumbered,
    // moved or retitled a record would change the list.
    QStringList out;
    out << column(db, s("SELECT id || ':' || dir || ':' || coalesce(title,'') FROM albums ORDER BY id"));
    // Only row counts are taken from these tables, which is enough to show a row lost or
    // duplicated.
    for (const char *table : {"overrides", "enrich_album", "album_genre", "album_person", "tag_backup", "nah_track",
                              "enrich_proposal", "enrich_refused", "arriving", "health"}) {
        out << QStringLiteral("%1=%2").arg(QLatin1String(table),
                                           value(db, QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table))).toString());
    }
    return out;
}

// Rows every library from version 1 on can hold.
void fillVersion1(const QSqlDatabase &db)
{
    // Six records, of which the sixth is removed below to leave a gap in the ids.
    for (int i = 1; i <= 6; ++i) {
        const QString dir = QStringLiteral("@1/Artist %1/Album %1").arg(i);
        // Record 3 alone carries a badge, and every record holds a two-track list in JSON.
        QCOMPARE(run(db, s("INSERT INTO albums(dir,mtime,title,artist,genre,cover,badge,track_count,tracklist) "
                           "VALUES(?,?,?,?,?,?,?,?,?)"),
                     {dir, 100 + i, QStringLiteral("Album %1").arg(i), QStringLiteral("Artist %1").arg(i), s("Jazz"),
                      QString(), i == 3 ? s("SACD") : QString(), 2, s("[{\"title\":\"a\"},{\"title\":\"b\"}]")}),
                 QString());
        // Records 1 and 2 share work_id rg:1, so they share a family key; the rest get rg:3 to
        // rg:6.
        QCOMPARE(run(db, s("INSERT INTO enrich_album(dir,mbid,mb_status,fetched_at,work_id) VALUES(?,?,?,?,?)"),
                     {dir, QStringLiteral("mb-%1").arg(i), s("MB_OK"), 5, i <= 2 ? s("rg:1") : QStringLiteral("rg:%1").arg(i)}),
                 QString());
        // An uncrowned Blues row with share 400 for every record.
        QCOMPARE(run(db, s("INSERT INTO album_genre(dir,genre,share,top,source) VALUES(?,?,?,?,?)"),
                     {dir, s("Blues"), 400, 0, s("mb")}),
                 QString());
        QCOMPARE(run(db, s("INSERT INTO album_person(dir,person) VALUES(?,?)"), {dir, s("someone")}), QString());
    }
    // A removed record leaves a gap in the ids.
    for (const char *table : {"albums", "enrich_album", "album_genre", "album_person"})
        QCOMPARE(run(db, QStringLiteral("DELETE FROM %1 WHERE dir='@1/Artist 6/Album 6'").arg(QLatin1String(table))), QString());
    // Each of the remaining tables gets one row, so every count in snapshot is above zero and a
    // lost row shows.
    QCOMPARE(run(db, s("INSERT INTO overrides(dir,track_index,genre,updated_at) VALUES('@1/Artist 1/Album 1',-1,'Soul',1)")),
             QString());
    QCOMPARE(run(db, s("INSERT INTO tag_backup(path,title,saved_at) VALUES('@1/x.flac','x',1)")), QString());
    QCOMPARE(run(db, s("INSERT INTO nah_track(dir,file) VALUES('@1/Artist 2/Album 2','@1/Artist 2/Album 2/01.flac')")),
             QString());
    QCOMPARE(run(db, s("INSERT INTO enrich_proposal(dir,mbid,made_at) VALUES('@1/Artist 2/Album 2','mb-x',1)")), QString());
    QCOMPARE(run(db, s("INSERT INTO enrich_refused(dir,mbid) VALUES('@1/Artist 2/Album 2','mb-y')")), QString());
    QCOMPARE(run(db, s("INSERT INTO arriving(dir,held_at) VALUES('@1/new',1)")), QString());
    QCOMPARE(run(db, s("INSERT INTO health(dir,checked_at) VALUES('@1/Artist 3/Album 3',1)")), QString());
}

} // namespace

class TestSchemaLadder : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_serial = 0;
    // The objects of a library climbed once in initTestCase, the reference every other comparison
    // uses.
    QMap<QString, QString> m_fresh;

    QSqlDatabase library()
    {
        // Each call opens a new file under its own connection name, so one test can hold two
        // libraries side by side.
        const QString name = QStringLiteral("lib%1").arg(++m_serial);
        return openLibrary(m_dir.filePath(name + QStringLiteral(".db")), name);
    }

private slots:
    void initTestCase()
    {
        // The climbs log one info line per step.
        QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));
        // Without a usable temporary directory none of the files below could be made.
        QVERIFY(m_dir.isValid());
        const QSqlDatabase db = library();
        QString error;
        // The error from climb is printed if the climb fails.
        QVERIFY2(climb(db, quenlet::schema::currentVersion, &error), qPrintable(error));
        // The extras come before the objects are taken, so the reference includes the full-text
        // tables.
        openingExtras(db);
        m_fresh = objects(db);
    }

    void init()
    {
        // Any warning not announced beforehand fails the test.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    }

    void cleanup()
    {
        // Closes every library the test opened.
        closeAll();
    }

    void newLibraryHoldsExactlyTheSchema()
    {
        // sqlite_sequence appears because at least one table is declared AUTOINCREMENT.
        const QStringList tables{
            s("albums"), s("overrides"), s("enrich_album"), s("enrich_proposal"), s("enrich_refused"),
            s("album_genre"), s("album_person"), s("album_artist"), s("arriving"), s("health"), s("nah_track"),
            s("tag_backup"), s("listener_version"), s("family_dirty"), s("track_composition"),
            s("album_composition"), s("composer"), s("album_born"), s("artist_born"), s("loudness"),
            s("genre_hint_tried"), s("shelf_seen"), s("anchor"), s("root"), s("meta"), s("albums_fts"),
            s("tracks_fts"), s("sqlite_sequence")};
        // Both sides are sorted, so the order of the literal list does not matter.
        QCOMPARE(namesOf(m_fresh, "table"), sorted(tables));
        QCOMPARE(namesOf(m_fresh, "view"), (QStringList{s("album_shelf"), s("album_wall")}));
        const QStringList triggers{
            s("ag_shuffle"), s("ag_crown_i"), s("ag_crown_u"), s("ag_crown_d"), s("ag_hidden_i"), s("ag_hidden_d"),
            s("ag_hidden_s"), s("albums_first_seen"), s("al_family_i"), s("al_family_u"), s("al_family_d"),
            s("al_part_u"), s("al_soundfp_u"), s("al_soundfp_tl"), s("al_hidden_u"), s("aa_album_gone"),
            s("aa_credit_changed"), s("al_comp_d"), s("al_comp_i"), s("al_comp_tl"), s("al_comp_perf"),
            s("al_born_d"), s("al_born_i"), s("al_born_k"), s("al_guess_tl"), s("ght_gone"), s("ght_named"),
            s("ea_family_i"), s("ea_family_u"), s("ea_family_d"), s("ea_guess_s"), s("lv_family_i"),
            s("lv_family_u"), s("lv_family_d")};
        // Exactly these triggers, no more and no fewer.
        QCOMPARE(namesOf(m_fresh, "trigger"), sorted(triggers));
    }

    void indexes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("on");
        QTest::addColumn<QString>("condition");
        // Prefix shared by the enrichment indexes over records identified as MB_OK with an mbid;
        // i_ea_people thus reads "WHERE mb_status='MB_OK' AND mbid IS NOT NULL AND people_at IS
        // NULL".
        const QString owed = s("WHERE mb_status='MB_OK' AND mbid IS NOT NULL AND ");
        // The same prefix, further limited to rows with derived_from set.
        const QString derived = owed + s("derived_from IS NOT NULL AND ");
        struct Row {
            const char *name;
            const char *on;
            QString condition;
        };
        const Row rows[] = {
            {"idx_albums_artist", "albums(artist)", {}},
            {"idx_albums_artist_ci", "albums(lower(artist))", {}},
            {"idx_albums_artist_search", "albums(artist_search)", {}},
            {"idx_albums_sort_ci", "albums(genre, lower(artist), lower(title), dir)", {}},
            {"idx_albums_sort_all_ci", "albums(lower(artist), lower(title), dir)", {}},
            {"idx_albums_name_latin", "albums(name_latin)", s("WHERE name_latin IS NOT NULL")},
            {"idx_albums_first_seen", "albums(first_seen DESC, mtime DESC, dir DESC)", {}},
            {"i_ag_genre", "album_genre(genre, share)", {}},
            {"i_ag_shuffle", "album_genre(genre, shuffle)", {}},
            {"i_ag_cover", "album_genre(genre, top, share)", {}},
            {"i_nah", "enrich_album(dir)", s("WHERE not_all_here IS NOT NULL")},
            {"i_album_person", "album_person(person)", {}},
            {"i_ea_people", "enrich_album(dir)", owed + s("people_at IS NULL")},
            {"i_ea_names", "enrich_album(dir)", owed + s("names_at IS NULL")},
            {"i_ea_genres", "enrich_album(dir)", owed + s("genres_at IS NULL")},
            {"i_ea_spell", "enrich_album(dir)", owed + s("spell_at IS NULL")},
            {"i_ea_art", "enrich_album(dir)", owed + s("art_status IS NULL")},
            {"i_ea_maybe", "enrich_album(dir)", s("WHERE mb_status='MB_MAYBE'")},
            {"i_albums_bare", "albums(dir)", s("WHERE cover='' OR cover IS NULL")},
            {"i_ag_no_raw", "album_genre(dir)", s("WHERE raw IS NULL")},
            {"i_ag_no_shuffle", "album_genre(dir)", s("WHERE shuffle IS NULL")},
            {"i_ag_top", "album_genre(dir, genre)", s("WHERE top=1")},
            {"i_ag_mapv", "album_genre(mapv, dir)", {}},
            {"idx_albums_unnamed", "albums(lower(title), dir)", s("WHERE artist IS NULL OR artist=''")},
            {"i_ea_work", "enrich_album(work_id)", s("WHERE work_id IS NOT NULL")},
            {"i_al_family", "albums(family)", s("WHERE family IS NOT NULL")},
            {"i_ea_part", "enrich_album(dir)", derived + s("part_from IS NOT derived_from")},
            {"i_al_soundfp", "albums(dir)", s("WHERE family IS NOT NULL AND sound_fp_at IS NOT mtime")},
            {"i_al_soundfp_retry", "albums(dir)", s("WHERE family IS NOT NULL AND sound_fp='!'")},
            {"i_ea_edition", "enrich_album(dir)", owed + s("edition_of IS NOT mbid")},
            {"i_ag_wall", "album_genre(genre, top, share, hidden)", s("WHERE hidden IS NULL")},
            {"i_al_hidden", "albums(family, face)", s("WHERE family IS NOT NULL AND face IS NULL")},
            {"i_al_face", "albums(family_n)", s("WHERE face=1")},
            {"i_aa_dir", "album_artist(dir)", {}},
            {"i_al_several_new", "albums(first_seen DESC, mtime DESC, dir DESC)", s("WHERE face=1 AND family_n>1")},
            {"i_ea_box", "enrich_album(box_album)", s("WHERE box_album IS NOT NULL")},
            {"i_tc_canon", "track_composition(canon)", {}},
            {"i_tc_composer", "track_composition(composer)", s("WHERE composer IS NOT NULL")},
            {"i_ac_canon", "album_composition(canon)", {}},
            {"i_ac_composer", "album_composition(composer)", s("WHERE composer IS NOT NULL")},
            {"i_ea_works", "enrich_album(dir)", derived + s("works_from IS NOT derived_from")},
            {"i_composer_shown", "composer(akey)", s("WHERE shown=1")},
            {"i_ab_akey", "album_born(akey)", {}},
            {"i_ea_born", "enrich_album(dir)", derived + s("born_from IS NOT derived_from")},
            {"i_ea_guess", "enrich_album(guess_from)", s("WHERE mb_status IN ('MB_NOMATCH','MB_MAYBE','MB_MIXTAPE')")},
            {"i_shelf_seen_person", "shelf_seen(person)", {}},
            {"i_al_title_order", "albums(lower(title), dir)", {}},
            {"i_al_year_order",
             "albums((year IS NULL OR year=0), CASE WHEN face=1 AND family_year > 0 THEN family_year ELSE year END, "
             "lower(title), dir)",
             {}},
            {"i_al_artist_order", "albums(lower(artist), lower(title), dir)", s("WHERE artist IS NOT NULL AND artist<>''")},
            {"i_al_id_dir", "albums(id, dir)", {}},
            {"i_al_search_end", "albums(lower(substr(search,-2)))", {}},
            {"i_al_tracks_end", "albums(lower(substr(track_search,-2)))", {}},
            {"i_ea_mbid", "enrich_album(mbid)", s("WHERE mb_status='MB_OK'")},
        };
        // Each data row is named after its index, so a failure names the index at fault.
        for (const Row &r : rows)
            QTest::addRow("%s", r.name) << QString::fromLatin1(r.name) << QString::fromLatin1(r.on) << r.condition;
    }

    void indexes()
    {
        QFETCH(QString, name);
        QFETCH(QString, on);
        QFETCH(QString, condition);
        // SQLite stores the statement as it was issued, so spacing and spelling must match
        // exactly; i_ag_top must read "CREATE INDEX i_ag_top ON album_genre(dir, genre) WHERE
        // top=1".
        QString sql = QStringLiteral("CREATE INDEX %1 ON %2").arg(name, on);
        if (!condition.isEmpty())
            sql += QLatin1Char(' ') + condition;
        // An index missing from the library yields an empty string, which never matches.
        QCOMPARE(m_fresh.value(QStringLiteral("index|") + name), sql);
    }

    void noOtherIndexes()
    {
        // 53 is the number of rows in indexes_data, so together with the indexes test every index
        // of a new library is accounted for.
        QCOMPARE(namesOf(m_fresh, "index").size(), 53);
        // Indexes that should not appear in a new library; idx_albums_sort is also the one the
        // pre-ladder library starts with.
        for (const char *gone : {"idx_albums_sort", "i_al_several", "i_s39_work", "i_s39_fam"})
            QVERIFY2(!m_fresh.contains(QStringLiteral("index|") + QLatin1String(gone)), gone);
    }

    void columns_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("columns");
        QTest::addRow("albums") << s("albums")
                                << s("id dir mtime title artist genre cover badge track_count base accent tracklist "
                                     "search artist_search track_search year year_src shelf_artist name_latin mixtape "
                                     "mix_votes first_seen family face family_n sound_fp sound_fp_at year_from "
                                     "family_title family_year family_box family_cover family_cover_of");
        QTest::addRow("enrich_album") << s("enrich_album")
                                      << s("dir mbid status confidence fetched_at mb_status names_at art_mbid mb_why "
                                           "spell_at genres_at work_id mb_artist derived_from not_all_here nah_file "
                                           "nah_size nah_mtime nah_why mixvote_from art_status people_at part_first "
                                           "part_last part_of part_soft part_why part_from edition_date edition_of "
                                           "box_album works_from born_from guess_from edition_title");
        QTest::addRow("overrides") << s("overrides")
                                   << s("dir track_index title artist genre updated_at source was all_here mixtape");
        QTest::addRow("album_genre") << s("album_genre") << s("dir genre share top source raw mapv shuffle hidden");
        QTest::addRow("listener_version") << s("listener_version")
                                          << s("dir starred separate separate_of chosen_mbid not_this starred_way "
                                               "star_of sig apart apart_of cds_apart");
        QTest::addRow("tag_backup") << s("tag_backup")
                                    << s("path title artist album genre saved_at track_artist album_artist");
        QTest::addRow("nah_track") << s("nah_track") << s("dir file why");
        QTest::addRow("album_composition") << s("album_composition")
                                           << s("album composition canon perf title catno composer composer_name "
                                                "nparts_here nparts_all first_idx last_idx own classical");
        QTest::addRow("composer") << s("composer") << s("akey name perfs classical shown shelf");
        QTest::addRow("anchor") << s("anchor") << s("id uuid inner at label");
    }

    void columns()
    {
        QFETCH(QString, table);
        QFETCH(QString, columns);
        // Each row climbs its own library, because m_fresh holds only SQL text, not column lists.
        const QSqlDatabase db = library();
        QVERIFY(climb(db, quenlet::schema::currentVersion));
        QCOMPARE(columnsOf(db, table).join(QLatin1Char(' ')), columns);
    }

    void newLibraryMeta()
    {
        const QSqlDatabase db = library();
        QVERIFY(climb(db, quenlet::schema::currentVersion));
        // A new library records the version it climbed to.
        QCOMPARE(meta(db, "schema_version"), QString::number(quenlet::schema::currentVersion));
        QCOMPARE(meta(db, "genreMinShare"), s("30"));
        QCOMPARE(meta(db, "wallHiddenShare"), s("30"));
        QCOMPARE(meta(db, "crown_owner"), s("1"));
        QCOMPARE(meta(db, "own_genre_read"), s("1"));
        QCOMPARE(meta(db, "sharedEditionsOwed"), s("1"));
        // "<absent>" is what meta gives for a key that is not there.
        QCOMPARE(meta(db, "hint_mapv"), s("<absent>"));
    }

    void oldLibrariesClimb_data()
    {
        QTest::addColumn<int>("from");
        // The versions at which an old library is stopped before being filled and climbed the rest
        // of the way.
        for (int v : {1, 12, 14, 15, 16, 17, 20, 21, 24, 30, 33, 38, 39, 46, 47, 48})
            QTest::addRow("from %d", v) << v;
    }

    void oldLibrariesClimb()
    {
        QFETCH(int, from);
        const QSqlDatabase db = library();
        QVERIFY(climb(db, from));
        // The climb stopped exactly at the version it was given.
        QCOMPARE(quenlet::schema::schemaVersion(db), from);
        fillVersion1(db);
        // Taken before the second climb, to compare against afterwards.
        const QStringList before = snapshot(db);

        QString error;
        QVERIFY2(climb(db, quenlet::schema::currentVersion, &error), qPrintable(error));
        openingExtras(db);
        // Ids, dirs, titles and row counts all survive the rest of the ladder.
        QCOMPARE(snapshot(db), before);
        // Table definitions are compared as well, so a table a climb rebuilt must end with the
        // same SQL text as in a new library.
        QCOMPARE(objects(db), m_fresh);
        // Every identified family was queued once.
        QVERIFY(column(db, s("SELECT family FROM family_dirty")).contains(s("rg:1")));
    }

    void preLadderLibraryKeepsItsIds()
    {
        const QSqlDatabase db = library();
        // A library with no ladder history: albums has no AUTOINCREMENT, its ids 1, 5 and 9 leave
        // gaps, and the old index and trigger sit on it.
        const char *setup[] = {
            "CREATE TABLE \"albums\" (id INTEGER PRIMARY KEY, dir TEXT NOT NULL UNIQUE, mtime INTEGER NOT NULL, title "
            "TEXT, artist TEXT, genre TEXT, cover TEXT, badge TEXT, track_count INTEGER, base TEXT, accent TEXT, "
            "tracklist TEXT)",
            "CREATE INDEX idx_albums_sort ON albums(genre, artist, title)",
            "CREATE TRIGGER old_touch AFTER UPDATE ON albums BEGIN SELECT 1; END",
            "CREATE TABLE album_genre(dir TEXT NOT NULL, genre TEXT NOT NULL, share INTEGER NOT NULL DEFAULT 1000, top "
            "INTEGER NOT NULL DEFAULT 0, source TEXT, PRIMARY KEY(dir, genre))",
            "CREATE TABLE overrides(dir TEXT NOT NULL, track_index INTEGER NOT NULL DEFAULT -1,title TEXT, artist "
            "TEXT, genre TEXT, updated_at INTEGER NOT NULL,PRIMARY KEY(dir, track_index))",
            "CREATE VIRTUAL TABLE albums_fts USING fts5(search, tokenize='trigram')",
            "CREATE VIRTUAL TABLE tracks_fts USING fts5(track, tokenize='trigram')",
            "INSERT INTO albums(id,dir,mtime,title,artist,genre) VALUES(1,'/m/a',1,'A','X','Rock')",
            "INSERT INTO albums(id,dir,mtime,title,artist,genre) VALUES(5,'/m/b',1,'B','Y','Jazz')",
            "INSERT INTO albums(id,dir,mtime,title,artist,genre) VALUES(9,'/m/c',1,'C','Z',NULL)",
            "INSERT INTO albums_fts(rowid,search) VALUES(1,'a x'),(5,'b y'),(9,'c z')",
            "INSERT INTO tracks_fts(rowid,track) VALUES(1,'one'),(9,'nine')",
            "INSERT INTO album_genre(dir,genre,share,top,source) VALUES('/m/b','Jazz',600,0,'mb'),('/m/b','Blues',600,0,"
            "'mb'),('/m/c','Folk',0,0,'mb')",
            "INSERT INTO overrides(dir,track_index,genre,updated_at) VALUES('/m/a',-1,'Heavy Metal/Rock',1),('/m/c',-1,"
            "'Sea Shanty',1)",
        };
        // Each setup statement must succeed, since run reports an error as a non-empty string.
        for (const char *sql : setup)
            QCOMPARE(run(db, s(sql)), QString());

        QString error;
        QVERIFY2(climb(db, quenlet::schema::currentVersion, &error), qPrintable(error));

        // Ids are kept; the folders are location keys by now.
        QCOMPARE(column(db, s("SELECT id || ' ' || substr(dir, -2) FROM albums ORDER BY id")),
                 (QStringList{s("1 /a"), s("5 /b"), s("9 /c")}));
        // All three dirs have become @ location keys; the check above shows each still ends in its
        // old last segment.
        QCOMPARE(value(db, s("SELECT COUNT(*) FROM albums WHERE dir LIKE '@%'")).toInt(), 3);
        const QString keyA = value(db, s("SELECT dir FROM albums WHERE id=1")).toString();
        const QString keyB = value(db, s("SELECT dir FROM albums WHERE id=5")).toString();
        const QString keyC = value(db, s("SELECT dir FROM albums WHERE id=9")).toString();
        // The full-text rows are keyed by album id, so they still join after the climb.
        QCOMPARE(value(db, s("SELECT COUNT(*) FROM albums a JOIN albums_fts f ON f.rowid=a.id")).toInt(), 3);
        QCOMPARE(value(db, s("SELECT COUNT(*) FROM albums a JOIN tracks_fts f ON f.rowid=a.id")).toInt(), 2);
        // sequence starts at the highest kept id, 9, or beyond, so no new record can take an old
        // id.
        QVERIFY(value(db, s("SELECT seq FROM sqlite_sequence WHERE name='albums'")).toInt() >= 9);
        QVERIFY(value(db, s("SELECT sql FROM sqlite_master WHERE name='albums'")).toString().contains(s("AUTOINCREMENT")));
        // tableExists is asked about a trigger name here, and old_touch is gone.
        QVERIFY(!tableExists(db, s("old_touch")));

        // A record removed and added again never gets an id back.
        QCOMPARE(run(db, s("DELETE FROM albums WHERE id=9")), QString());
        QCOMPARE(run(db, s("INSERT INTO albums(dir,mtime) VALUES(?,1)"), {keyC}), QString());
        // Plain rowids would give max(id)+1 = 6 once 9 is deleted; AUTOINCREMENT continues from
        // the recorded 9 and gives 10.
        QCOMPARE(value(db, s("SELECT id FROM albums WHERE dir=?"), {keyC}).toInt(), 10);

        // The crown repair: equal largest shares both become top, and the label follows.
        QCOMPARE(value(db, s("SELECT genre FROM albums WHERE dir=?"), {keyB}).toString(), s("Blues · Jazz"));
        // /m/c's only row is Folk with share 0, and it is not crowned.
        QCOMPARE(value(db, s("SELECT COUNT(*) FROM album_genre WHERE dir=? AND top=1"), {keyC}).toInt(), 0);
        // The label without a top row got one.
        QCOMPARE(column(db, s("SELECT genre||':'||top||':'||source FROM album_genre WHERE dir=?"), {keyA}),
                 QStringList{s("Metal:1:tag")});
        // The listener's genre went through the cleaner once.
        QCOMPARE(value(db, s("SELECT genre FROM overrides WHERE dir=?"), {keyA}).toString(), s("Metal"));
        // Sea Shanty comes through unchanged.
        QCOMPARE(value(db, s("SELECT genre FROM overrides WHERE dir=?"), {keyC}).toString(), s("Sea Shanty"));

        // The hand-made full-text tables and their rows stay as they are, thanks to IF NOT EXISTS.
        openingExtras(db);
        QMap<QString, QString> freshNonTables;
        for (auto it = m_fresh.begin(); it != m_fresh.end(); ++it) {
            // Tables are left out; indexes, triggers and views must equal a new library's exactly,
            // which also means idx_albums_sort and old_touch are gone.
            if (!it.key().startsWith(QLatin1String("table|")))
                freshNonTables.insert(it.key(), it.value());
        }
        QCOMPARE(objects(db, false), freshNonTables);
    }

    void unexpectedAlbumsDefinitionFailsStepOne_data()
    {
        QTest::addColumn<QString>("definition");
        // The text "id INTEGER PRIMARY KEY" appears twice here, once inside a default string.
        QTest::addRow("id key twice") << s("CREATE TABLE albums(id INTEGER PRIMARY KEY, dir TEXT, mtime INTEGER, note "
                                           "TEXT DEFAULT 'id INTEGER PRIMARY KEY')");
        // A table keyed by dir, with no id column.
        QTest::addRow("no id column") << s("CREATE TABLE albums(dir TEXT PRIMARY KEY, mtime INTEGER)");
    }

    void unexpectedAlbumsDefinitionFailsStepOne()
    {
        QFETCH(QString, definition);
        const QSqlDatabase db = library();
        QCOMPARE(run(db, definition), QString());
        QCOMPARE(run(db, s("INSERT INTO albums(dir,mtime) VALUES('/m/a',1)")), QString());
        // Two warnings are expected: one saying the table is left alone, one for the failed step.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[library\\] albums: unexpected table definition, leaving it alone:")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[db\\] schema step 0→1 .* FAILED")));
        QString error;
        QVERIFY(!climb(db, quenlet::schema::currentVersion, &error));
        // The error names the step that failed.
        QCOMPARE(error, s("step 0→1, the library's tables, columns and indexes"));
        // Nothing is recorded as climbed.
        QCOMPARE(quenlet::schema::schemaVersion(db), 0);
        // The definition is untouched, down to its exact text.
        QCOMPARE(value(db, s("SELECT sql FROM sqlite_master WHERE name='albums'")).toString(), definition);
        // The row is kept as well.
        QCOMPARE(value(db, s("SELECT COUNT(*) FROM albums")).toInt(), 1);
    }

    void genresAtThatExistedKeepsItsRows()
    {
        const QSqlDatabase db = library();
        // This enrich_album already has a genres_at column before step one runs.
        for (const char *sql : {
                 "CREATE TABLE enrich_album(dir TEXT PRIMARY KEY, mbid TEXT, status TEXT, confidence REAL, fetched_at "
                 "INTEGER, genres_at INTEGER)",
                 "CREATE TABLE album_genre(dir TEXT NOT NULL, genre TEXT NOT NULL, share INTEGER NOT NULL DEFAULT 1000, "
                 "top INTEGER NOT NULL DEFAULT 0, source TEXT, PRIMARY KEY(dir, genre))",
                 "INSERT INTO album_genre(dir,genre,source) VALUES('/m/a','','mb'),('/m/a','Rock','mb')",
                 "INSERT INTO enrich_album(dir,fetched_at) VALUES('/m/a',7)",
             })
            QCOMPARE(run(db, s(sql)), QString());
        QVERIFY(climb(db, 1));
        // The row with an empty genre stays, and genres_at stays NULL.
        QCOMPARE(value(db, s("SELECT COUNT(*) FROM album_genre WHERE genre=''")).toInt(), 1);
        QVERIFY(value(db, s("SELECT genres_at FROM enrich_album")).isNull());

        const QSqlDatabase fresh = library();
        // The same setup without genres_at.
        for (const char *sql : {
                 "CREATE TABLE enrich_album(dir TEXT PRIMARY KEY, mbid TEXT, status TEXT, confidence REAL, fetched_at "
                 "INTEGER)",
                 "CREATE TABLE album_genre(dir TEXT NOT NULL, genre TEXT NOT NULL, share INTEGER NOT NULL DEFAULT 1000, "
                 "top INTEGER NOT NULL DEFAULT 0, source TEXT, PRIMARY KEY(dir, genre))",
                 "INSERT INTO album_genre(dir,genre,source) VALUES('/m/a','','mb'),('/m/a','Rock','mb')",
                 "INSERT INTO enrich_album(dir,fetched_at) VALUES('/m/a',7)",
             })
            QCOMPARE(run(fresh, s(sql)), QString());
        QVERIFY(climb(fresh, 1));
        // Here step one removes the empty-genre row.
        QCOMPARE(value(fresh, s("SELECT COUNT(*) FROM album_genre WHERE genre=''")).toInt(), 0);
        // genres_at is filled from fetched_at, giving 7.
        QCOMPARE(value(fresh, s("SELECT genres_at FROM enrich_album")).toInt(), 7);
    }
};

QTEST_GUILESS_MAIN(TestSchemaLadder)
#include "tst_schemaladder.moc"
