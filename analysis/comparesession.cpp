// The compare session: phases, switching, loudness choices, what playback does to each version,
// and the blind test with its exact chance verdict.

#include "analysis/comparesession.h"

#include "audio/audioengine.h"
#include "library/library.h"
#include "scan/ways/ways.h"

#include <QRegularExpression>
#include <QTimer>

#include <cmath>

namespace quenlet::cmp {

// Rows explicitly marked unplayable fail; rows without a "playable" key pass that check.
// Other-stream rows without a wayKey fail, as do multichannel sound descriptions and DVD-Audio
// other streams.
bool pickHint(const QVariantMap &row)
{
    if (row.contains(QStringLiteral("playable")) && !row.value(QStringLiteral("playable")).toBool())
        return false;
    const bool otherStream =
        row.value(QStringLiteral("hint")).toString().startsWith(QLatin1String("same disc, other stream"));
    if (otherStream && row.value(QStringLiteral("wayKey")).toString().isEmpty())
        return false;
    // Compiled once and matched anywhere in the sound text: "Surround", "5.1", "5.0" or
    // "channels".
    static const QRegularExpression multichannel(QStringLiteral("Surround|5\\.1|5\\.0|channels"));
    if (multichannel.match(row.value(QStringLiteral("sound")).toString()).hasMatch())
        return false;
    if (otherStream && row.value(QStringLiteral("wayKind")).toString() == QLatin1String("dvda"))
        return false;
    return true;
}

QString wayOf(const QVariantMap &row, const QString &year)
{
    return ways::describeWay(row, year);
}

// Chance that P answers, spread uniformly over m versions (2 or 3), leave the most-chosen version
// with at least Q. Every count split (a, b, c) summing to P is weighted by P!/(a!b!c!); for m = 2
// only splits with c = 0 count. Example: P = 6, m = 2, Q = 6 gives hits 2 out of a total weight of
// 64, about 0.031.
double chanceOfTopCount(int P, int m, int Q)
{
    if (P < 0)
        return 1.0;
    const auto factorial = [](int k) {
        double f = 1.0;
        for (int i = 2; i <= k; ++i)
            f *= i;
        return f;
    };
    const double all = factorial(P);
    double total = 0;
    double hit = 0;
    for (int a = 0; a <= P; ++a) {
        for (int b = 0; a + b <= P; ++b) {
            const int c = P - a - b;
            // With two versions the third count must stay 0, so the total weight becomes 2^P
            // instead of 3^P.
            if (m == 2 && c != 0)
                continue;
            const double w = all / (factorial(a) * factorial(b) * factorial(c));
            total += w;
            if (std::max({a, b, c}) >= Q)
                hit += w;
        }
    }
    return total > 0 ? hit / total : 1.0;
}

} // namespace quenlet::cmp

namespace {

QString letter(int index)
{
    return QString(QChar(u'A' + index));
}

// Rate in kHz with up to six significant digits: 44100 gives "44.1", 352800 gives "352.8".
QString kiloHertz(int rate)
{
    return QString::number(rate / 1000.0, 'g', 6);
}

} // namespace

// The single-shot timer with interval 0 folds every markChanged of one event loop pass into one
// changed signal. Without a library there are no preparation signals, and start skips
// compareLater.
CompareSession::CompareSession(AudioEngine *engine, Library *library, QObject *parent)
    : QObject(parent), m_engine(engine), m_library(library), m_changeTimer(new QTimer(this))
{
    std::random_device device;
    m_rng.seed(device());
    m_changeTimer->setSingleShot(true);
    m_changeTimer->setInterval(0);
    connect(m_changeTimer, &QTimer::timeout, this, &CompareSession::changed);
    if (m_library) {
        connect(m_library, &Library::compareProgress, this, &CompareSession::onProgress);
        connect(m_library, &Library::compareReady, this, &CompareSession::onReady);
    }
    connect(m_engine, &AudioEngine::compareFinished, this, &CompareSession::onFinished);
    connect(m_engine, &AudioEngine::compareStopped, this, &CompareSession::onStopped);
    connect(m_engine, &AudioEngine::playingChanged, this, &CompareSession::onPlayingChanged);
    reset();
}

