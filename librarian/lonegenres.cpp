// Lone genres: a top genre that one record alone carries and that neither the genre map nor the
// album database knows (a tag typed once by hand) would make a shelf of one record. It is taken off
// that record, whose genre falls back to its other rows, and the record is asked again.

#include "librarian/shelving.h"

#include "albumdb/matcher/matcher.h"
#include "librarian/genres.h"
#include "library/db.h"
#include "library/dbtransaction.h"
#include "library/library.h"
#include "library/schema/schema_genres.h"
#include "text/genrecatalog.h"

#include <QDateTime>
#include <QDebug>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

using namespace Qt::Literals::StringLiterals;

namespace quenlet::librarian {

namespace {

bool exec(QSqlQuery &q, const QString &sql, const QVariantList &binds, const char *label)
{
    return db::run(q, sql, binds, label);
}

// Takes the lone row off the record and crowns what is left: its other tag rows stay (a record
// tagged "Rock · Weird" keeps "Rock"); its hint rows go, so the hints step looks again. Answers the
// record's label, empty when a statement failed.
QString fallBack(const QSqlDatabase &db, const QString &dir, const QString &genre)
{
    QSqlQuery q(db);
    if (!exec(q, u"DELETE FROM album_genre WHERE dir=? AND genre=?"_s, {dir, genre}, "lone genres: delete")
        || !exec(q, u"UPDATE album_genre SET top=0 WHERE dir=?"_s, {dir}, "lone genres: untop")
        || !exec(q, u"DELETE FROM album_genre WHERE dir=? AND source='hint'"_s, {dir}, "lone genres: hints"))
        return {};
    if (!exec(q, u"SELECT MAX(share) FROM album_genre WHERE dir=?"_s, {dir}, "lone genres: largest"))
        return {};
    const qint64 largest = q.next() ? q.value(0).toLongLong() : 0;
    q.finish();
    if (largest > 0) {
        if (!exec(q, u"UPDATE album_genre SET top=1 WHERE dir=? AND share=?"_s, {dir, largest}, "lone genres: crown")
            || !exec(q, u"SELECT %1"_s.arg(schema::genreCrownExpr(u"?"_s)), {dir}, "lone genres: label"))
            return {};
        const QString label = q.next() ? q.value(0).toString() : QString();
        q.finish();
        if (!label.isEmpty())
            return label;
    }
    const QString unspecified = QLatin1String(schema::unspecifiedGenre);
    if (!exec(q,
              u"INSERT INTO album_genre(dir,genre,share,top,source,raw,mapv) VALUES(?,?,1000,1,'tag',?,?) "
              "ON CONFLICT(dir,genre) DO UPDATE SET top=1"_s,
              {dir, unspecified, unspecified, genres::catalog().mapVersion()}, "lone genres: unspecified"))
        return {};
    return unspecified;
}

} // namespace

void stepLoneGenres(Library &library, const QSqlDatabase &db, mb::Matcher *matcher)
{
    if (!matcher || !matcher->hasAlbumGenres())
        return;
    const GenreCatalog &catalog = genres::catalog();
    const QStringList mbGenres = matcher->genreNames();
    if (mbGenres.isEmpty())
        return;
    QSet<QString> known = catalog.knownNames();
    for (const QString &name : mbGenres)
        known.insert(GenreCatalog::keyOf(name));

    QList<QPair<QString, QString>> lone;
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!q.prepare(u"SELECT g.dir, g.genre FROM album_genre g LEFT JOIN overrides o ON o.dir=g.dir AND "
                       "o.track_index=-1 WHERE g.top=1 AND g.genre<>? AND (o.dir IS NULL OR o.source IS NOT NULL) AND "
                       "g.genre IN (SELECT genre FROM album_genre GROUP BY genre HAVING COUNT(*)=1)"_s)
            || (q.addBindValue(QLatin1String(schema::unspecifiedGenre)), !q.exec())) {
            qWarning().noquote() << u"[genres] lone-genre query failed: %1"_s.arg(q.lastError().text());
            return;
        }
        while (q.next()) {
            const QString genre = q.value(1).toString();
            if (!known.contains(GenreCatalog::keyOf(genre)))
                lone.append({q.value(0).toString(), genre});
        }
    }

    QString mbStamp;
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (db::run(q, u"SELECT value FROM meta WHERE key='mb_db_stamp'"_s, {}, "lone genres: stamp") && q.next())
            mbStamp = q.value(0).toString();
    }
    const QString stamp = catalog.mapVersion() + u'|' + mbStamp;
    const QString writeStamp = u"INSERT OR REPLACE INTO meta(key,value) VALUES('lone_genre_at',?)"_s;

    if (lone.isEmpty()) {
        QSqlQuery q(db);
        db::run(q, writeStamp, {stamp}, "lone genres: at");
        return;
    }

    // All or nothing: a lone row is never taken off while its fallback or override failed.
    DbTransaction tx(db, "stepLoneGenres");
    if (!tx.begin())
        return;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QStringList lines;
    for (const auto &[dir, genre] : std::as_const(lone)) {
        const QString label = fallBack(db, dir, genre);
        QSqlQuery q(db);
        if (label.isEmpty()
            || !exec(q,
                     u"INSERT INTO overrides(dir,track_index,title,artist,genre,updated_at,source) "
                     "VALUES(?,-1,'','',?,?,'mb') ON CONFLICT(dir,track_index) DO UPDATE SET genre=excluded.genre,"
                     "updated_at=excluded.updated_at,source=CASE WHEN overrides.source IS NULL THEN NULL ELSE 'mb' END"_s,
                     {dir, label, now}, "lone genres: override")) {
            tx.rollback();
            return;
        }
        rememberWas(db, dir, {{u"genre"_s, genre}});
        lines << u"[genres] «%1» is nobody's genre — one record carried it, now %2"_s.arg(genre, label);
    }
    {
        QSqlQuery q(db);
        if (!db::run(q, writeStamp, {stamp}, "lone genres: at")) {
            tx.rollback();
            return;
        }
    }
    if (!tx.commit())
        return;
    for (const QString &line : std::as_const(lines))
        qInfo().noquote() << line;
    const int n = int(lone.size());
    library.noteOrganise(n == 1 ? Library::tr("1 shelf that held one record and named nothing. The record is asked again")
                                : Library::tr("%1 shelves that held one record and named nothing. The records are asked "
                                              "again")
                                      .arg(n));
    QMetaObject::invokeMethod(&library, [&library] { emit library.shelvesChanged(); }, Qt::QueuedConnection);
}

} // namespace quenlet::librarian
