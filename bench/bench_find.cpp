// The wall's search over 100,000 tracks: 10,000 albums of ten tiny tracks (copies of a few encoded
// tones, retagged), a few hundred Greek and Cyrillic names among the artists, 50 playlists, scanned
// by the program's own Library. Words of the library (artists, album titles, track titles) and
// words matching nothing are typed a character at a time from the second on; per prefix length it
// prints the median and 99th percentile of
//   - the grouped find: setting FindModel::term to foundChanged;
//   - the searched shelf index (the window's shelfIndex, its source the unfiltered genreIndex):
//     setting searchQuery to the model's answer step;
//   - both set in one turn, each timed from then;
//   - the first and the tenth page of "See all" for albums and for tracks;
// and the peak RSS at the end.
//
// The music and data folders are kept between runs in $QUENLET_BENCH_CACHE (default
// ~/.cache/quenlet-bench), in a folder named by the generator's and the schema's versions.
//
//   bench_find [--words N] [--pages N]

#include "albumdb/identify/run.h"
#include "albumdb/store/recordsfiles.h"
#include "librarian/credits.h"
#include "librarian/install.h"
#include "library/library.h"
#include "library/schema/schema.h"
#include "library/db.h"
#include "models/findmodel.h"
#include "models/findquery.h"
#include "models/offgui.h"
#include "models/shelfindexmodel.h"
#include "pictures/install.h"
#include "scan/install.h"
#include "versions/install.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>

#include <taglib/flacfile.h>
#include <taglib/xiphcomment.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>

using namespace Qt::StringLiterals;

