// One Qt Quick Test runner for the window's QML. The window is made with the real Library (its
// interface variables in a private settings folder) and the real AppService; a test may hand in
// objects of its own for "appService" and "mbdl" where it needs a state that only later parts of
// the program can bring about (serving, an album-database step that cannot pause).
#include "albumdb/identify/run.h"
#include "albumdb/store/recordsfiles.h"
#include "analysis/compareprep.h"
#include "analysis/comparesession.h"
#include "app/appservice.h"
#include "app/drivewatch.h"
#include "app/pathsforqml.h"
#include "app/windowfilters.h"
#include "audio/audioengine.h"
#include "audio/bands/bandlevels.h"
#include "library/db.h"
#include "librarian/install.h"
#include "library/library.h"
#include "models/offgui.h"
#include "models/qmltypes.h"
#include "pictures/artistphotos.h"
#include "pictures/coverpalette.h"
#include "pictures/install.h"
#include "pictures/thumbprovider.h"
#include "radio/libraryhooks.h"
#include "radio/station.h"
#include "scan/install.h"
#include "tests/audio/alsatestrig.h"
#include "tests/audio/audiofiles.h"
#include "tests/models/genlibrary.h"
#include "tests/sources/dsd/dsdwriter.h"
#include "versions/install.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(QuenletUiPlugin)

namespace {

class ShellTest final : public QObject
{
    Q_OBJECT
public:
    ShellTest(QQmlEngine *engine, QObject *parent)
        : QObject(parent)
        , m_engine(engine)
    {
    }

    // Makes "qrc:/QuenletUi/main.qml" in a context of its own. `objects` may hold "appService" and
    // "mbdl" (objects made by the test), and `keepLastView` true to start from the last view that
    // earlier windows left; without "appService" a real one is made, started hidden
    // when `objects.startHidden` is true. Returns null and warns when the window cannot be made.
    Q_INVOKABLE QObject *createWindow(const QVariantMap &objects)
    {
        // A window comes back to the last view a window of an earlier test left, unless that
        // test's keys are forgotten: every window starts afresh but where a test keeps them.
        if (!objects.value(QStringLiteral("keepLastView")).toBool()) {
            if (auto *library = qobject_cast<Library *>(
                    m_engine->rootContext()->contextProperty(QStringLiteral("library")).value<QObject *>())) {
                for (const char *key : {"shelfFilter", "artistFilter", "searchQuery", "screen", "openPlaylist",
                                        "albumPath", "album", "pageIndex", "npKey", "npIndex"})
                    library->setUiVar(QString::fromLatin1(key), QVariant());
            }
        }
        auto *context = new QQmlContext(m_engine->rootContext(), this);
        QObject *service = objects.value(QStringLiteral("appService")).value<QObject *>();
        if (!service)
            service = new AppService(objects.value(QStringLiteral("startHidden")).toBool(), context);
        context->setContextProperty(QStringLiteral("appService"), service);
        if (QObject *mbdl = objects.value(QStringLiteral("mbdl")).value<QObject *>())
            context->setContextProperty(QStringLiteral("mbdl"), mbdl);
        // Objects that only later parts of the program bring (the remote server, the station, the
        // comparison) or a recording stand-in of the engine for request tables.
        for (const char *name : {"engine", "remote", "station", "compare", "problemReport"}) {
            const QString key = QString::fromLatin1(name);
            if (QObject *object = objects.value(key).value<QObject *>())
                context->setContextProperty(key, object);
        }
        // Pages that other parts of the program bring, by name: stand-ins made by the test.
        if (objects.contains(QStringLiteral("pageStandIns")))
            context->setContextProperty(QStringLiteral("pageStandIns"), objects.value(QStringLiteral("pageStandIns")));
        if (objects.contains(QStringLiteral("vizAvailable")))
            context->setContextProperty(QStringLiteral("vizAvailable"), objects.value(QStringLiteral("vizAvailable")));
        QQmlComponent component(m_engine, QUrl(QStringLiteral("qrc:/QuenletUi/main.qml")));
        QObject *window = component.create(context);
        if (!window) {
            qWarning().noquote() << component.errorString();
            return nullptr;
        }
        QQmlEngine::setObjectOwnership(window, QQmlEngine::JavaScriptOwnership);
        // Space outside text fields reaches the window as it does in the program.
        if (auto *quick = qobject_cast<QQuickWindow *>(window))
            quick->installEventFilter(new SpacePauses(quick));
        return window;
    }

