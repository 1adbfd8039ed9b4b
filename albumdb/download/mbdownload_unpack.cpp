// Unpacking the checked download with zstd into "download.db.part" (comparing, not rewriting, what an
// interrupted unpacking left), the checks of the unpacked file against the catalog's promise, and
// placing it under its own name.

#include "albumdb/download/mbdownload.h"
#include "albumdb/store/placing.h"
#include "albumdb/store/recordsfiles.h"
#include "core/settings.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <zstd.h>

#include <memory>

namespace quenlet {

namespace {

// 64 MiB of decoded output between flushes, so at most about that much of the part waits in
// buffers at any moment.
constexpr qint64 flushStep = 67108864;
// 4 MiB of decoded output between progress reports.
constexpr qint64 progressStep = 4194304;

// Deleter for the unique_ptr below, so the zstd stream is freed on every early return.
struct StreamFree
{
    void operator()(ZSTD_DStream *stream) const { ZSTD_freeDStream(stream); }
};

// Deletes both partial files, the compressed download and its unpacking, together with the
// ".whose" note beside each one.
void removeAllParts()
{
    for (const QString &path : {mb::downloadPartPath(), mb::downloadNotePath(), mb::unpackPartPath(), mb::unpackNotePath()})
        QFile::remove(path);
}

// Drops the stored "mb/target", so a Resume run in runUpdate finds no base to carry on toward. The
// sync writes the change at once.
void removeTarget()
{
    quenlet::Settings settings;
    settings.remove(QStringLiteral("mb/target"));
    settings.sync();
}

} // namespace

// `sha256` is the checksum of the compressed download and serves as the note's content.
// `plainBytes` is the published decoded size, and a value of 0 or less means unknown. A non-empty
// `wantFold` must equal the fold in the file's stamp. The method returns true only after the file
// is placed and recorded. On a stop it returns false without `sayFinished`.
bool MbDownload::unpackAndPlace(const QString &sha256, qint64 plainBytes, const QString &wantFold)
{
    sayStage(tr("Unpacking the album database"));
    const QString outPath = mb::unpackPartPath();
    const QString notePath = mb::unpackNotePath();
    const QByteArray shaText = sha256.toUtf8();

    // An earlier part is reused only when its note names this same download. Otherwise the part
    // came from a different archive and is deleted, so `kept` stays 0.
    qint64 kept = 0;
    {
        QFile note(notePath);
        const QByteArray noted = note.open(QIODevice::ReadOnly) ? note.readAll().trimmed() : QByteArray();
        if (noted == shaText && QFileInfo::exists(outPath))
            kept = QFileInfo(outPath).size();
        else
            QFile::remove(outPath);
    }
    if (kept > 0)
        qInfo().noquote() << QStringLiteral("[mb] carrying on unpacking: %1 bytes already there are compared, not "
                                            "rewritten")
                                 .arg(kept);
    {
        // The note is written before any output, so a run cut short later still tells which
        // download the part came from.
        QFile note(notePath);
        if (note.open(QIODevice::WriteOnly | QIODevice::Truncate))
            note.write(shaText);
    }

    QFile in(mb::downloadPartPath());
    QFile out(outPath);
    // ReadWrite without Truncate keeps the old bytes, so they can be read back and compared. The
    // position starts at 0 and tracks `produced`.
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::ReadWrite)) {
        sayFinished(false, tr("Cannot unpack. No room, or the folder is read-only."));
        return false;
    }
    std::unique_ptr<ZSTD_DStream, StreamFree> stream(ZSTD_createDStream());
    if (!stream || ZSTD_isError(ZSTD_initDStream(stream.get()))) {
        sayFinished(false, tr("There is not enough memory to unpack the album database."));
        return false;
    }
    const size_t inSize = ZSTD_DStreamInSize();
    QByteArray output(qsizetype(ZSTD_DStreamOutSize()), Qt::Uninitialized);
    QByteArray old;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 produced = 0;
    qint64 lastFlush = 0;
    qint64 lastReport = 0;
    // Starts non-zero, so an archive that yields no frame at all counts as incomplete at the end.
    // `ZSTD_decompressStream` returns 0 only once a frame is fully decoded and flushed.
    size_t lastReturn = 1;
    QString failure;
    // Set when the archive itself is judged bad, so the download and its note are deleted as well,
    // not only the unpack part.
    bool thrownAway = false;
    bool stopped = false;

    while (!in.atEnd()) {
        if (m_stop.load()) {
            stopped = true;
            break;
        }
        // `atEnd` was false, so an empty read here means a read error, not the end of the file.
        const QByteArray chunk = in.read(qint64(inSize));
        if (chunk.isEmpty()) {
            failure = tr("The downloaded file could not be read back. The disk may be failing or was unplugged.");
            break;
        }
        ZSTD_inBuffer input{chunk.constData(), size_t(chunk.size()), 0};
        // A full output buffer may leave decoded bytes inside the stream: call again until it is not full.
        bool outputFull = false;
        while ((input.pos < input.size || outputFull) && failure.isEmpty()) {
            ZSTD_outBuffer buffer{output.data(), size_t(output.size()), 0};
            const size_t ret = ZSTD_decompressStream(stream.get(), &buffer, &input);
            if (ZSTD_isError(ret)) {
                failure = tr("The album database could not be unpacked. The file is damaged.");
                break;
            }
            lastReturn = ret;
            outputFull = buffer.pos == buffer.size;
            const qint64 n = qint64(buffer.pos);
            qint64 compared = 0;
            // These decoded bytes overlap the old part, so the same span is read from `out` and
            // its equal leading bytes are counted. For example, with kept=10, produced=8 and n=5,
            // m is 2. If both bytes match, `compared` is 2 and the remaining 3 bytes are written
            // at offset 10.
            if (n > 0 && produced < kept) {
                const qint64 m = qMin(n, kept - produced);
                old = out.read(m);
                qint64 same = 0;
                while (same < old.size() && old.at(same) == output.at(same))
                    ++same;
                compared = same;
                if (same < m) {
                    // The old part is wrong from here on.
                    kept = produced + same;
                    // `out.read` moved the position past the compared span. Seeking back to the
                    // first differing byte and truncating there makes the new bytes overwrite the
                    // stale tail rather than follow it.
                    if (!out.seek(kept) || !out.resize(kept)) {
                        failure = tr("The disk filled up while unpacking.");
                        break;
                    }
                }
            }
            // Only the bytes not already confirmed on disk are written.
            if (n > compared && out.write(output.constData() + compared, n - compared) != n - compared) {
                failure = tr("The disk filled up while unpacking.");
                break;
            }
            // The hash covers every decoded byte, including the compared ones, so it checks the
            // whole file.
            hash.addData(QByteArrayView(output.constData(), n));
            produced += n;
            // Decoding past the published size means the archive is wrong, so it is thrown away
            // rather than kept for a retry.
            if (plainBytes > 0 && produced > plainBytes) {
                failure = tr("The album database is larger than what was published (%1 of %2 bytes). It has been thrown "
                             "away; try again.")
                              .arg(produced)
                              .arg(plainBytes);
                thrownAway = true;
                break;
            }
            if (produced - lastFlush >= flushStep) {
                out.flush();
                mb::flushToDisk(outPath);
                lastFlush = produced;
            }
            if (produced - lastReport >= progressStep) {
                // -1 tells the receiver that the total is unknown.
                sayProgress(produced, plainBytes > 0 ? plainBytes : -1);
                lastReport = produced;
            }
        }
        if (!failure.isEmpty())
            break;
    }
    stream.reset();
    in.close();
    if (failure.isEmpty() && !stopped) {
        // The new output can be shorter than an old part. For example, an old 100-byte part with
        // 80 matching bytes decoded is cut to 80.
        if (produced < kept && !out.resize(produced))
            failure = tr("The disk filled up while unpacking.");
        if (failure.isEmpty() && plainBytes > 0 && produced != plainBytes) {
            failure = tr("The album database arrived incomplete: %1 of %2 bytes. It has been thrown away; try again.")
                          .arg(produced)
                          .arg(plainBytes);
            thrownAway = true;
        }
        // A non-zero last return means the input ended inside a frame.
        if (failure.isEmpty() && lastReturn != 0) {
            failure = tr("The album database arrived incomplete. It has been thrown away; try again.");
            thrownAway = true;
        }
        if (failure.isEmpty() && !out.flush())
            failure = tr("The disk filled up while unpacking.");
    }
    out.close();
    // `close` flushes the file, so a write error can first show up here.
    if (failure.isEmpty() && !stopped && out.error() != QFileDevice::NoError)
        failure = tr("The disk filled up while unpacking.");

    if (!failure.isEmpty() || stopped) {
        // `m_stop` is read again, so a failure that came together with a stop request is handled
        // as a stop. The parts are then left in place for the next run.
        stopped = m_stop.load();
        // Without a stop, the unpack part and its note go, and the next run unpacks from the
        // start.
        if (!stopped) {
            QFile::remove(outPath);
            QFile::remove(notePath);
        }
        if (thrownAway && !stopped) {
            QFile::remove(mb::downloadPartPath());
            QFile::remove(mb::downloadNotePath());
            countDamagedDownload();
        }
        // A stopped run ends silently, with no finished message.
        if (stopped)
            return false;
        sayFinished(false, failure);
        return false;
    }

    // What the catalog promised.
    const QString plain = QString::fromLatin1(hash.result().toHex());
    // This check runs only when the catalog gave a plain checksum. A mismatch discards both
    // partial files and counts a damaged download.
    if (!m_promisedPlain.isEmpty() && plain != m_promisedPlain) {
        removeAllParts();
        countDamagedDownload();
        sayFinished(false, damagedText());
        return false;
    }
    if (!m_promisedEpoch.isEmpty()) {
        const mb::DatabaseStamp stamp = mb::readRecordsMeta(outPath, false);
        // Only the first 12 characters of the stamp's idEpoch are compared with the promised
        // epoch. The target is dropped too, so the next run asks the catalog again instead of
        // resuming.
        if (!stamp.ok || stamp.idEpoch.left(12) != m_promisedEpoch || stamp.dataVersion != m_promisedVersion) {
            qWarning().noquote() << QStringLiteral("[mb] the catalog promised %1-v%2 and the file is %3-v%4 — refused")
                                        .arg(m_promisedEpoch)
                                        .arg(m_promisedVersion)
                                        .arg(stamp.idEpoch.left(12))
                                        .arg(stamp.dataVersion);
            removeAllParts();
            removeTarget();
            countDamagedDownload();
            sayFinished(false, tr("What arrived is not the album database that was published. It has been thrown away; "
                                  "press Check for newer."));
            return false;
        }
    }
    if (!wantFold.isEmpty()) {
        const mb::DatabaseStamp stamp = mb::readRecordsMeta(outPath, false);
        // A file built with other text rules is refused without a retry button, because
        // downloading again would bring the same file.
        if (stamp.fold != wantFold) {
            qWarning().noquote() << QStringLiteral("[mb] the file was built with text rules «%1», this Quenlet has %2 — "
                                                   "not adopted")
                                        .arg(stamp.fold, wantFold);
            removeAllParts();
            removeTarget();
            sayFinishedNoButton(tr("This version of Quenlet can't read any album database published today. Update "
                                   "Quenlet and it will download the right one."));
            return false;
        }
    }

    // Placing.
    if (!mb::flushToDisk(outPath)) {
        // Unlike the checks above, a failure to flush keeps the part and its note, so the next
        // attempt can compare rather than rewrite them.
        countPlaceFailure();
        sayFinished(false, tr("The album database could not be put in place (%1). Nothing was lost. Try again.")
                               .arg(QStringLiteral("flush")));
        return false;
    }
    QString error;
    // Returns the placed path, or an empty string with a reason in `error`. The reason "schema"
    // means this build cannot read the file, which is handled like a fold mismatch.
    const QString placed = mb::placeUnpacked(outPath, plain, &error, false);
    if (placed.isEmpty()) {
        if (error == QLatin1String("schema")) {
            removeAllParts();
            removeTarget();
            sayFinishedNoButton(tr("This version of Quenlet cannot read the album database that is published today. "
                                   "Update Quenlet and it will download the right one."));
            return false;
        }
        countPlaceFailure();
        sayFinished(false, tr("The album database could not be put in place (%1). Nothing was lost. Try again.").arg(error));
        return false;
    }
    QFile::remove(notePath);
    // The side files named after the part path are removed now that the part has been placed under
    // its own name.
    QFile::remove(outPath + QStringLiteral("-shm"));
    QFile::remove(outPath + QStringLiteral("-wal"));
    {
        quenlet::Settings settings;
        // A successful placement resets the count of damaged downloads.
        settings.remove(QStringLiteral("mb/damagedDownloads"));
    }
    // The record of the placed file, with its size, mtime and plain checksum, is kept in memory
    // and in settings.
    m_placedPath = placed;
    const QFileInfo info(placed);
    mb::UnpackedRecord record;
    record.path = placed;
    record.size = info.size();
    record.mtime = info.lastModified().toMSecsSinceEpoch();
    record.plain = plain;
    m_unpacked = record;
    writeUnpackedRecord(record);
    return true;
}

