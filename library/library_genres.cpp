// The librarian's genre steps as Library members (forwarders to the work start-up installs,
// genreswork.h) and the window's reads of a record's shelves.

#include "library/library.h"

#include "library/db.h"
#include "library/genreswork.h"
#include "library/guistall.h"
#include "library/schema/schema_genres.h"
#include "library/storeutil.h"

#include <QSqlQuery>

using quenlet::store::mainDb;

void Library::installGenresWork(std::unique_ptr<quenlet::GenresWork> work)
{
    m_genresWork = std::move(work);
}

void Library::stepGenres(const QSqlDatabase &db, quenlet::mb::Matcher &matcher, const QStringList &dirs)
{
    // Each forwarder does nothing while no genres work is installed.
    if (m_genresWork)
        m_genresWork->stepGenres(*this, db, matcher, dirs);
}

void Library::stepGenreHints(const QSqlDatabase &db, quenlet::mb::Matcher *matcher, const QStringList &dirs)
{
    if (m_genresWork)
        m_genresWork->stepGenreHints(*this, db, matcher, dirs);
}

void Library::regroupRegions(const QSqlDatabase &db)
{
    if (m_genresWork)
        m_genresWork->regroupRegions(*this, db);
}

bool Library::refoldGenres(const QSqlDatabase &db, bool staleOnly)
{
    // False when no work is installed.
    return m_genresWork && m_genresWork->refoldGenres(*this, db, staleOnly);
}

QStringList Library::genresOf(const QString &dir) const
{
    const GuiStallTimer stall("genresOf");
    QStringList out;
    const QSqlDatabase db = mainDb();
    // An empty dir, a closed database or a failed query all give an empty list.
    if (dir.isEmpty() || !db.isOpen())
        return out;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // Shelf genres come out by their album_genre row: top genres first, then by share descending,
    // then by name; a shelf genre without such a row is dropped by the join.
    if (!quenlet::db::run(q,
                          QStringLiteral("SELECT s.genre FROM album_shelf s JOIN album_genre g ON g.dir=s.dir AND "
                                         "g.genre=s.genre WHERE s.dir=? ORDER BY g.top DESC, g.share DESC, s.genre"),
                          {dir}, "genresOf"))
        return out;
    while (q.next())
        out << q.value(0).toString();
    return out;
}

QStringList Library::shelvesShown(const QString &dir, const QString &fallback) const
{
    const QString unspecified = QString::fromLatin1(quenlet::schema::unspecifiedGenre);
    QStringList out = genresOf(dir);
    // Example: shelves [Jazz, unspecified] show as [Jazz]; with none left, a fallback of " Rock "
    // shows as [Rock], and a fallback equal to the unspecified genre in any letter case shows
    // nothing.
    out.removeAll(unspecified);
    if (!out.isEmpty())
        return out;
    const QString own = fallback.trimmed();
    if (own.isEmpty() || own.compare(unspecified, Qt::CaseInsensitive) == 0)
        return {};
    return {own};
}

QStringList Library::shelvesShown(const QString &dir) const
{
    return shelvesShown(dir, QString());
}

int Library::genreMinShare() const
{
    const QSqlDatabase db = mainDb();
    // 30 is returned when the database is closed, the query fails or no row exists; a stored value
    // that is not a number reads as 0.
    if (!db.isOpen())
        return 30;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (quenlet::db::run(q, QStringLiteral("SELECT value FROM meta WHERE key='genreMinShare'"), {}, "genreMinShare")
        && q.next())
        return q.value(0).toInt();
    return 30;
}

void Library::versionNoteEntry(QVariantMap &note, const QString &kind, const QString &label, const QString &detail)
{
    // The whole map is replaced, so any earlier keys in note are lost.
    note = QVariantMap{{QStringLiteral("kind"), kind}, {QStringLiteral("label"), label}, {QStringLiteral("detail"), detail}};
}
