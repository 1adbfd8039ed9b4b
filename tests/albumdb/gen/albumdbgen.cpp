/*
 * Writes a synthetic SQLite album database whose whole content follows from a seed. writeWith
 * removes old files, opens the database and runs one transaction with journaling off: the optional
 * meta table and the schema, then the rows from fill, the derived columns, the works from
 * fillWorks on a second random stream, and the indexes last, so they are built once over all rows.
 * Writer owns the prepared statements and keeps the last SQLite error. The facts reach the caller
 * only when the commit succeeded, and writeEmptyAlbumDb stops after the schema and indexes.
 */
#include "albumdbgen.h"

#include <QFile>

#include <sqlite3.h>

#include <array>
#include <string>
#include <vector>

namespace quenlet::testing {

namespace {

// splitmix64: small, fast and the same everywhere, so a seed always gives the same file.
struct Random
{
    // The seed. next() only ever advances it by a fixed increment, so equal seeds give equal
    // sequences on every platform.
    quint64 state;
    quint64 next()
    {
        // Adds the increment to the state, then scrambles a copy of the new state with two
        // xor-shift-multiply rounds and a final xor-shift.
        quint64 z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Returns a value in [0, n) by a remainder; n must be positive.
    int below(int n) { return int(next() % quint64(n)); }
    // Consumes exactly one draw whatever the outcome; chance(8) is true for 8 of the 100 possible
    // values. Because every call consumes a draw, adding or removing one shifts everything drawn
    // after it.
    bool chance(int percent) { return below(100) < percent; }
};

// Tables only, with no indexes, so the bulk inserts do not maintain any index; createIndexes adds
// them after all rows are in.
const char *const schemaSql = R"SQL(
create table artist(id integer primary key, gid blob, name text, sort_name text, type int, life_begin text,
  life_end text);
create table artist_name(artist int, name text);
create table role(id integer primary key, name text);
create table album(id integer primary key, gid blob, title text, artist text, type int, first_year int,
  stypes int, first_date text);
create table album_genre(album int, genre int, share int);
create table genre(id integer primary key, name text);
create table tracklist(id integer primary key, secs blob, discs text, titles text, compositions blob);
create table release(id integer primary key, gid blob, album int, artist text, artist_id int, title text,
  date text, country text, barcode text, ntracks int, dur int, status int, formats text, art int, disamb text,
  artist_gid blob);
create table discid(release int, discid text);
create table credit(release int, artist int, role int);
create table catno(release int, catno text);
create table photo(artist int, file text, author text, licence text);
create table format(id integer primary key, name text);
create table label(id integer primary key, gid blob, name text);
create table rel_label(release int, label int, catno text);
create table place(id integer primary key, name text);
create table rel_place(release int, place int);
create table series(id integer primary key, name text);
create table rel_series(release int, series int);
create table remaster(release int, of int);
create table composition(id integer primary key, gid blob, title text, type int, catno text, canon int);
create table composition_parent(composition int, parent int, ordinal int);
create table composition_artist(composition int, artist int, role int);
create table composition_link(release int, comp int, track int);
create table rel_artist(release int, artist int);
create table artist_band(artist int, band int);
create table boxmedium(release int, album int, pos int, format int, ntracks int, medium int);
create table album_src(album int, src text);
create table artist_src(artist int, src text);
create table relmap(old int, new int);
create table rolemap(old int, new int);
create table fmtmap(old int, new int);
)SQL";

// Columns the generated rows give from others: the credited artist's MBID and the album's first date.
const char *const derivedSql = R"SQL(
update release set artist_gid = (select gid from artist where artist.id = release.artist_id);
update album set first_date = printf('%04d', first_year) where first_year > 0;
)SQL";

// Always created, for full and empty databases alike.
const char *const publishedIndexSql = R"SQL(
create index i_ag_album on album_genre(album);
create index i_ag_genre on album_genre(genre);
create index i_aname on artist_name(name);
create index i_artist_name on artist(name);
create index i_bar on release(barcode);
create index i_catno on catno(catno);
create index i_disc on discid(discid);
create index i_rel_artist on release(artist_id);
create index i_rel_dur on release(ntracks, dur);
create index i_rel_gid on release(gid);
create index i_rp_release on rel_place(release);
create index i_rs_release on rel_series(release);
create index i_rm_release on remaster(release);
create index i_rm_of on remaster(of);
create index i_comp_gid on composition(gid);
create index i_comp_canon on composition(canon);
create index i_cp_comp on composition_parent(composition);
create index i_cp_parent on composition_parent(parent);
create index i_ca_comp on composition_artist(composition);
create index i_ca_artist on composition_artist(artist);
create index i_ra_release on rel_artist(release);
create index i_ra_artist on rel_artist(artist);
create index i_ab_artist on artist_band(artist);
create index i_ab_band on artist_band(band);
create index i_bm_release on boxmedium(release);
create index i_bm_album on boxmedium(album);
)SQL";