CompareSession::~CompareSession() = default;

void CompareSession::setPageStillPlaying(bool on)
{
    if (on == m_pageStillPlaying)
        return;
    m_pageStillPlaying = on;
    markChanged();
}

// A negative gen matches any generation; any other value must equal the current one, so commands
// aimed at an earlier session are refused. An idle session refuses everything.
bool CompareSession::accepts(int gen) const
{
    return m_phase != QLatin1String("idle") && (gen < 0 || gen == m_gen);
}

void CompareSession::markChanged()
{
    if (!m_changeTimer->isActive())
        m_changeTimer->start();
}

// m_gen, m_resumePoint and m_pageStillPlaying are left alone, so callers bump m_gen themselves and
// a resume offer survives a stop. m_progress has room for up to three versions.
void CompareSession::reset()
{
    m_phase = QStringLiteral("idle");
    m_ready = false;
    m_ownerKind.clear();
    m_ownerId.clear();
    m_ownerName.clear();
    m_pageDir.clear();
    m_song.clear();
    m_endWhy.clear();
    m_error.clear();
    m_track = 0;
    m_liveTrack = -1;
    m_level = 0;
    m_selected = 0;
    m_atMs = 0;
    m_exclusive = false;
    m_picks.clear();
    m_progress = QVariantList{0.0, 0.0, 0.0};
    m_result.clear();
    m_blindOn = false;
    m_blindIntro = false;
    m_blindDone = false;
    m_blindRound = 0;
    m_blindRounds = 6;
    m_blindSel = 0;
    m_order.clear();
    m_answers.clear();
    m_carriedLevel = -1;
    m_carriedSelected = -1;
}

// Needs a delivered result and an index within the picks; the engine is told to switch as well.
bool CompareSession::select(int i)
{
    if (m_phase == QLatin1String("idle") || !m_ready || i < 0 || i >= m_picks.size())
        return false;
    m_selected = i;
    m_engine->compareSelect(i);
    markChanged();
    return true;
}

// Also leaves the "ended" phase. The engine gets the whole result, the level, the position and the
// selected version.
void CompareSession::playAt(qint64 ms)
{
    m_phase = QStringLiteral("ready");
    m_endWhy.clear();
    m_engine->playCompareResult(m_result, m_level, ms, m_selected);
    markChanged();
}

// An index out of range gives an empty map, so the label is empty.
QString CompareSession::pickLabel(int i) const
{
    return m_picks.value(i).toMap().value(QStringLiteral("label")).toString();
}

bool CompareSession::firstIsPerformance() const
{
    return !m_picks.isEmpty() && m_picks.first().toMap().value(QStringLiteral("perf")).toBool();
}

void CompareSession::clearResume()
{
    if (m_resumePoint.isEmpty())
        return;
    m_resumePoint.clear();
    markChanged();
}