namespace {

// Raise when the generated library changes: the cached one is then made again.
constexpr int generatorVersion = 1;
// Together with tracksPerAlbum this fixes 100,000 tracks. Changing either changes what
// plannedAlbums makes, so the cached music would no longer match the plan that the typed words are
// drawn from.
constexpr int albumCount = 10000;
constexpr int tracksPerAlbum = 10;
constexpr int playlistCount = 50;

// Thirty first names by thirty surnames give at most 900 Latin artists. The Greek and Cyrillic
// pairs below add at most 150 each.
const QStringList firstNames{u"Ada"_s,   u"Bram"_s, u"Cora"_s, u"Dov"_s,   u"Edda"_s,  u"Finn"_s, u"Greta"_s,
                             u"Hugo"_s,  u"Ines"_s, u"Jonas"_s, u"Kaia"_s, u"Lars"_s,  u"Mira"_s, u"Nils"_s,
                             u"Olga"_s,  u"Piet"_s, u"Rosa"_s, u"Sven"_s,  u"Tove"_s,  u"Ugo"_s,  u"Vera"_s,
                             u"Wim"_s,   u"Yara"_s, u"Zeno"_s, u"Anouk"_s, u"Basil"_s, u"Clio"_s, u"Dario"_s,
                             u"Elin"_s,  u"Fabian"_s};
const QStringList surnames{u"Aalto"_s,  u"Berglund"_s, u"Castell"_s, u"Dahlgren"_s, u"Eriksen"_s, u"Falk"_s,
                           u"Holm"_s,   u"Ibsen"_s,    u"Janssen"_s, u"Kivi"_s,     u"Lindqvist"_s, u"Moller"_s,
                           u"Nyberg"_s, u"Ostrom"_s,   u"Quist"_s,   u"Rasmussen"_s, u"Sandell"_s, u"Thorsen"_s,
                           u"Vinter"_s, u"Wahl"_s,     u"Zorn"_s,    u"Brandt"_s,  u"Carlsen"_s, u"Engel"_s,
                           u"Frost"_s,  u"Hagen"_s,    u"Krog"_s,    u"Lund"_s,    u"Mertens"_s, u"Norden"_s};
const QStringList greekFirst{u"Νίκος"_s,  u"Ελένη"_s,  u"Γιώργος"_s, u"Μαρία"_s, u"Δημήτρης"_s,
                             u"Σοφία"_s,  u"Κώστας"_s, u"Αθηνά"_s,   u"Σπύρος"_s, u"Ειρήνη"_s};
const QStringList greekLast{u"Παπαδόπουλος"_s, u"Οικονόμου"_s, u"Γεωργίου"_s, u"Καραγιάννης"_s, u"Βλάχος"_s,
                            u"Αντωνίου"_s,     u"Μαυρίδης"_s,  u"Λαμπράκης"_s, u"Ζαχαρίου"_s,   u"Σταύρου"_s,
                            u"Χατζής"_s,       u"Ρήγας"_s,     u"Θεοδώρου"_s,  u"Πετρίδης"_s,   u"Νικολάου"_s};
const QStringList cyrillicFirst{u"Иван"_s,   u"Анна"_s,  u"Сергей"_s, u"Ольга"_s, u"Дмитрий"_s,
                                u"Наталья"_s, u"Алексей"_s, u"Мария"_s, u"Борис"_s, u"Елена"_s};
const QStringList cyrillicLast{u"Петров"_s,  u"Смирнов"_s, u"Кузнецов"_s, u"Волков"_s,  u"Соколов"_s,
                               u"Попов"_s,   u"Лебедев"_s, u"Козлов"_s,   u"Новиков"_s, u"Морозов"_s,
                               u"Зайцев"_s,  u"Павлов"_s,  u"Семёнов"_s,  u"Голубев"_s, u"Виноградов"_s};
// Latin album and track titles are an adjective followed by a noun. Greek and Cyrillic artists
// take two words from greekWords or cyrillicWords instead.
const QStringList adjectives{u"Northern"_s, u"Dark"_s,    u"Bright"_s,   u"Deep"_s,   u"Free"_s,
                             u"Cold"_s,     u"Slow"_s,    u"Urban"_s,    u"Coastal"_s, u"Early"_s,
                             u"Modern"_s,   u"Rural"_s,   u"Lunar"_s,    u"Solar"_s,  u"Electric"_s,
                             u"Acoustic"_s, u"Minimal"_s, u"Sacred"_s,   u"Wild"_s,   u"Silver"_s,
                             u"Hidden"_s,   u"Golden"_s,  u"Quiet"_s,    u"Restless"_s, u"Distant"_s};
const QStringList nouns{u"Chant"_s,  u"Beat"_s,    u"Wave"_s,   u"Tide"_s,   u"Pulse"_s,  u"Circle"_s,
                        u"Motion"_s, u"Field"_s,   u"Current"_s, u"Line"_s,  u"Garden"_s, u"River"_s,
                        u"Morning"_s, u"Night"_s,  u"Harbour"_s, u"Mountain"_s, u"Window"_s, u"Letter"_s,
                        u"Station"_s, u"Mirror"_s, u"Shadow"_s, u"Lantern"_s, u"Meadow"_s, u"Ember"_s};
const QStringList greekWords{u"Θάλασσα"_s, u"Νύχτα"_s, u"Αγάπη"_s, u"Ουρανός"_s, u"Δρόμος"_s, u"Φως"_s};
const QStringList cyrillicWords{u"Река"_s, u"Ночь"_s, u"Песня"_s, u"Дорога"_s, u"Зима"_s, u"Ветер"_s};
// Each album takes one of these forty genres at random.
const QStringList genres{u"Classical"_s, u"Jazz"_s,       u"Folk"_s,     u"Rock"_s,      u"Ambient"_s,
                         u"Choral"_s,    u"Blues"_s,      u"Soul"_s,     u"Funk"_s,      u"Reggae"_s,
                         u"Electronic"_s, u"Baroque"_s,   u"Opera"_s,    u"Chamber"_s,   u"Piano"_s,
                         u"Rebetiko"_s,  u"Romance"_s,    u"Tango"_s,    u"Fado"_s,      u"Gospel"_s,
                         u"Country"_s,   u"Bluegrass"_s,  u"Swing"_s,    u"Bebop"_s,     u"Fusion"_s,
                         u"Lieder"_s,    u"Minimalism"_s, u"Drone"_s,    u"Krautrock"_s, u"Shoegaze"_s,
                         u"Ska"_s,       u"Dub"_s,        u"Afrobeat"_s, u"Highlife"_s,  u"Samba"_s,
                         u"Bossa Nova"_s, u"Flamenco"_s,  u"Klezmer"_s,  u"Polka"_s,     u"Soundtrack"_s};

// One planned album: the tags written into each of its FLAC files, and the track titles in order,
// which also name the files.
struct Album
{
    QString artist;
    QString title;
    QString genre;
    int year = 0;
    QStringList tracks;
};

// The same library every time.
QList<Album> plannedAlbums()
{
    // A fixed seed and a fixed order of rng() calls make the plan identical on every run. Adding
    // or reordering a call shifts every later album.
    std::mt19937 rng(68);
    auto pick = [&rng](const QStringList &from) { return from.at(int(rng() % from.size())); };
    QStringList artists;
    // The set drops repeated names while artists keeps first-seen order, so an index into artists
    // always names the same person.
    std::set<QString> seen;
    auto add = [&](const QString &name) {
        if (seen.insert(name).second)
            artists.append(name);
    };
    for (const QString &f : firstNames)
        for (const QString &s : surnames)
            add(f + u' ' + s);
    for (const QString &f : greekFirst)
        for (const QString &s : greekLast)
            add(f + u' ' + s);
    for (const QString &f : cyrillicFirst)
        for (const QString &s : cyrillicLast)
            add(f + u' ' + s);
    QList<Album> albums;
    for (int i = 0; i < albumCount; ++i) {
        Album a;
        a.artist = artists.at(int(rng() % artists.size()));
        const QChar lead = a.artist.at(0);
        // Only the first character is checked. A name starting with a Greek letter gets Greek
        // title words, one starting with a Cyrillic letter gets Cyrillic ones, and any other gets
        // Latin adjectives and nouns.
        const bool greek = lead.script() == QChar::Script_Greek;
        const bool cyrillic = lead.script() == QChar::Script_Cyrillic;
        const QStringList &words = greek ? greekWords : cyrillic ? cyrillicWords : nouns;
        // The suffix i % 97 + 1 runs from 1 to 97, so the same two words recur under different
        // numbers; album 11, for example, ends in " 12".
        a.title = (greek || cyrillic ? pick(words) + u' ' + pick(words) : pick(adjectives) + u' ' + pick(nouns))
                  + u' ' + QString::number(i % 97 + 1);
        a.genre = pick(genres);
        // Years fall in 1950..2024.
        a.year = 1950 + int(rng() % 75);
        for (int t = 0; t < tracksPerAlbum; ++t)
            a.tracks.append(greek || cyrillic ? pick(words) + u' ' + pick(words) : pick(adjectives) + u' ' + pick(nouns));
        albums.append(a);
    }
    return albums;
}

// Yields music/artist/"year - title #index", for example ".../Ada Aalto/1987 - Dark Wave 12 #11".
// The index keeps two albums with the same artist, year and title in separate folders.
QString folderOf(const QString &music, const Album &a, int index)
{
    QString artist = a.artist;
    return music + u'/' + artist + u'/' + QString::number(a.year) + u" - " + a.title + u" #" + QString::number(index);
}

bool run(const QString &program, const QStringList &args)
{
    // Waits up to 120 s. A timeout or a nonzero exit prints the program's standard error and
    // returns false.
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
        return false;
    }
    return true;
}

