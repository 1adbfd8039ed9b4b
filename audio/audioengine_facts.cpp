// The words for what plays and for files that do not: channel texts, file facts answered in the
// background, and the summaries of an album's rates and encodings.

#include "audio/audioengine.h"
#include "audio/formats.h"

#include "sources/ffmpeg/ffmpeg.h"
#include "sources/input.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

namespace ff = quenlet::ff;

// Carries what the interrupt callback needs: a clock started before the open, the limit in ms, and
// optionally a shared ticket together with the value it held when this work began.
struct Budget
{
    QElapsedTimer clock;
    qint64 limitMs = 0;
    const std::atomic_int *ticketCell = nullptr;
    int ticket = 0;
};

// FFmpeg calls this during blocking reads and aborts the call when it returns 1, which happens
// when the shared ticket has moved on from the one this work was started for or when more than
// limitMs have passed.
int overBudget(void *opaque)
{
    const auto *budget = static_cast<const Budget *>(opaque);
    if (budget->ticketCell && budget->ticketCell->load() != budget->ticket)
        return 1;
    return budget->clock.elapsed() > budget->limitMs ? 1 : 0;
}

// The first number of a text ("44.1" of "44.1 kHz"); false when there is none.
bool firstNumber(const QString &text, double *number)
{
    // Compiled once and shared by all calls; it takes only the first run of digits with an
    // optional fraction and no sign, so "VBR 245 kbps" gives 245.
    static const QRegularExpression pattern(QStringLiteral("\\d+(\\.\\d+)?"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    *number = match.captured(0).toDouble();
    return true;
}

// Whole values print without a fraction and others with one decimal: 96.0 gives "96", 88.2 gives
// "88.2".
QString numberText(double value)
{
    if (value == std::floor(value))
        return QString::number(static_cast<qint64>(value));
    return QString::number(value, 'f', 1);
}

// Keeps the first-seen order and drops empty texts and repeats; contains() makes it quadratic in
// the list length.
QStringList distinct(const QStringList &texts)
{
    QStringList out;
    for (const QString &text : texts) {
        if (!text.isEmpty() && !out.contains(text))
            out.append(text);
    }
    return out;
}

} // namespace

// Counts without a named layout fall through to the default, so 8 gives "8ch" and 0 gives "0ch".
QString AudioEngine::channelText(int channels)
{
    switch (channels) {
    case 1:
        return QStringLiteral("Mono");
    case 2:
        return QStringLiteral("Stereo");
    case 5:
        return QStringLiteral("5.0");
    case 6:
        return QStringLiteral("5.1");
    default:
        return QStringLiteral("%1ch").arg(channels);
    }
}

// Returns a map with codec, lossy, enc and, when known, rate and chan, or an empty map when the
// path is refused or any FFmpeg step fails; budgetMs bounds the blocking calls, and a change of
// *ticketCell away from ticket aborts them early.
QVariantMap AudioEngine::fileFacts(const QString &path, int budgetMs, const std::atomic_int *ticketCell, int ticket)
{
    QVariantMap facts;
    // The remote server passes text a phone sent: files on this computer only.
    if (path.isEmpty() || !acceptsPlainPath(path))
        return facts;
    // Declared before input, so it is destroyed after the input whose interrupt callback points at
    // it.
    Budget budget;
    budget.clock.start();
    budget.limitMs = budgetMs;
    budget.ticketCell = ticketCell;
    budget.ticket = ticket;
    AVFormatContext *raw = avformat_alloc_context();
    if (!raw)
        return facts;
    // Set before the open so that the open itself is already bounded by the budget and the ticket.
    raw->interrupt_callback.callback = overBudget;
    raw->interrupt_callback.opaque = &budget;
    if (quenlet::openInput(&raw, path, quenlet::InputOrigin::PlainPath) < 0)
        return facts;
    ff::Input input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0)
        return facts;
    // Negative when the file has no audio stream.
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0)
        return facts;
    const AVStream *stream = input->streams[index];
    const AVCodec *decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    // An unknown codec leaves decoder null and so the context null; that check is also what makes
    // decoder->id below safe to read.
    ff::CodecContext context(decoder ? avcodec_alloc_context3(decoder) : nullptr);
    if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0)
        return facts;
    const int channels = context->ch_layout.nb_channels;
    const int rate = context->sample_rate;
    // For DSD the code treats the sample rate as the bit rate over 8: a rate of 352800 gives
    // "DSD64" (352800·8/44100) and "2.8 MHz".
    switch (decoder->id) {
    case AV_CODEC_ID_DSD_LSBF:
    case AV_CODEC_ID_DSD_MSBF:
    case AV_CODEC_ID_DSD_LSBF_PLANAR:
    case AV_CODEC_ID_DSD_MSBF_PLANAR:
        facts.insert(QStringLiteral("codec"), QStringLiteral("DSD%1").arg(static_cast<qint64>(rate) * 8 / 44100));
        facts.insert(QStringLiteral("lossy"), false);
        facts.insert(QStringLiteral("enc"), QStringLiteral("1-bit DSD"));
        facts.insert(QStringLiteral("rate"),
                     QStringLiteral("%1 MHz").arg(static_cast<double>(rate) * 8 / 1000000.0, 0, 'f', 1));
        break;
    default: {
        // When the raw sample width is not given, the sample format's container size is used
        // instead, e.g. 4 bytes gives 32.
        int bits = context->bits_per_raw_sample;
        if (bits < 1)
            bits = 8 * av_get_bytes_per_sample(context->sample_fmt);
        const quenlet::CodecDescription description =
            quenlet::describeCodec(input.get(), stream, decoder, context.get(), path, bits);
        facts.insert(QStringLiteral("codec"), description.codec);
        facts.insert(QStringLiteral("lossy"), description.lossy);
        facts.insert(QStringLiteral("enc"), description.enc);
        // A rate of 0 leaves the key out; 48000 gives "48 kHz" and 44100 gives "44.1 kHz".
        if (rate > 0)
            facts.insert(QStringLiteral("rate"),
                         rate % 1000 == 0 ? QStringLiteral("%1 kHz").arg(rate / 1000)
                                          : QStringLiteral("%1 kHz").arg(rate / 1000.0, 0, 'f', 1));
        break;
    }
    }
    if (channels > 0)
        facts.insert(QStringLiteral("chan"), channelText(channels));
    return facts;
}