// Returns "pick" with fewer than two picks. Returns "busy" when another owner's session is ready
// or in a blind test, unless force is set; a preparing session of another owner is taken over.
// Otherwise the previous preparation is cancelled, the generation bumped and an empty string
// returned.
QString CompareSession::start(const QVariantList &picks, const QString &pageDir, int track, qlonglong atMs,
                              int liveTrack, const QString &song, const QString &ownerKind, const QString &ownerId,
                              const QString &ownerName, bool force)
{
    if (picks.size() < 2)
        return QStringLiteral("pick");
    if (!force && m_phase != QLatin1String("idle") && ownerId != m_ownerId
        && (m_phase == QLatin1String("ready") || m_blindOn))
        return QStringLiteral("busy");
    if (m_library)
        m_library->compareCancel();
    reset();
    ++m_gen;
    m_phase = QStringLiteral("preparing");
    m_ownerKind = ownerKind;
    m_ownerId = ownerId;
    m_ownerName = ownerName;
    m_pageDir = pageDir;
    m_track = track;
    m_song = song;
    m_atMs = atMs;
    m_liveTrack = liveTrack;
    for (const QVariant &pick : picks)
        m_picks << QVariant(pick.toMap());
    // Only the first three picks are kept, matching the preparation's limit and the three progress
    // slots.
    while (m_picks.size() > 3)
        m_picks.removeLast();
    const QVariantList rates = m_engine->compareRates();
    // Whether the engine offers compare rates; info() says "Bit-perfect" only when it does.
    m_exclusive = !rates.isEmpty();
    QVariantList reduced;
    // The request carries only dir, wayKind and wayKey, plus perf and track for performances,
    // which is what the preparation reads from a pick.
    for (const QVariant &pick : std::as_const(m_picks)) {
        const QVariantMap p = pick.toMap();
        QVariantMap r{{QStringLiteral("dir"), p.value(QStringLiteral("dir"))},
                      {QStringLiteral("wayKind"), p.value(QStringLiteral("wayKind"))},
                      {QStringLiteral("wayKey"), p.value(QStringLiteral("wayKey"))}};
        if (p.value(QStringLiteral("perf")).toBool()) {
            r.insert(QStringLiteral("perf"), true);
            r.insert(QStringLiteral("track"), p.value(QStringLiteral("track")));
        }
        reduced << r;
    }
    if (m_library)
        m_library->compareLater(reduced, m_pageDir, m_track, m_atMs, rates);
    markChanged();
    return QString();
}

void CompareSession::onProgress(int index, double fraction)
{
    // Late progress after a stop or a finished preparation is dropped, as are indexes outside the
    // three slots.
    if (m_phase != QLatin1String("preparing") || index < 0 || index > 2)
        return;
    m_progress[index] = fraction;
    markChanged();
}

void CompareSession::onReady(const QVariantMap &result)
{
    // A result that arrives after stop() or a newer start() finds the session idle or already past
    // preparing, and is ignored.
    if (m_phase != QLatin1String("preparing"))
        return;
    const QString error = result.value(QStringLiteral("error")).toString();
    if (!error.isEmpty()) {
        m_phase = QStringLiteral("error");
        m_error = error;
        m_carriedLevel = -1;
        m_carriedSelected = -1;
        markChanged();
        return;
    }
    m_result = result;
    m_ready = true;
    // A level carried over by changeSong is kept only if it is 1 or above and not refused for the
    // new result; otherwise level 0 applies.
    m_level = m_carriedLevel >= 1 && !refused(m_carriedLevel) ? m_carriedLevel : 0;
    if (m_carriedSelected >= 0 && m_carriedSelected < m_picks.size())
        m_selected = m_carriedSelected;
    m_carriedLevel = -1;
    m_carriedSelected = -1;
    qint64 from = result.value(QStringLiteral("atMs")).toLongLong();
    // The listener kept listening to the song while the versions were prepared: go on from there.
    if (m_liveTrack >= 0 && m_pageStillPlaying && m_engine->playing() && !m_engine->paused()
        && !m_engine->comparing())
        from = m_engine->position();
    m_atMs = from;
    playAt(m_atMs);
    emit readyReached();
}

bool CompareSession::press(int i, int gen)
{
    // While blindHides() is true, presses go through blindPress, which maps buttons to the
    // shuffled order.
    if (blindHides() || !accepts(gen))
        return false;
    return select(i);
}

void CompareSession::restartHere()
{
    // The compare's own position while it plays, else the stored start point.
    playAt(m_engine->comparing() ? qint64(m_engine->position()) : m_atMs);
}

bool CompareSession::setLevel(int l, int gen)
{
    // Refused during the blind test, out of range, for a refused level or for the current level.
    // Before a result arrives the level is only stored.
    if (!accepts(gen) || m_blindOn || l < 0 || l > 3 || refused(l) || l == m_level)
        return false;
    m_level = l;
    if (m_ready)
        restartHere();
    markChanged();
    return true;
}