// Created only when options.lookupIndexes is set. The NOCASE index uses IF NOT EXISTS, so it is
// skipped without error if it is already there.
const char *const lookupIndexSql = R"SQL(
CREATE INDEX i_cr ON credit(release);
CREATE INDEX i_ca ON credit(artist);
CREATE INDEX i_rel_album ON release(album);
CREATE INDEX i_rl_release ON rel_label(release);
CREATE INDEX i_catno_release ON catno(release);
CREATE INDEX i_an_artist ON artist_name(artist);
CREATE INDEX IF NOT EXISTS i_artist_nocase ON artist(name COLLATE NOCASE);
)SQL";

// Word pools that makeName and pick draw from uniformly; reordering or extending them changes
// every database made from a seed.
const char *const latinWords[] = {
    "dancing", "queen", "money", "knowing", "you", "night", "river", "golden", "shadow", "summer", "winter",
    "heart", "light", "dream", "fire", "stone", "blue", "road", "home", "city", "silver", "morning", "rain",
    "song", "wild", "ocean", "star", "moon", "sky", "love", "time", "gold", "black", "white", "paper", "glass",
    "island", "garden", "velvet", "thunder", "echo", "mirror", "harbour", "lantern", "meadow", "canyon"};
const char *const greekWords[] = {"Μάνος", "Χατζιδάκις", "Θάλασσα", "Ουρανός", "Αγάπη", "Τραγούδια", "Νύχτα",
                                  "Ζορμπάς", "Καρδιά", "Φως", "Δρόμος", "Ήλιος"};
const char *const cyrillicWords[] = {"Борис", "Гребенщиков", "Чайковский", "Ночь", "Река", "Звезда", "Песня",
                                     "Город", "Зима", "Объявление", "Мальчик", "Лето"};
const char *const stopTitles[] = {"Intro", "Outro", "Bonus Track", "Live", "Remix", "Untitled"};
const char *const roleNames[] = {"performer", "composer", "producer", "engineer", "mastering", "vocals",
                                 "guitar (electric)", "liner notes"};
const char *const genreNames[] = {"rock", "pop", "jazz", "classical", "electronic", "folk", "soul", "blues",
                                  "hip hop", "ambient", "metal", "laïko", "rebetiko", "chanson"};
const char *const formatNames[] = {"CD", "Vinyl", "Digital Media", "SACD", "DVD-Audio", "Blu-ray", "Cassette"};

template <size_t N>
const char *pick(Random &r, const char *const (&list)[N])
{
    // N comes from the array type, so the draw always stays inside the list.
    return list[r.below(int(N))];
}

std::string capitalised(const char *word)
{
    // Uppercases only an ASCII lowercase first byte. Any other first byte, such as the lead byte
    // of a UTF-8 letter, is left as it is.
    std::string s(word);
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z')
        s[0] = char(s[0] - 'a' + 'A');
    return s;
}

// A name of one to three words in one writing system: 0 Latin, 1 Greek, 2 Cyrillic.
std::string makeName(Random &r, int script, int words)
{
    // Joins the words with single spaces; zero words gives an empty string, and any script other
    // than 1 or 2 falls back to Latin.
    std::string out;
    for (int i = 0; i < words; ++i) {
        if (i)
            out += ' ';
        if (script == 1)
            out += pick(r, greekWords);
        else if (script == 2)
            out += pick(r, cyrillicWords);
        else
            out += capitalised(pick(r, latinWords));
    }
    return out;
}

std::string gid(Random &r)
{
    // Sixteen raw bytes built from two draws, each written low byte first, and stored as a blob.
    // Each call consumes two draws.
    std::string bytes(16, '\0');
    for (int i = 0; i < 16; i += 8) {
        const quint64 v = r.next();
        for (int k = 0; k < 8; ++k)
            bytes[size_t(i + k)] = char((v >> (8 * k)) & 0xFF);
    }
    return bytes;
}

