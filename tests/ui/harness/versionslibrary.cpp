// The versions harness's library and album database, from the versions tests' own family fixture.
//   versionslibrary make DATA MUSIC     the album database in DATA (the program's album-database
//                                       folder) as the one in use, and in MUSIC the box disc, the other
//                                       performance and Album Y, dated a day back
//   versionslibrary remaster MUSIC      the remaster of album X, dated a day back
//   versionslibrary answer DATA LIBDB KEY
//                                       the versions answer of the record KEY over the program's
//                                       library file, one line per fact, for the harness to grep
#include "tests/librarian/librarianfixture.h"
#include "tests/versions/familyfixture.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/store/currentdb.h"
#include "library/locations/locationkeys.h"
#include "versions/versionviews.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QTextStream>

using namespace Qt::Literals::StringLiterals;

namespace {

QTextStream out(stdout);
QTextStream err(stderr);

int fail(const QString &what)
{
    err << "versionslibrary: " << what << Qt::endl;
    return 1;
}

int make(const QString &data, const QString &music)
{
    const QString albumDb = libfix::useAlbumDatabaseIn(data);
    if (albumDb.isEmpty())
        return fail(u"the album database could not be put in use under "_s + data);
    quenlet::testing::AlbumDbOptions options;
    options.releases = 40;
    QString error;
    if (!quenlet::testing::writeAlbumDb(albumDb, options, &error)
        || !quenlet::testing::runSql(albumDb, family::albumRows(), &error))
        return fail(error);
    for (const QString &e : {family::makeFolder(music + u"/The Box CD2"_s, family::X, family::box, 44100, 300),
                             family::makeFolder(music + u"/Album X live"_s, family::performance, family::other, 44100,
                                                500),
                             family::makeFolderY(music + u"/Album Y"_s)})
        if (!e.isEmpty())
            return fail(e);
    if (!family::touch(music, u"1 day ago"_s))
        return fail(u"touch failed"_s);
    out << albumDb << Qt::endl;
    return 0;
}

int remaster(const QString &music)
{
    const QString folder = music + u"/Album X remaster"_s;
    const QString e = family::makeFolder(folder, family::X, family::remaster, 96000, 700);
    if (!e.isEmpty())
        return fail(e);
    return family::touch(folder, u"1 day ago"_s) ? 0 : fail(u"touch failed"_s);
}

QString yesNo(const QVariant &v)
{
    return v.toBool() ? u"yes"_s : u"no"_s;
}

int answer(const QString &data, const QString &libraryDb, const QString &key)
{
    quenlet::mb::setDataDir(data);
    const QString albumDb = quenlet::mb::currentDatabasePath();
    if (albumDb.isEmpty())
        return fail(u"no album database in use under "_s + data);
    QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"harness"_s);
    db.setDatabaseName(libraryDb);
    db.setConnectOptions(u"QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=8000"_s);
    if (!db.open())
        return fail(u"cannot open "_s + libraryDb);
    quenlet::libint::loadAnchors(db);
    quenlet::mb::Matcher matcher(albumDb);
    if (!matcher.isOpen())
        return fail(u"cannot open "_s + albumDb);
    const QVariantMap v = quenlet::family::versionsCompute(key, db, &matcher, false, nullptr);
    out << "badge " << v.value(u"badgeKind"_s).toString() << ' ' << v.value(u"badgeN"_s).toInt() << '\n';
    out << "count " << v.value(u"count"_s).toInt() << '\n';
    const QVariantMap box = v.value(u"box"_s).toMap();
    if (!box.isEmpty())
        out << "box " << box.value(u"title"_s).toString() << " · " << box.value(u"discs"_s).toInt() << '\n';
    for (const QVariant &g : v.value(u"groups"_s).toList())
        for (const QVariant &r : g.toMap().value(u"rows"_s).toList()) {
            const QVariantMap row = r.toMap();
            out << "row " << row.value(u"dir"_s).toString() << " | label "
                << row.value(u"rel"_s).toMap().value(u"label"_s).toString() << " | boxPart "
                << row.value(u"boxPart"_s).toString() << " | default " << yesNo(row.value(u"byDefault"_s))
                << " | starred " << yesNo(row.value(u"starred"_s)) << " | here " << yesNo(row.value(u"here"_s))
                << '\n';
        }
    out.flush();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList a = QCoreApplication::arguments().mid(1);
    if (a.size() == 3 && a.at(0) == u"make"_s)
        return make(a.at(1), a.at(2));
    if (a.size() == 2 && a.at(0) == u"remaster"_s)
        return remaster(a.at(1));
    if (a.size() == 4 && a.at(0) == u"answer"_s)
        return answer(a.at(1), a.at(2), a.at(3));
    err << "usage: versionslibrary make DATA MUSIC | remaster MUSIC | answer DATA LIBDB KEY" << Qt::endl;
    return 2;
}