    // Makes the component at `url` as a child of `parent` in a context of its own, where the
    // names of `objects` (objects or values made by the test, such as a recording "spectrum")
    // stand in for the program's context properties; `properties` are its starting values.
    // Returns null and warns when it cannot be made.
    Q_INVOKABLE QObject *createIn(const QUrl &url, QObject *parent, const QVariantMap &objects,
                                  const QVariantMap &properties = {})
    {
        auto *context = new QQmlContext(m_engine->rootContext(), parent ? parent : this);
        for (auto it = objects.cbegin(); it != objects.cend(); ++it)
            context->setContextProperty(it.key(), it.value());
        QQmlComponent component(m_engine, url);
        QObject *object = component.createWithInitialProperties(properties, context);
        if (!object) {
            qWarning().noquote() << component.errorString();
            return nullptr;
        }
        QQmlEngine::setObjectOwnership(object, QQmlEngine::JavaScriptOwnership);
        if (auto *item = qobject_cast<QQuickItem *>(object))
            item->setParentItem(qobject_cast<QQuickItem *>(parent));
        // The context lives exactly as long as what was made in it.
        QObject::connect(object, &QObject::destroyed, context, &QObject::deleteLater);
        return object;
    }

    // A real AppService for tests that call it directly.
    Q_INVOKABLE QObject *appService(bool startHidden)
    {
        auto *service = new AppService(startHidden, this);
        return service;
    }

    // Runs one statement with its values on the library file, as a scan or another program
    // would; an empty text or what went wrong.
    Q_INVOKABLE QString libraryExec(const QString &sql, const QVariantList &values = {})
    {
        const QString name = QStringLiteral("shelltest");
        QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name)
                                                       : genlib::connect(libraryDbPath(), name);
        QSqlQuery q(db);
        if (!q.prepare(sql))
            return q.lastError().text();
        for (const QVariant &value : values)
            q.addBindValue(value);
        return q.exec() ? QString() : q.lastError().text();
    }