// Uses a connection it does not own, since writeWith closes it. It owns every statement returned
// by prepare and records the message of the most recent failure.
class Writer
{
public:
    explicit Writer(sqlite3 *db)
        : m_db(db)
    {
    }
    ~Writer()
    {
        // writeWith keeps the Writer in an inner scope, so this runs before sqlite3_close;
        // statements left unfinalized would make that close fail as busy.
        for (sqlite3_stmt *s : m_statements)
            sqlite3_finalize(s);
    }
    bool exec(const char *sql)
    {
        // sqlite3_exec runs each statement in a multi-statement string in turn and stops at the
        // first error.
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK)
            return true;
        m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
        return false;
    }
    sqlite3_stmt *prepare(const char *sql)
    {
        sqlite3_stmt *s = nullptr;
        // A failed prepare returns nullptr and is not tracked, so the destructor never finalizes a
        // null statement.
        if (sqlite3_prepare_v2(m_db, sql, -1, &s, nullptr) != SQLITE_OK) {
            m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
            return nullptr;
        }
        m_statements.push_back(s);
        return s;
    }
    // Binds the values in order (int64, text, blob, or null for nullptr text) and steps once.
    bool row(sqlite3_stmt *s) { return step(s); }
    bool step(sqlite3_stmt *s)
    {
        // Resets the statement and clears its bindings after every step, so it can be reused with
        // fresh values; a cleared parameter binds as NULL. Only SQLITE_DONE counts as success, so
        // a step that yields a row reports failure.
        const int rc = sqlite3_step(s);
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        if (rc == SQLITE_DONE)
            return true;
        m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
        return false;
    }
    QString error() const { return m_error; }
    // fillWorks uses this to run a select that the Writer does not track.
    sqlite3 *handle() const { return m_db; }

private:
    sqlite3 *m_db;
    std::vector<sqlite3_stmt *> m_statements;
    QString m_error;
};

