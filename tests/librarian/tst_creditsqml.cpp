// The window's reach into the people of a record: a Library with one identified record whose release
// credits two people, given to QML as the context property "library" the way start-up gives it.

#include "tests/librarian/librarianfixture.h"
#include "librarian/credits.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

using namespace Qt::Literals::StringLiterals;

// Prepares the QML test run. applicationAvailable builds an album database in which one release
// credits two people, plus a library with two identified Anna records, of which only Anna First is
// linked to her. It installs the librarian and a face resolver that always returns an empty path,
// so no entry gets a face. qmlEngineAvailable then puts that library on the root context.
// cleanupTestCase releases the library, then the test database, then the home, in that order.
class Setup : public QObject
{
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        m_home = std::make_unique<store::Home>();
        const QString albumDb = libfix::useAlbumDatabaseIn(m_home->path(u"albumdata"_s));
        // The file is removed first, so each run starts from an empty album database.
        QFile::remove(albumDb);
        {
            libfix::MiniAlbumDb mb(albumDb);
            mb.artist(1, u"Anna Field"_s, 1950);
            mb.artist(3, u"Ben Stroud"_s, 1960);
            mb.release(1, u"Anna Field"_s, u"First"_s, {1}, 9, true);
            mb.credit(1, 1);
            mb.credit(1, 3, 2);
        }
        store::prepareLibrary(m_home->music());
        libfix::identified(u"@1/Anna First"_s, u"Anna Field"_s, 1);
        libfix::identified(u"@1/Anna Second"_s, u"Anna Field"_s, 2);
        fixture::run(store::testDb(), u"INSERT INTO album_person(dir, person) VALUES(?, ?)"_s,
                     {u"@1/Anna First"_s, libfix::MiniAlbumDb::artistMbid(1)});
        m_library = store::openedLibrary();
        quenlet::librarian::install(*m_library);
        // Every photo lookup resolves to an empty path.
        quenlet::librarian::installPeople(*m_library, [](const QString &) { return QString(); });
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

QUICK_TEST_MAIN_WITH_SETUP(creditsqml, Setup)

#include "tst_creditsqml.moc"
