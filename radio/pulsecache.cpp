// The pulse cache: "radio-pulse.db" beside the library database, shared by all stations (each
// station thread has its own connection), and each planner's memory map in front of it.

#include "library/db.h"
#include "library/locations/locationkeys.h"
#include "radio/planner.h"
#include "radio/pulse.h"

#include <QFileInfo>
#include <QSqlQuery>
#include <QThread>

namespace quenlet::radio {

namespace {

QString keyOf(const QVariantMap &track, const char *field)
{
    return libint::keyOrPath(track.value(QLatin1StringView(field)).toString());
}

// A missing or non-numeric field reads 0, so a track lacking "area" still gets "#a0" in its key.
QString number(const QVariantMap &track, const char *field)
{
    return QString::number(track.value(QLatin1StringView(field)).toLongLong());
}

// Old keys held real paths; a key whose path part lies under an anchor now takes its location key.
void carryKeys(const QSqlDatabase &db)
{
    // All pairs are gathered first; the reading query ends with its block, before the transaction
    // that rewrites keys starts.
    QList<std::pair<QString, QString>> pairs; // new key, old key
    {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral("SELECT key FROM pulse")))
            return;
        while (query.next()) {
            const QString old = query.value(0).toString();
            QString prefix;
            for (const QString &p : {QStringLiteral("sacd:"), QStringLiteral("dvda:"), QStringLiteral("bd:")}) {
                if (old.startsWith(p)) {
                    prefix = p;
                    break;
                }
            }
            // The path part runs from after any disc prefix to the first '#' behind it.
            // "dvda:P#t3" splits into prefix "dvda:", path P and suffix "#t3", and a plain file
            // key "P#125000" splits into an empty prefix, path P and suffix "#125000".
            const qsizetype hash = old.indexOf(QLatin1Char('#'), prefix.size());
            const QString path = old.mid(prefix.size(), hash < 0 ? -1 : hash - prefix.size());
            // Keys already in location form, and paths that have no location key, are left as they
            // are.
            if (libint::isKey(path))
                continue;
            const QString key = libint::keyForPath(path);
            if (key.isEmpty())
                continue;
            pairs.append({prefix + key + (hash < 0 ? QString() : old.mid(hash)), old});
        }
    }
    // transaction() needs a non-const handle; a copy of a QSqlDatabase refers to the same
    // connection.
    QSqlDatabase connection = db;
    if (!connection.transaction())
        return;
    QSqlQuery update(connection);
    // OR IGNORE leaves a row under its old key when its new key already exists, rather than
    // failing on the primary key.
    update.prepare(QStringLiteral("UPDATE OR IGNORE pulse SET key=? WHERE key=?"));
    for (const auto &[fresh, old] : std::as_const(pairs)) {
        update.addBindValue(fresh);
        update.addBindValue(old);
        update.exec();
    }
    QSqlQuery version(connection);
    // The version mark is set in the same transaction. A failed commit rolls back both, and the
    // carrying is tried again at the next open; after a successful commit it never runs again. The
    // logged count is every pair tried, ignored ones included.
    if (!version.exec(QStringLiteral("PRAGMA user_version=1")) || !connection.commit()) {
        connection.rollback();
        return;
    }
    qInfo().noquote() << QStringLiteral("[radio] %1 measured pulses carried to the new addresses").arg(pairs.size());
}

} // namespace

QString pulseCachePath()
{
    return QFileInfo(libraryDbPath()).absolutePath() + QStringLiteral("/radio-pulse.db");
}

QString pulseKey(const QVariantMap &track)
{
    if (track.value(QStringLiteral("sacd")).toBool())
        return QStringLiteral("sacd:") + keyOf(track, "iso") + QStringLiteral("#a") + number(track, "area")
               + QStringLiteral("#t") + number(track, "track");
    if (track.value(QStringLiteral("dvda")).toBool())
        return QStringLiteral("dvda:") + keyOf(track, "iso") + QStringLiteral("#t") + number(track, "track");
    if (track.value(QStringLiteral("bluray")).toBool())
        return QStringLiteral("bd:") + keyOf(track, "bdDisc") + QStringLiteral("#p")
               + track.value(QStringLiteral("playlist")).toString() + QStringLiteral("#r") + number(track, "record")
               + QStringLiteral("#t") + number(track, "track");
    const QString key = keyOf(track, "path");
    if (key.isEmpty())
        return {};
    const qint64 startMs = track.value(QStringLiteral("startMs")).toLongLong();
    return startMs != 0 ? key + QLatin1Char('#') + QString::number(startMs) : key;
}