void MbDownload::writeUnpackedRecord(const mb::UnpackedRecord &record)
{
    // Only the file name is stored, and `readUnpackedRecord` rebuilds the path under
    // `recordsDir()`. Sizes and times are stored as JSON doubles, which are exact up to 2^53.
    const QJsonObject o{{QStringLiteral("name"), QFileInfo(record.path).fileName()},
                        {QStringLiteral("size"), double(record.size)},
                        {QStringLiteral("mtime"), double(record.mtime)},
                        {QStringLiteral("plain"), record.plain}};
    quenlet::Settings settings;
    settings.setValue(QStringLiteral("mb/unpacked"), QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
    settings.sync();
}

mb::UnpackedRecord MbDownload::readUnpackedRecord()
{
    const QJsonObject o = QJsonDocument::fromJson(
                              quenlet::Settings().value(QStringLiteral("mb/unpacked")).toString().toUtf8())
                              .object();
    mb::UnpackedRecord record;
    const QString name = o.value(QLatin1String("name")).toString();
    // A missing or empty name, or one that contains '/' or '\', yields the default record with no
    // path.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return record;
    record.path = mb::recordsDir() + QLatin1Char('/') + name;
    // An absent size or mtime reads as -1.
    record.size = o.contains(QLatin1String("size")) ? qint64(o.value(QLatin1String("size")).toDouble()) : -1;
    record.mtime = o.contains(QLatin1String("mtime")) ? qint64(o.value(QLatin1String("mtime")).toDouble()) : -1;
    record.plain = o.value(QLatin1String("plain")).toString();
    return record;
}

void MbDownload::forgetUnpacked()
{
    // Clears both the copy in memory and the settings key. Unlike the writer, this does not call
    // sync.
    m_unpacked = mb::UnpackedRecord();
    quenlet::Settings settings;
    settings.remove(QStringLiteral("mb/unpacked"));
}

} // namespace quenlet
