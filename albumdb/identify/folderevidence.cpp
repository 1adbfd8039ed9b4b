/*
 * Reads a record folder for identification evidence and never writes to it. unfinishedFile walks
 * the audio files and checks each one's modification age, its allocated size against its logical
 * size, and the bytes at the middle of larger files. tagFromAudioFiles reads one tag from the
 * first audio file, and catalogNumberOf chains the SACD image, that tag and the text files.
 * parseTracklist turns stored JSON times into seconds. releaseTrackOrder maps folder tracks to
 * release tracks by title, but only when the lengths show the same set in a different order.
 */
#include "albumdb/identify/folderevidence.h"

#include "albumdb/foldsim.h"
#include "albumdb/identify/foldercodes.h"
#include "core/desktop/disksize.h"
#include "library/locations/locationkeys.h"
#include "library/taglibfile.h"
#include "text/discnames.h"
#include "text/libtext.h"
#include "text/placeholders.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdlib>

namespace quenlet {

namespace {

// Size of the block read at a file's middle. The probe counts only when all of it is read and
// every byte is zero.
constexpr qint64 probeBlock = 4096;

// Callers pass a lower-cased suffix. These containers can hold real runs of digital silence, so
// their zeros need the stricter to-the-end test.
bool isPcmContainer(const QString &suffix)
{
    return suffix == QLatin1String("wav") || suffix == QLatin1String("aif") || suffix == QLatin1String("aiff");
}

bool zeroBytes(const char *data, qint64 n)
{
    return std::all_of(data, data + n, [](char c) { return c == 0; });
}

// Accepts "m:ss" or "h:mm:ss", and a part that is not a number counts as 0. "4:xx" gives 240,
// "1:02:03" gives 3723, and any other number of parts gives 0.
int secondsOf(const QString &time)
{
    const QStringList parts = time.split(u':');
    const auto number = [](const QString &s) {
        bool ok = false;
        const int v = s.toInt(&ok, 10);
        return ok ? v : 0;
    };
    if (parts.size() == 2)
        return number(parts.at(0)) * 60 + number(parts.at(1));
    if (parts.size() == 3)
        return number(parts.at(0)) * 3600 + number(parts.at(1)) * 60 + number(parts.at(2));
    return 0;
}

} // namespace

bool unfinishedFile(const QString &folder, int probes, QString *culprit)
{
    const QString path = libint::resolve(folder);
    // A folder that cannot be resolved counts as finished.
    if (path.isEmpty())
        return false;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QFileInfoList files =
        scan::dropHiddenEntries(QDir(path).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Unsorted));
    int probed = 0;
    for (const QFileInfo &file : files) {
        const QString suffix = file.suffix().toLower();
        if (!audioSuffixes().contains(suffix))
            continue;
        // A file modified less than 120 seconds ago, or with a time up to an hour ahead of now,
        // counts as still arriving; culprit is left unset in this case.
        const qint64 age = now - file.lastModified().toSecsSinceEpoch();
        if (age > -3600 && age < 120)
            return true;
        const QString full = file.absoluteFilePath();
        const qint64 allocated = desktop::sizeOnDisk(full);
        // A negative size means it could not be measured. The file then skips both the hole test
        // and the middle probe.
        if (allocated < 0)
            continue;
        const qint64 size = file.size();
        // The file is checked when its allocated size is below 95% of its logical size. For a
        // 10,000,000-byte file the limit is 9,500,000, so 9,000,000 allocated triggers the test.
        if (size > 0 && allocated < size * 95 / 100) {
            // Compressing file systems store silence as holes: a PCM file counts as half written
            // only when everything from its first hole on is zero.
            if (!isPcmContainer(suffix) || desktop::zerosToEnd(full, desktop::firstHole(full, size), size)) {
                if (culprit)
                    *culprit = full;
                return true;
            }
        }
        // Only files of at least 32768 bytes are probed, and at most `probes` of them, so 0
        // disables the probe. A file counts toward the limit even when opening or seeking then
        // fails.
        if (size >= 32768 && probed < probes) {
            ++probed;
            QFile f(full);
            if (!f.open(QIODevice::ReadOnly) || !f.seek(size / 2))
                continue;
            const QByteArray block = f.read(probeBlock);
            f.close();
            // A short read or any nonzero byte means the file is taken as fully written.
            if (block.size() != probeBlock || !zeroBytes(block.constData(), probeBlock))
                continue;
            // Digital silence in the middle of a complete PCM file is music, not a gap.
            if (isPcmContainer(suffix) && !desktop::zerosToEnd(full, size / 2, size))
                continue;
            if (culprit)
                *culprit = full;
            return true;
        }
    }
    return false;
}

