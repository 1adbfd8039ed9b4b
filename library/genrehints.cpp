/*
 * Builds the SQL text of the genre-hint signature, which the NOT EXISTS check embeds whole. The
 * named values in both are filled by bindGenreHintValues on the prepared query.
 */
#include "library/genrehints.h"

#include <QSqlQuery>

using namespace Qt::StringLiterals;

namespace quenlet {

QString sqlQuoted(const QString &text)
{
    return u"'"_s + QString(text).replace(u"'"_s, u"''"_s) + u"'"_s;
}

QString genreHintSignature()
{
    // Each nullable part is COALESCEd to empty text, since concatenating NULL would make the whole
    // signature NULL and never match a stored one.
    return u"(COALESCE(:mapv,'') || '|' || COALESCE(:stamp,'') || '|' || COALESCE((SELECT e2.mbid FROM enrich_album e2 WHERE e2.dir=a.dir AND "
           "e2.mb_status='MB_OK'),'') || '|' || (SELECT COUNT(*) FROM albums k WHERE k.artist_search=a.artist_search "
           "AND k.dir<>a.dir AND k.genre<>:unspec AND k.genre<>''))"_s;
}

QString genreHintNotTried()
{
    return u"NOT EXISTS (SELECT 1 FROM genre_hint_tried t WHERE t.dir=a.dir AND t.sig=%1)"_s.arg(genreHintSignature());
}

void bindGenreHintValues(QSqlQuery &query, const QString &mapVersion, const QString &albumDbStamp)
{
    query.bindValue(u":mapv"_s, mapVersion);
    query.bindValue(u":stamp"_s, albumDbStamp);
    query.bindValue(u":unspec"_s, u"Unspecified"_s);
}

} // namespace quenlet
