/*
 * Turns a cover picture into a dark base colour and three accents. request normalises the address
 * and answers at once from the in-memory cache or the fallbacks; otherwise it starts runJob on the
 * global thread pool. runJob decodes a small copy, runs extract and posts store back to the
 * object's thread. Each request bumps m_generation, so store caches every answer but shows only
 * the latest. The in-flight count under m_lock lets the destructor wait for running jobs.
 */
#include "pictures/coverpalette.h"

#include <QImageReader>
#include <QThreadPool>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <vector>

namespace {

// Cache limit; at this size store drops the least recently used path from m_recency.
constexpr int kMaxEntries = 256;

QColor fromHsv(int h, int s, int v)
{
    return QColor::fromHsv(h, s, v, 255);
}

} // namespace

CoverPalette::CoverPalette(QObject *parent)
    : QObject(parent)
{
}

CoverPalette::~CoverPalette()
{
    // Each job holds a plain pointer to this object.
    std::unique_lock guard(m_lock);
    // Blocks until every started job has decremented m_inFlight, which runJob does as its last
    // step, after posting its answer.
    m_idle.wait(guard, [this] { return m_inFlight == 0; });
}

QVariantList CoverPalette::colours() const
{
    return {QVariant::fromValue(m_base), QVariant::fromValue(m_accent1), QVariant::fromValue(m_accent2),
            QVariant::fromValue(m_accent3)};
}

void CoverPalette::request(const QString &cover, const QString &fallbackBase, const QString &fallbackAccent)
{
    // File URLs and plain paths of one picture end up as the same cache key.
    const QString path =
        cover.startsWith(QLatin1String("file:")) ? QUrl(cover, QUrl::TolerantMode).toLocalFile() : cover;
    // A repeat of the current request only re-announces the colours. m_generation > 0 makes even a
    // first request with an empty path go through apply.
    if (path == m_cover && fallbackBase == m_fallbackBase && fallbackAccent == m_fallbackAccent && m_generation > 0) {
        emit changed();
        return;
    }
    m_fallbackBase = fallbackBase;
    m_fallbackAccent = fallbackAccent;
    m_cover = path;
    // A job still running for an earlier request now carries an older generation, so its answer is
    // cached but not shown.
    ++m_generation;

    // A hit moves to the end of m_recency, marking it most recently used.
    if (const auto hit = m_cache.constFind(path); hit != m_cache.cend()) {
        m_recency.removeOne(path);
        m_recency.append(path);
        apply(*hit);
        return;
    }
    // An empty path applies an Entry with found 0, which shows the fallbacks.
    if (path.isEmpty()) {
        apply(Entry{});
        return;
    }
    {
        std::lock_guard guard(m_lock);
        // Counted before the job is queued, so the destructor cannot return before the job has
        // started and finished.
        ++m_inFlight;
    }
    const int generation = m_generation;
    QThreadPool::globalInstance()->start([this, path, generation] { runJob(this, path, generation); });
}

void CoverPalette::runJob(CoverPalette *self, const QString &path, int generation)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // The decode is capped at 64 on the longer side, e.g. 1200x800 is read as 64x42.
    if (size.isValid() && (size.width() > 64 || size.height() > 64))
        reader.setScaledSize(size.scaled(64, 64, Qt::KeepAspectRatio));
    QImage image = reader.read();
    // A format that could not scale while decoding.
    if (image.width() > 128 || image.height() > 128)
        image = image.scaled(64, 64, Qt::KeepAspectRatio, Qt::FastTransformation);
    const Entry entry = extract(image);
    // Queued to the object's thread, where store runs; the in-flight count drops only after this
    // post.
    QMetaObject::invokeMethod(
        self, [self, path, generation, entry] { self->store(path, generation, entry); }, Qt::QueuedConnection);
    std::lock_guard guard(self->m_lock);
    --self->m_inFlight;
    self->m_idle.notify_all();
}

void CoverPalette::store(const QString &path, int generation, const Entry &entry)
{
    if (m_cache.size() >= kMaxEntries && !m_recency.isEmpty())
        m_cache.remove(m_recency.takeFirst());
    m_recency.removeOne(path);
    m_cache.insert(path, entry);
    m_recency.append(path);
    // Only the latest request's answer is shown; older answers just fill the cache.
    if (generation == m_generation)
        apply(entry);
}

void CoverPalette::apply(const Entry &entry)
{
    // With no accents the fallbacks stand in, accent2 and accent3 being a lighter and a darker
    // shade of the fallback accent.
    m_fromCover = entry.found > 0;
    if (entry.found <= 0) {
        m_base = QColor(m_fallbackBase);
        m_accent1 = QColor(m_fallbackAccent);
        m_accent2 = m_accent1.lighter(130);
        m_accent3 = m_accent1.darker(140);
        m_found = 0;
    } else {
        m_base = entry.base;
        m_accent1 = entry.accent1;
        m_accent2 = entry.accent2;
        m_accent3 = entry.accent3;
        m_found = entry.found;
    }
    emit changed();
}

