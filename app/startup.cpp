#include "app/startup.h"

#include "app/albumdbstart.h"
#include "app/appservice.h"
#include "app/commandline.h"
#include "app/drivewatch.h"
#include "app/heartbeat.h"
#include "app/pathsforqml.h"
#include "app/windowfilters.h"
#include "core/desktop/crashcapture.h"
#include "core/desktop/desktop.h"
#include "core/log.h"
#include "core/settings.h"
#include "app/singleinstance.h"
#include "audio/audioengine.h"
#include "audio/bands/bandlevels.h"
#include "albumdb/download/mbdownload.h"
#include "albumdb/store/adoption.h"
#include "albumdb/store/currentdb.h"
#include "albumdb/store/recordsfiles.h"
#include "core/playablehook.h"
#include "librarian/suggestednames.h"
#include "library/db.h"
#include "library/library.h"
#include "scan/install.h"
#include "albumdb/identify/run.h"
#include "versions/install.h"
#include "versions/defaultversion.h"
#include "versions/sharededitions.h"
#include "models/tileversions.h"
#include "librarian/credits.h"
#include "pictures/artistphotos.h"
#include "librarian/install.h"
#include "models/offgui.h"
#include "models/qmltypes.h"
#include "radio/libraryhooks.h"
#include "radio/station.h"
#include "analysis/compareprep.h"
#include "analysis/versionsounds.h"
#include "analysis/comparesession.h"
#include "pictures/coverpalette.h"
#include "pictures/install.h"
#include "pictures/artprovider.h"
#include "pictures/thumbprovider.h"
#include "sources/ffmpeg/ffmpeg.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QStandardPaths>
#include <QLocalServer>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSysInfo>
#include <QTextStream>
#include <QThreadPool>

#include <memory>