QString tagFromAudioFiles(const QString &folder, const QString &tag)
{
    const QString path = libint::resolve(folder);
    if (path.isEmpty())
        return {};
    const QFileInfoList files = scan::dropHiddenEntries(QDir(path).entryInfoList(QDir::Files, QDir::Name));
    for (const QFileInfo &file : files) {
        const QString suffix = file.suffix().toLower();
        // The .iso suffix is passed over here because tags are read from audio files, and the SACD
        // image is read elsewhere.
        if (suffix == QLatin1String("iso") || !audioSuffixes().contains(suffix))
            continue;
        tags::TagLibFile tagged(file.absoluteFilePath(), tags::TagLibFile::TagsOnly::Yes);
        // Only the first audio file by name is consulted. If it fails to open or lacks the tag,
        // the answer is empty without trying later files.
        if (!tagged.isOpen())
            return {};
        const QStringList values = tagged.property(tag);
        return values.isEmpty() ? QString() : values.first().trimmed();
    }
    return {};
}

QString catalogNumberOf(const QString &folder)
{
    // Each source is tried only when the one before it gave an empty string.
    QString code = sacdImageCatalogue(folder);
    if (code.isEmpty())
        code = tagFromAudioFiles(folder, QStringLiteral("CATALOGNUMBER"));
    if (code.isEmpty())
        code = codeFromTextFiles(folder, 0);
    return code;
}

QList<int> parseTracklist(const QString &json)
{
    // Invalid JSON or a non-array document gives an empty array, and so an empty list.
    const QJsonArray entries = QJsonDocument::fromJson(json.toUtf8()).array();
    QList<int> lengths;
    for (const QJsonValue &entry : entries) {
        const QJsonValue time = entry.toObject().value(QLatin1String("time"));
        // A numeric time has no colons and rejects the whole list. A single bad or zero entry
        // discards every length.
        const QString text = time.isString() ? time.toString() : time.toVariant().toString();
        const qsizetype colons = text.count(u':');
        if (colons != 1 && colons != 2)
            return {};
        const int seconds = secondsOf(text);
        if (seconds < 1)
            return {};
        lengths.append(seconds);
    }
    return lengths;
}

QList<int> releaseTrackOrder(const QList<QVariantMap> &tracks, const QList<int> &lengths,
                             const mb::TrackList &release)
{
    const qsizetype n = tracks.size();
    QList<int> order(n);
    for (qsizetype i = 0; i < n; ++i)
        order[i] = int(i);
    const QList<int> &theirs = release.lengths;
    // All three lists must have the same size, with at least 4 tracks, before any reordering is
    // considered.
    if (theirs.size() != n || lengths.size() != n || n < 4)
        return order;
    for (qsizetype i = 0; i < n; ++i)
        if (lengths.at(i) <= 0 || theirs.at(i) <= 0)
            return order;
    int differing = 0;
    for (qsizetype i = 0; i < n; ++i)
        if (std::abs(lengths.at(i) - theirs.at(i)) > 15)
            ++differing;
    // Fewer than two tracks differing by over 15 seconds at the same position means the order
    // already agrees.
    if (differing < 2)
        return order;
    // Folder 200,300,180,240 against release 300,200,240,180 differs at all four positions. Both
    // sort to 180,200,240,300, which is within 5 seconds each, so the tracks are matched by title.
    QList<int> a = lengths, b = theirs;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    for (qsizetype i = 0; i < n; ++i)
        if (std::abs(a.at(i) - b.at(i)) > 5)
            return order;

    std::fill(order.begin(), order.end(), -1);
    // Each release title can be claimed once, greedily in folder order. An earlier folder track
    // keeps a title even if a later one would fit it better, and tracks left unmatched stay -1.
    QList<bool> taken(release.titles.size(), false);
    for (qsizetype i = 0; i < n; ++i) {
        const QString title = tracks.at(i).value(QStringLiteral("title")).toString();
        if (names::isPlaceholderTitle(title))
            continue;
        double best = 0.85;
        int bestAt = -1;
        for (qsizetype j = 0; j < release.titles.size(); ++j) {
            if (taken.at(j))
                continue;
            // The comparison is strict, so a score of exactly 0.85 is not enough and a tie keeps
            // the earlier release title.
            const double similarity = mb::foldedSimilarity(title, release.titles.at(j)).first;
            if (similarity > best) {
                best = similarity;
                bestAt = int(j);
            }
        }
        if (bestAt >= 0) {
            taken[bestAt] = true;
            order[i] = bestAt;
        }
    }
    return order;
}

} // namespace quenlet
