// The program itself with a driver inside: once its window shows, the driver scrolls the Artists
// grid and then the Genres crates from top to end with wheel notches and prints the longest interval
// between two frameSwapped signals for each, split into the GUI thread's part (from the last swap
// to the next synchronisation: events, bindings, delegates made and pictures asked for), the
// synchronisation and the rendering. Run it on a library the program has scanned, with HOME and
// the XDG folders set as for the program; tests/ui/harness/wall-artists-harness.sh does.
//
//   bench_wallscroll [--notch-ms N]   (a wheel notch every N ms, 25 by default)
#include "app/startup.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMutex>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QWheelEvent>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

Q_IMPORT_QML_PLUGIN(QuenletUiPlugin)

namespace {

int notchMs = 25;

struct Frame
{
    qint64 syncStart = -1;
    qint64 syncEnd = -1;
    qint64 swapped = -1;
};

class Driver final : public QObject
{
public:
    explicit Driver(QObject *parent)
        : QObject(parent)
    {
        m_clock.start();
        m_tick.setInterval(100);
        connect(&m_tick, &QTimer::timeout, this, [this] { step(); });
        m_tick.start();
    }

private:
    enum class Stage { FindWindow, Prepare, Settle, Scroll, Done };

    struct Pass
    {
        const char *tab;
        const char *listSetting;
        const char *grid;
        const char *label;
    };

    QQuickItem *find(const char *name) const
    {
        if (!m_window)
            return nullptr;
        if (auto *item = m_window->contentItem()->findChild<QQuickItem *>(QLatin1String(name)))
            return item;
        return m_window->findChild<QQuickItem *>(QLatin1String(name));
    }

    void step()
    {
        const qint64 now = m_clock.elapsed();
        if (now > 15 * 60 * 1000) {
            std::fprintf(stderr, "bench_wallscroll: gave up after 15 minutes\n");
            QCoreApplication::exit(1);
            return;
        }
        switch (m_stage) {
        case Stage::FindWindow:
            for (QWindow *w : QGuiApplication::topLevelWindows()) {
                auto *quick = qobject_cast<QQuickWindow *>(w);
                if (quick && quick->isExposed() && quick->property("libraryTab").isValid()) {
                    m_window = quick;
                    watchFrames();
                    m_stage = Stage::Prepare;
                    break;
                }
            }
            break;
        case Stage::Prepare: {
            const Pass &pass = passes()[m_pass];
            m_window->setProperty(pass.listSetting, false);
            m_window->setProperty("libraryTab", QString::fromLatin1(pass.tab));
            m_grid = find(pass.grid);
            if (!m_grid)
                break;
            m_lastCount = -1;
            m_countSince = now;
            m_stage = Stage::Settle;
            break;
        }
        case Stage::Settle: {
            // The model is complete when its count has not changed for two seconds.
            const int count = m_grid->property("count").toInt();
            if (count != m_lastCount) {
                m_lastCount = count;
                m_countSince = now;
                QMetaObject::invokeMethod(m_grid, "positionViewAtBeginning");
                break;
            }
            if (count == 0 || now - m_countSince < 2000 || !m_grid->isVisible())
                break;
            startScroll();
            break;
        }
        case Stage::Scroll:
        case Stage::Done:
            break;
        }
    }

    static const std::vector<Pass> &passes()
    {
        static const std::vector<Pass> all{{"artists", "artistsAsList", "artistsGrid", "Artists grid"},
                                           {"genres", "genresAsList", "genresGrid", "Genres crates"}};
        return all;
    }

    void watchFrames()
    {
        // Direct connections: with the threaded render loop these come from the render thread.
        connect(m_window, &QQuickWindow::beforeSynchronizing, this, [this] {
            QMutexLocker lock(&m_lock);
            m_pending.syncStart = m_clock.elapsed();
        }, Qt::DirectConnection);
        connect(m_window, &QQuickWindow::afterSynchronizing, this, [this] {
            QMutexLocker lock(&m_lock);
            m_pending.syncEnd = m_clock.elapsed();
        }, Qt::DirectConnection);
        connect(m_window, &QQuickWindow::frameSwapped, this, [this] {
            QMutexLocker lock(&m_lock);
            m_pending.swapped = m_clock.elapsed();
            if (m_recording)
                m_frames.push_back(m_pending);
            m_pending = Frame();
        }, Qt::DirectConnection);
    }

    void startScroll()
    {
        m_stage = Stage::Scroll;
        {
            QMutexLocker lock(&m_lock);
            m_frames.clear();
            m_recording = true;
        }
        m_notches = 0;
        m_scrollStart = m_clock.elapsed();
        m_scrollFrom = QDateTime::currentDateTime();
        m_wheel = new QTimer(this);
        m_wheel->setInterval(notchMs);
        connect(m_wheel, &QTimer::timeout, this, [this] { notch(); });
        m_wheel->start();
    }