bool CompareSession::refused(int l) const
{
    // Reads the result's "refused" map under "0" to "3"; before any result every level reads
    // false.
    return m_result.value(QStringLiteral("refused")).toMap().value(QString::number(l)).toBool();
}

bool CompareSession::playAgain(int gen)
{
    if (!accepts(gen) || !m_ready)
        return false;
    playAt(0);
    return true;
}

bool CompareSession::changeSong(int track, const QString &song, int gen)
{
    if (!accepts(gen) || m_blindOn || track < 0 || firstIsPerformance())
        return false;
    // Asking for the current song once ready changes nothing and counts as success.
    if (track == m_track && m_ready)
        return true;
    const int level = m_level;
    const int selected = m_selected;
    // Everything is copied, because start takes references and calls reset(), which clears the
    // very members passed in.
    const QString started = start(QVariantList(m_picks), QString(m_pageDir), track, 0, -1, song, QString(m_ownerKind),
                                  QString(m_ownerId), QString(m_ownerName), true);
    if (!started.isEmpty())
        return false;
    // Set after start, because start's reset() clears these; onReady applies them.
    m_carriedLevel = level;
    m_carriedSelected = selected;
    return true;
}

bool CompareSession::stop(int gen)
{
    if (!accepts(gen))
        return false;
    if (m_library)
        m_library->compareCancel();
    // A resume point is kept only while a ready compare is actually playing, at its current
    // position; it outlives the reset below.
    if (m_ready && m_engine->comparing() && m_phase == QLatin1String("ready"))
        m_resumePoint = QVariantMap{{QStringLiteral("dir"), m_pageDir},
                                    {QStringLiteral("track"), m_track},
                                    {QStringLiteral("ms"), qint64(m_engine->position())}};
    if (m_engine->compareBusy())
        m_engine->stop();
    reset();
    // The new generation makes commands tagged with the stopped session's generation fail.
    ++m_gen;
    markChanged();
    return true;
}

void CompareSession::stopIfDesktop()
{
    // Generation -1 passes accepts(), so a desktop session stops whatever generation it has.
    if (m_phase != QLatin1String("idle") && m_ownerKind == QLatin1String("desktop"))
        stop(-1);
}

void CompareSession::onFinished()
{
    if (!m_ready || m_phase == QLatin1String("idle"))
        return;
    m_phase = QStringLiteral("ended");
    m_endWhy = QStringLiteral("End of the song");
    // A song that played to the end offers to resume at the next track from its start.
    m_resumePoint = QVariantMap{{QStringLiteral("dir"), m_pageDir},
                                {QStringLiteral("track"), m_track + 1},
                                {QStringLiteral("ms"), qint64(0)}};
    markChanged();
}

void CompareSession::onStopped()
{
    if (!m_ready || m_phase == QLatin1String("idle"))
        return;
    m_phase = QStringLiteral("ended");
    m_endWhy = QStringLiteral("Stopped");
    markChanged();
}

void CompareSession::onPlayingChanged()
{
    // Once the engine plays something other than a compare, the resume offer is dropped.
    if (m_engine->playing() && !m_engine->compareBusy() && !m_resumePoint.isEmpty()) {
        m_resumePoint.clear();
        markChanged();
    }
}

