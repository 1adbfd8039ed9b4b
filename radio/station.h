#pragma once

// A radio station: the facade the window (or a guest's session) talks to on the GUI thread, and its
// worker, which lives on a thread of its own with a read-only library connection and drives the
// station's planner. Requests cross as queued invocations, answers as queued signals; a generation
// number drops answers that no longer matter.

#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QThread>
#include <QVariantList>

#include <atomic>
#include <memory>

namespace quenlet::mb {
class Matcher;
}

namespace quenlet::radio {

class StationPlanner;
struct StationPick;

class StationWorker final : public QObject
{
    Q_OBJECT

public:
    explicit StationWorker(bool guest, std::shared_ptr<std::atomic_bool> stopped = {});
    ~StationWorker() override;

    // The planner while the station is on; for tests on the worker's thread.
    StationPlanner *currentPlanner() const { return planner.get(); }

signals:
    void ready(int gen, QVariantList list);
    void dry(int gen, QString why);

public slots:
    void begin(int gen, QString dir, QString trackTitle, int trackIndex, int minutes);
    void next(int gen, int count);
    void skip(QString dir);
    void listened(int seconds);
    void wander(bool on);
    void transitions(QString mode);
    void end();

private:
    void closeConnection();
    void answer(int gen, const QList<StationPick> &picks, const QString &fallback);

    QString connectionName;
    QSqlDatabase db;
    std::unique_ptr<mb::Matcher> matcher;
    bool matcherTried = false;
    std::unique_ptr<StationPlanner> planner;
    int wanderValue = 0;
    int step = 0;
    int plateau = 0;
    bool guest = false;
    std::shared_ptr<std::atomic_bool> stopped;
};

class RadioStation final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool on READ isOn NOTIFY onChanged)
    Q_PROPERTY(QString seedTitle READ seedTitle NOTIFY onChanged)

public:
    explicit RadioStation(QObject *parent = nullptr, bool guest = false);
    ~RadioStation() override;

    bool isOn() const { return m_on; }
    QString seedTitle() const { return m_seedTitle; }

    Q_INVOKABLE void start(const QString &dir, const QString &trackTitle, int trackIndex, int minutes);
    Q_INVOKABLE void start(const QString &dir, const QString &trackTitle, int trackIndex) { start(dir, trackTitle, trackIndex, 8); }
    Q_INVOKABLE void start(const QString &dir, const QString &trackTitle) { start(dir, trackTitle, -1, 8); }
    Q_INVOKABLE void more(int count);
    Q_INVOKABLE void more() { more(4); }
    Q_INVOKABLE void skipped(const QString &dir);
    Q_INVOKABLE void heard(int seconds);
    Q_INVOKABLE void stop();
    Q_INVOKABLE void setWander(bool on);
    Q_INVOKABLE void setTransitions(const QString &mode);
    Q_INVOKABLE void replan();

    // The worker, for tests that watch what it is sent.
    StationWorker *stationWorker() const { return m_worker; }

signals:
    void onChanged();
    void picks(QVariantList list);
    void dry(QString why);

private slots:
    void onReady(int gen, QVariantList list);
    void onDry(int gen, QString why);

private:
    QThread m_thread;
    StationWorker *m_worker = nullptr;
    bool m_on = false;
    QString m_seedTitle;
    bool m_asking = false;
    int m_generation = 0;
    std::shared_ptr<std::atomic_bool> m_stopped;
};

// The pick map the worker sends: nine keys in a fixed order.
QVariantMap pickMap(const StationPick &pick);

} // namespace quenlet::radio