CoverPalette::Entry CoverPalette::extract(const QImage &source)
{
    Entry out;
    // Empty, or less than 2 pixels in either direction, gives found 0 and so the fallbacks.
    if (source.isNull() || source.width() < 2 || source.height() < 2)
        return out;
    const QImage image = source.convertToFormat(QImage::Format_RGB32);

    struct Bucket {
        quint32 count = 0, r = 0, g = 0, b = 0;
    };
    // Buckets use the top four bits of each channel: (200,100,50) goes to (12<<8)|(6<<4)|3 = 3171.
    std::vector<Bucket> buckets(4096);
    quint64 sumR = 0, sumG = 0, sumB = 0, pixels = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int r = qRed(line[x]), g = qGreen(line[x]), b = qBlue(line[x]);
            sumR += r;
            sumG += g;
            sumB += b;
            ++pixels;
            const int mx = std::max({r, g, b});
            const int mn = std::min({r, g, b});
            // Only pixels with value above 39 and saturation above 44 (0-255) are bucketed.
            // (200,180,170) gives 30*255/200 = 38 and is left out, though it still counts toward
            // the mean.
            if (mx > 39 && (mx - mn) * 255 / mx > 44) {
                Bucket &bucket = buckets[(r >> 4) << 8 | (g >> 4) << 4 | (b >> 4)];
                ++bucket.count;
                bucket.r += r;
                bucket.g += g;
                bucket.b += b;
            }
        }
    }

    int h = 0, s = 0, v = 0;
    // The mean of all pixels becomes a dark, muted base. A mean of (200,100,50) has hue 20,
    // saturation 191 and value 200, which gives hue 20, saturation 120 and value 48. A grey mean's
    // hue of -1 is taken as 0.
    QColor(int(sumR / pixels), int(sumG / pixels), int(sumB / pixels)).getHsv(&h, &s, &v);
    out.base = fromHsv(std::max(h, 0), std::clamp(s, 20, 120), std::clamp(v / 4, 18, 48));

    std::vector<quint64> score(buckets.size(), 0);
    for (size_t i = 0; i < buckets.size(); ++i) {
        const Bucket &b = buckets[i];
        if (b.count == 0)
            continue;
        const int r = int(b.r / b.count), g = int(b.g / b.count), bl = int(b.b / b.count);
        const int mx = std::max({r, g, bl});
        const int mn = std::min({r, g, bl});
        const int sat = mx == 0 ? 0 : (mx - mn) * 255 / mx;
        // Pixel count dominates, and saturation scales it from 128 (grey) to 383 per pixel.
        score[i] = quint64(sat + 128) * b.count;
    }
    std::vector<int> order(buckets.size());
    std::iota(order.begin(), order.end(), 0);
    // Non-empty buckets score at least 128, so empty ones sort last and the loop can stop at the
    // first.
    std::sort(order.begin(), order.end(), [&score](int a, int b) { return score[a] > score[b]; });

    QColor accents[3];
    int found = 0;
    for (int index : order) {
        const Bucket &b = buckets[index];
        if (b.count == 0)
            break;
        int ah = 0, as = 0, av = 0;
        QColor(int(b.r / b.count), int(b.g / b.count), int(b.b / b.count)).getHsv(&ah, &as, &av);
        if (ah < 0)
            continue;
        bool near = false;
        for (int i = 0; i < found; ++i) {
            // Hue distance is measured around the circle: 350 and 10 are 20 apart, under 30, so
            // the later, lower-scoring bucket is skipped.
            int d = std::abs(ah - accents[i].hsvHue());
            if (d > 180)
                d = 360 - d;
            near = near || d < 30;
        }
        if (near)
            continue;
        accents[found++] = fromHsv(ah, std::clamp(as, 130, 255), av);
        if (found == 3)
            break;
    }
    out.found = found;
    if (found > 0) {
        int m = 0;
        for (int i = 0; i < found; ++i)
            m = std::max(m, accents[i].value());
        // The brightest accent is scaled toward value 210, by at most three times, and every value
        // is kept in 100-255. With a brightest of 105 the factor is 2, so 60 becomes 120.
        const double factor = m <= 0 ? 1.0 : std::min(3.0, 210.0 / m);
        for (int i = 0; i < found; ++i) {
            const QColor &a = accents[i];
            accents[i] = fromHsv(a.hsvHue(), a.hsvSaturation(), std::clamp(int(a.value() * factor), 100, 255));
        }
        // Missing accents are made from the found ones. With one found, the second is a darker
        // copy (62% value, at least 100) and the third a paler, brighter one (55% saturation, 118%
        // value). With two found, the third is the paler form of the first.
        for (int i = found; i < 3; ++i) {
            const QColor &from = accents[i % found];
            const int fh = from.hsvHue(), fs = from.hsvSaturation(), fv = from.value();
            accents[i] = i % 2 == 1 ? fromHsv(fh, fs, std::max(100, fv * 62 / 100))
                                    : fromHsv(fh, fs * 55 / 100, std::min(255, fv * 118 / 100));
        }
        out.accent1 = accents[0];
        out.accent2 = accents[1];
        out.accent3 = accents[2];
    }
    return out;
}