// Empty during the blind test or for an index out of range. Example: 44.1 kHz stereo at rate
// 352800 with gain -2.04 gives changes "44.1→352.8 kHz · −2.0 dB" and short "−2.0 dB", so the word
// is "Altered". PCM stereo at the common rate with a gain under 0.05 dB gives only "level
// untouched", which is "Bit-perfect" when the output is exclusive.
QVariantMap CompareSession::info(int i) const
{
    const QVariantList versions = m_result.value(QStringLiteral("versions")).toList();
    if (m_blindOn || i < 0 || i >= versions.size())
        return {};
    const QVariantMap v = versions.at(i).toMap();
    const int rate = m_result.value(QStringLiteral("rate")).toInt();
    const QVariantList gains =
        m_result.value(QStringLiteral("gains")).toMap().value(QString::number(m_level)).toList();
    const double gain = i < gains.size() ? gains.at(i).toDouble() : 0.0;
    const int channels = v.value(QStringLiteral("channels")).toInt();
    const int inRate = v.value(QStringLiteral("inRate")).toInt();
    const bool dsd = v.value(QStringLiteral("dsd")).toBool();
    const QString label = channels == 6 ? QStringLiteral("5.1") : QStringLiteral("%1 ch").arg(channels);

    QStringList changes;
    QStringList shortly;
    if (dsd) {
        changes << QStringLiteral("DSD→PCM");
        shortly << QStringLiteral("DSD→PCM");
    }
    if (channels > 2) {
        changes << QStringLiteral("Folded %1→2.0").arg(label);
        shortly << QStringLiteral("folded %1→2.0").arg(label);
    }
    // The rate change goes into the full text only. DSD is left out here, because its reported
    // rate is a fraction of the bit rate and DSD→PCM already says it.
    if (!dsd && inRate != 0 && rate != 0 && inRate != rate)
        changes << QStringLiteral("%1→%2 kHz").arg(kiloHertz(inRate), kiloHertz(rate));
    if (std::abs(gain) >= 0.05) {
        const QString text = (gain > 0 ? QStringLiteral("+") : QStringLiteral("−"))
                             + QString::number(std::abs(gain), 'f', 1) + QStringLiteral(" dB");
        changes << text;
        shortly << text;
    } else if (m_level != 3) {
        changes << QStringLiteral("level untouched");
        shortly << QStringLiteral("level untouched");
    }
    const bool untouched =
        changes.isEmpty() || (changes.size() == 1 && changes.first() == QLatin1String("level untouched"));
    // Only versions after A can follow the clock; performances always count as aligned, since run
    // sets that.
    const bool byClock = i >= 1 && (v.value(QStringLiteral("ambiguous")).toBool()
                                    || !v.value(QStringLiteral("aligned")).toBool());
    return {{QStringLiteral("word"), m_exclusive && untouched ? QStringLiteral("Bit-perfect") : QStringLiteral("Altered")},
            {QStringLiteral("changes"), changes.join(QStringLiteral(" · "))},
            {QStringLiteral("short"), shortly.join(QStringLiteral(" · "))},
            {QStringLiteral("byClock"), byClock}};
}

QString CompareSession::allWord() const
{
    if (m_blindOn || !m_ready)
        return QString();
    // "Altered" only when every version is altered; a single bit-perfect version leaves this
    // empty.
    for (int i = 0; i < m_picks.size(); ++i) {
        if (info(i).value(QStringLiteral("word")).toString() != QLatin1String("Altered"))
            return QString();
    }
    return QStringLiteral("Altered");
}