// An empty or all-empty list is answered at once, on the calling thread. Otherwise the new ticket
// is stored so that any earlier job stops at its next check, and the work runs on factsPool_.
void AudioEngine::requestFileFacts(const QStringList &paths, int ticket)
{
    const QStringList wanted = distinct(paths);
    if (wanted.isEmpty()) {
        Q_EMIT fileFactsReady(ticket, QVariantMap());
        return;
    }
    factsTicket_ = ticket;
    factsPool_.start([this, wanted, ticket] {
        QElapsedTimer clock;
        clock.start();
        QStringList rates;
        QStringList encodings;
        QStringList channels;
        int answered = 0;
        for (const QString &path : wanted) {
            // A newer request has replaced this one, so this job drops its work without emitting
            // anything.
            if (factsTicket_.load() != ticket)
                return;
            // The 8 s cap applies only once a file has answered, so the first readable file always
            // gets its full 5 s budget.
            if (answered > 0 && clock.elapsed() > 8000)
                break;
            const QVariantMap facts = fileFacts(path, 5000, &factsTicket_, ticket);
            // Unreadable or interrupted files add nothing and are not counted.
            if (facts.isEmpty())
                continue;
            ++answered;
            // Skips missing or empty keys, so a file with no rate adds no blank entry.
            const auto collect = [&facts](const char *key, QStringList &into) {
                const QString text = facts.value(QLatin1String(key)).toString();
                if (!text.isEmpty())
                    into.append(text);
            };
            collect("rate", rates);
            collect("enc", encodings);
            collect("chan", channels);
        }
        // The last fileFacts may have ended early because the ticket changed, so the ticket is
        // checked again before anything is reported.
        if (factsTicket_.load() != ticket)
            return;
        QVariantMap answer;
        // With no readable file an empty map is still emitted, so the caller learns that the
        // request has ended.
        if (answered > 0) {
            answer.insert(QStringLiteral("rate"), rangeSummary(rates));
            answer.insert(QStringLiteral("enc"), summariseEncodings(encodings));
            answer.insert(QStringLiteral("chan"), distinct(channels).join(QStringLiteral(", ")));
        }
        // The answer is handed to this object's thread, so fileFactsReady is emitted there and not
        // on the pool thread.
        QMetaObject::invokeMethod(
            this, [this, ticket, answer] { Q_EMIT fileFactsReady(ticket, answer); }, Qt::QueuedConnection);
    });
}

