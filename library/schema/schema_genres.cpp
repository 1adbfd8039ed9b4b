/*
 * Builds the SQL pieces for a record's genre label, its shelf test and the wall's hiding of genres
 * a family's face already shows, and runs the writes that use them. genreCrownExpr feeds the three
 * crown triggers and writeTagGenres' own label read; shelfCondition feeds both hiding statements.
 * writeTagGenres first clears the record's top flags and its tag and hint rows, and only then
 * crowns a genre, so the triggers work out the label from what remains. hideWallGenres clears the
 * hidden flags on faces and on records outside any family before it recomputes them for the
 * non-face members.
 */
#include "library/schema/schema_genres.h"

#include "text/genrecatalog.h"
#include "library/db.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

namespace quenlet::schema {

namespace {

// The query of the versions that are not their family's face.
const QLatin1String nonFaceMembers("SELECT dir FROM albums WHERE family IS NOT NULL AND face IS NULL");

// Runs the prepared query and and-s its success into *ok when a pointer is given, so *ok must
// start true. It answers this statement's own success.
bool run(QSqlQuery &q, bool *ok)
{
    const bool done = q.exec();
    if (ok)
        *ok = *ok && done;
    return done;
}

} // namespace

QString genreCrownExpr(const QString &folderExpr)
{
    // folderExpr is pasted into the SQL as is, so "?" becomes a parameter the caller binds. With
    // top rows Rock, Jazz and Mixtape, the result is "Jazz · Rock"; with no top rows other than
    // the mixtape one, it is NULL.
    return QStringLiteral("(SELECT group_concat(genre,' \u00B7 ') FROM (SELECT genre FROM album_genre WHERE dir=%1 "
                          "AND top=1 AND genre<>'%2' ORDER BY genre))")
        .arg(folderExpr, QLatin1String(mixtapeGenre));
}

QString shelfCondition(const QString &alias)
{
    // For example, genreMinShare 15 requires a share of at least 150. If the meta key is missing,
    // the comparison is NULL and only top rows pass.
    return QStringLiteral("(%1.top=1 OR %1.share >= 10*(SELECT CAST(value AS INTEGER) FROM meta WHERE "
                          "key='genreMinShare'))")
        .arg(alias);
}

QString wallHidingStatement(const QString &rowCondition)
{
    // Correlated with the album_genre row being updated: it looks for a face of the same family
    // that has this genre on its shelf.
    const QString test = QStringLiteral("EXISTS (SELECT 1 FROM albums s JOIN album_genre sg ON sg.dir=s.dir WHERE "
                                        "s.family=%1 AND s.face IS NOT NULL AND sg.genre=%2 AND %3)")
                             .arg(QStringLiteral("(SELECT family FROM albums WHERE dir=album_genre.dir)"),
                                  QStringLiteral("album_genre.genre"), shelfCondition(QStringLiteral("sg")));
    // A CASE without ELSE gives NULL, which means shown, for every row whose test fails.
    return QStringLiteral("UPDATE album_genre SET hidden=CASE WHEN %1 THEN 1 END WHERE %2").arg(test, rowCondition);
}

bool createCrownTriggers(const QSqlDatabase &db)
{
    // The insert trigger fires only for a top row, and it sets the label even when the crown is
    // NULL.
    bool ok = execOn(db,
                     QString(QStringLiteral("CREATE TRIGGER ag_crown_i AFTER INSERT ON album_genre WHEN NEW.top=1 "
                                            "BEGIN UPDATE albums SET genre=%1 WHERE dir=NEW.dir; END")
                                 .arg(genreCrownExpr(QStringLiteral("NEW.dir")))),
                     "ag_crown_i");
    // The && comes after each call, so every trigger is attempted even after one fails. The update
    // and delete triggers keep the old label when no top genre remains.
    ok = execOn(db,
                QString(QStringLiteral("CREATE TRIGGER ag_crown_u AFTER UPDATE OF top ON album_genre BEGIN "
                                       "UPDATE albums SET genre=COALESCE(%1, genre) WHERE dir=NEW.dir; END")
                            .arg(genreCrownExpr(QStringLiteral("NEW.dir")))),
                "ag_crown_u")
         && ok;
    ok = execOn(db,
                QString(QStringLiteral("CREATE TRIGGER ag_crown_d AFTER DELETE ON album_genre WHEN OLD.top=1 "
                                       "BEGIN UPDATE albums SET genre=COALESCE(%1, genre) WHERE dir=OLD.dir; END")
                            .arg(genreCrownExpr(QStringLiteral("OLD.dir")))),
                "ag_crown_d")
         && ok;
    return ok;
}

QString writeTagGenres(const QSqlDatabase &db, const QString &dir, const QString &genre, const QString &raw,
                       bool *ok)
{
    // Clearing every top flag fires ag_crown_u for each row; COALESCE keeps the old label until a
    // new top row exists.
    QSqlQuery q(db);
    q.prepare(QStringLiteral("UPDATE album_genre SET top=0 WHERE dir=?"));
    q.addBindValue(dir);
    run(q, ok);

    // Rows from other sources stay, and can be crowned in the "Unspecified" case.
    q.prepare(QStringLiteral("DELETE FROM album_genre WHERE dir=? AND source IN ('tag','hint')"));
    q.addBindValue(dir);
    run(q, ok);

    const QString mapv = quenlet::genres::catalog().mapVersion();
    // On a genre the record already has, only top is set; the existing row's share, source and raw
    // value stay.
    const QString insert = QStringLiteral("INSERT INTO album_genre(dir,genre,share,top,source,raw,mapv) "
                                          "VALUES(?,?,1000,1,'tag',?,?) ON CONFLICT(dir,genre) DO UPDATE SET top=1");
    const QString unspecified = QLatin1String(unspecifiedGenre);

    if (genre == unspecified) {
        // The largest share among the rows that remain; NULL when none remain, which reads as 0.
        q.prepare(QStringLiteral("SELECT MAX(share) FROM album_genre WHERE dir=?"));
        q.addBindValue(dir);
        qint64 largest = 0;
        if (run(q, ok) && q.next())
            largest = q.value(0).toLongLong();
        if (largest > 0) {
            // Every row tied at the largest share is crowned, so two rows at 400 both become top.
            q.prepare(QStringLiteral("UPDATE album_genre SET top=1 WHERE dir=? AND share=?"));
            q.addBindValue(dir);
            q.addBindValue(largest);
            run(q, ok);
            q.prepare(QStringLiteral("SELECT %1").arg(genreCrownExpr(QStringLiteral("?"))));
            q.addBindValue(dir);
            QString label;
            if (run(q, ok) && q.next())
                label = q.value(0).toString();
            // The label is empty when the only crowned rows are mixtape ones; then the
            // "Unspecified" row is added as well.
            if (!label.isEmpty())
                return label;
        }
        q.prepare(insert);
        q.addBindValue(dir);
        q.addBindValue(unspecified);
        q.addBindValue(unspecified);
        q.addBindValue(mapv);
        run(q, ok);
        return unspecified;
    }

    q.prepare(insert);
    q.addBindValue(dir);
    q.addBindValue(genre);
    // An empty raw value records the genre itself as its raw text.
    q.addBindValue(raw.isEmpty() ? genre : raw);
    q.addBindValue(mapv);
    run(q, ok);
    return genre;
}

bool hideWallGenres(const QSqlDatabase &db)
{
    // wallHiddenShare records the threshold this pass used, or '' when genreMinShare is unset.
    if (!execOn(db,
                "INSERT OR REPLACE INTO meta(key,value) SELECT 'wallHiddenShare', "
                "coalesce((SELECT value FROM meta WHERE key='genreMinShare'),'')",
                "wall: share"))
        return false;
    // Rows of faces, and of records outside any family, are cleared here; the hide step below
    // reaches only non-face members.
    if (!execOn(db,
                QString(QStringLiteral("UPDATE album_genre SET hidden=NULL WHERE hidden IS NOT NULL AND dir NOT IN (%1)")
                            .arg(nonFaceMembers)),
                "wall: clear"))
        return false;
    // One pass over the faces lists the (family, genre) pairs the wall shows; each member row is
    // then one look-up in that list. Testing each member row against its family's faces instead had
    // SQLite read every row of the genre per member row: minutes on a library of 20,000 records.
    // The CROSS JOIN keeps the faces first, found through the family index.
    const QString hide = QStringLiteral("UPDATE album_genre SET hidden=CASE WHEN ((SELECT family FROM albums WHERE "
                                        "dir=album_genre.dir), genre) IN (SELECT s.family, sg.genre FROM albums s CROSS "
                                        "JOIN album_genre sg ON sg.dir=s.dir WHERE s.family IS NOT NULL AND s.face IS "
                                        "NOT NULL AND %1) THEN 1 END WHERE dir IN (%2)")
                             .arg(shelfCondition(QStringLiteral("sg")), nonFaceMembers);
    // Non-face member rows whose (family, genre) pair is not among the faces' shelf pairs get
    // NULL, which means shown.
    return execOn(db, hide, "wall: hide");
}

} // namespace quenlet::schema