QString CompareSession::notes() const
{
    if (m_blindOn || !m_ready)
        return QString();
    const QVariantList versions = m_result.value(QStringLiteral("versions")).toList();
    QStringList lines;
    const QString aName = QStringLiteral("A (%1)").arg(pickLabel(0));
    for (int i = 1; i < versions.size(); ++i) {
        const QVariantMap v = versions.at(i).toMap();
        const QString l = letter(i);
        const QString named = QStringLiteral("%1 (%2)").arg(l, pickLabel(i));
        const bool drift = v.value(QStringLiteral("drift")).toBool();
        // An ambiguous alignment takes precedence. For aligned versions, the mix and drift
        // sentences come first, and inverted polarity is noted only when neither applies.
        if (v.value(QStringLiteral("ambiguous")).toBool()) {
            lines << l + QStringLiteral(" repeats itself too much to be lined up, so switching to it follows the clock.");
        } else if (v.value(QStringLiteral("aligned")).toBool()) {
            QString s;
            if (v.value(QStringLiteral("beat")).toBool() && v.value(QStringLiteral("mixDiffers")).toBool())
                s = named + QStringLiteral(" is a different mix from ") + aName + QStringLiteral(".");
            if (drift) {
                const double d = v.value(QStringLiteral("driftMsPerMin")).toDouble();
                const QString subject = s.isEmpty() ? named : l + QStringLiteral(" also");
                if (!s.isEmpty())
                    s += QLatin1Char(' ');
                // driftMsPerMin / 600 turns milliseconds per minute into a percentage; negative
                // means faster. Example: -30 gives "runs 30 ms a minute faster than A (0.05 %)".
                s += subject
                     + QStringLiteral(" runs %1 ms a minute %2 than A (%3 %). That is how the disc was made: it plays "
                                      "at its own speed, untouched.")
                           .arg(QString::number(std::abs(d), 'f', 0),
                                d < 0 ? QStringLiteral("faster") : QStringLiteral("slower"),
                                QString::number(std::abs(d) / 600, 'f', 2));
            }
            if (s.isEmpty() && v.value(QStringLiteral("inverted")).toBool())
                s = named + QStringLiteral(" was recorded with inverted polarity.");
            else if (!s.isEmpty())
                s += QStringLiteral(" Switching still lands on the same note.");
            if (!s.isEmpty())
                lines << s;
        } else if (drift) {
            lines << l + QStringLiteral(" runs at another speed and could not be lined up to the note, so switching to "
                                        "it follows the clock.");
        } else {
            lines << l + QStringLiteral(" could not be lined up to the note, so switching to it follows the clock.");
        }
    }
    for (int i = 0; i < versions.size(); ++i) {
        const QVariantMap v = versions.at(i).toMap();
        // Only versions whose entry has sameSong set to false get this line.
        if (v.contains(QStringLiteral("sameSong")) && !v.value(QStringLiteral("sameSong")).toBool())
            lines << QStringLiteral("%1: the song was matched by its length.").arg(letter(i));
    }
    return lines.join(QLatin1Char('\n'));
}

QVariantMap CompareSession::snapshot(bool forRemote) const
{
    // blindMax 30 is the same cap blindMore enforces.
    QVariantMap s{{QStringLiteral("gen"), m_gen},
                  {QStringLiteral("phase"), m_phase},
                  {QStringLiteral("ready"), m_ready},
                  {QStringLiteral("ownerKind"), m_ownerKind},
                  {QStringLiteral("ownerId"), m_ownerId},
                  {QStringLiteral("ownerName"), m_ownerName},
                  {QStringLiteral("pageDir"), m_pageDir},
                  {QStringLiteral("track"), m_track},
                  {QStringLiteral("song"), m_song},
                  {QStringLiteral("count"), static_cast<int>(m_picks.size())},
                  {QStringLiteral("progress"), m_progress},
                  {QStringLiteral("level"), m_level},
                  {QStringLiteral("endWhy"), m_endWhy},
                  {QStringLiteral("error"), m_error},
                  {QStringLiteral("rate"), m_result.value(QStringLiteral("rate"))},
                  {QStringLiteral("blindOn"), m_blindOn},
                  {QStringLiteral("blindIntro"), m_blindIntro},
                  {QStringLiteral("blindDone"), m_blindDone},
                  {QStringLiteral("blindRound"), m_blindRound},
                  {QStringLiteral("blindRounds"), m_blindRounds},
                  {QStringLiteral("blindMax"), 30},
                  {QStringLiteral("perf"), firstIsPerformance()}};
    // During the blind test only the button position is shown; outside it, the selected version.
    if (m_blindOn)
        s.insert(QStringLiteral("blindSel"), m_blindSel);
    if (m_blindOn && m_blindDone)
        s.insert(QStringLiteral("blindSummary"), blindSummary());
    if (!m_blindOn)
        s.insert(QStringLiteral("selected"), m_selected);
    // Labels, buttons, notes and refused levels are left out whenever blindHides() is true. A
    // remote snapshot never carries folder paths.
    if (!blindHides()) {
        QVariantList picks;
        QVariantList buttons;
        for (int i = 0; i < m_picks.size(); ++i) {
            const QVariantMap pick = m_picks.at(i).toMap();
            QVariantMap p{{QStringLiteral("label"), pick.value(QStringLiteral("label"))},
                          {QStringLiteral("name"), pick.value(QStringLiteral("name"))},
                          {QStringLiteral("format"), pick.value(QStringLiteral("format"))}};
            if (!forRemote)
                p.insert(QStringLiteral("dir"), pick.value(QStringLiteral("dir")));
            picks << p;
            buttons << info(i);
        }
        s.insert(QStringLiteral("picks"), picks);
        s.insert(QStringLiteral("buttons"), buttons);
        s.insert(QStringLiteral("notes"), notes());
        s.insert(QStringLiteral("allWord"), allWord());
        s.insert(QStringLiteral("refused"), QVariantList{refused(0), refused(1), refused(2), refused(3)});
    }
    return s;
}

