// Switching a record between the album database's names and its own: fields without a suggestion
// are left alone, a missing own value keeps the suggestion, the top genre moves between the own
// 'tag' row and the suggested one, track rows outside the track list are ignored, and switching off
// and on again gives back the rows of before, with the search index finding the title shown.

#include "tests/librarian/genresfixture.h"
#include "librarian/suggestednames.h"
#include "library/db.h"
#include "library/libraryflags.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using fixture::column;
using fixture::run;
using fixture::value;
using genrefix::albumGenre;
using namespace Qt::Literals::StringLiterals;

// Each test starts from the same record showing the album database's names; flip switches them off
// (true) or on (false) inside a transaction.
class TstSuggestedNames : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void offLeavesAFieldWithoutSuggestion();
    void offWithoutOwnTitleKeepsTheSuggestion();
    void onWithoutOwnGenreMovesNoRow();
    void topGenreMovesBothWays();
    void trackRows();
    void offAndOnAgainGivesTheRowsBack();
    void noAlbumRow();

private:
    // Runs the switch inside BEGIN IMMEDIATE and rolls back when the answer is negative, commits
    // otherwise; returns that answer.
    int flip(bool off);
    QString albumRow() const;
    // One line per override row of the folder in track_index order, a NULL was shown as empty,
    // used to compare the rows before and after.
    QStringList overrideRows() const;
    const QString m_dir = u"@1/Folder/Record"_s;
    qint64 m_id = 0;
    // A new home per test, so no test sees the rows another changed.
    std::unique_ptr<store::Home> m_home;
    std::unique_ptr<Library> m_lib;
};

void TstSuggestedNames::init()
{
    m_home = std::make_unique<store::Home>();
    store::prepareLibrary(m_home->music());
    m_lib = store::openedLibrary();
    // A record showing the album database's names: title, artist and one track title suggested.
    m_id = genrefix::record(m_dir, u"Own Artist"_s, u"Jazz"_s, 1, u"Own Title"_s);
    // The albums row now shows the suggested title, artist and a two-track list whose first title
    // is "Mbtrack", while the own values live only in the overrides below.
    QSqlDatabase db = store::testDb();
    const QJsonArray tracks{QJsonObject{{u"title"_s, u"Mbtrack"_s}, {u"time"_s, u"3:00"_s}},
                            QJsonObject{{u"title"_s, u"Second"_s}, {u"time"_s, u"3:00"_s}}};
    QCOMPARE(run(db, u"UPDATE albums SET title='Mbtitle', artist='Mbartist', tracklist=? WHERE id=?"_s,
                 {QString::fromUtf8(QJsonDocument(tracks).toJson(QJsonDocument::Compact)), m_id}),
             QString());
    // Two 'mb' override rows: the album's (track_index -1) with was holding the own title and
    // artist as JSON, and track 0's with was "Owntrack"; neither suggests a genre (empty).
    QCOMPARE(run(db, u"INSERT INTO overrides(dir,track_index,title,artist,genre,was,source,updated_at) VALUES "
                     "(?,-1,'Mbtitle','Mbartist','','{\"title\":\"Own Title\",\"artist\":\"Own Artist\"}','mb',1),"
                     "(?,0,'Mbtrack','','','Owntrack','mb',1)"_s,
                 {m_dir, m_dir}),
             QString());
}

void TstSuggestedNames::cleanup()
{
    m_lib.reset();
    store::closeTestDb();
    m_home.reset();
}

int TstSuggestedNames::flip(bool off)
{
    QSqlDatabase db = store::testDb();
    run(db, u"BEGIN IMMEDIATE"_s);
    const int answer = quenlet::flipSuggestedNames(*m_lib, db, m_dir, off);
    run(db, answer < 0 ? u"ROLLBACK"_s : u"COMMIT"_s);
    return answer;
}

QString TstSuggestedNames::albumRow() const
{
    return value(store::testDb(), u"SELECT title||'|'||artist||'|'||genre||'|'||tracklist FROM albums WHERE id=?"_s,
                 {m_id})
        .toString();
}

QStringList TstSuggestedNames::overrideRows() const
{
    return column(store::testDb(),
                  u"SELECT track_index||'|'||title||'|'||artist||'|'||genre||'|'||COALESCE(was,'')||'|'||source "
                  "FROM overrides WHERE dir=? ORDER BY track_index"_s,
                  {m_dir});
}

// Title and artist go back to the own values; the genre had no suggestion, so Jazz and its single
// top 'tag' row stay as they were, and the count after switching off is 2.
void TstSuggestedNames::offLeavesAFieldWithoutSuggestion()
{
    QCOMPARE(flip(true), 1);
    QSqlDatabase db = store::testDb();
    QCOMPARE(value(db, u"SELECT title||'|'||artist||'|'||genre FROM albums WHERE id=?"_s, {m_id}).toString(),
             u"Own Title|Own Artist|Jazz"_s);
    QCOMPARE(column(db, u"SELECT genre||'|'||top||'|'||source FROM album_genre WHERE dir=?"_s, {m_dir}),
             QStringList{u"Jazz|1|tag"_s});
    QCOMPARE(quenlet::suggestedNamesCounts(db, m_dir), 2);
}

// was no longer holds a title, so switching off keeps "Mbtitle" while the artist goes back.
void TstSuggestedNames::offWithoutOwnTitleKeepsTheSuggestion()
{
    QSqlDatabase db = store::testDb();
    QCOMPARE(run(db, u"UPDATE overrides SET was='{\"artist\":\"Own Artist\"}' WHERE dir=? AND track_index=-1"_s,
                 {m_dir}),
             QString());
    QCOMPARE(flip(true), 1);
    QCOMPARE(value(db, u"SELECT title||'|'||artist FROM albums WHERE id=?"_s, {m_id}).toString(),
             u"Mbtitle|Own Artist"_s);
}