bool makeMusic(const QString &music, const QList<Album> &albums)
{
    QDir().mkpath(music);
    QStringList tones;
    // Four one-second mono tones at 8 kHz, at 330, 440, 550 and 660 Hz (330 + 110·k), are encoded
    // once and copied for every track, so the whole library costs four ffmpeg runs.
    for (int k = 0; k < 4; ++k) {
        const QString tone = music + u"/.tone" + QString::number(k) + u".flac";
        if (!run(u"ffmpeg"_s, {u"-nostdin"_s, u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                               u"sine=frequency=%1:duration=1:sample_rate=8000"_s.arg(330 + 110 * k), u"-ac"_s,
                               u"1"_s, u"-c:a"_s, u"flac"_s, tone}))
            return false;
        tones.append(tone);
    }
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < albums.size(); ++i) {
        const Album &a = albums.at(i);
        const QString dir = folderOf(music, a, i);
        QDir().mkpath(dir);
        for (int t = 0; t < a.tracks.size(); ++t) {
            // Track numbers are padded to two digits: track 3 titled "Dark Wave" becomes "03 -
            // Dark Wave.flac".
            const QString file = dir + u'/' + QStringLiteral("%1 - %2.flac").arg(t + 1, 2, 10, QChar(u'0')).arg(a.tracks.at(t));
            // QFile::copy does not overwrite, so a file left by an interrupted run is removed
            // first.
            QFile::remove(file);
            // (i + t) % 4 rotates the tones, so neighbouring tracks and albums come from different
            // sources.
            if (!QFile::copy(tones.at((i + t) % tones.size()), file))
                return false;
            TagLib::FLAC::File f(QFile::encodeName(file).constData());
            // xiphComment(true) creates the comment block if the copy lacks one. Each put replaces
            // any earlier value of its key, and values are written as UTF-8 so Greek and Cyrillic
            // names keep their letters.
            TagLib::Ogg::XiphComment *c = f.xiphComment(true);
            auto put = [c](const char *key, const QString &value) {
                c->addField(key, TagLib::String(value.toUtf8().constData(), TagLib::String::UTF8), true);
            };
            put("ARTIST", a.artist);
            put("ALBUMARTIST", a.artist);
            put("ALBUM", a.title);
            put("TITLE", a.tracks.at(t));
            put("TRACKNUMBER", QString::number(t + 1));
            put("TRACKTOTAL", QString::number(a.tracks.size()));
            put("DATE", QString::number(a.year));
            put("GENRE", a.genre);
            // Any failed copy or save ends generation with false; main then leaves music.done
            // unwritten, so the next run removes the folder and starts over.
            if (!f.save())
                return false;
        }
        if ((i + 1) % 1000 == 0)
            std::printf("  made %d albums (%.0f s)\n", i + 1, clock.elapsed() / 1000.0), std::fflush(stdout);
    }
    // The dot-named tone files are removed, so after generation the music folder holds only album
    // tracks.
    for (const QString &tone : std::as_const(tones))
        QFile::remove(tone);
    return true;
}