// ---- the blind test ----

int CompareSession::drawUpTo(int i)
{
    // Uniform in 0..i without modulo bias: draws beyond the last whole multiple are thrown away.
    const quint64 range = quint64(i) + 1;
    // mt19937 yields 0..2^32-1. Example: i = 2 gives range 3 and limit 2^32 - 1, so only the
    // single top value is redrawn.
    const quint64 span = quint64(std::mt19937::max()) + 1;
    const quint64 limit = span - span % range;
    quint64 x = 0;
    do {
        x = m_rng();
    } while (x >= limit);
    return static_cast<int>(x % range);
}

// A shuffle of 0..n-1 where each position i swaps with a uniform j in 0..i, making every order
// equally likely. Button 0 then plays the first version in the new order.
void CompareSession::newRound()
{
    const int n = static_cast<int>(m_picks.size());
    m_order.clear();
    for (int k = 0; k < n; ++k)
        m_order << k;
    for (int i = 1; i < n; ++i) {
        const int j = drawUpTo(i);
        if (j != i)
            std::swap(m_order[i], m_order[j]);
    }
    m_blindSel = 0;
    if (!m_order.isEmpty())
        select(m_order.first());
}

bool CompareSession::blindStart(int gen)
{
    if (!accepts(gen) || !m_ready || firstIsPerformance())
        return false;
    // Level 3 means no matching; it is switched to level 0 for the test unless level 0 is refused.
    if (m_level == 3 && !m_blindOn && !refused(0)) {
        m_level = 0;
        restartHere();
    }
    m_blindOn = true;
    m_blindRounds = 6;
    m_answers.clear();
    m_blindRound = 0;
    m_blindIntro = true;
    m_blindDone = false;
    newRound();
    markChanged();
    return true;
}

bool CompareSession::blindBegin(int gen)
{
    if (!accepts(gen) || !m_blindOn || !m_blindIntro)
        return false;
    m_blindIntro = false;
    // The order is shuffled again when the intro ends, so round 0 does not reuse the order heard
    // during the intro.
    newRound();
    markChanged();
    return true;
}

bool CompareSession::blindPress(int k, int gen)
{
    if (!accepts(gen) || !m_blindOn || k < 0 || k >= m_picks.size() || k >= m_order.size())
        return false;
    m_blindSel = k;
    // k is a button position; the version played is the one behind it in this round's order.
    select(m_order.at(k));
    markChanged();
    return true;
}

bool CompareSession::blindAnswer(int round, bool noDiff, int gen)
{
    // The round must equal the current one, so a repeated or late answer for an earlier round is
    // refused.
    if (!accepts(gen) || !m_blindOn || m_blindIntro || m_blindDone || round != m_blindRound || m_order.isEmpty())
        return false;
    // -1 records "no difference"; otherwise the real version behind the selected button.
    m_answers << (noDiff ? -1 : m_order.value(m_blindSel, -1));
    m_blindRound = static_cast<int>(m_answers.size());
    if (m_blindRound < m_blindRounds)
        newRound();
    else
        m_blindDone = true;
    markChanged();
    return true;
}

bool CompareSession::blindMore(int gen)
{
    // Adds six rounds up to 30 and keeps earlier answers; once 30 rounds are set, it is refused.
    if (!accepts(gen) || !m_blindOn || m_blindRounds >= 30)
        return false;
    m_blindDone = false;
    m_blindRounds += 6;
    newRound();
    markChanged();
    return true;
}