// One distinct text is returned as it is. Several texts of the form "number unit" that share a
// unit collapse to a range, e.g. "44.1 kHz", "96 kHz", "48 kHz" gives "44.1–96 kHz".
QString AudioEngine::rangeSummary(const QStringList &texts)
{
    const QStringList unique = distinct(texts);
    if (unique.isEmpty())
        return {};
    if (unique.size() == 1)
        return unique.first();
    // The unit is the last space-separated word of the first text.
    const QString unit = unique.first().section(QLatin1Char(' '), -1);
    double low = 0;
    double high = 0;
    for (qsizetype i = 0; i < unique.size(); ++i) {
        const QString &text = unique[i];
        double number = 0;
        // Any text without a number, with more than one space or with another unit turns the
        // result into a comma list in first-seen order, e.g. "2.8 MHz, 44.1 kHz".
        if (!firstNumber(text, &number) || text.count(QLatin1Char(' ')) != 1
            || !text.endsWith(QLatin1Char(' ') + unit))
            return unique.join(QStringLiteral(", "));
        // The first text seeds both bounds.
        low = i == 0 ? number : std::min(low, number);
        high = i == 0 ? number : std::max(high, number);
    }
    return QStringLiteral("%1–%2 %3").arg(numberText(low), numberText(high), unit);
}

// Texts ending in "-bit" or "DSD" count as depths and all others as bitrates; each group is
// summarised on its own and the two results are joined with a comma.
QString AudioEngine::summariseEncodings(const QStringList &texts)
{
    QStringList depths;
    QStringList rates;
    for (const QString &text : texts) {
        if (text.isEmpty())
            continue;
        if (text.endsWith(QLatin1String("-bit")) || text.endsWith(QLatin1String("DSD")))
            depths.append(text);
        else
            rates.append(text);
    }
    QStringList parts;
    if (!depths.isEmpty()) {
        QStringList spaced;
        // "-bit" becomes " bit" so that rangeSummary sees "number unit": "16-bit" and "24-bit"
        // give "16–24 bit", then "16–24-bit"; "1-bit DSD" has two spaces, so mixed with "24-bit"
        // it yields "1-bit DSD, 24-bit".
        for (QString text : depths)
            spaced.append(text.replace(QLatin1String("-bit"), QLatin1String(" bit")));
        parts.append(rangeSummary(spaced).replace(QLatin1String(" bit"), QLatin1String("-bit")));
    }
    if (!rates.isEmpty()) {
        const QStringList unique = distinct(rates);
        if (unique.size() == 1) {
            parts.append(unique.first());
        } else {
            bool allVbr = true;
            std::vector<double> numbers;
            // Runs over all texts, repeats included, so a repeated bitrate weighs more in the
            // average.
            for (const QString &text : rates) {
                allVbr = allVbr && text.startsWith(QLatin1String("VBR"));
                double number = 0;
                if (firstNumber(text, &number))
                    numbers.push_back(number);
            }
            if (!numbers.empty()) {
                if (allVbr) {
                    double sum = 0;
                    for (const double n : numbers)
                        sum += n;
                    // "VBR 240 kbps" and "VBR 260 kbps" give "VBR ~250 kbps".
                    parts.append(QStringLiteral("VBR ~%1 kbps").arg(std::llround(sum / static_cast<double>(numbers.size()))));
                } else {
                    const auto [low, high] = std::minmax_element(numbers.begin(), numbers.end());
                    // The range is labelled kbps whatever unit the texts carried.
                    parts.append(QStringLiteral("%1–%2 kbps").arg(numberText(*low), numberText(*high)));
                }
            } else {
                parts.append(allVbr ? QStringLiteral("VBR") : unique.join(QStringLiteral(", ")));
            }
        }
    }
    return parts.join(QStringLiteral(", "));
}