// Turns the event loop until `done` holds; false after `ms`.
template <typename Done>
bool waitFor(Done done, int ms = 120000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        // WaitForMoreEvents sleeps until an event arrives but at most 50 ms, so both the condition
        // and the deadline are checked at least that often without spinning.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// Sees the answer step of a list model: the queued answer delivered to the application object.
// An answer delivery during which the finder said nothing is the shelf index's.
class BenchApp : public QGuiApplication
{
public:
    using QGuiApplication::QGuiApplication;
    // Shared origin for every stamp in main; each latency is the difference of two nsecsElapsed
    // readings from it.
    QElapsedTimer clock;
    // Armed by whoever starts a shelf timing and cleared by notify on the first qualifying
    // delivery, so only that delivery is stamped.
    bool shelfAwaited = false;
    qint64 shelfDoneNs = -1;
    // Increased by a foundChanged connection in main; notify compares it before and after a
    // delivery to tell a find answer from a shelf answer.
    int findAnswers = 0;

    bool notify(QObject *receiver, QEvent *event) override
    {
        // Read before dispatch, because dispatching may run the finder's handler and change
        // findAnswers.
        const bool answer = receiver == this && event->type() == QEvent::MetaCall && shelfAwaited;
        const int before = findAnswers;
        const bool result = QGuiApplication::notify(receiver, event);
        // Example: finder and shelf answer in one turn. The find delivery raises findAnswers and
        // is passed over, and the next qualifying delivery stamps shelfDoneNs.
        if (answer && findAnswers == before) {
            shelfDoneNs = clock.nsecsElapsed();
            shelfAwaited = false;
        }
        return result;
    }
};

struct Figures
{
    // Milliseconds grouped by prefix length; std::map keeps the lengths ascending, so print lists
    // them from 2 up.
    std::map<int, QList<double>> byLength;
    void add(int length, double ms) { byLength[length].append(ms); }
};

// Nearest rank: index ceil(p·n) − 1, clamped into range. With 10 values, p = 0.5 gives index 4
// (the fifth smallest) and p = 0.99 gives index 9, the largest; an empty list gives 0.
double percentile(QList<double> v, double p)
{
    if (v.isEmpty())
        return 0;
    std::sort(v.begin(), v.end());
    const qsizetype at = std::min(v.size() - 1, qsizetype(std::ceil(p * double(v.size())) - 1));
    return v.at(std::max<qsizetype>(0, at));
}

// With goal set, each row also says whether its p99 stays under 5 ms.
void print(const char *what, const Figures &f, bool goal)
{
    std::printf("\n%s\n  prefix      n   median ms   p99 ms%s\n", what, goal ? "   goal p99 < 5 ms" : "");
    for (const auto &[length, values] : f.byLength)
        std::printf("  %6d  %5lld  %10.2f  %7.2f%s\n", length, static_cast<long long>(values.size()),
                    percentile(values, 0.5), percentile(values, 0.99),
                    goal ? (percentile(values, 0.99) < 5.0 ? "   met" : "   MISSED") : "");
}

} // namespace