    // How many album rows the library file holds for a folder key, read apart from the Library.
    Q_INVOKABLE int albumRowsFor(const QString &dir)
    {
        const QString name = QStringLiteral("shelltest");
        QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name)
                                                       : genlib::connect(libraryDbPath(), name);
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT count(*) FROM albums WHERE dir=?"));
        q.addBindValue(dir);
        return q.exec() && q.next() ? q.value(0).toInt() : -1;
    }

    // An environment variable of the run, for tests that only a harness drives.
    Q_INVOKABLE QString env(const QString &name) const { return qEnvironmentVariable(qPrintable(name)); }

    // The folder key of generated album i.
    Q_INVOKABLE QString albumKey(int i) const { return genlib::albumKey(i); }

    // The test sound system's folder (its asound.conf lies there) and what a device captured.
    Q_INVOKABLE QString rigFolder() const { return m_rig ? m_rig->folder() : QString(); }
    Q_INVOKABLE int capturedBytes(const QString &device) const
    {
        return m_rig ? int(m_rig->captured(device).size()) : -1;
    }

    // Empty when what `device` captured is the decode of `files` one after the other as 16-bit
    // stereo (followed by silence at most); else what differs.
    Q_INVOKABLE QString captureIsDecodeOf(const QString &device, const QStringList &files) const
    {
        if (!m_rig)
            return QStringLiteral("no test sound system");
        QByteArray expected;
        for (const QString &file : files)
            expected += audiofiles::decode(file, QStringLiteral("s16le"));
        const QByteArray got = m_rig->captured(device);
        if (expected.isEmpty())
            return QStringLiteral("nothing decoded");
        if (got.size() < expected.size())
            return QStringLiteral("captured %1 bytes, the decode is %2").arg(got.size()).arg(expected.size());
        if (got.left(expected.size()) != expected)
            return QStringLiteral("the capture differs from the decode");
        if (!audiofiles::onlyBytes(got.mid(expected.size()), 0))
            return QStringLiteral("sound after the decode's end");
        return {};
    }

    // Runs a helper program (ffmpeg, the music-library maker) and gives its exit code.
    Q_INVOKABLE int run(const QString &program, const QStringList &arguments) const
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program, arguments);
        if (!process.waitForFinished(120000))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    Q_INVOKABLE QString sourceDir() const { return QString::fromUtf8(QUENLET_SOURCE_DIR); }

    // Writes text to a file (a damaged copy of a track, a playlists file); false on failure.
    Q_INVOKABLE bool writeFile(const QString &path, const QString &text) const
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) >= 0;
    }

    // Writes a DSF of `seconds` of a quiet sine pair at `rate` (a DSD bit rate, 2822400 for DSD64);
    // false on failure.
    Q_INVOKABLE bool writeDsf(const QString &path, double seconds, int rate) const
    {
        const qint64 bytes = qint64(seconds * rate / 8);
        testing::DsfSpec spec;
        spec.left = testing::sigmaDeltaSine(bytes, 500, rate);
        spec.right = testing::sigmaDeltaSine(bytes, 750, rate, 0.3);
        spec.rate = quint32(rate);
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(testing::makeDsf(spec)) > 0;
    }

    // A file's text; empty when it cannot be read.
    Q_INVOKABLE QString readFile(const QString &path) const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    Q_INVOKABLE QString playlistsFile() const { return Library::playlistsFile(); }

    // Gives `artist` the photograph `photo` as a finished faces job leaves it: a generated
    // portrait (a warm field, a dark head low in its middle) in the faces folder and the name in
    // resolved.json. An empty `photo` records the name as having none. Must come before the
    // Library's first artistFace, which reads resolved.json once. Returns the photograph's address
    // (empty for none) or "error: ..." when a file cannot be written.
    Q_INVOKABLE QString placeArtistFace(const QString &artist, const QString &photo) const
    {
        namespace art = quenlet::art;
        if (!QDir().mkpath(art::facesFolder()))
            return QStringLiteral("error: no faces folder");
        QString url;
        if (!photo.isEmpty()) {
            QImage image(600, 800, QImage::Format_RGB32);
            image.fill(QColor(0xd0, 0x80, 0x40));
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0x50, 0x30, 0x20));
            painter.drawEllipse(QPointF(300, 590), 95, 120);
            painter.drawRoundedRect(QRectF(120, 700, 360, 160), 60, 60);
            painter.end();
            if (!image.save(art::facePath(photo)))
                return QStringLiteral("error: the photograph could not be saved");
            url = QUrl::fromLocalFile(art::facePath(photo)).toString();
        }
        QJsonObject names;
        const QHash<QString, QString> before = art::readResolved();
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            names.insert(it.key(), it.value());
        names.insert(artist, photo);
        QFile file(art::resolvedFile());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QStringLiteral("error: resolved.json could not be written");
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("db"), art::facesStamp()}, {QStringLiteral("names"), names}})
                       .toJson(QJsonDocument::Compact));
        return url;
    }

    // Paints a picture of one colour at a path or file URL (a sleeve in the picture cache), making
    // its folder; false on failure.
    Q_INVOKABLE bool writePicture(const QString &where, const QString &colour, int width, int height) const
    {
        const QUrl url(where);
        const QString path = url.isLocalFile() ? url.toLocalFile() : where;
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(QColor(colour));
        return QDir().mkpath(QFileInfo(path).absolutePath()) && image.save(path);
    }

    // A folder of this run for files a test makes.
    Q_INVOKABLE QString scratch() const { return m_scratch.path(); }

    // Serves "image://thumb/" as the program does, its thumbnails in this run's folder.
    Q_INVOKABLE void useThumbs()
    {
        if (!m_engine->imageProvider(QStringLiteral("thumb")))
            m_engine->addImageProvider(QStringLiteral("thumb"),
                                       new quenlet::ThumbProvider(m_scratch.filePath(QStringLiteral("thumbs"))));
    }

    // The scan and the organising pass as start-up installs them, for a test that adds folders of
    // files it made; the others keep a library that no scan touches.
    Q_INVOKABLE void installScan()
    {
        Library *lib = library();
        if (!lib || m_scanInstalled)
            return;
        m_scanInstalled = true;
        quenlet::scan::install(*lib);
        quenlet::mb::installIdentify(*lib);
        quenlet::versions::install(*lib);
        quenlet::librarian::install(*lib);
    }

    // The compare preparation as start-up installs it, for a test whose comparisons must become ready.
    Q_INVOKABLE void installCompare()
    {
        Library *lib = library();
        if (!lib || m_compareInstalled)
            return;
        m_compareInstalled = true;
        quenlet::cmp::install(*lib);
    }

    // The program's radio station over the window's Library, made once for the run; a test hands
    // it to createWindow as "station". Like a scanned Library it is left to the end of the process:
    // its worker's thread reads that Library.
    Q_INVOKABLE QObject *station()
    {
        if (!m_station) {
            if (Library *lib = library())
                quenlet::radio::forgetProfileOnChanges(*lib);
            m_station = new quenlet::radio::RadioStation(nullptr, false);
        }
        return m_station;
    }

    void setRig(const AlsaTestRig *rig) { m_rig = rig; }

    bool scanInstalled() const { return m_scanInstalled; }