    void notch()
    {
        if (!m_grid || m_grid->property("atYEnd").toBool() || m_clock.elapsed() - m_scrollStart > 3 * 60 * 1000) {
            m_wheel->stop();
            m_wheel->deleteLater();
            // The frames of the last notch still come in.
            QTimer::singleShot(300, this, [this] { finishPass(); });
            return;
        }
        const QPointF local(m_grid->width() / 2, m_grid->height() / 2);
        const QPointF scene = m_grid->mapToScene(local);
        QWheelEvent event(scene, m_window->mapToGlobal(scene.toPoint()), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // A flickable measures the wheel's speed between time stamps: equal stamps move nothing.
        event.setTimestamp(ulong(m_clock.elapsed()));
        QCoreApplication::sendEvent(m_window, &event);
        ++m_notches;
    }

    void finishPass()
    {
        std::vector<Frame> frames;
        {
            QMutexLocker lock(&m_lock);
            m_recording = false;
            frames.swap(m_frames);
        }
        const Pass &pass = passes()[m_pass];
        const qint64 spent = m_clock.elapsed() - m_scrollStart;
        qint64 longest = 0;
        Frame worst;
        qint64 worstPrev = 0;
        std::vector<qint64> intervals;
        for (size_t i = 1; i < frames.size(); ++i) {
            const qint64 gap = frames[i].swapped - frames[i - 1].swapped;
            intervals.push_back(gap);
            if (gap > longest) {
                longest = gap;
                worst = frames[i];
                worstPrev = frames[i - 1].swapped;
            }
        }
        // Where the time of every frame went, on average.
        double gui = 0, sync = 0, render = 0;
        int split = 0;
        for (size_t i = 1; i < frames.size(); ++i) {
            if (frames[i].syncStart < 0 || frames[i].syncEnd < 0)
                continue;
            gui += double(frames[i].syncStart - frames[i - 1].swapped);
            sync += double(frames[i].syncEnd - frames[i].syncStart);
            render += double(frames[i].swapped - frames[i].syncEnd);
            ++split;
        }
        std::sort(intervals.begin(), intervals.end());
        const auto at = [&](double q) {
            return intervals.empty() ? qint64(0) : intervals[size_t(q * double(intervals.size() - 1))];
        };
        std::printf("%s: %d entries, %d wheel notches over %.1f s, %zu frames, at the end: %s\n", pass.label,
                    m_lastCount, m_notches, double(spent) / 1000.0, frames.size(),
                    m_grid && m_grid->property("atYEnd").toBool() ? "yes" : "no");
        // The log's time stamps of the scroll, so that its lines can be matched to it.
        const QString stamp = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");
        std::printf("%s: scrolled from %s to %s\n", pass.label, qPrintable(m_scrollFrom.toString(stamp)),
                    qPrintable(QDateTime::currentDateTime().toString(stamp)));
        std::printf("%s: longest interval between frameSwapped %lld ms", pass.label, static_cast<long long>(longest));
        if (worst.syncStart >= 0 && worst.syncEnd >= 0)
            std::printf(" (GUI thread before synchronising %lld ms, synchronising %lld ms, rendering %lld ms)",
                        static_cast<long long>(worst.syncStart - worstPrev),
                        static_cast<long long>(worst.syncEnd - worst.syncStart),
                        static_cast<long long>(worst.swapped - worst.syncEnd));
        std::printf("; median %lld ms, 99th percentile %lld ms\n", static_cast<long long>(at(0.5)),
                    static_cast<long long>(at(0.99)));
        if (split > 0)
            std::printf("%s: per frame on average: GUI thread %.1f ms, synchronising %.1f ms, rendering %.1f ms\n",
                        pass.label, gui / split, sync / split, render / split);
        std::fflush(stdout);
        ++m_pass;
        if (m_pass < passes().size()) {
            m_stage = Stage::Prepare;
        } else {
            m_stage = Stage::Done;
            QCoreApplication::quit();
        }
    }

    QElapsedTimer m_clock;
    QTimer m_tick;
    Stage m_stage = Stage::FindWindow;
    size_t m_pass = 0;
    QPointer<QQuickWindow> m_window;
    QPointer<QQuickItem> m_grid;
    QTimer *m_wheel = nullptr;
    int m_lastCount = -1;
    qint64 m_countSince = 0;
    qint64 m_scrollStart = 0;
    QDateTime m_scrollFrom;
    int m_notches = 0;
    QMutex m_lock;
    bool m_recording = false;
    Frame m_pending;
    std::vector<Frame> m_frames;
};

void startDriver()
{
    // Made once the event loop runs: the application is still being built when this is called.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { new Driver(QCoreApplication::instance()); }, Qt::QueuedConnection);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startDriver)

int main(int argc, char **argv)
{
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--notch-ms") == 0 && i + 1 < argc) {
            notchMs = std::max(1, std::atoi(argv[++i]));
            continue;
        }
        args.push_back(argv[i]);
    }
    int count = int(args.size());
    args.push_back(nullptr);
    return runQuenlet(count, args.data());
}
