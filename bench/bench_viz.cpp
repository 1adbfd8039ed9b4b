// Frame time of each visualiser scene at 1200 x 860 on the graphics API Qt Quick picks (OpenGL
// under X; run under xvfb-run for Mesa's software rasteriser, or on a desktop for the hardware).
// The face runs as in the program, fed by an analysis of moving bands every 16 ms; the swap
// interval is 0, so frames come as fast as the scene can be drawn. Prints the median and p99 of
// the time between two presented frames, per scene.
//
// Usage: xvfb-run -a -s "-screen 0 1600x1000x24" bench_viz [--seconds N]

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSurfaceFormat>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

Q_IMPORT_QML_PLUGIN(QuenletUiPlugin)

namespace {

// The analysis as the face reads it: sixteen bands that move, a level, a beat now and then.
class MovingAnalysis final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool active READ active NOTIFY updated)
    Q_PROPERTY(QVariantList bands READ bands NOTIFY updated)
    Q_PROPERTY(double level READ level NOTIFY updated)
    Q_PROPERTY(bool beat READ beat NOTIFY updated)
    Q_PROPERTY(double agitation READ agitation NOTIFY updated)
    Q_PROPERTY(double meterL READ level NOTIFY updated)
    Q_PROPERTY(double meterR READ level NOTIFY updated)
public:
    explicit MovingAnalysis(QObject *parent)
        : QObject(parent)
    {
        m_timer.setInterval(16);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            ++m_frame;
            Q_EMIT updated();
        });
    }
    Q_INVOKABLE void retainUi() { m_timer.start(); }
    Q_INVOKABLE void releaseUi() { m_timer.stop(); }
    bool active() const { return m_timer.isActive(); }
    QVariantList bands() const
    {
        QVariantList out;
        for (int i = 0; i < 16; ++i)
            out << 0.5 + 0.45 * std::sin(m_frame * 0.07 + i * 0.6);
        return out;
    }
    double level() const { return 0.6 + 0.3 * std::sin(m_frame * 0.05); }
    bool beat() const { return m_frame % 30 == 0; }
    double agitation() const { return 0.6; }
Q_SIGNALS:
    void updated();

private:
    QTimer m_timer;
    int m_frame = 0;
};

class Playing final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool playing READ playing CONSTANT)
public:
    using QObject::QObject;
    bool playing() const { return true; }
};

// The interface variables the face reads and writes, kept in memory.
class UiVars final : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE int uiInt(const QString &key, int def) const { return m_vars.value(key, def).toInt(); }
    Q_INVOKABLE void setUiVar(const QString &key, const QVariant &value) { m_vars.insert(key, value); }
    QVariantMap m_vars;
};

class FixedPalette final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList colours READ colours NOTIFY changed)
public:
    using QObject::QObject;
    Q_INVOKABLE void request(const QString &, const QString &, const QString &) { Q_EMIT changed(); }
    QVariantList colours() const
    {
        return {QColor(0x20, 0x18, 0x10), QColor(0xe6, 0x33, 0x19), QColor(0x19, 0xb3, 0x4d), QColor(0x33, 0x4d, 0xf2)};
    }
Q_SIGNALS:
    void changed();
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(std::ceil(p * double(values.size()))) - 1);
    return values[at];
}

} // namespace

int main(int argc, char **argv)
{
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setSwapInterval(0);
    QSurfaceFormat::setDefaultFormat(format);
    qputenv("QSG_RENDER_LOOP", "basic");
    QGuiApplication app(argc, argv);
    double seconds = 3;
    const QStringList args = app.arguments();
    const qsizetype at = args.indexOf(QStringLiteral("--seconds"));
    if (at >= 0 && at + 1 < args.size())
        seconds = std::max(0.5, args.at(at + 1).toDouble());

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    auto *vars = new UiVars(&engine);
    vars->setUiVar(QStringLiteral("vizHints"), 8);
    engine.rootContext()->setContextProperty(QStringLiteral("library"), vars);
    engine.rootContext()->setContextProperty(QStringLiteral("spectrum"), new MovingAnalysis(&engine));
    engine.rootContext()->setContextProperty(QStringLiteral("engine"), new Playing(&engine));
    engine.rootContext()->setContextProperty(QStringLiteral("coverPalette"), new FixedPalette(&engine));

    QQuickWindow window;
    window.resize(1200, 860);
    window.show();

    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/QuenletUi/Visualiser.qml")));
    // The graphics API is known once the window has drawn.
    QElapsedTimer first;
    first.start();
    while (!window.isSceneGraphInitialized() && first.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const QSGRendererInterface::GraphicsApi api =
        window.rendererInterface() ? window.rendererInterface()->graphicsApi() : QSGRendererInterface::Unknown;
    std::printf("graphics: %s at 1200 x 860\n", api == QSGRendererInterface::OpenGL ? "OpenGL"
                                                : api == QSGRendererInterface::Software ? "software (no shaders)"
                                                : "another API");
    std::printf("scene        median ms   p99 ms   frames\n");
    const char *names[] = {"ring", "horizon", "veil", "ferro", "tunnel", "flight", "disc", "deck", "glass", "meters"};
    for (int scene = 0; scene < 10; ++scene) {
        vars->setUiVar(QStringLiteral("vizScene"), scene);
        auto *face = qobject_cast<QQuickItem *>(component.create());
        if (!face) {
            std::fprintf(stderr, "the face could not be made: %s\n", qPrintable(component.errorString()));
            return 1;
        }
        face->setParentItem(window.contentItem());
        face->setSize(QSizeF(1200, 860));

        std::vector<double> gaps;
        QElapsedTimer clock;
        QElapsedTimer run;
        bool measuring = false;
        const auto conn = QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] {
            if (measuring && clock.isValid())
                gaps.push_back(double(clock.nsecsElapsed()) / 1e6);
            clock.restart();
            window.update();
        });
        // Past the settling in before measuring.
        QTimer::singleShot(1200, &window, [&] { measuring = true; run.start(); });
        window.update();
        while (!(measuring && run.isValid() && run.elapsed() > seconds * 1000))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QObject::disconnect(conn);
        std::printf("%-10s %10.2f %8.2f %8zu\n", names[scene], percentile(gaps, 0.5), percentile(gaps, 0.99), gaps.size());
        std::fflush(stdout);
        delete face;
        QCoreApplication::processEvents();
    }
    return 0;
}

#include "bench_viz.moc"