// The overrides are switched off ('mb-off') and suggest Rock, but was holds no own genre;
// switching on shows Rock, yet both album_genre rows stay as they were, Jazz the top 'tag' row and
// Rock not top.
void TstSuggestedNames::onWithoutOwnGenreMovesNoRow()
{
    QSqlDatabase db = store::testDb();
    QCOMPARE(run(db, u"UPDATE overrides SET source='mb-off', genre='Rock' WHERE dir=?"_s, {m_dir}), QString());
    QCOMPARE(run(db, u"INSERT INTO album_genre(dir,genre,share,top,source) VALUES(?,'Rock',600,0,'mb')"_s, {m_dir}),
             QString());
    QCOMPARE(flip(false), 1);
    QCOMPARE(albumGenre(m_dir), u"Rock"_s);
    QCOMPARE(column(db, u"SELECT genre||'|'||top||'|'||source FROM album_genre WHERE dir=? ORDER BY genre"_s, {m_dir}),
             (QStringList{u"Jazz|1|tag"_s, u"Rock|0|mb"_s}));
    QCOMPARE(quenlet::suggestedNamesCounts(db, m_dir), 1);
}

// Here was holds Jazz. Switching on removes the 'tag' Jazz row and makes the 'mb' Rock row (share
// 600) top; switching off brings back Jazz as top 'tag' with share 1000 and leaves Rock at 600,
// not top.
void TstSuggestedNames::topGenreMovesBothWays()
{
    QSqlDatabase db = store::testDb();
    QCOMPARE(run(db, u"UPDATE overrides SET source='mb-off' WHERE dir=?"_s, {m_dir}), QString());
    QCOMPARE(run(db, u"UPDATE overrides SET genre='Rock', was='{\"title\":\"Own Title\",\"artist\":\"Own Artist\","
                     "\"genre\":\"Jazz\"}' WHERE dir=? AND track_index=-1"_s,
                 {m_dir}),
             QString());
    QCOMPARE(run(db, u"INSERT INTO album_genre(dir,genre,share,top,source) VALUES(?,'Rock',600,0,'mb')"_s, {m_dir}),
             QString());

    QCOMPARE(flip(false), 1);
    QCOMPARE(column(db, u"SELECT genre||'|'||share||'|'||top||'|'||source FROM album_genre WHERE dir=? ORDER BY genre"_s,
                    {m_dir}),
             QStringList{u"Rock|600|1|mb"_s});
    QCOMPARE(albumGenre(m_dir), u"Rock"_s);

    QCOMPARE(flip(true), 1);
    QCOMPARE(column(db, u"SELECT genre||'|'||share||'|'||top||'|'||source FROM album_genre WHERE dir=? ORDER BY genre"_s,
                    {m_dir}),
             (QStringList{u"Jazz|1000|1|tag"_s, u"Rock|600|0|mb"_s}));
    QCOMPARE(albumGenre(m_dir), u"Jazz"_s);
}

// An override for track index 5 falls outside the two-track list: switching still answers 1, the
// list keeps two entries, track 0 gets its own title back and track 1 is unchanged.
void TstSuggestedNames::trackRows()
{
    QSqlDatabase db = store::testDb();
    QCOMPARE(run(db, u"INSERT INTO overrides(dir,track_index,title,artist,genre,was,source,updated_at) "
                     "VALUES(?,5,'Far','','','Away','mb',1)"_s,
                 {m_dir}),
             QString());
    QCOMPARE(flip(true), 1);
    const QJsonArray tracks =
        QJsonDocument::fromJson(value(db, u"SELECT tracklist FROM albums WHERE id=?"_s, {m_id}).toString().toUtf8()).array();
    QCOMPARE(tracks.size(), 2);
    QCOMPARE(tracks.at(0)[u"title"_s].toString(), u"Owntrack"_s);
    QCOMPARE(tracks.at(1)[u"title"_s].toString(), u"Second"_s);
}

void TstSuggestedNames::offAndOnAgainGivesTheRowsBack()
{
    QSqlDatabase db = store::testDb();
    const QString before = albumRow();
    const QStringList overrides = overrideRows();
    // The word is quoted, so MATCH treats it as a phrase rather than as query syntax.
    const auto found = [&db](const QString &word) {
        return column(db, u"SELECT rowid FROM albums_fts WHERE albums_fts MATCH ?"_s, {u"\"%1\""_s.arg(word)});
    };
    // The text-search checks are skipped when the albums_fts table is not there or not ready.
    const bool fts = ::tableExists(db, u"albums_fts"_s) && quenlet::ftsReady();

    QCOMPARE(flip(true), 1);
    if (fts && m_lib->ftsTablesMade())
        QCOMPARE(found(u"own"_s), QStringList{QString::number(m_id)});
    // Switching on again must give the albums row and every override row back exactly as before,
    // and the index must find the suggested title and no longer the own one.
    QCOMPARE(flip(false), 1);
    QCOMPARE(albumRow(), before);
    QCOMPARE(overrideRows(), overrides);
    if (fts && m_lib->ftsTablesMade()) {
        QCOMPARE(found(u"mbtitle"_s), QStringList{QString::number(m_id)});
        QCOMPARE(found(u"own"_s), QStringList());
    }
}

void TstSuggestedNames::noAlbumRow()
{
    QSqlDatabase db = store::testDb();
    // Called without a transaction; a folder with no albums row answers 0.
    QCOMPARE(quenlet::flipSuggestedNames(*m_lib, db, u"@1/Nobody/Here"_s, true), 0);
}

QTEST_MAIN(TstSuggestedNames)
#include "tst_suggestednames.moc"
