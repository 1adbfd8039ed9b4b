/*
 * Builds the one select list used for album rows and reads a row of such a query back into the map
 * the window shows. The reader goes by column position, not by name, so it depends on the order
 * albumRowColumns writes: nine common columns at 0 to 8, the not-all-here column at 9 when withNah
 * is set, then the caller's extra columns. albumOrderClause supplies the matching ORDER BY text.
 */
#include "library/albumrows.h"

#include "library/coveraddress.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

QString albumRowColumns(const QString &extra, bool withNah, const QString &table)
{
    QString columns = QStringLiteral("dir,title,artist,genre,cover,badge,base,accent,track_count");
    if (withNah) {
        // Gives 2 when nah_why starts with "clicks at ", and 1 for any other mark. With no
        // enrich_album row, or a NULL not_all_here, the value is NULL, which reads back as 0 and
        // so as no mark.
        columns += QStringLiteral(",(SELECT CASE WHEN e.nah_why LIKE 'clicks at %' THEN 2 ELSE 1 END FROM enrich_album e "
                                  "WHERE e.dir=%1.dir AND e.not_all_here IS NOT NULL) AS nah")
                       .arg(table);
    }
    return columns + extra;
}

QVariantMap albumRowFromQuery(const QSqlQuery &query, bool withNah)
{
    QVariantMap row;
    row.insert(QStringLiteral("path"), query.value(0).toString());
    row.insert(QStringLiteral("title"), query.value(1).toString());
    row.insert(QStringLiteral("artist"), query.value(2).toString());
    row.insert(QStringLiteral("genre"), query.value(3).toString());
    row.insert(QStringLiteral("cover"), quenlet::art::coverUrl(query.value(4).toString()));
    row.insert(QStringLiteral("badge"), query.value(5).toString());
    row.insert(QStringLiteral("base"), query.value(6).toString());
    row.insert(QStringLiteral("accent"), query.value(7).toString());
    row.insert(QStringLiteral("tracks"), query.value(8).toInt());
    if (withNah) {
        const int nah = query.value(9).toInt();
        row.insert(QStringLiteral("notAllHere"), nah > 0);
        if (nah == 2)
            row.insert(QStringLiteral("nahClicks"), true);
    }
    return row;
}

QVariantMap albumRowWithYear(const QSqlQuery &query, bool withNah)
{
    QVariantMap row = albumRowFromQuery(query, withNah);
    // The year is the first extra column, at 9 or at 10 after the nah column. The count check
    // leaves "year" out when the select list has no such column.
    const int yearColumn = withNah ? 10 : 9;
    if (query.record().count() > yearColumn)
        row.insert(QStringLiteral("year"), query.value(yearColumn).toInt());
    return row;
}

QVariantMap albumRowOf(const QSqlQuery &query)
{
    return albumRowFromQuery(query, false);
}

QString albumOrderClause(int kind)
{
    switch (kind) {
    case 1:
        return QStringLiteral("lower(artist),lower(title),dir");
    case 2:
        // Records with no year go last, since false sorts before true. A face=1 record with a
        // positive family_year sorts by that year instead of its own.
        return QStringLiteral("(year IS NULL OR year=0), CASE WHEN face=1 AND family_year > 0 THEN family_year ELSE year "
                              "END, lower(title), dir");
    default:
        return QStringLiteral("first_seen DESC, mtime DESC, dir DESC");
    }
}
