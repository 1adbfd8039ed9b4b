// The window's reach into the librarian: a Library with one uncertain album and one proposal, given
// to QML as the context property "library" the way start-up gives it.

#include "tests/librarian/librarianfixture.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

using namespace Qt::Literals::StringLiterals;

class Setup : public QObject
{
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        m_home = std::make_unique<store::Home>();
        // An album-database folder with nothing in it: no album database here.
        quenlet::mb::setDataDir(m_home->path(u"albumdata"_s));
        store::prepareLibrary(m_home->music());
        store::addAlbum({u"@1/Guess"_s, u"Guess"_s, u"Someone"_s, {store::track(u"One"_s, u"@1/Guess/1.flac"_s)}});
        fixture::run(store::testDb(),
                     u"INSERT INTO enrich_album(dir,mbid,mb_status,confidence,fetched_at) VALUES(?,?,'MB_MAYBE',0.5,1)"_s,
                     {u"@1/Guess"_s, libfix::mbid(1)});
        store::addAlbum({u"@1/Kept"_s, u"Kept"_s, u"Anna Field"_s, {store::track(u"One"_s, u"@1/Kept/1.flac"_s)}});
        fixture::run(store::testDb(),
                     u"INSERT INTO enrich_album(dir,mbid,mb_status,confidence,fetched_at) VALUES(?,?,'MB_OK',1.0,1)"_s,
                     {u"@1/Kept"_s, libfix::mbid(1)});
        fixture::run(store::testDb(),
                     u"INSERT INTO enrich_proposal(dir,mbid,was_mbid,artist,title,date,why,made_at) VALUES(?,?,?,"
                     "'Anna Field','First','2001','disc id abc',10)"_s,
                     {u"@1/Kept"_s, libfix::mbid(5), libfix::mbid(1)});
        m_library = store::openedLibrary();
        quenlet::librarian::install(*m_library);
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->rootContext()->setContextProperty(u"library"_s, m_library.get());
    }

    void cleanupTestCase()
    {
        m_library.reset();
        store::closeTestDb();
        m_home.reset();
    }

private:
    std::unique_ptr<store::Home> m_home;
    std::unique_ptr<Library> m_library;
};

QUICK_TEST_MAIN_WITH_SETUP(librarianqml, Setup)

#include "tst_librarianqml.moc"
