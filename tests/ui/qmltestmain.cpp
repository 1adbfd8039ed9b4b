// One Qt Quick Test runner for the window's QML. The window is made with the real Library (its
// interface variables in a private settings folder) and the real AppService; a test may hand in
// objects of its own for "appService" and "mbdl" where it needs a state that only later parts of
// the program can bring about (serving, an album-database step that cannot pause).
#include "app/appservice.h"
#include "library/library.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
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
    // "mbdl" (objects made by the test); without "appService" a real one is made, started hidden
    // when `objects.startHidden` is true. Returns null and warns when the window cannot be made.
    Q_INVOKABLE QObject *createWindow(const QVariantMap &objects)
    {
        auto *context = new QQmlContext(m_engine->rootContext(), this);
        QObject *service = objects.value(QStringLiteral("appService")).value<QObject *>();
        if (!service)
            service = new AppService(objects.value(QStringLiteral("startHidden")).toBool(), context);
        context->setContextProperty(QStringLiteral("appService"), service);
        if (QObject *mbdl = objects.value(QStringLiteral("mbdl")).value<QObject *>())
            context->setContextProperty(QStringLiteral("mbdl"), mbdl);
        QQmlComponent component(m_engine, QUrl(QStringLiteral("qrc:/QuenletUi/main.qml")));
        QObject *window = component.create(context);
        if (!window) {
            qWarning().noquote() << component.errorString();
            return nullptr;
        }
        QQmlEngine::setObjectOwnership(window, QQmlEngine::JavaScriptOwnership);
        return window;
    }

    // A real AppService for tests that call it directly.
    Q_INVOKABLE QObject *appService(bool startHidden)
    {
        auto *service = new AppService(startHidden, this);
        return service;
    }

private:
    QQmlEngine *m_engine;
};

class Setup final : public QObject
{
    Q_OBJECT
public slots:
    void applicationAvailable()
    {
        // Nothing of the real user's: data and settings live in a folder of this run.
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("config"))));
        QCoreApplication::setApplicationName(QStringLiteral("Quenlet"));
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        if (!m_library)
            m_library = std::make_unique<Library>();
        // Test files import the module by name from its resources.
        engine->addImportPath(QStringLiteral("qrc:/"));
        engine->rootContext()->setContextProperty(QStringLiteral("library"), m_library.get());
        engine->rootContext()->setContextProperty(QStringLiteral("shellTest"), new ShellTest(engine, engine));
    }

    void cleanupTestCase() { m_library.reset(); }

private:
    QTemporaryDir m_home;
    std::unique_ptr<Library> m_library;
};

} // namespace

QUICK_TEST_MAIN_WITH_SETUP(quenlet, Setup)

#include "qmltestmain.moc"