namespace {

quint32 removedInterceptors = 0;

void removeUrlInterceptors(QQmlEngine *engine)
{
    const auto interceptors = engine->urlInterceptors();
    for (QQmlAbstractUrlInterceptor *interceptor : interceptors) {
        engine->removeUrlInterceptor(interceptor);
        ++removedInterceptors;
    }
}

void setEnvironmentDefaults()
{
    if (qEnvironmentVariableIsEmpty("QML_PIXMAP_CACHE_LIMIT"))
        qputenv("QML_PIXMAP_CACHE_LIMIT", "67108864");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_CONTROLS_STYLE"))
        qputenv("QT_QUICK_CONTROLS_STYLE", "Fusion");
    // A machine without a display still answers "--version" and runs headless.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// Until the data-removal mode lands, "--remove-data" refuses without touching anything.
int runDataRemovalMode()
{
    QTextStream out(stdout);
    out << "Nothing was removed\n";
    return 2;
}

QString licenceFolder()
{
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/licenses");
    return QFile::exists(folder + QStringLiteral("/THIRD-PARTY-NOTICES.txt")) ? folder : QString();
}

// The window's filters and scene-graph hooks, once "main.qml" is loaded.
void wireWindow(QQuickWindow *window, QQmlApplicationEngine *engine, Library *library, AudioEngine *player)
{
    // The filter installed last sees events first: LocalHands notes the listener before Space is consumed.
    window->installEventFilter(new SpacePauses(window));
    window->installEventFilter(new LocalHands(window, player));
    // Whichever comes first, the first frame or the library's own 3 s timer, starts the first scan.
    QObject::connect(window, &QQuickWindow::frameSwapped, library, &Library::startFirstScan, Qt::QueuedConnection);
    QObject::connect(
        window, &QQuickWindow::sceneGraphInitialized, window,
        [window, engine] {
            const QSGRendererInterface *renderer = window->rendererInterface();
            if (renderer && renderer->graphicsApi() == QSGRendererInterface::Software) {
                engine->rootContext()->setContextProperty(QStringLiteral("vizAvailable"), QVariant(false));
                qInfo().noquote() << QStringLiteral("Software rendering — the visualiser face is not offered.");
            }
        },
        Qt::QueuedConnection);
}

} // namespace

int runQuenlet(int argc, char **argv)
{
    installMessageHandler();
    setEnvironmentDefaults();
    av_log_set_callback(ffmpegLogCallback);

    QGuiApplication app(argc, argv);
    QImageReader::setAllocationLimit(256);
    QGuiApplication::setApplicationName(QStringLiteral("Quenlet"));
    QGuiApplication::setApplicationVersion(versionText());
    QGuiApplication::setDesktopFileName(QStringLiteral("quenlet"));
    QGuiApplication::setWindowIcon(appIcon());

    const QString data = dataFolder();
    if (!data.isEmpty()) {
        QDir().mkpath(data);
        QFile::setPermissions(data, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    const QStringList accepted = filterArguments(QCoreApplication::arguments());
    if (hasSwitch(accepted, QStringLiteral("--remove-data")))
        return runDataRemovalMode();
    if (hasSwitch(accepted, QStringLiteral("--version")) || hasSwitch(accepted, QStringLiteral("-v"))) {
        printVersionReport();
        return 0;
    }

    const QString lockPath = data + QStringLiteral("/.lock");
    QDir().mkpath(QFileInfo(lockPath).absolutePath());
    const int lockResult = quenlet::desktop::lockLibrary(lockPath);
    if (lockResult == 1) {
        refuseSecondLaunch(lockPath);
        return 0;
    }

    // A launch that got past the lock without taking it (result 2) must still not touch a running
    // instance's files: ask the single-instance socket before the log is rotated.
    if (lockResult == 2 && !isOffscreen() && sendLocalCommand(QByteArrayLiteral("raise"))) {
        qInfo().noquote() << QStringLiteral("Quenlet is already running — bringing its window forward.");
        return 0;
    }

    startFileLog();
    if (lockResult == 0) {
        const QByteArray header = QByteArrayLiteral("Quenlet ") + versionText().toUtf8() + QByteArrayLiteral(" \xC2\xB7 ")
                                  + QSysInfo::prettyProductName().toUtf8() + QByteArrayLiteral(" \xC2\xB7 ")
                                  + QSysInfo::currentCpuArchitecture().toUtf8();
        quenlet::desktop::installCrashHandler(data + QStringLiteral("/logs"), header);
    }

    // The album-database folder; its files are put in order only by the holder of the library lock.
    quenlet::mb::setDataDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                            + QStringLiteral("/quenlet"));
    if (lockResult == 0) {
        const quenlet::mb::AdoptResult records =
            quenlet::mb::adoptAndClean(5000, quenlet::MbDownload::targetFileName());
        for (const QString &note : records.notes)
            qInfo().noquote() << QStringLiteral("[records] ") + note;
        qInfo().noquote() << QStringLiteral("[records] current: ")
                                 + (records.current.isEmpty() ? QStringLiteral("none") : records.current);
    } else {
        qInfo().noquote() << QStringLiteral("[records] current (no adoption or cleaning without the library lock): ")
                                 + quenlet::mb::currentDatabasePath();
    }

    // Long-lived objects, destroyed in reverse order: the library last.
    Library::setFilingWorkFollows(true);
    auto library = std::make_unique<Library>();
    quenlet::scan::install(*library);
    quenlet::mb::installIdentify(*library);
    quenlet::versions::install(*library);
    quenlet::librarian::install(*library);
    quenlet::librarian::installPeople(*library, &quenlet::art::facePath);
    // A grouped tile opens its family's default version when it covers the same discs.
    quenlet::models::setTileVersionToShow([](const QSqlDatabase &db, const QString &folder, const QString &family,
                                             quenlet::models::PlayableTest playable) {
        return quenlet::family::versionToShow(db, folder, family, playable);
    });
    // A disc that shared editions move to another release first gets its own names back.
    quenlet::family::setNamesFlip([lib = library.get()](const QSqlDatabase &db, const QString &dir) {
        return quenlet::flipShownSuggestedNames(*lib, db, dir);
    });
    quenlet::pictures::install(*library);
    quenlet::cmp::install(*library);
    // The versions of the record in focus are measured; their answers carry the figures.
    quenlet::loud::install(*library);
    auto audioEngine = std::make_unique<AudioEngine>();
    quenlet::ui::startHeartbeat(&app);
    QObject::connect(audioEngine.get(), &AudioEngine::fileBlamed, library.get(), &Library::fileBlamed,
                     Qt::QueuedConnection);
    QObject::connect(audioEngine.get(), &AudioEngine::filePlayedOut, library.get(), &Library::filePlayedOut,
                     Qt::QueuedConnection);
    // The list models the window makes, as QML types of the module "Quenlet" 1.0.
    registerListModels();

    auto singleInstance = std::make_unique<QLocalServer>();
    if (startSingleInstanceServer(*singleInstance))
        return 0;

    Library *lib = library.get();
    // The window's radio station; it goes right after the app service, before the engine and
    // the library its worker reads.
    auto station = std::make_unique<quenlet::radio::RadioStation>(nullptr, false);
    quenlet::radio::forgetProfileOnChanges(*lib);
    auto appService = std::make_unique<AppService>(hasSwitch(accepted, QStringLiteral("--hidden")));
    // A restart keeps the accepted switches; quitting stops the library's background work first.
    appService->setRelaunchArguments(accepted.mid(1));
    QObject::connect(appService.get(), &AppService::quitting, lib, &Library::stopForNow);
    auto mbdl = std::make_unique<quenlet::MbDownload>();
    // A new album database starts the organising pass.
    QObject::connect(mbdl.get(), &quenlet::MbDownload::finished, lib, [lib](bool ok, const QString &) {
        if (ok)
            lib->organiseLibrary();
    });
    auto drives = std::make_unique<quenlet::DriveWatch>([lib] { return lib->folders(); });
    QObject::connect(drives.get(), &quenlet::DriveWatch::drivesChanged, lib, &Library::recheckDrives);
    QObject::connect(drives.get(), &quenlet::DriveWatch::folderBack, lib, [lib] {
        qInfo().noquote() << QStringLiteral("[scan] a music folder came back — looking again");
        lib->incrementalScan();
    });

    int exitCode = -1;
    {
        // Outlives the engine that shows it.
        auto coverPalette = std::make_unique<CoverPalette>();
        // The one comparison of versions; goes before the palette, after the window and the phones.
        auto compareSession = std::make_unique<CompareSession>(audioEngine.get(), lib);
        QQmlApplicationEngine engine;
        removeUrlInterceptors(&engine);

        audioEngine->setDevice(audioEngine->preferredDevice());

        engine.rootContext()->setContextProperty(QStringLiteral("mbdl"), mbdl.get());
        wireAlbumDatabase(lib, mbdl.get());

        // Image providers, in this order: "pairing", "art", "thumb". The engine owns them.
        engine.addImageProvider(QStringLiteral("art"), new quenlet::ArtImageProvider());
        engine.addImageProvider(QStringLiteral("thumb"),
                                new quenlet::ThumbProvider(QFileInfo(libraryDbPath()).absolutePath() +
                                                           QStringLiteral("/thumbs")));
        // A thumbnail that cannot be decoded is a sleeve to repair.
        quenlet::ThumbProvider::setOnUnreadable([lib](const QString &path) { lib->coverUnreadable(path); });
        QQmlContext *context = engine.rootContext();
        context->setContextProperty(QStringLiteral("coverPalette"), coverPalette.get());
        context->setContextProperty(QStringLiteral("library"), library.get());
        context->setContextProperty(QStringLiteral("drives"), drives.get());
        context->setContextProperty(QStringLiteral("engine"), audioEngine.get());
        context->setContextProperty(QStringLiteral("compare"), compareSession.get());
        // The visualiser's analysis of what plays; idle until the window or a phone holds it.
        context->setContextProperty(QStringLiteral("spectrum"), new Spectrum(&audioEngine->tap(), audioEngine.get()));
        context->setContextProperty(QStringLiteral("station"), station.get());
        AudioEngine *player = audioEngine.get();
        quenlet::family::setPlayableHook([player](bool dsd, int rate, int bits, int channels, bool *known) {
            return player->outputPlaysNatively(dsd, rate, bits, channels, known);
        });
        // The hook must not outlive the engine it asks.
        QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [] { quenlet::family::setPlayableHook({}); });
        context->setContextProperty(QStringLiteral("appService"), appService.get());
        context->setContextProperty(QStringLiteral("paths"), PathsForQml::instance());
        context->setContextProperty(QStringLiteral("vizAvailable"), true);
        context->setContextProperty(QStringLiteral("appVersion"), versionText());
        context->setContextProperty(QStringLiteral("logFolder"), logFolder());
        context->setContextProperty(QStringLiteral("licenceFolder"), licenceFolder());

        const QUrl mainUrl(QStringLiteral("qrc:/QuenletUi/main.qml"));
        QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app, [](const QUrl &url) {
            qCritical().noquote() << QStringLiteral("[ui] the window could not be made from %1").arg(url.toString());
        });
        engine.load(mainUrl);

        removeUrlInterceptors(&engine);
        if (removedInterceptors > 0)
            qInfo().noquote() << QStringLiteral("[ui] Qt's file selector removed (%1)").arg(removedInterceptors);
        else
            qWarning().noquote() << QStringLiteral(
                "[ui] Qt's file selector was not found - cover loads may stat the music disks on the window's thread");

        if (!engine.rootObjects().isEmpty()) {
            QObject *root = engine.rootObjects().constFirst();
            if (auto *window = qobject_cast<QQuickWindow *>(root))
                wireWindow(window, &engine, lib, player);
            QLocalServer *server = singleInstance.get();
            AppService *service = appService.get();
            QObject::connect(server, &QLocalServer::newConnection, server,
                             [server, root, service] { handleLocalCommand(server, root, service); });
            exitCode = QGuiApplication::exec();
            qInfo().noquote() << QStringLiteral("[quit] ο βρόχος τελείωσε — κλείνω");
        }
    }
    // The window's list models keep a library connection on each thread of their pool until that
    // thread ends; the threads are ended here, while the database layer and the library still stand.
    quenlet::models::listQueryPool()->waitForDone();
    QThreadPool::globalInstance()->waitForDone();
    quenlet::family::setPlayableHook({});
    quenlet::family::setNamesFlip({});
    drives.reset();
    mbdl.reset();
    appService.reset();
    station.reset();
    singleInstance.reset();
    audioEngine.reset();
    library.reset();
    return exitCode;
}