bool CompareSession::blindStop(int gen)
{
    if (!accepts(gen) || !m_blindOn)
        return false;
    // Answers stay until blindStart clears them.
    m_blindOn = false;
    m_blindIntro = false;
    m_blindDone = false;
    markChanged();
    return true;
}

QString CompareSession::blindSummary() const
{
    if (!m_blindDone)
        return QString();
    const int m = static_cast<int>(m_picks.size());
    int noDiffs = 0;
    // Three counters, one per possible version; answers outside 0..2 are ignored.
    int chosen[3] = {0, 0, 0};
    for (const int a : m_answers) {
        if (a == -1)
            ++noDiffs;
        else if (a >= 0 && a < 3)
            ++chosen[a];
    }
    // P counts only rounds in which a version was chosen.
    const int P = static_cast<int>(m_answers.size()) - noDiffs;
    QStringList lines;
    for (int v = 0; v < m; ++v)
        lines << QStringLiteral("%1 (%2): chosen %3 %4")
                     .arg(letter(v), pickLabel(v))
                     .arg(chosen[v])
                     .arg(chosen[v] == 1 ? QStringLiteral("time") : QStringLiteral("times"));
    if (noDiffs > 0)
        lines << QStringLiteral("No difference: %1 %2")
                     .arg(noDiffs)
                     .arg(noDiffs == 1 ? QStringLiteral("round") : QStringLiteral("rounds"));

    QString verdict;
    if (P == 0) {
        verdict = QStringLiteral("You heard no difference in any round.");
    } else {
        // chosen[2] stays 0 with two versions, so taking the maximum over all three is unaffected.
        const int Q = std::max({chosen[0], chosen[1], chosen[2]});
        int leaders = 0;
        int leader = 0;
        for (int v = 0; v < m && v < 3; ++v) {
            if (chosen[v] == Q) {
                if (leaders == 0)
                    leader = v;
                ++leaders;
            }
        }
        const double R = quenlet::cmp::chanceOfTopCount(P, m, Q);
        // A tie for the top count gives no per-version verdict.
        if (leaders >= 2) {
            verdict = QStringLiteral("No version stood out.");
        } else {
            // Expected count rounded to one decimal: 6 rounds over 2 versions gives 3.
            const double expected = std::round(double(P) / m * 10.0) / 10.0;
            QString reach;
            if (R >= 0.5) {
                reach = QStringLiteral("about half the time or more");
            } else {
                // 1/R is rounded to the nearest entry on a log scale. Example: R = 0.031 (6 of 6
                // with two versions) is nearer to 50 than to 20, so it reads "about 1 time in 50".
                // A chance of 0.05 or less adds the "unlikely" sentence.
                static const int entries[] = {2, 3, 4, 5, 10, 20, 50, 100, 200, 500, 1000, 10000};
                int best = entries[0];
                double bestDistance = std::abs(std::log(best * R));
                for (const int e : entries) {
                    const double d = std::abs(std::log(e * R));
                    if (d < bestDistance) {
                        best = e;
                        bestDistance = d;
                    }
                }
                reach = QStringLiteral("about 1 time in %1").arg(best);
            }
            verdict = QStringLiteral("You chose %1 in %2 of %3 rounds where you heard a difference. ")
                          .arg(letter(leader))
                          .arg(Q)
                          .arg(P)
                      + QStringLiteral("Chance alone would give about %1, and would reach %2 %3.")
                            .arg(QString::number(expected, 'g', 4))
                            .arg(Q)
                            .arg(reach);
            // Chances between 0.05 and 0.2 add no closing sentence.
            if (R > 0.2)
                verdict += QStringLiteral(" That is well within what chance does, so no clear preference yet.");
            else if (R <= 0.05)
                verdict += QStringLiteral(" That is unlikely to be chance alone.");
        }
    }
    return lines.join(QLatin1Char('\n')) + QStringLiteral("\n\n") + verdict;
}