private:
    Library *library() const
    {
        return qobject_cast<Library *>(m_engine->rootContext()->contextProperty(QStringLiteral("library")).value<QObject *>());
    }

    QQmlEngine *m_engine;
    const AlsaTestRig *m_rig = nullptr;
    bool m_scanInstalled = false;
    bool m_compareInstalled = false;
    quenlet::radio::RadioStation *m_station = nullptr;
    QTemporaryDir m_scratch;
};

// The text of the file that shares the running test file's name with `suffix`; empty when none.
QString testFileBeside(const QString &suffix)
{
    const QStringList args = QCoreApplication::arguments();
    const qsizetype at = args.indexOf(QStringLiteral("-input"));
    if (at < 0 || at + 1 >= args.size())
        return {};
    const QFileInfo test(args.at(at + 1));
    QFile file(test.absolutePath() + QLatin1Char('/') + test.completeBaseName() + suffix);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

// Leaves a folder move for the library's opening to carry out; empty or what went wrong.
QString pendingMove(const QString &json)
{
    QString error;
    {
        QSqlDatabase db = genlib::connect(libraryDbPath(), QStringLiteral("shelltest_move"));
        QSqlQuery q(db);
        q.prepare(QStringLiteral("INSERT OR REPLACE INTO meta(key,value) VALUES('relocate_pending',?)"));
        q.addBindValue(json);
        if (!q.exec())
            error = q.lastError().text();
        q = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("shelltest_move"));
    return error;
}

class Setup final : public QObject
{
    Q_OBJECT
public slots:
    void applicationAvailable()
    {
        // The test sound system first: ALSA reads its configuration once. Its devices capture
        // what the engine plays.
        m_rigReady = m_rig.install();
        // Nothing of the real user's: data and settings live in a folder of this run.
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("config"))));
        QCoreApplication::setApplicationName(QStringLiteral("Quenlet"));
        // The album-database folder, as start-up names it: the library's request worker looks
        // there when the record page asks for editions and versions.
        quenlet::mb::setDataDir(m_home.filePath(QStringLiteral("data/quenlet")));
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        if (!m_library) {
            // A test that needs records asks for a generated library (QUENLET_TEST_LIBRARY = the
            // number of albums) before the Library opens it.
            const int albums = qEnvironmentVariableIntValue("QUENLET_TEST_LIBRARY");
            if (albums > 0) {
                genlib::Options options;
                options.albums = albums;
                options.tracksPerAlbum = 4;
                QString error = genlib::generate(libraryDbPath(), options);
                // Its search texts and full-text rows are as the store leaves them: the Library
                // opens with its search ready, as the program's does after a scan.
                if (error.isEmpty()) {
                    QSqlDatabase db = genlib::connect(libraryDbPath(), QStringLiteral("shelltest_meta"));
                    QSqlQuery q(db);
                    if (!q.exec(QStringLiteral("INSERT OR REPLACE INTO meta(key,value) VALUES('search_version','9'),"
                                               "('search_roots',''),('fts_version','2'),('track_version','4')")))
                        error = q.lastError().text();
                    q = QSqlQuery();
                    db.close();
                }
                QSqlDatabase::removeDatabase(QStringLiteral("shelltest_meta"));
                // A test that needs a folder move pending at the library's opening brings the
                // move's JSON in tst_NAME.pendingmove beside it.
                const QString move = testFileBeside(QStringLiteral(".pendingmove"));
                if (error.isEmpty() && !move.isEmpty())
                    error = pendingMove(move);
                if (!error.isEmpty())
                    qFatal("the generated library could not be made: %s", qPrintable(error));
            }
            m_library = std::make_unique<Library>();
            if (albums > 0) {
                // The tests start once the library's first tidying is over, as the program's window does.
                Library *lib = m_library.get();
                if (!QTest::qWaitFor([lib] { return !lib->tidyingThreadRunning(); }, 60000))
                    qFatal("the library's tidying did not end");
                quenlet::pictures::install(*m_library);
            }
        }
        if (!m_player) {
            m_player = std::make_unique<AudioEngine>();
            // The rig's shared output: the window's tests never reach a real sound card.
            m_player->setDevice(QStringLiteral("default"));
        }
        // The analysis of what the engine plays and the sleeves' palette, as the program makes them.
        if (!m_spectrum)
            m_spectrum = std::make_unique<Spectrum>(&m_player->tap());
        if (!m_palette)
            m_palette = std::make_unique<CoverPalette>();
        // A real comparison over the same engine and library. It is not "compare": the window's
        // tests hand it in where they mean it, so the others keep a window without one.
        if (!m_compare)
            m_compare = std::make_unique<CompareSession>(m_player.get(), m_library.get());
        // The wall's list models, as the program registers them before its window loads.
        registerListModels();
        // Test files import the module by name from its resources.
        engine->addImportPath(QStringLiteral("qrc:/"));
        engine->rootContext()->setContextProperty(QStringLiteral("library"), m_library.get());
        engine->rootContext()->setContextProperty(QStringLiteral("engine"), m_player.get());
        engine->rootContext()->setContextProperty(QStringLiteral("paths"), PathsForQml::instance());
        engine->rootContext()->setContextProperty(QStringLiteral("spectrum"), m_spectrum.get());
        engine->rootContext()->setContextProperty(QStringLiteral("coverPalette"), m_palette.get());
        engine->rootContext()->setContextProperty(QStringLiteral("realCompare"), m_compare.get());
        // The drive watch of the program, watching no folder: a test emits its folderBack.
        if (!m_drives)
            m_drives = std::make_unique<quenlet::DriveWatch>([] { return QStringList(); });
        engine->rootContext()->setContextProperty(QStringLiteral("drives"), m_drives.get());
        auto *shell = new ShellTest(engine, engine);
        m_shell = shell;
        if (m_rigReady)
            shell->setRig(&m_rig);
        engine->rootContext()->setContextProperty(QStringLiteral("shellTest"), shell);
    }

    // A Library over a generated library is left to the end of the process: joining its
    // workers at this point crashes in the store's own teardown (see the window tests' note).
    void cleanupTestCase()
    {
        // The list models' pool threads hold library connections until they end: end them while
        // the database layer still stands (as the program does at quit).
        quenlet::models::listQueryPool()->waitForDone();
        QThreadPool::globalInstance()->waitForDone();
        // The comparison and the analysis use the engine: they go first.
        m_compare.reset();
        m_spectrum.reset();
        m_palette.reset();
        m_player.reset();
        // A scanned library has the scan's and the organising pass's workers: it is left to the
        // end of the process like a generated one.
        bool scanned = false;
        if (m_shell)
            scanned = m_shell->scanInstalled();
        if (qEnvironmentVariableIntValue("QUENLET_TEST_LIBRARY") > 0 || scanned)
            (void)m_library.release();
        else
            m_library.reset();
    }

private:
    AlsaTestRig m_rig;
    bool m_rigReady = false;
    QTemporaryDir m_home;
    std::unique_ptr<Library> m_library;
    std::unique_ptr<AudioEngine> m_player;
    std::unique_ptr<Spectrum> m_spectrum;
    std::unique_ptr<CoverPalette> m_palette;
    std::unique_ptr<CompareSession> m_compare;
    std::unique_ptr<quenlet::DriveWatch> m_drives;
    QPointer<ShellTest> m_shell;
};

} // namespace

QUICK_TEST_MAIN_WITH_SETUP(quenlet, Setup)

#include "qmltestmain.moc"