int main(int argc, char **argv)
{
    // wordsPerKind is the number of drawing rounds for typed words; pageWords is how many real
    // words are paged through per "See all" kind.
    int wordsPerKind = 100;
    int pageWords = 20;
    // Each flag needs a following value, so the loop stops one short of argc. A non-numeric value
    // reads as 0, which --words lifts to 1 and --pages keeps, skipping the pages.
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "--words") == 0)
            wordsPerKind = std::max(1, atoi(argv[++i]));
        else if (qstrcmp(argv[i], "--pages") == 0)
            pageWords = std::max(0, atoi(argv[++i]));
    }

    QString cacheRoot = qEnvironmentVariable("QUENLET_BENCH_CACHE");
    if (cacheRoot.isEmpty())
        cacheRoot = QDir::homePath() + u"/.cache/quenlet-bench"_s;
    // The folder name carries both versions, so raising either starts a fresh cache beside the old
    // one.
    const QString root = cacheRoot + u"/find-g%1-s%2"_s.arg(generatorVersion).arg(quenlet::schema::currentVersion);
    const QString music = root + u"/music"_s;
    QDir().mkpath(root + u"/data"_s);
    QDir().mkpath(root + u"/config"_s);
    QDir().mkpath(root + u"/runtime"_s);
    // XDG_RUNTIME_DIR is expected to be accessible to its owner only, so the folder's permissions
    // are set to match.
    QFile::setPermissions(root + u"/runtime"_s, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // These are set before the application object exists, so every standard location the library
    // asks for falls under root, away from the user's own data and config.
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + u"/data"_s));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + u"/config"_s));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root + u"/cache"_s));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root + u"/runtime"_s));
    // Runs without a display through Qt's offscreen platform, unless the caller chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    BenchApp app(argc, argv);
    QGuiApplication::setApplicationName(u"Quenlet"_s);
    app.clock.start();

    // Rebuilt on every run, even with cached music, because the typed words are drawn from it.
    const QList<Album> albums = plannedAlbums();
    // music.done is written only after makeMusic succeeded; without it, any partial music folder
    // is removed and made again.
    if (!QFile::exists(root + u"/music.done"_s)) {
        std::printf("making %d albums of %d tracks in %s\n", albumCount, tracksPerAlbum, qPrintable(music));
        QDir(music).removeRecursively();
        if (!makeMusic(music, albums))
            return 1;
        QFile(root + u"/music.done"_s).open(QIODevice::WriteOnly);
    }

    // As at start-up; there is no album database in it.
    quenlet::mb::setDataDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/quenlet"_s);
    Library::setFilingWorkFollows(true);
    auto lib = std::make_unique<Library>();
    quenlet::scan::install(*lib);
    quenlet::mb::installIdentify(*lib);
    quenlet::versions::install(*lib);
    quenlet::librarian::install(*lib);
    quenlet::librarian::installPeople(*lib, [](const QString &) { return QString(); });
    quenlet::pictures::install(*lib);

    // scanned.done is written only after the first scan, its later passes and the playlists are
    // done, so an interrupted run repeats all of them.
    if (!QFile::exists(root + u"/scanned.done"_s)) {
        std::printf("scanning with the program's library\n");
        std::fflush(stdout);
        QElapsedTimer t;
        t.start();
        bool settled = false;
        // The flag comes from scanScettled, and the wait also requires scanning() to be false; the
        // limit is one hour.
        QObject::connect(lib.get(), &Library::scanSettled, lib.get(), [&settled] { settled = true; });
        // After an interrupted run the folder may already be listed, so it is added only once.
        if (!lib->folders().contains(music))
            lib->addFolder(music);
        lib->incrementalScan();
        if (!waitFor([&] { return settled && !lib->scanning(); }, 3600000)) {
            std::fprintf(stderr, "the scan did not settle\n");
            return 1;
        }
        std::printf("  scan settled after %.0f s, %d albums\n", t.elapsed() / 1000.0, lib->albumCount());
        // The later passes run on the global pool (the organising pass waits for an album database,
        // which this library has not): settled once the pool has stayed idle for two seconds.
        for (int quiet = 0; quiet < 20;) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
            QThread::msleep(100);
            // Twenty consecutive checks 100 ms apart, each with an idle global pool and no scan,
            // make about two seconds of quiet. Any busy check resets the count to 0.
            quiet = QThreadPool::globalInstance()->activeThreadCount() == 0 && !lib->scanning() ? quiet + 1 : 0;
        }
        std::printf("  later passes done after %.0f s\n", t.elapsed() / 1000.0);
        // Counting from the playlists already present tops the library up to 50 without duplicates
        // on a rerun. Names for i % 5 == 3 are Greek, for i % 5 == 4 Cyrillic, and the rest are an
        // adjective, a noun and i; i = 2 gives "Bright Harbour 2".
        for (int i = int(lib->playlists().size()); i < playlistCount; ++i) {
            const QString name = i % 5 == 3   ? u"Νυχτερινά %1"_s.arg(i)
                                 : i % 5 == 4 ? u"Вечерние %1"_s.arg(i)
                                              : u"%1 %2 %3"_s.arg(adjectives.at(i % adjectives.size()),
                                                                   nouns.at((i * 7) % nouns.size()))
                                                    .arg(i);
            lib->createPlaylist(name);
        }
        QFile(root + u"/scanned.done"_s).open(QIODevice::WriteOnly);
    }
    // A kept library is scanned again at launch and its later passes follow: a find while they write
    // reads the library anew, so the figures wait for them as they did after the first scan.
    {
        QElapsedTimer t;
        t.start();
        // Runs on every launch, so a cached library also reaches the same two seconds of quiet
        // before anything is timed.
        for (int quiet = 0; quiet < 20;) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
            QThread::msleep(100);
            quiet = QThreadPool::globalInstance()->activeThreadCount() == 0 && !lib->scanning() ? quiet + 1 : 0;
        }
        std::printf("launch scan and passes settled after %.1f s\n", t.elapsed() / 1000.0);
    }
    std::printf("library: %d albums, %lld playlists\n", lib->albumCount(), static_cast<long long>(lib->playlists().size()));

    // The words typed: the library's artists, album titles and track titles, and words matching nothing.
    std::mt19937 rng(7);
    QStringList words;
    // Each round takes an artist and one of its track titles from one random album, plus the title
    // of another random album. Every third round adds a word such as "zq10xv" (i = 36 in base 36)
    // that matches nothing, so 100 rounds give 334 words.
    for (int i = 0; i < wordsPerKind; ++i) {
        const Album &a = albums.at(int(rng() % albums.size()));
        words.append(a.artist);
        words.append(albums.at(int(rng() % albums.size())).title);
        words.append(a.tracks.at(int(rng() % a.tracks.size())));
        if (i % 3 == 0)
            words.append(u"zq"_s + QString::number(i, 36) + u"xv"_s);
    }

    // Which step of the grouped find takes the time: each group's query alone, on a connection of
    // this thread, for the prefixes of every tenth word.
    {
        // A connection owned by this thread, so each call below has returned its rows when the
        // timer is read.
        quenlet::db::WorkerConnection connection(u"bench_find_steps"_s);
        quenlet::models::detail::mapListConnection(connection.database());
        Figures steps[5];
        // The last is every group at once, the whole work of one find's job.
        const QStringList stepKinds{u"artists"_s, u"albums"_s, u"tracks"_s, u"genres"_s, QString()};
        // Only every tenth word is used here, lower-cased as in the typing below, with prefix
        // lengths 2 to 6.
        for (qsizetype w = 0; w < words.size(); w += 10) {
            const QString lower = words.at(w).toLower();
            for (int n = 2; n <= 6 && n <= lower.size(); ++n) {
                for (int k = 0; k < 5; ++k) {
                    QElapsedTimer t;
                    t.start();
                    findModelRows(connection.database(), lower.left(n), stepKinds.at(k), 12, 12, 0, QJsonArray(), {},
                                  quenlet::schema::genreHidingReady());
                    // Stored in milliseconds under prefix length n, one table per group kind.
                    steps[k].add(n, t.nsecsElapsed() / 1e6);
                }
            }
        }
        for (int k = 0; k < 5; ++k)
            print(qPrintable(u"grouped find step alone: "_s + (k < 4 ? stepKinds.at(k) : u"all groups"_s)), steps[k], false);
        // The searched shelf index's counting job alone, on the same connection.
        Figures shelfSteps;
        for (qsizetype w = 0; w < words.size(); w += 10) {
            const QString lower = words.at(w).toLower();
            for (int n = 2; n <= 6 && n <= lower.size(); ++n) {
                QElapsedTimer t;
                t.start();
                // Uses the same prefixes as the find steps, so the two sets of tables compare
                // length by length.
                shelfIndexAnswer(connection.database(), QString(), QString(), lower.left(n), false, lib->albumCount());
                shelfSteps.add(n, t.nsecsElapsed() / 1e6);
            }
        }
        print("searched shelf index step alone", shelfSteps, false);
        std::fflush(stdout);
        // With BENCH_FIND_STEPS_ONLY set, the run ends after these tables and skips the models
        // entirely.
        if (qEnvironmentVariableIsSet("BENCH_FIND_STEPS_ONLY"))
            return 0;
    }

    ShelfIndexModel genreIndex;
    genreIndex.setLib(lib.get());
    genreIndex.setByCount(true);
    ShelfIndexModel shelfIndex;
    shelfIndex.setLib(lib.get());
    shelfIndex.setByCount(true);
    shelfIndex.setSource(&genreIndex);
    FindModel finder;
    finder.setLib(lib.get());
    // Both connections use the application as context. The first counts answers for
    // BenchApp::notify; the second stamps the latest answer for askFind and the paired timing.
    QObject::connect(&finder, &FindModel::foundChanged, &app, [&app] { ++app.findAnswers; });
    qint64 findDoneNs = -1;
    QObject::connect(&finder, &FindModel::foundChanged, &app, [&] { findDoneNs = app.clock.nsecsElapsed(); });
    // The list query pool is drained and pending events handled, so no earlier job is still
    // running when the first prefix is timed.
    waitFor([] { return quenlet::models::listQueryPool()->activeThreadCount() == 0; });
    QCoreApplication::processEvents();

    Figures find, shelf, bothFind, bothShelf;
    // Lower-cased prefixes of lengths 2 to 6, bounded by the word's length: "Ada Aalto" gives
    // "ad", "ada", "ada ", "ada a" and "ada aa".
    auto prefixes = [](const QString &word) {
        QStringList out;
        const QString w = word.toLower();
        for (int n = 2; n <= 6 && n <= w.size(); ++n)
            out.append(w.left(n));
        return out;
    };
    // Milliseconds from setTerm to the next foundChanged, or -1 when none arrives within waitFor's
    // 120 s.
    auto askFind = [&](const QString &p) {
        findDoneNs = -1;
        const qint64 start = app.clock.nsecsElapsed();
        finder.setTerm(p);
        if (!waitFor([&] { return findDoneNs >= 0; }))
            return -1.0;
        return (findDoneNs - start) / 1e6;
    };
    // The same for the shelf: arming shelfAwaited lets notify stamp the next application-bound
    // answer the finder did not claim.
    auto askShelf = [&](const QString &p) {
        app.shelfDoneNs = -1;
        app.shelfAwaited = true;
        const qint64 start = app.clock.nsecsElapsed();
        shelfIndex.setSearchQuery(p);
        if (!waitFor([&] { return app.shelfDoneNs >= 0; }))
            return -1.0;
        return (app.shelfDoneNs - start) / 1e6;
    };

    std::printf("\ntyping %lld words\n", static_cast<long long>(words.size()));
    std::fflush(stdout);
    for (const QString &word : std::as_const(words)) {
        for (const QString &p : prefixes(word)) {
            // Prefixes equal to the current term are skipped, so every timed set changes the term;
            // this happens when a word repeats the previous word's opening.
            if (p == finder.term())
                continue;
            find.add(int(p.size()), askFind(p));
        }
    }
    for (const QString &word : std::as_const(words)) {
        for (const QString &p : prefixes(word)) {
            if (p == shelfIndex.searchQuery())
                continue;
            shelf.add(int(p.size()), askShelf(p));
        }
    }
    // Both models get the prefix before control returns to the event loop, so their jobs overlap
    // and each latency runs from the shared start. A prefix equal to either current value is
    // skipped, and a timeout records nothing for either model.
    for (const QString &word : std::as_const(words)) {
        for (const QString &p : prefixes(word)) {
            if (p == finder.term() || p == shelfIndex.searchQuery())
                continue;
            findDoneNs = -1;
            app.shelfDoneNs = -1;
            app.shelfAwaited = true;
            const qint64 start = app.clock.nsecsElapsed();
            finder.setTerm(p);
            shelfIndex.setSearchQuery(p);
            if (!waitFor([&] { return findDoneNs >= 0 && app.shelfDoneNs >= 0; }))
                continue;
            bothFind.add(int(p.size()), (findDoneNs - start) / 1e6);
            bothShelf.add(int(p.size()), (app.shelfDoneNs - start) / 1e6);
        }
    }

    print("grouped find (term set -> foundChanged)", find, true);
    print("searched shelf index (searchQuery set -> answer step)", shelf, true);
    print("both in one turn: grouped find", bothFind, true);
    print("both in one turn: shelf index", bothShelf, true);
    std::fflush(stdout);

    // "See all": the first page, and the tenth where the group holds that many.
    Figures page1[2], page10[2];
    // k indexes kinds, page1 and page10 alike: 0 is albums, 1 is tracks.
    const QStringList kinds{u"albums"_s, u"tracks"_s};
    // seeAll says so at once (the list emptied); the page's answer says so again.
    qint64 allDoneNs = -1;
    int allSignals = 0;
    // allSignals lets a wait notice a new allChanged; allDoneNs keeps the latest one's time, so
    // page 1 is timed to the first signal after seeAll.
    QObject::connect(&finder, &FindModel::allChanged, &app, [&] {
        ++allSignals;
        allDoneNs = app.clock.nsecsElapsed();
    });
    for (int k = 0; k < 2; ++k) {
        int used = 0;
        for (const QString &word : std::as_const(words)) {
            if (used >= pageWords)
                break;
            // Words that match nothing are skipped, and only the first pageWords real words are
            // used per kind.
            if (word.startsWith(u"zq"_s))
                continue;
            ++used;
            for (const QString &p : prefixes(word)) {
                // The finder is moved to this prefix unless it already holds it; a find that times
                // out skips the prefix.
                if (p != finder.term() && askFind(p) < 0)
                    continue;
                const QVariantMap groups = finder.found();
                // The group's count in found() decides whether there is anything to page:
                // albumsTotal for albums, trackHits for tracks.
                if (groups.value(k == 0 ? u"albumsTotal"_s : u"trackHits"_s).toInt() == 0)
                    continue;
                qint64 start = app.clock.nsecsElapsed();
                finder.seeAll(kinds.at(k));
                const int asked = allSignals;
                // Allows up to 30 s for the first signal after seeAll; on a timeout the list is
                // closed so the next prefix starts from a closed list.
                if (!waitFor([&] { return allSignals > asked; }, 30000)) {
                    finder.closeAll();
                    continue;
                }
                page1[k].add(int(p.size()), (allDoneNs - start) / 1e6);
                // Further pages are fetched untimed until 900 rows or every row is loaded. Each
                // wait ends when the rows grow or reach the total.
                while (finder.allRows().size() < 900 && finder.allRows().size() < finder.allTotal()) {
                    const qsizetype had = finder.allRows().size();
                    finder.more();
                    waitFor([&] { return finder.allRows().size() > had || finder.allRows().size() >= finder.allTotal(); });
                }
                // Page ten is timed only when exactly 900 rows are held and more remain; its time
                // runs to the latest allChanged stamp once rows pass 900.
                if (finder.allRows().size() == 900 && finder.allTotal() > 900) {
                    start = app.clock.nsecsElapsed();
                    finder.more();
                    if (waitFor([&] { return finder.allRows().size() > 900; }))
                        page10[k].add(int(p.size()), (allDoneNs - start) / 1e6);
                }
                // "See all" is closed after each prefix, whether or not page ten was timed.
                finder.closeAll();
            }
        }
    }

    std::printf("\nlibrary of %d albums (%d tracks), %lld words typed\n", lib->albumCount(),
                lib->albumCount() * tracksPerAlbum, static_cast<long long>(words.size()));
    print("See all albums, page 1", page1[0], false);
    print("See all albums, page 10", page10[0], false);
    print("See all tracks, page 1", page1[1], false);
    print("See all tracks, page 10", page10[1], false);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in kibibytes, so dividing by 1024 gives MiB.
    std::printf("\npeak RSS: %.1f MiB\n", usage.ru_maxrss / 1024.0);

    // Both pools are drained before main returns, so no queued job is still running when the
    // models and the library are destroyed.
    quenlet::models::listQueryPool()->waitForDone();
    QThreadPool::globalInstance()->waitForDone();
    return 0;
}