void openPulseCache(StationPlanner &planner)
{
    if (!planner.pulseDb.isValid()) {
        // The connection name carries the current thread's address in hex, so each station thread
        // gets its own connection. A connection of that name that already exists is reused without
        // being opened here.
        const QString name = QStringLiteral("quenlet-radio-pulse-%1")
                                 .arg(quintptr(QThread::currentThread()), 0, 16);
        planner.pulseDb = QSqlDatabase::contains(name) ? QSqlDatabase::database(name, false)
                                                       : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    }
    QSqlDatabase &db = planner.pulseDb;
    if (!db.isOpen()) {
        db.setDatabaseName(pulseCachePath());
        if (!db.open())
            return;
    }
    QString mode;
    {
        QSqlQuery query(db);
        if (query.exec(QStringLiteral("PRAGMA journal_mode=WAL")) && query.next())
            mode = query.value(0).toString();
    }
    if (mode.compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        qWarning().noquote() << QStringLiteral("[radio] the pulse cache did not take WAL mode (journal_mode=%1)").arg(mode);
    connectionPragmas(db, 8000);
    QSqlQuery(db).exec(QStringLiteral("CREATE TABLE IF NOT EXISTS pulse(key TEXT PRIMARY KEY, value REAL, size INTEGER)"));
    qint64 version = 0;
    {
        QSqlQuery query(db);
        if (query.exec(QStringLiteral("PRAGMA user_version")) && query.next())
            version = query.value(0).toLongLong();
    }
    // Keys are carried only while user_version is still 0 or below and some anchor exists. Without
    // anchors the version stays unset, so a later open that has anchors still carries them.
    if (version <= 0 && !libint::anchors().isEmpty())
        carryKeys(db);
}

double StationPlanner::pulseOf(const QVariantMap &track, bool mayMeasure)
{
    const QString key = pulseKey(track);
    if (key.isEmpty())
        return -1;
    // The memory map answers without any size check, so a track seen once keeps its pulse for this
    // planner's lifetime.
    const auto known = pulseMemory.constFind(key);
    if (known != pulseMemory.constEnd())
        return *known;

    // The size that validates a stored pulse comes from the disc image, else the Blu-ray disc,
    // else the file. A source that does not resolve or does not exist counts as size 0.
    QString source = track.value(QStringLiteral("iso")).toString();
    if (source.isEmpty())
        source = track.value(QStringLiteral("bdDisc")).toString();
    if (source.isEmpty())
        source = track.value(QStringLiteral("path")).toString();
    const QString real = libint::resolve(source);
    const QFileInfo info(real);
    const qint64 size = !real.isEmpty() && info.exists() ? info.size() : 0;

    const bool open = pulseDb.isValid() && pulseDb.isOpen();
    if (open) {
        QSqlQuery query(pulseDb);
        query.setForwardOnly(true);
        query.prepare(QStringLiteral("SELECT value, size FROM pulse WHERE key=?"));
        query.addBindValue(key);
        // A stored row counts only when its size equals the current one, so a file whose size
        // changed is measured again; a hit is copied into memory.
        if (query.exec() && query.next() && query.value(1).toLongLong() == size) {
            const double value = query.value(0).toDouble();
            pulseMemory.insert(key, value);
            return value;
        }
    }
    // Without leave to measure, a miss returns -1 and stores nothing, so a later call may still
    // measure the track.
    if (!mayMeasure)
        return -1;
    // The budget is spent before measuring, whether or not the measure succeeds.
    --measureBudget;
    const double pulse = measurePulse(track, [this] { return stopping(); });
    // A measure cut short by the station going away is not a pulse.
    if (stopping())
        return -1;
    // A -1 from a failed measure is kept like any pulse, in memory and on disk, so the track is
    // not decoded again while its size stays the same. INSERT OR REPLACE overwrites a row kept
    // under an older size.
    pulseMemory.insert(key, pulse);
    if (open) {
        QSqlQuery insert(pulseDb);
        insert.prepare(QStringLiteral("INSERT OR REPLACE INTO pulse(key,value,size) VALUES(?,?,?)"));
        insert.addBindValue(key);
        insert.addBindValue(pulse);
        insert.addBindValue(size);
        insert.exec();
    }
    return pulse;
}

} // namespace quenlet::radio