void bindInt(sqlite3_stmt *s, int i, qint64 v)
{
    // Binds the value as a 64-bit integer at 1-based parameter position i.
    sqlite3_bind_int64(s, i, v);
}
void bindText(sqlite3_stmt *s, int i, const std::string &v)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so temporaries such as makeName(...) + "
    // Records" may be bound and then destroyed before the step.
    sqlite3_bind_text(s, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
}
void bindBlob(sqlite3_stmt *s, int i, const std::string &v)
{
    // Copied like bindText; the bytes are stored as a blob and not as text, which is how gid and
    // the seconds list are kept.
    sqlite3_bind_blob(s, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
}

bool createSchema(Writer &w, const AlbumDbOptions &options)
{
    // The meta table exists only with withMeta; options without a value are skipped, so the table
    // may stay empty.
    if (options.withMeta) {
        if (!w.exec("create table meta(key text primary key, value text)"))
            return false;
        sqlite3_stmt *meta = w.prepare("insert into meta(key, value) values(?, ?)");
        if (!meta)
            return false;
        // Pairs each meta key with a pointer to its optional value, so a single loop can insert
        // only the values that are set.
        const std::pair<const char *, const std::optional<QString> *> keys[] = {
            {"schema", &options.schema},   {"distill", &options.distill}, {"data_version", &options.dataVersion},
            {"id_epoch", &options.idEpoch}, {"fold", &options.fold}};
        for (const auto &[key, value] : keys) {
            if (!value->has_value())
                continue;
            bindText(meta, 1, key);
            bindText(meta, 2, value->value().toStdString());
            if (!w.step(meta))
                return false;
        }
    }
    // The schema is created after meta, within the same transaction.
    return w.exec(schemaSql);
}

bool createIndexes(Writer &w, const AlbumDbOptions &options)
{
    if (!w.exec(publishedIndexSql))
        return false;
    // Short-circuits to success when lookup indexes are not wanted.
    return !options.lookupIndexes || w.exec(lookupIndexSql);
}

bool fill(Writer &w, const AlbumDbOptions &options, AlbumDbFacts &facts)
{
    // The seed alone decides every value; a few choices are taken from ids rather than draws so
    // that the sequence stays the same.
    Random r{options.seed};
    // A negative release count is treated as zero.
    const int releaseCount = std::max(0, options.releases);
    // At least 20 artists, else one per five releases: 100 releases give 20 artists and 1000 give
    // 200. fillWorks repeats this formula and must stay in step with it.
    const int artistCount = std::max(20, releaseCount / 5);

    sqlite3_stmt *insRole = w.prepare("insert into role(id, name) values(?, ?)");
    sqlite3_stmt *insGenre = w.prepare("insert into genre(id, name) values(?, ?)");
    sqlite3_stmt *insFormat = w.prepare("insert into format(id, name) values(?, ?)");
    sqlite3_stmt *insLabel = w.prepare("insert into label(id, gid, name) values(?, ?, ?)");
    sqlite3_stmt *insArtist = w.prepare("insert into artist(id, gid, name, sort_name, type) values(?, ?, ?, ?, ?)");
    sqlite3_stmt *insArtistName = w.prepare("insert into artist_name(artist, name) values(?, ?)");
    sqlite3_stmt *insPhoto = w.prepare("insert into photo(artist, file, author, licence) values(?, ?, ?, ?)");
    sqlite3_stmt *insAlbum =
        w.prepare("insert into album(id, gid, title, artist, type, first_year, stypes) values(?, ?, ?, ?, ?, ?, ?)");
    sqlite3_stmt *insAlbumGenre = w.prepare("insert into album_genre(album, genre, share) values(?, ?, ?)");
    sqlite3_stmt *insRelease = w.prepare(
        "insert into release(id, gid, album, artist, artist_id, title, date, country, barcode, ntracks, dur, "
        "status, formats, art, disamb) values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    sqlite3_stmt *insTracklist = w.prepare("insert into tracklist(id, secs, discs, titles) values(?, ?, ?, ?)");
    sqlite3_stmt *insCredit = w.prepare("insert into credit(release, artist, role) values(?, ?, ?)");
    sqlite3_stmt *insCatno = w.prepare("insert into catno(release, catno) values(?, ?)");
    sqlite3_stmt *insRelLabel = w.prepare("insert into rel_label(release, label, catno) values(?, ?, ?)");
    sqlite3_stmt *insDiscid = w.prepare("insert into discid(release, discid) values(?, ?)");
    sqlite3_stmt *insBoxMedium =
        w.prepare("insert into boxmedium(release, album, pos, format, ntracks, medium) values(?, ?, ?, ?, ?, ?)");
    // Any failed prepare aborts the fill; statements already prepared are still finalized by the
    // Writer.
    if (!insBoxMedium)
        return false;
    if (!insRole || !insGenre || !insFormat || !insLabel || !insArtist || !insArtistName || !insPhoto || !insAlbum
        || !insAlbumGenre || !insRelease || !insTracklist || !insCredit || !insCatno || !insRelLabel || !insDiscid)
        return false;

    // Roles, genres and formats get ids 1, 2, … in list order, which the genre and role ids drawn
    // later rely on.
    int id = 0;
    for (const char *name : roleNames) {
        bindInt(insRole, 1, ++id);
        bindText(insRole, 2, name);
        if (!w.step(insRole))
            return false;
    }
    id = 0;
    for (const char *name : genreNames) {
        bindInt(insGenre, 1, ++id);
        bindText(insGenre, 2, name);
        if (!w.step(insGenre))
            return false;
    }
    id = 0;
    for (const char *name : formatNames) {
        bindInt(insFormat, 1, ++id);
        bindText(insFormat, 2, name);
        if (!w.step(insFormat))
            return false;
    }
    // Forty labels with ids 1 to 40, each named "<Word> Records"; rel_label draws from this range.
    const int labelCount = 40;
    for (int l = 1; l <= labelCount; ++l) {
        bindInt(insLabel, 1, l);
        bindBlob(insLabel, 2, gid(r));
        bindText(insLabel, 3, makeName(r, 0, 1) + " Records");
        if (!w.step(insLabel))
            return false;
    }

    // Artists: mostly Latin names, some Greek and Cyrillic, each with a variant or two.
    std::vector<std::string> artistNames(size_t(artistCount) + 1);
    for (int a = 1; a <= artistCount; ++a) {
        // About 8% Greek and then 8% of the rest Cyrillic (0.92 × 0.08 ≈ 7.4%); both draws happen
        // even for artist 1.
        const int script = r.chance(8) ? 1 : (r.chance(8) ? 2 : 0);
        // Artist 1 is always "Various Artists"; artistNames is indexed by artist id, with slot 0
        // left unused.
        std::string name = a == 1 ? std::string("Various Artists") : makeName(r, script, 1 + r.below(2));
        artistNames[size_t(a)] = name;
        bindInt(insArtist, 1, a);
        bindBlob(insArtist, 2, gid(r));
        bindText(insArtist, 3, name);
        bindText(insArtist, 4, name);
        bindInt(insArtist, 5, r.below(3));
        if (!w.step(insArtist))
            return false;
        // One or two names per artist, the first of them always the artist's own name and the
        // second a Latin variant.
        const int variants = 1 + r.below(2);
        for (int v = 0; v < variants; ++v) {
            bindInt(insArtistName, 1, a);
            bindText(insArtistName, 2, v == 0 ? name : makeName(r, 0, 1 + r.below(2)));
            if (!w.step(insArtistName))
                return false;
        }
        // About one artist in ten gets a photo row.
        if (r.chance(10)) {
            bindInt(insPhoto, 1, a);
            bindText(insPhoto, 2, "photo-" + std::to_string(a) + ".jpg");
            bindText(insPhoto, 3, makeName(r, 0, 2));
            bindText(insPhoto, 4, "CC BY-SA 4.0");
            if (!w.step(insPhoto))
                return false;
        }
    }

    // Releases in albums of one to three releases.
    int releaseId = 0;
    int albumId = 0;
    std::string secs;
    std::string titles;
    // Makes albums until the release count is reached; the last album may get fewer releases
    // because of the cap below.
    while (releaseId < releaseCount) {
        ++albumId;
        // The album artist may be artist 1, Various Artists.
        const int artist = 1 + r.below(artistCount);
        // One album in ten has a Greek or Cyrillic title; the rest are Latin.
        const int script = r.chance(10) ? 1 + r.below(2) : 0;
        const std::string albumTitle = makeName(r, script, 1 + r.below(3));
        // Years from 1960 to 2023.
        const int year = 1960 + r.below(64);
        bindInt(insAlbum, 1, albumId);
        bindBlob(insAlbum, 2, gid(r));
        bindText(insAlbum, 3, albumTitle);
        bindText(insAlbum, 4, artistNames[size_t(artist)]);
        bindInt(insAlbum, 5, 1 + r.below(3));
        bindInt(insAlbum, 6, year);
        // Secondary types as a bit set (2 = soundtrack), from the id so the random sequence is unchanged.
        bindInt(insAlbum, 7, albumId % 13 == 0 ? 2 : (albumId % 17 == 0 ? 3 : 0));
        if (!w.step(insAlbum))
            return false;
        // Zero to two genres. The last genre takes whatever share is left, so the shares always
        // total 1000: with two genres the first gets 300 to 699 and the second the rest. Album 3
        // gets genres 4 and then 9.
        const int genres = r.below(3);
        int shareLeft = 1000;
        for (int g = 0; g < genres; ++g) {
            const int share = g + 1 == genres ? shareLeft : 300 + r.below(400);
            shareLeft -= share;
            bindInt(insAlbumGenre, 1, albumId);
            bindInt(insAlbumGenre, 2, 1 + (albumId + g * 5) % int(std::size(genreNames)));
            bindInt(insAlbumGenre, 3, share);
            if (!w.step(insAlbumGenre))
                return false;
        }

        // The album's track titles, shared by its releases with small differences.
        const int baseTracks = 4 + r.below(12);
        std::vector<std::string> baseTitles;
        for (int t = 0; t < baseTracks; ++t)
            baseTitles.push_back(r.chance(6) ? std::string(pick(r, stopTitles))
                                             : makeName(r, script && r.chance(50) ? script : 0, 1 + r.below(3)));

        // One to three releases, capped by what remains of the release count.
        const int releasesHere = std::min(releaseCount - releaseId, 1 + r.below(3));
        for (int k = 0; k < releasesHere; ++k) {
            ++releaseId;
            // One release in ten is a set of several discs.
            std::vector<int> discs;
            // Sets have two to five discs of 2 to 15 tracks each. A single disc has the base track
            // count, and a later release of the album gets 0 to 2 extra tracks 30% of the time.
            if (r.chance(10)) {
                const int n = 2 + r.below(4);
                for (int d = 0; d < n; ++d)
                    discs.push_back(2 + r.below(14));
            } else {
                discs.push_back(baseTracks + (k > 0 && r.chance(30) ? r.below(3) : 0));
            }
            int ntracks = 0;
            for (int c : discs)
                ntracks += c;
            secs.clear();
            titles.clear();
            qint64 dur = 0;
            for (int t = 0; t < ntracks; ++t) {
                // Each track takes two bytes of seconds, low byte first, and is 0 for about 2% of
                // tracks or else 60 to 599. Titles are joined by 0x1F and repeat from the start
                // once the base list runs out: with five base titles, tracks 6 and 7 take titles 1
                // and 2.
                const int s = r.chance(2) ? 0 : 60 + r.below(540);
                dur += s;
                secs += char(s & 0xFF);
                secs += char((s >> 8) & 0xFF);
                if (t)
                    titles += '\x1F';
                titles += baseTitles[size_t(t % baseTracks)];
            }
            std::string discText;
            // Track counts per disc, comma-separated, such as "12,8,3".
            for (size_t d = 0; d < discs.size(); ++d) {
                if (d)
                    discText += ',';
                discText += std::to_string(discs[d]);
            }

            // Eight releases in ten are credited to the album's artist.
            const int relArtist = r.chance(80) ? artist : 1 + r.below(artistCount);
            bindInt(insRelease, 1, releaseId);
            bindBlob(insRelease, 2, gid(r));
            bindInt(insRelease, 3, albumId);
            bindText(insRelease, 4, artistNames[size_t(relArtist)]);
            bindInt(insRelease, 5, relArtist);
            bindText(insRelease, 6, k > 0 && r.chance(30) ? albumTitle + " (Deluxe Edition)" : albumTitle);
            // Dates of the form "YYYY-0M", up to 19 years after the album's year, with months 1 to
            // 9.
            bindText(insRelease, 7, std::to_string(year + r.below(20)) + "-0" + std::to_string(1 + r.below(9)));
            bindText(insRelease, 8, r.chance(50) ? "GB" : "GR");
            // A 13-digit barcode starting with 5.
            bindText(insRelease, 9, std::to_string(5000000000000ll + r.next() % 999999999999ll));
            bindInt(insRelease, 10, ntracks);
            // About 3% of releases have a NULL duration.
            if (r.chance(3))
                sqlite3_bind_null(insRelease, 11);
            else
                bindInt(insRelease, 11, dur);
            bindInt(insRelease, 12, 1 + r.below(3));
            bindText(insRelease, 13, pick(r, formatNames));
            bindInt(insRelease, 14, r.below(2));
            // A disambiguation comment on some releases, from the id so the random sequence is unchanged.
            if (releaseId % 9 == 0)
                bindText(insRelease, 15, "remastered");
            else
                sqlite3_bind_null(insRelease, 15);
            if (!w.step(insRelease))
                return false;
            // The media of a set: the first belongs to the release's album, the others to earlier albums.
            if (discs.size() > 1) {
                // Each medium gets its own boxmedium row, with both position and medium numbered
                // from 1 and format 1. Album 2 with four discs maps them to albums 2, 1, 1 and 1,
                // because of the clamp at 1.
                for (size_t d = 0; d < discs.size(); ++d) {
                    bindInt(insBoxMedium, 1, releaseId);
                    bindInt(insBoxMedium, 2, std::max(1, albumId - int(d)));
                    bindInt(insBoxMedium, 3, qint64(d) + 1);
                    bindInt(insBoxMedium, 4, 1);
                    bindInt(insBoxMedium, 5, discs[d]);
                    bindInt(insBoxMedium, 6, qint64(d) + 1);
                    if (!w.step(insBoxMedium))
                        return false;
                }
            }

            bindInt(insTracklist, 1, releaseId);
            bindBlob(insTracklist, 2, secs);
            bindText(insTracklist, 3, discText);
            bindText(insTracklist, 4, titles);
            if (!w.step(insTracklist))
                return false;

            // One to three credits, the first of them always the release's artist and the others
            // any artist with any role.
            const int credits = 1 + r.below(3);
            for (int c = 0; c < credits; ++c) {
                bindInt(insCredit, 1, releaseId);
                bindInt(insCredit, 2, c == 0 ? relArtist : 1 + r.below(artistCount));
                bindInt(insCredit, 3, 1 + r.below(int(std::size(roleNames))));
                if (!w.step(insCredit))
                    return false;
            }
            // The same catalogue number goes into catno and rel_label.
            const std::string catalogue = "CAT-" + std::to_string(100000 + r.below(900000));
            bindInt(insCatno, 1, releaseId);
            bindText(insCatno, 2, catalogue);
            if (!w.step(insCatno))
                return false;
            bindInt(insRelLabel, 1, releaseId);
            bindInt(insRelLabel, 2, 1 + r.below(labelCount));
            bindText(insRelLabel, 3, catalogue);
            if (!w.step(insRelLabel))
                return false;
            // About 40% of releases get a disc id of 28 characters from a 64-symbol set, followed
            // by '-'.
            if (r.chance(40)) {
                bindInt(insDiscid, 1, releaseId);
                std::string disc;
                for (int i = 0; i < 28; ++i)
                    disc += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._"[r.below(64)];
                bindText(insDiscid, 2, disc + "-");
                if (!w.step(insDiscid))
                    return false;
            }
        }
    }
    // Ids run from 1 with no gaps, so each count equals its highest id.
    facts.releases = releaseId;
    facts.maxReleaseId = releaseId;
    facts.albums = albumId;
    facts.maxAlbumId = albumId;
    return true;
}

// Composers and their works (movements under a parent work, some with catalogue numbers), bands and
// their members, each release's related artists and the compositions of some track lists. Drawn from a
// stream of their own so that every other table stays as it was for the same seed.
bool fillWorks(Writer &w, const AlbumDbOptions &options, const AlbumDbFacts &facts)
{
    // A stream separate from fill's, so turning works on or off leaves every row that fill wrote
    // unchanged.
    Random r{options.seed ^ 0x5eedc0de5eedc0deull};
    const int artistCount = std::max(20, std::max(0, options.releases) / 5);
    sqlite3_stmt *insComp = w.prepare("insert into composition(id, gid, title, type, catno, canon) values(?, ?, ?, ?, ?, ?)");
    sqlite3_stmt *insParent = w.prepare("insert into composition_parent(composition, parent, ordinal) values(?, ?, ?)");
    sqlite3_stmt *insCompArtist = w.prepare("insert into composition_artist(composition, artist, role) values(?, ?, ?)");
    sqlite3_stmt *insRelArtist = w.prepare("insert into rel_artist(release, artist) values(?, ?)");
    sqlite3_stmt *insBand = w.prepare("insert into artist_band(artist, band) values(?, ?)");
    sqlite3_stmt *setComps = w.prepare("update tracklist set compositions = ? where id = ?");
    if (!insComp || !insParent || !insCompArtist || !insRelArtist || !insBand || !setComps)
        return false;
    static const char *const forms[] = {"Sonata", "Suite", "Partita", "Concerto", "Symphony", "Quartet", "Prelude"};
    static const char *const keys[] = {"C major", "D minor", "E flat major", "G major", "A minor", "B flat major"};
    static const char *const tempi[] = {"Allegro", "Adagio", "Andante", "Presto", "Menuetto", "Finale"};
    static const char *const catalogues[] = {"BWV", "K.", "Op.", "Hob.", "RV", "D."};
    std::vector<qint64> works; // ids a track may name
    qint64 compId = 0;
    // Composers are artists 2, 52, 102 and so on; with 20 artists only artist 2 composes.
    for (int a = 2; a <= artistCount; a += 50) {
        // Each composer gets 15 to 134 rows, or 15 to 414 for about one in ten of them.
        const int pieces = 15 + r.below(r.chance(10) ? 400 : 120);
        const std::string catalogue = catalogues[r.below(int(std::size(catalogues)))];
        // p counts every row made, parents and movements alike, so a work's movements are cut
        // short once the composer's count is reached.
        for (int p = 0; p < pieces;) {
            const qint64 parent = ++compId;
            const std::string title = std::string(forms[r.below(int(std::size(forms)))]) + " No. "
                                      + std::to_string(1 + r.below(40)) + " in " + keys[r.below(int(std::size(keys)))];
            bindInt(insComp, 1, parent);
            bindBlob(insComp, 2, gid(r));
            bindText(insComp, 3, title);
            bindInt(insComp, 4, 1 + r.below(3));
            bindText(insComp, 5, catalogue + " " + std::to_string(1 + r.below(1000)));
            if (!w.step(insComp))
                return false;
            bindInt(insCompArtist, 1, parent);
            bindInt(insCompArtist, 2, a);
            bindInt(insCompArtist, 3, 1);
            if (!w.step(insCompArtist))
                return false;
            ++p;
            // Half the works get two to four movements; these have a NULL type and catalogue
            // number and are linked to the parent with their ordinal.
            const int movements = r.chance(50) ? 2 + r.below(3) : 0;
            for (int m = 1; m <= movements && p < pieces; ++m, ++p) {
                static const char *const roman[] = {"I", "II", "III", "IV", "V"};
                const qint64 part = ++compId;
                bindInt(insComp, 1, part);
                bindBlob(insComp, 2, gid(r));
                bindText(insComp, 3, title + ": " + roman[m - 1] + ". " + tempi[r.below(int(std::size(tempi)))]);
                sqlite3_bind_null(insComp, 4);
                sqlite3_bind_null(insComp, 5);
                if (!w.step(insComp))
                    return false;
                bindInt(insParent, 1, part);
                bindInt(insParent, 2, parent);
                bindInt(insParent, 3, m);
                if (!w.step(insParent))
                    return false;
                bindInt(insCompArtist, 1, part);
                bindInt(insCompArtist, 2, a);
                bindInt(insCompArtist, 3, 1);
                if (!w.step(insCompArtist))
                    return false;
                // Movements are listed before their parent; tracks may name either.
                works.push_back(part);
            }
            works.push_back(parent);
        }
    }
    // Every tenth artist is a band of two to four others.
    for (int band = 10; band <= artistCount; band += 10) {
        // Bands are artists 10, 20, 30 and so on. Each gets two to four members drawn from 2 to
        // artistCount, so a member may repeat or be the band itself.
        const int members = 2 + r.below(3);
        for (int m = 0; m < members; ++m) {
            bindInt(insBand, 1, 2 + r.below(artistCount - 1));
            bindInt(insBand, 2, band);
            if (!w.step(insBand))
                return false;
        }
    }
    // One related artist per release, using the release count that fill produced.
    for (qint64 release = 1; release <= facts.releases; ++release) {
        bindInt(insRelArtist, 1, release);
        bindInt(insRelArtist, 2, 1 + r.below(artistCount));
        if (!w.step(insRelArtist))
            return false;
    }
    // Without works, every tracklist keeps a NULL compositions value.
    if (works.empty())
        return true;
    // A fifth of the track lists name a work on their first track and on every second after it.
    sqlite3_stmt *tracks = nullptr;
    // Track lists whose id is a multiple of 5, with their track counts given as the number of 0x1F
    // separators plus one.
    if (sqlite3_prepare_v2(w.handle(), "select id, length(titles) - length(replace(titles, char(31), '')) + 1 "
                                       "from tracklist where id % 5 = 0", -1, &tracks, nullptr) != SQLITE_OK)
        return false;
    // The rows are collected and the select is finalized before any update, so no read stays open
    // over the table being changed.
    std::vector<std::pair<qint64, int>> lists;
    while (sqlite3_step(tracks) == SQLITE_ROW)
        lists.emplace_back(sqlite3_column_int64(tracks, 0), sqlite3_column_int(tracks, 1));
    sqlite3_finalize(tracks);
    // Seven bits at a time, low bits first, with the high bit set while more bytes follow: 300
    // becomes 0xAC 0x02.
    auto varint = [](std::string &out, quint64 v) {
        do {
            const quint8 low = v & 0x7f;
            v >>= 7;
            out += char(v ? (low | 0x80) : low);
        } while (v);
    };
    for (const auto &[id, count] : lists) {
        std::string blob;
        // One pair per track 0, 2, 4 and so on: a varint 0 for the first pair and 1 for the later
        // ones, then a work id. A five-track list gets three pairs.
        for (int t = 0; t < count; t += 2) {
            varint(blob, t == 0 ? 0 : 1);
            varint(blob, quint64(works[size_t(r.below(int(works.size())))]));
        }
        bindBlob(setComps, 1, blob);
        bindInt(setComps, 2, id);
        if (!w.step(setComps))
            return false;
    }
    return true;
}

bool writeWith(const QString &path, const AlbumDbOptions &options, QString *error, AlbumDbFacts *facts, bool rows)
{
    // Removes the old database and its sidecar files, so that no leftover journal or WAL is
    // applied to the new file.
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
    sqlite3 *db = nullptr;
    // On failure SQLite may still return a handle carrying the message; it is read and then
    // closed.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr)
        != SQLITE_OK) {
        if (error)
            *error = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_close(db);
        return false;
    }
    AlbumDbFacts made;
    bool ok = false;
    {
        Writer w(db);
        // Journaling and syncing are off and the cache is 262144 KiB, which is 256 MiB, all in one
        // transaction. The derived columns need fill's rows, fillWorks needs fill's facts, and
        // indexes come last. Without rows the tables stay empty and works are skipped. The first
        // failure skips everything after it, including the commit.
        ok = w.exec("pragma journal_mode=off; pragma synchronous=off; pragma cache_size=-262144; begin")
             && createSchema(w, options) && (!rows || (fill(w, options, made) && w.exec(derivedSql)))
             && (!rows || !options.works || fillWorks(w, options, made))
             && createIndexes(w, options)
             && w.exec("commit");
        // Reports the Writer's last SQLite message.
        if (!ok && error)
            *error = w.error();
    }
    // Runs after the Writer's scope has ended, so all of its statements are already finalized.
    sqlite3_close(db);
    // The facts are written only on success; on failure the caller's struct is left untouched.
    if (ok && facts)
        *facts = made;
    return ok;
}

} // namespace

bool writeAlbumDb(const QString &path, const AlbumDbOptions &options, QString *error, AlbumDbFacts *facts)
{
    // Writes the full database with rows, plus works when options.works is set.
    return writeWith(path, options, error, facts, true);
}

bool writeEmptyAlbumDb(const QString &path, const AlbumDbOptions &options, QString *error)
{
    // Writes the same schema and indexes with every table empty and reports no facts.
    return writeWith(path, options, error, nullptr, false);
}

} // namespace quenlet::testing
