#include "library/genrehints.h"

using namespace Qt::StringLiterals;

namespace quenlet {

QString sqlQuoted(const QString &text)
{
    return u"'"_s + QString(text).replace(u"'"_s, u"''"_s) + u"'"_s;
}

QString genreHintSignature(const QString &mapVersion, const QString &albumDbStamp)
{
    return u"(%1 || '|' || %2 || '|' || COALESCE((SELECT e2.mbid FROM enrich_album e2 WHERE e2.dir=a.dir AND "
           "e2.mb_status='MB_OK'),'') || '|' || (SELECT COUNT(*) FROM albums k WHERE k.artist_search=a.artist_search "
           "AND k.dir<>a.dir AND k.genre<>%3 AND k.genre<>''))"_s.arg(sqlQuoted(mapVersion), sqlQuoted(albumDbStamp),
                                                                       sqlQuoted(u"Unspecified"_s));
}

QString genreHintNotTried(const QString &mapVersion, const QString &albumDbStamp)
{
    return u"NOT EXISTS (SELECT 1 FROM genre_hint_tried t WHERE t.dir=a.dir AND t.sig=%1)"_s.arg(
        genreHintSignature(mapVersion, albumDbStamp));
}

} // namespace quenlet
