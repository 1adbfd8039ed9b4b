/*
 * Makes soundprints for album folders in batches and stores them in albums.sound_fp, with
 * sound_fp_at set to the folder's mtime. pick reads the folders to do. printOf turns each stored
 * tracklist into file paths and tries the FLAC signature digest before falling back to the
 * file-size digest. soundprints writes a whole batch in one transaction. soundprintsPass repeats
 * normal batches until none are left or stop answers true, then runs one batch of the retry walk,
 * whose resume point lives in the meta row soundfp_retry_after between calls.
 */
#include "versions/soundprints.h"

#include "library/db.h"
#include "library/dbtransaction.h"
#include "library/locations/locationkeys.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <thread>

#include <algorithm>
#include <vector>

namespace quenlet::family {

namespace {

// The signature is the last 16 of these bytes, at offsets 26 to 41: 4 bytes for the marker, 4 for
// the block header, then 18 STREAMINFO bytes before it.
constexpr int kHeadBytes = 42;        // "fLaC", the block header and STREAMINFO up to its signature
// Checked only once a batch holds at least one result, so even a slow folder lets every batch make
// progress.
constexpr qint64 kBatchBudgetMs = 1000;
// The batch size soundprintsPass asks for; pick fetches one row more to learn whether more are
// waiting.
constexpr int kPassBatch = 200;

// The retry query selects exactly the rows whose sound_fp equals this text, and the retry count
// leaves out results that still equal it.
const QString unreadable()
{
    return QStringLiteral("!");
}

// One folder as picked: the mtime read here becomes sound_fp_at and also guards the update.
struct Picked
{
    QString dir;
    QString tracklist;
    qint64 mtime = 0;
};

// A finished print; an empty print is stored too, so the folder is not picked again for the same
// mtime.
struct Printed
{
    QString dir;
    QString print;
    qint64 mtime = 0;
};

// The folder's files in tracklist order; the tracks of one image or cue file count once.
QStringList filesOf(const Picked &folder)
{
    QStringList files;
    // Text that is not a JSON array gives an empty array, hence no files and, further on, an empty
    // print.
    const QJsonArray entries = QJsonDocument::fromJson(folder.tracklist.toUtf8()).array();
    for (const QJsonValue &entry : entries) {
        const QString stored = entry.toObject().value(QLatin1String("path")).toString();
        if (stored.isEmpty())
            continue;
        const QString path = libint::trackPathFor(folder.dir, stored);
        // Only a path equal to the one just added is skipped, so consecutive tracks of one image
        // file collapse while the same file appearing again later is kept.
        if (!files.isEmpty() && files.constLast() == path)
            continue;
        files.append(path);
    }
    return files;
}

// A "!" from the FLAC digest is not empty, so an unreadable FLAC folder is not given a size print
// instead.
QString printOf(const Picked &folder)
{
    const QStringList files = filesOf(folder);
    const QString flac = soundprintOf(files);
    return flac.isEmpty() ? sizePrint(files) : flac;
}

// Fills out with up to batch + 1 rows; the extra row only tells the caller that more are waiting.
// In retry mode cursor gets the stored resume point, and stays empty when meta has none.
bool pick(const QSqlDatabase &db, int batch, bool retry, std::vector<Picked> &out, QString &cursor)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    bool ok = false;
    if (retry) {
        if (!db::run(q, QStringLiteral("SELECT value FROM meta WHERE key='soundfp_retry_after'"), {},
                     "soundprints: pick"))
            return false;
        if (q.next())
            cursor = q.value(0).toString();
        q.finish();
        // A null text would bind as NULL, and "dir > NULL" picks nothing.
        ok = db::run(q,
                     QStringLiteral("SELECT dir, coalesce(tracklist,''), mtime FROM albums INDEXED BY i_al_soundfp_retry "
                                    "WHERE family IS NOT NULL AND sound_fp='!' AND dir > ? ORDER BY dir LIMIT ?"),
                     {cursor.isEmpty() ? QStringLiteral("") : cursor, batch + 1}, "soundprints: pick");
    } else {
        // IS NOT is the null-safe comparison, so folders never printed (sound_fp_at NULL) are
        // picked as well as those whose mtime has moved on.
        ok = db::run(q,
                     QStringLiteral("SELECT dir, coalesce(tracklist,''), mtime FROM albums INDEXED BY i_al_soundfp "
                                    "WHERE family IS NOT NULL AND sound_fp_at IS NOT mtime LIMIT ?"),
                     {batch + 1}, "soundprints: pick");
    }
    if (!ok)
        return false;
    while (q.next())
        out.push_back({q.value(0).toString(), q.value(1).toString(), q.value(2).toLongLong()});
    return true;
}

// Lower-case hex of the finished digest, 40 digits for SHA-1.
QString sha1Hex(QCryptographicHash &hash)
{
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

FlacSignature readFlacSignature(QIODevice &file, QByteArray &signature)
{
    signature.clear();
    char head[kHeadBytes];
    // Ten bytes is the size of an ID3v2 header, read first to learn whether a tag has to be
    // skipped.
    qint64 held = file.read(head, 10);
    if (held < 0)
        return FlacSignature::Unreadable;
    if (held == 10 && std::equal(head, head + 3, "ID3")) {
        const auto byte = [&head](int i) { return qint64(static_cast<unsigned char>(head[i])); };
        // The tag size is synchsafe, seven bits per byte, plus the 10-byte header. Size bytes 00
        // 00 02 01 give 2 × 128 + 1 = 257, so the stream is sought at 267.
        qint64 tag = ((byte(6) & 0x7f) << 21 | (byte(7) & 0x7f) << 14 | (byte(8) & 0x7f) << 7 | (byte(9) & 0x7f)) + 10;
        if (byte(3) >= 4 && (byte(5) & 0x10))
            tag += 10; // the footer
        // A tag reaching the end of the file leaves no room for a stream.
        if (tag >= file.size() || !file.seek(tag))
            return FlacSignature::None;
        // The buffer restarts at the seek position, dropping the ten header bytes already read.
        held = 0;
    }
    // read may return fewer bytes than asked, so it is repeated until 42 are held or the device
    // reports end of data.
    while (held < kHeadBytes) {
        const qint64 got = file.read(head + held, kHeadBytes - held);
        if (got < 0)
            return FlacSignature::Unreadable;
        if (got == 0)
            break;
        held += got;
    }
    if (held < kHeadBytes)
        return FlacSignature::None;
    const auto byte = [&head](int i) { return unsigned(static_cast<unsigned char>(head[i])); };
    const bool flac = std::equal(head, head + 4, "fLaC");
    // The first block must be STREAMINFO: type 0 in the low seven bits of byte 4 (the high
    // last-block bit is ignored) and a 24-bit length of exactly 34.
    const unsigned blockLength = byte(5) << 16 | byte(6) << 8 | byte(7);
    if (!flac || (byte(4) & 0x7f) != 0 || blockLength != 34)
        return FlacSignature::None;
    if (std::all_of(head + 26, head + kHeadBytes, [](char c) { return c == 0; }))
        return FlacSignature::None; // the encoder stored no signature
    signature = QByteArray(head + 26, 16);
    return FlacSignature::Found;
}

QString soundprintOf(const QStringList &paths)
{
    if (paths.isEmpty())
        return QString();
    // One non-FLAC name sends the whole folder to the size print, so a mixed folder is never
    // FLAC-printed from part of its files.
    for (const QString &path : paths)
        if (!path.endsWith(QLatin1String(".flac"), Qt::CaseInsensitive))
            return QString();
    std::vector<QByteArray> signatures;
    signatures.reserve(size_t(paths.size()));
    for (const QString &path : paths) {
        QFile file(path);
        // A file that cannot be opened marks the folder for the retry walk rather than falling
        // back to sizes.
        if (!file.open(QIODevice::ReadOnly))
            return unreadable();
        QByteArray signature;
        switch (readFlacSignature(file, signature)) {
        case FlacSignature::Unreadable:
            return unreadable();
        case FlacSignature::None:
            return QString();
        case FlacSignature::Found:
            signatures.push_back(signature);
            break;
        }
    }
    // Sorted, so the files' names and order do not matter.
    std::sort(signatures.begin(), signatures.end());
    // Every signature is exactly 16 bytes, so they are fed back to back without separators.
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (const QByteArray &signature : signatures)
        hash.addData(signature);
    return sha1Hex(hash);
}

QString sizePrint(const QStringList &paths)
{
    if (paths.isEmpty())
        return QString();
    std::vector<qint64> sizes;
    sizes.reserve(size_t(paths.size()));
    for (const QString &path : paths) {
        const QFileInfo info(path);
        // A missing file gives "!" so the retry walk tries the folder again later.
        if (!info.exists())
            return unreadable();
        if (!info.isFile() || info.size() <= 0)
            return QString();
        sizes.push_back(info.size());
    }
    std::sort(sizes.begin(), sizes.end());
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (qint64 size : sizes)
        hash.addData(QByteArray(QByteArray::number(size) + ";"));
    // The "s:" prefix keeps a size print from ever equalling a FLAC digest.
    return QStringLiteral("s:") + sha1Hex(hash);
}

int soundprints(const QSqlDatabase &db, int batch, const std::function<bool()> &stop, int &made, bool retry)
{
    made = 0;
    std::vector<Picked> picked;
    QString cursor;
    // A failed pick counts as a failed batch and writes nothing.
    if (!pick(db, batch, retry, picked, cursor))
        return 2;
    if (picked.empty()) {
        // Nothing lies beyond a stored cursor, so the row is deleted and the next retry batch
        // starts again from the first folder.
        if (retry && !cursor.isEmpty()) {
            db::run(db, QStringLiteral("DELETE FROM meta WHERE key='soundfp_retry_after'"), {},
                    "soundprints: cursor reset");
        }
        return 0;
    }
    bool more = false;
    // The extra row is dropped unprinted; std::max keeps a negative batch from turning into a huge
    // size_t.
    if (picked.size() > size_t(std::max(batch, 0))) {
        picked.pop_back();
        more = true;
    }

    std::vector<Printed> results;
    QElapsedTimer clock;
    clock.start();
    for (const Picked &folder : picked) {
        // Stopping or running out of time sets more, so a normal-mode caller asks again; the
        // folders left unprinted stay pickable.
        if (stop && stop()) {
            more = true;
            break;
        }
        if (!results.empty() && clock.elapsed() > kBatchBudgetMs) {
            more = true;
            break;
        }
        results.push_back({folder.dir, printOf(folder), folder.mtime});
    }

    // All results go into one write transaction; any failed statement rolls it back and answers 2.
    DbTransaction transaction(db, "soundprints");
    if (!transaction.begin())
        return 2;
    QSqlQuery up(db);
    for (const Printed &r : results) {
        // The mtime condition leaves a folder that changed since its pick for the next pass.
        if (!db::run(up, QStringLiteral("UPDATE albums SET sound_fp=?, sound_fp_at=? WHERE dir=? AND mtime=?"),
                     {r.print.isEmpty() ? QStringLiteral("") : r.print, r.mtime, r.dir, r.mtime}, "soundprints: up")) {
            transaction.rollback();
            return 2;
        }
    }
    // With more, the cursor moves to the last folder printed; otherwise it becomes empty text, and
    // "dir > ''" restarts the walk at the start next time.
    if (retry && !results.empty()) {
        if (!db::run(up, QStringLiteral("INSERT OR REPLACE INTO meta(key,value) VALUES('soundfp_retry_after',?)"),
                     {more ? results.back().dir : QStringLiteral("")}, "soundprints: cursor")) {
            transaction.rollback();
            return 2;
        }
    }
    up.finish();
    if (!transaction.commit())
        return 2;
    // Retry mode counts only folders that are now readable; a folder still "!" was rewritten but
    // not newly printed.
    if (retry)
        made = int(std::count_if(results.cbegin(), results.cend(), [](const Printed &r) { return r.print != unreadable(); }));
    else
        made = int(results.size());
    // The retry walk always answers 0, so a pass runs at most one retry batch.
    if (retry)
        return 0;
    return more ? 1 : 0;
}

int soundprintsPass(const QSqlDatabase &db, const std::function<bool()> &stop, const std::function<bool()> &playing)
{
    const auto stopped = [&stop] { return stop && stop(); };
    int total = 0;
    int made = 0;
    int answer = 0;
    do {
        // A single yield before each batch while playing answers true gives other threads a turn.
        if (playing && playing())
            std::this_thread::yield();
        answer = soundprints(db, kPassBatch, stop, made, false);
        total += made;
    } while (answer == 1 && !stopped());
    // The retry batch is skipped once stop has answered true.
    if (!stopped()) {
        soundprints(db, kPassBatch, stop, made, true);
        total += made;
    }
    if (total > 0)
        qInfo().noquote() << QStringLiteral("[librarian] αποτυπώματα ήχου: %1 φάκελοι").arg(total);
    return total;
}

} // namespace quenlet::family
