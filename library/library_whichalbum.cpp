// The which-album answer: computed by the names work (it reads the album database), asked on the
// request worker's thread.

#include "library/library.h"

QVariantMap Library::whichAlbumCompute(const QString &dir, const QString &text, const QSqlDatabase &db,
                                       quenlet::mb::Matcher *matcher)
{
    if (!m_namesWork)
        return {};
    return m_namesWork->whichAlbumCompute(dir, text, db, matcher);
}
