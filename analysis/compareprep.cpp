// The compare preparation: one thread per request, reading the tracklists on its own connection,
// then probing, measuring and lining up the versions on short-lived threads of their own.

#include "analysis/compareprep.h"

#include "analysis/align.h"
#include "analysis/beatalign.h"
#include "analysis/perfwarp.h"
#include "core/desktop/crashstack.h"
#include "library/db.h"
#include "library/library.h"
#include "library/locations/locationkeys.h"
#include "sources/dvd/dvdalpcm.h"
#include "sources/input.h"
#include "sources/transcoder/comparejob.h"
#include "versions/align.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <cmath>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quenlet::cmp {

namespace {

// General failure text, delivered when anything other than Failed or Stopped escapes a run, or
// when the preparing thread cannot be started.
const QString couldNotPrepare = QStringLiteral("The comparison could not be prepared.");

// Number of preparations currently inside prepare() on any thread; it is raised on entry, lowered
// on exit, and read only by preparationsRunningForTest.
std::atomic<int> alive{0};
// Guards chromaHook, which a test may set on one thread while a preparing thread reads it.
std::mutex hookLock;
std::function<void()> chromaHook;

// Version letter for messages: 0 gives "A", 1 gives "B", 2 gives "C".
QString letter(int index)
{
    return QString(QChar(u'A' + index));
}

bool isFinite(double v)
{
    return std::isfinite(v);
}

// A DVD-Audio address is openable only while an input of it is open (or was kept). The run holds
// one open while its steps open and close their own, and keeps it for playback when it lets go.
class AddressHold
{
public:
    // Only DVD-Audio addresses are opened; for any other path, or when the open fails, m_context
    // stays null and the destructor does nothing.
    explicit AddressHold(const QString &path)
    {
        if (!isDvdaLpcmAddress(path))
            return;
        Transcoder::Interrupt interrupt;
        if (Transcoder::openInput(&m_context, path, &interrupt, InputOrigin::BuiltByProgram) < 0)
            m_context = nullptr;
    }
    // The address is kept before the input is closed, so it stays openable for playback after the
    // hold is gone.
    ~AddressHold()
    {
        if (!m_context)
            return;
        keepDvdaLpcmAddress(m_context);
        closeInput(&m_context);
    }
    // Copying would leave two holders of one context, and both destructors would close it.
    AddressHold(const AddressHold &) = delete;
    AddressHold &operator=(const AddressHold &) = delete;

private:
    AVFormatContext *m_context = nullptr;
};

// Why a preparation ends early: it failed (the text is delivered) or was stopped (nothing is).
struct Failed
{
    // User-facing text that prepare() delivers as {"error": text}.
    QString text;
};
// Thrown by run's stopped() check and caught by prepare() without delivering anything.
struct Stopped
{
};

// The tracklist of one folder as stored: its JSON text when it is an array, and its entries with
// their paths made real.
struct Tracklist
{
    // Stays empty when the row is missing, the query fails or the stored text is not a JSON array;
    // readTracklist then receives empty text.
    QByteArray json;
    QVariantList tracks;
};

// Binds dir into the prepared query's single placeholder and takes the first row. An unreadable
// folder gives an empty Tracklist rather than an error. finish() releases the result, so the same
// prepared query can run again for the next folder.
Tracklist readFolder(QSqlQuery &query, const QString &dir)
{
    Tracklist list;
    query.bindValue(0, dir);
    if (query.exec() && query.next()) {
        const QByteArray text = query.value(0).toByteArray();
        const QJsonDocument doc = QJsonDocument::fromJson(text);
        if (doc.isArray()) {
            list.json = text;
            list.tracks = libint::resolveTracklist(dir, doc.array().toVariantList());
        }
    }
    query.finish();
    return list;
}

// Reads pageDir's tracklist, then every pick's; false when the database did not open.
bool readTracklists(const PrepRequest &request, const void *stop, Tracklist &page, QList<Tracklist> &picks)
{
    // Qt connection names must be unique within the process; the address of the run's stop flag
    // tells apart preparations whose flags are alive at the same time.
    const QString name = QStringLiteral("quenlet_compare_%1").arg(reinterpret_cast<quintptr>(stop));
    bool opened = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(request.dbPath);
        if (openDatabase(db, libraryBusyTimeoutMs)) {
            opened = true;
            QSqlQuery query(db);
            query.prepare(QStringLiteral("SELECT tracklist FROM albums WHERE dir=?"));
            // The page's folder is read first, then each pick in request order, so picks[i]
            // belongs to request.picks[i].
            page = readFolder(query, request.pageDir);
            for (const QVariant &pick : request.picks)
                picks << readFolder(query, pick.toMap().value(QStringLiteral("dir")).toString());
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    // run ignores this value; a database that did not open leaves picks empty, and run detects
    // that by comparing sizes.
    return opened;
}

// Runs one job per version on threads of their own and joins them all, also when a later start
// fails. A job that throws is reported once every thread has ended.
template <typename Work>
void onThreads(int count, const Work &work)
{
    // A char per thread rather than vector<bool>, whose packed bits would make concurrent writes
    // by different threads touch the same byte.
    std::vector<char> threw(count, 0);
    {
        // Each jthread joins when this block ends, also during unwinding when a later emplace_back
        // throws, so the references captured below stay valid for every started thread.
        std::vector<std::jthread> threads;
        threads.reserve(count);
        for (int i = 0; i < count; ++i) {
            threads.emplace_back([&work, &threw, i] {
                reserveCrashStack();
                try {
                    work(i);
                } catch (...) {
                    threw[i] = 1;
                }
            });
        }
    }
    for (const char t : threw) {
        if (t)
            throw std::runtime_error("a version's thread failed");
    }
}

// Steps run in order: tracklists, a job per version, probes, common rate, level measures,
// alignment (warp paths for performances), then gains for the four levels. Any step may throw
// Failed with its text, and stopped() throws Stopped between steps.
QVariantMap run(const PrepRequest &request, const std::atomic<bool> &stop, const PrepSinks &sinks)
{
    const auto stopped = [&stop] {
        if (stop.load())
            throw Stopped{};
    };

    // Tracklists, on the run's own connection, closed before any audio work.
    Tracklist page;
    QList<Tracklist> lists;
    // The return value is not needed: an unopened database leaves lists empty, which the size
    // check catches whenever picks were given.
    readTracklists(request, &stop, page, lists);
    if (lists.size() != request.picks.size())
        throw Failed{QStringLiteral("The library could not be read.")};

    // At most three versions take part; further picks are read but ignored.
    const int n = static_cast<int>(std::min<qsizetype>(request.picks.size(), 3));
    // Performance mode is decided by the first pick alone and changes how each version's track is
    // found and how versions are lined up.
    const bool perf = n >= 1 && request.picks.first().toMap().value(QStringLiteral("perf")).toBool();
    if (n < 2)
        throw Failed{perf ? QStringLiteral("Pick two performances to compare.")
                          : QStringLiteral("Pick two or three versions to compare.")};

    QList<int> pageLengths;
    QStringList pageTitles;
    // The page's track lengths and titles are the reference for finding the same song in each
    // version.
    family::readTracklist(page.json, pageLengths, pageTitles);

    std::vector<Transcoder::Job> jobs;
    std::vector<std::unique_ptr<AddressHold>> holds;
    QVariantList entries;
    QStringList titles;
    for (int i = 0; i < n; ++i) {
        const QVariantMap pick = request.picks.at(i).toMap();
        QList<int> lengths;
        QStringList names;
        family::readTracklist(lists.at(i).json, lengths, names);
        int track = -1;
        if (perf) {
            // A performance names its track directly; a missing "track" becomes -1 and fails the
            // range check.
            track = pick.value(QStringLiteral("track"), -1).toInt();
            if (track < 0 || track >= lists.at(i).tracks.size())
                throw Failed{QStringLiteral("Performance %1 could not be found.").arg(letter(i))};
        } else {
            // Only the page's song itself: another song of the record would play one tune against another.
            if (request.pageTrack >= 0 && request.pageTrack < pageLengths.size()) {
                // alignOne matches the page track against this version's list by lengths and
                // titles; its index is taken only when it reports the same song. A pageTrack out
                // of range leaves track at -1.
                const family::AlignHit hit = family::alignOne(pageLengths, request.pageTrack, lengths, pageTitles, names);
                if (hit.same)
                    track = hit.index;
            }
            if (track < 0 || track >= lists.at(i).tracks.size())
                throw Failed{QStringLiteral("This song is not in version %1.").arg(letter(i))};
        }
        QVariantMap entry = lists.at(i).tracks.at(track).toMap();
        titles << entry.value(QStringLiteral("title")).toString();
        const QString wayKey = pick.value(QStringLiteral("wayKey")).toString();
        // For SACD the part of wayKey after the first slash becomes the area number: "x/2" gives
        // area 2, and a key with no slash gives 0.
        if (pick.value(QStringLiteral("wayKind")).toString() == QLatin1String("sacd")) {
            const qsizetype slash = wayKey.indexOf(u'/');
            entry.insert(QStringLiteral("area"), slash < 0 ? 0 : wayKey.mid(slash + 1).toInt());
        } else if (!wayKey.isEmpty()) {
            entry.insert(QStringLiteral("wayKey"), wayKey);
        }
        // The job is built with the run's stop flag; stopped() is checked before the status, so a
        // stop during building ends silently rather than as a failure.
        Transcoder::JobResult built = Transcoder::jobForTrack(entry.value(QStringLiteral("path")).toString(), entry, 0,
                                                              false, 20000000, nullptr, 0, &stop);
        stopped();
        if (built.status != 0 || built.job.path.isEmpty())
            throw Failed{QStringLiteral("Version %1 could not be opened: %2").arg(letter(i), built.message)};
        built.job.budgetUs = 0;
        // Each job carries the run's stop flag into probe, measure, chroma and alignAt.
        built.job.stop = &stop;
        // Holds and jobs are pushed in the same order, one per version; the holds live until run
        // returns or throws.
        holds.push_back(std::make_unique<AddressHold>(built.job.path));
        jobs.push_back(std::move(built.job));
        // sameSong is always true here; the session's notes() adds a line only for versions whose
        // entry says false.
        entries << QVariantMap{{QStringLiteral("dir"), pick.value(QStringLiteral("dir")).toString()},
                               {QStringLiteral("track"), track},
                               {QStringLiteral("sameSong"), true}};
    }

    // Probes, one after the other.
    QList<Info> infos;
    // Probes run one at a time, with a stop check after each; their error texts are examined only
    // once all have been probed.
    for (int i = 0; i < n; ++i) {
        infos << probe(jobs[i]);
        stopped();
    }
    for (int i = 0; i < n; ++i) {
        if (!infos.at(i).error.isEmpty())
            throw Failed{QStringLiteral("Version %1 could not be read: %2").arg(letter(i), infos.at(i).error)};
    }

    // The rate depends on every version's probed format and on the rates the output offers; see
    // commonRate.
    const int rate = commonRate(infos, request.rates);
    if (rate <= 0)
        throw Failed{QStringLiteral("No common rate this output can play.")};

    // Level measures, all at once.
    std::vector<char> measured(n, 0);
    // Each version is measured on its own thread and writes only its own Info and measured slot;
    // progress is passed on with the version's index while not stopped.
    onThreads(n, [&](int i) {
        measured[i] = measure(jobs[i], rate, &infos[i], [&sinks, &stop, i](double f) {
            if (!stop.load() && sinks.progress)
                sinks.progress(i, f);
        }, &stop) ? 1 : 0;
    });
    // Checked before the failures, because a stopped measure returns false without error text.
    stopped();
    for (int i = 0; i < n; ++i) {
        if (!measured[i])
            throw Failed{QStringLiteral("Version %1 could not be measured: %2").arg(letter(i), infos.at(i).error)};
    }

    if (perf) {
        std::vector<perfwarp::Chroma> chromas(n);
        std::vector<QString> errors(n);
        {
            // Declared before the threads, which are joined first when a step throws.
            std::vector<char> threw(n, 0);
            std::vector<std::jthread> threads;
            for (int i = 0; i < n; ++i) {
                threads.emplace_back([&, i] {
                    reserveCrashStack();
                    try {
                        // Each thread writes only its own slots of chromas, errors and threw.
                        errors[i] = perfwarp::chroma(jobs[i], &chromas[i], &stop);
                    } catch (...) {
                        threw[i] = 1;
                    }
                });
            }
            // The hook is copied under the lock and called outside it; if it throws, the threads
            // vector is destroyed first, so every chroma thread is joined before the exception
            // leaves this block.
            std::function<void()> hook;
            {
                std::lock_guard guard(hookLock);
                hook = chromaHook;
            }
            if (hook)
                hook();
            // Explicit joins, so that errors and chromas are complete before they are read.
            for (std::jthread &t : threads)
                t.join();
            for (const char t : threw) {
                if (t)
                    throw std::runtime_error("a chroma thread failed");
            }
        }
        stopped();
        for (int i = 0; i < n; ++i) {
            if (!errors[i].isEmpty())
                throw Failed{QStringLiteral("Performance %1 could not be read: %2").arg(letter(i), errors[i])};
        }
        for (int i = 0; i < n; ++i) {
            const QVariantMap entry = entries.at(i).toMap();
            qInfo().noquote() << QStringLiteral("[compare] performance %1: %2 · track %3 · %4")
                                     .arg(letter(i), entry.value(QStringLiteral("dir")).toString())
                                     .arg(entry.value(QStringLiteral("track")).toInt())
                                     .arg(titles.at(i));
        }
        // Each later performance is warped against A; the first warp error fails the whole
        // preparation, and "too short" gets its own message.
        for (int i = 1; i < n; ++i) {
            const perfwarp::Warp warp = perfwarp::warpPath(chromas[0], chromas[i]);
            qInfo().noquote() << QStringLiteral("[compare] %1 matched to A: %2 points, cost %3%4")
                                     .arg(letter(i))
                                     .arg(warp.points.size())
                                     .arg(warp.cost, 0, 'f', 3)
                                     .arg(warp.error.isEmpty() ? QString() : QStringLiteral(" · ") + warp.error);
            if (!warp.error.isEmpty()) {
                if (warp.error == QLatin1String("too short"))
                    throw Failed{QStringLiteral("Too short to compare.")};
                throw Failed{QStringLiteral("Could not find the same bars in %1 and A. They may not be the same "
                                            "music, or one of them has more on the track.")
                                 .arg(letter(i))};
            }
            // The warp is stored as a list of [a, b] pairs, one pair per path point.
            QVariantList points;
            points.reserve(static_cast<qsizetype>(warp.points.size()));
            for (const auto &[a, b] : warp.points)
                points << QVariant(QVariantList{a, b});
            QVariantMap entry = entries.at(i).toMap();
            entry.insert(QStringLiteral("warp"), points);
            entry.insert(QStringLiteral("perf"), true);
            entry.insert(QStringLiteral("warpCost"), warp.cost);
            // entries holds copies of maps, so the edited map must be written back.
            entries[i] = entry;
        }
    } else {
        // Version 0 is the reference and its slot stays default. Versions 1..n-1 are aligned
        // against jobs[0] at atMs, each on its own thread, sharing one SharedReference; thread k
        // writes version k + 1.
        std::vector<align::Alignment> alignments(n);
        align::SharedReference shared;
        onThreads(n - 1, [&](int k) {
            alignments[k + 1] = align::alignAt(jobs[0], jobs[k + 1], request.atMs, rate, &shared);
        });
        for (int i = 1; i < n; ++i) {
            const align::Alignment &a = alignments[i];
            QVariantMap entry = entries.at(i).toMap();
            // lag and slope are zeroed when alignment failed; the remaining flags and figures are
            // passed on as they are.
            entry.insert(QStringLiteral("lag"), a.aligned ? a.lag : qint64(0));
            entry.insert(QStringLiteral("slope"), a.aligned ? a.slope : 0.0);
            entry.insert(QStringLiteral("aligned"), a.aligned);
            entry.insert(QStringLiteral("inverted"), a.inverted);
            entry.insert(QStringLiteral("drift"), a.drift);
            entry.insert(QStringLiteral("beat"), a.beat);
            entry.insert(QStringLiteral("mixDiffers"), a.mixDiffers);
            entry.insert(QStringLiteral("ambiguous"), a.ambiguous);
            entry.insert(QStringLiteral("driftMsPerMin"), a.driftMsPerMin);
            entry.insert(QStringLiteral("alignPeak"), a.alignPeak);
            entry.insert(QStringLiteral("alignSecond"), a.alignSecond);
            entry.insert(QStringLiteral("alignError"), a.alignError);
            entries[i] = entry;
        }
    }
    stopped();

    QList<double> lufs;
    QList<double> peaks;
    for (int i = 0; i < n; ++i) {
        QVariantMap entry = entries.at(i).toMap();
        // Version A and every performance get lag 0, slope 0 and aligned true; performances are
        // lined up by their warp paths instead.
        if (i == 0 || perf) {
            entry.insert(QStringLiteral("lag"), qint64(0));
            entry.insert(QStringLiteral("slope"), 0.0);
            entry.insert(QStringLiteral("aligned"), true);
        }
        const Info &info = infos.at(i);
        entry.insert(QStringLiteral("job"), versionFromJob(jobs[i]));
        entry.insert(QStringLiteral("inRate"), info.inRate);
        entry.insert(QStringLiteral("dsd"), info.dsd);
        entry.insert(QStringLiteral("channels"), info.channels);
        entry.insert(QStringLiteral("lufs"), info.lufs);
        entry.insert(QStringLiteral("peakDb"), info.peakDb);
        entry.insert(QStringLiteral("durMs"), info.durMs);
        entries[i] = entry;
        // Collected in version order, since matchLevels returns its gains by index.
        lufs << info.lufs;
        peaks << info.peakDb;
    }

    QVariantMap gains;
    QVariantMap pads;
    QVariantMap refused;
    // All four levels are computed up front under the keys "0" to "3"; the session looks up gains
    // and refused by QString::number of its level.
    for (int level = 0; level <= 3; ++level) {
        const LevelGains g = matchLevels(level, lufs, peaks);
        QVariantList list;
        for (const double v : g.gains)
            list << v;
        gains.insert(QString::number(level), list);
        pads.insert(QString::number(level), g.padDb);
        refused.insert(QString::number(level), g.refused);
    }
    QVariantMap result{{QStringLiteral("rate"), rate},
                       {QStringLiteral("atMs"), request.atMs},
                       {QStringLiteral("versions"), entries},
                       {QStringLiteral("gains"), gains},
                       {QStringLiteral("padDb"), pads},
                       {QStringLiteral("refused"), refused}};
    // Set only for performances; a result without "perf" is read as false.
    if (perf)
        result.insert(QStringLiteral("perf"), true);
    return result;
}

// The installed preparation: the current run's stop flag, replaced by every request.
class Preparer final : public CompareWork
{
public:
    // Each request cancels the previous one first, so that one's deliveries stop, then starts a
    // detached thread with a fresh stop flag.
    void later(Library &library, const std::shared_ptr<InFlight> &running, const QString &dbPath,
               const QVariantList &picks, const QString &pageDir, int pageTrack, qint64 atMs,
               const QVariantList &dacRates) override
    {
        cancel();
        auto stop = std::make_shared<std::atomic<bool>>(false);
        m_current = stop;
        PrepRequest request;
        request.picks = picks;
        request.pageDir = pageDir;
        request.pageTrack = pageTrack;
        request.atMs = atMs;
        for (const QVariant &r : dacRates)
            request.rates << r.toInt();
        request.dbPath = dbPath;

        // Deliveries go through the application object, which outlives the library; the guarded
        // pointer and the stop flag are looked at once more on the GUI thread.
        const QPointer<Library> guard(&library);
        // Nothing is posted once stopped; the queued call checks the flag again and the guarded
        // pointer on the application's thread, because a cancel or the library's destruction can
        // come between posting and running.
        const auto post = [guard, stop](std::function<void(Library *)> emitter) {
            QCoreApplication *app = QCoreApplication::instance();
            if (!app || stop->load())
                return;
            QMetaObject::invokeMethod(
                app,
                [guard, stop, emitter = std::move(emitter)] {
                    if (guard && !stop->load())
                        emitter(guard.data());
                },
                Qt::QueuedConnection);
        };
        PrepSinks sinks;
        sinks.progress = [post](int index, double fraction) {
            post([index, fraction](Library *l) { emit l->compareProgress(index, fraction); });
        };
        sinks.ready = [post](const QVariantMap &result) {
            post([result](Library *l) { emit l->compareReady(result); });
        };

        // enter() is paired with the leave() inside the thread; if the thread cannot be created,
        // leave() runs here and the general failure goes out through ready, which still respects
        // the stop flag.
        running->enter();
        try {
            // The thread holds its own shared_ptr to the flag, so the flag outlives cancel()
            // dropping m_current.
            std::thread([request = std::move(request), stop, sinks, running] {
                prepare(request, stop, sinks);
                running->leave();
            }).detach();
        } catch (...) {
            running->leave();
            sinks.ready(QVariantMap{{QStringLiteral("error"), couldNotPrepare}});
        }
    }

    // Raises the running preparation's flag and forgets it; a second call does nothing.
    void cancel() override
    {
        if (m_current) {
            m_current->store(true);
            m_current.reset();
        }
    }

private:
    std::shared_ptr<std::atomic<bool>> m_current;
};

} // namespace

// DSD and rates divisible by 11025 count as the 44.1 kHz family; other positive rates count as 48
// kHz. Any 44.1 member sets the ceiling to 352800, else any 48 member sets 384000. Versions at
// 96000 and 44100 with outputs {44100, 48000, 96000, 192000} give 352800, which is not offered, so
// the highest offered 44.1 family rate at or below it is chosen: 44100. Outputs {48000, 96000}
// hold no such rate, so the highest offered one, 96000, is chosen.
int commonRate(const QList<Info> &infos, const QList<int> &outputRates)
{
    bool family44 = false;
    bool family48 = false;
    for (const Info &info : infos) {
        if (info.dsd)
            family44 = true;
        else if (info.inRate > 0)
            (info.inRate % 11025 == 0 ? family44 : family48) = true;
    }
    const int ceiling = family44 ? 352800 : family48 ? 384000 : 0;
    // With no version reporting a positive rate and none being DSD, there is no family and 0 is
    // returned.
    if (ceiling == 0)
        return 0;
    if (outputRates.isEmpty() || outputRates.contains(ceiling))
        return ceiling;
    const auto ofFamily = [ceiling](int r) {
        return r > 0 && (ceiling == 352800 ? r % 11025 == 0 : r % 11025 != 0);
    };
    int best = 0;
    bool found = false;
    for (const int r : outputRates) {
        if (ofFamily(r) && r <= ceiling && (!found || r > best)) {
            best = r;
            found = true;
        }
    }
    if (found)
        return best;
    // outputRates is not empty here, since the empty case returned above.
    int highest = outputRates.first();
    for (const int r : outputRates)
        highest = std::max(highest, r);
    return highest;
}

// Level 3 gives all zeros. Otherwise the target is the quietest loudness (0), the loudest (1) or
// the quietest minus 1 (2), and each gain is target minus that version's loudness. Example: lufs
// -14 and -18, peaks -0.1 and -3. Level 0 gives gains -4 and 0 with top peak -3, so it is kept.
// Level 1 gives 0 and +4 with top peak +1, so it is refused. Level 2 gives -5 and -1.
LevelGains matchLevels(int level, const QList<double> &lufs, const QList<double> &peakDb)
{
    LevelGains g;
    g.gains = QList<double>(lufs.size(), 0.0);
    if (level == 3)
        return g;
    bool any = false;
    double lo = 0;
    double hi = 0;
    for (const double l : lufs) {
        // Versions without a finite loudness get gain 0 and take no part in choosing the target.
        if (!isFinite(l))
            continue;
        lo = any ? std::min(lo, l) : l;
        hi = any ? std::max(hi, l) : l;
        any = true;
    }
    if (!any)
        return g;
    const double target = level == 1 ? hi : level == 2 ? lo - 1.0 : lo;
    for (qsizetype i = 0; i < lufs.size(); ++i) {
        if (isFinite(lufs.at(i)))
            g.gains[i] = target - lufs.at(i);
    }
    bool anyPeak = false;
    double top = 0;
    // The top peak is taken after gain; entries beyond either list's size are ignored.
    for (qsizetype i = 0; i < peakDb.size() && i < lufs.size(); ++i) {
        if (!isFinite(peakDb.at(i)))
            continue;
        const double v = peakDb.at(i) + g.gains.at(i);
        top = anyPeak ? std::max(top, v) : v;
        anyPeak = true;
    }
    if (!anyPeak || top <= -0.3)
        return g;
    if (level == 1) {
        g.refused = true;
        return g;
    }
    // Every gain is lowered by the same pad, also those of versions without finite loudness.
    // Example: lufs -10 and -12, both peaks 0, level 0 gives gains -2 and 0 with top 0; the pad is
    // -0.3, so the gains become -2.3 and -0.3.
    g.padDb = -(top + 0.3);
    for (double &v : g.gains)
        v += g.padDb;
    return g;
}

// A stopped run delivers nothing; Failed delivers its text, and anything else delivers the general
// text. The alive count covers the whole run.
void prepare(const PrepRequest &request, const std::shared_ptr<std::atomic<bool>> &stop, const PrepSinks &sinks)
{
    reserveCrashStack();
    ++alive;
    const auto deliver = [&](const QVariantMap &result) {
        if (!stop->load() && sinks.ready)
            sinks.ready(result);
    };
    try {
        deliver(run(request, *stop, sinks));
    } catch (const Failed &failed) {
        deliver(QVariantMap{{QStringLiteral("error"), failed.text}});
    } catch (const Stopped &) {
    } catch (...) {
        deliver(QVariantMap{{QStringLiteral("error"), couldNotPrepare}});
    }
    --alive;
}

// Counts preparations currently inside prepare(), including detached ones.
int preparationsRunningForTest()
{
    return alive.load();
}

void install(Library &library)
{
    library.installCompareWork(std::make_unique<Preparer>());
}

void setChromaHookForTest(std::function<void()> hook)
{
    std::lock_guard guard(hookLock);
    chromaHook = std::move(hook);
}

} // namespace quenlet::cmp
