// Listening history (when each artist and genre was last played) and the listener's answer to
// whether a record is a mixtape.

#include "library/library.h"

#include "core/settings.h"
#include "library/db.h"
#include "library/dbtransaction.h"
#include "library/guistall.h"
#include "library/locations/locationkeys.h"
#include "library/namefold.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>
#include <QVariant>

namespace {

const QString &artistsSetting()
{
    static const QString k = QStringLiteral("history/artists");
    return k;
}

const QString &genresSetting()
{
    static const QString k = QStringLiteral("history/genres");
    return k;
}

QSqlDatabase mainDb()
{
    return QSqlDatabase::database(QString::fromLatin1(Library::mainConnectionName), false);
}

// A missing setting or text that is not a JSON object gives an empty object, so that history
// starts empty.
QJsonObject storedObject(const QString &settingKey)
{
    const QString text = quenlet::Settings().value(settingKey).toString();
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    return doc.isObject() ? doc.object() : QJsonObject();
}

QString compactText(const QHash<QString, qint64> &history)
{
    QJsonObject o;
    // Times are stored as JSON numbers, which are doubles; present-day millisecond times are far
    // below 2^53 and keep every digit.
    for (auto it = history.cbegin(); it != history.cend(); ++it)
        o.insert(it.key(), double(it.value()));
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

bool recentIn(const QHash<QString, qint64> &history, const QString &key, int days)
{
    const qint64 t = history.value(key, 0);
    // A missing key reads as 0 and counts as never played. Example: days=7 allows up to 604800000
    // ms since the last play.
    if (t < 1)
        return false;
    return QDateTime::currentMSecsSinceEpoch() - t <= qint64(days) * 86400000LL;
}

} // namespace

void Library::notePlayed(const QString &artist, const QString &genre, const QString &dir)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Plays are keyed by artistKey, the same key artistRecent and loadArtistHistory use.
    const QString key = artistKey(artist);
    if (!key.isEmpty())
        m_artistHistory.insert(key, now);
    if (!dir.isEmpty()) {
        QSqlDatabase db = mainDb();
        if (db.isOpen()) {
            QSqlQuery q(db);
            // The record's stored artist_search is stamped as well, so one play marks both the
            // given artist and the record's own artist key.
            q.prepare(QStringLiteral("SELECT coalesce(artist_search,'') FROM albums WHERE dir=?"));
            q.addBindValue(quenlet::libint::keyOrPath(dir));
            if (q.exec() && q.next()) {
                const QString albumKey = q.value(0).toString();
                if (!albumKey.isEmpty() && albumKey != key)
                    m_artistHistory.insert(albumKey, now);
            }
        }
    }
    // Genres are stored under the name as given, with no key made from it.
    if (!genre.isEmpty())
        m_genreHistory.insert(genre, now);
    // The timer is started on every play, and m_historyTick changes so anything reading it
    // re-evaluates on recencyChanged.
    m_historyTimer->start();
    ++m_historyTick;
    emit recencyChanged();
}

bool Library::artistRecent(const QString &name, int days) const
{
    return recentIn(m_artistHistory, artistKey(name), days);
}

bool Library::genreRecent(const QString &name, int days) const
{
    return recentIn(m_genreHistory, name, days);
}

QHash<QString, qint64> Library::loadArtistHistory()
{
    QHash<QString, qint64> out;
    const QJsonObject o = storedObject(artistsSetting());
    for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
        // Stored names go through artistKey again; when two of them give the same key, the later
        // time wins.
        const QString key = artistKey(it.key());
        if (key.isEmpty())
            continue;
        const qint64 t = qint64(it.value().toDouble());
        const auto have = out.constFind(key);
        if (have == out.cend() || have.value() < t)
            out.insert(key, t);
    }
    return out;
}

void Library::loadHistory()
{
    m_artistHistory = loadArtistHistory();
    m_genreHistory.clear();
    const QJsonObject o = storedObject(genresSetting());
    for (auto it = o.constBegin(); it != o.constEnd(); ++it)
        m_genreHistory.insert(it.key(), qint64(it.value().toDouble()));
}

void Library::saveHistory()
{
    quenlet::Settings settings;
    // Both maps are written as compact JSON text.
    settings.setValue(artistsSetting(), compactText(m_artistHistory));
    settings.setValue(genresSetting(), compactText(m_genreHistory));
}

bool Library::isMixtape(const QString &dir) const
{
    GuiStallTimer stall("isMixtape");
    QSqlDatabase db = mainDb();
    if (!db.isOpen())
        return false;
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT coalesce(mixtape,0) FROM albums WHERE dir=?"));
    q.addBindValue(dir);
    if (!q.exec() || !q.next())
        return false;
    // Only the value 1 counts; a missing row, a NULL or any other number reads as not a mixtape.
    return q.value(0).toLongLong() == 1;
}

bool Library::setMixtape(const QString &dir, bool isMixtape)
{
    // Returns false at once when writes are refused, before the database is touched.
    if (refuseWrite())
        return false;
    const QString label = isMixtape ? tr("«This is a mixtape»") : tr("«This is a record»");
    QSqlDatabase db = mainDb();
    if (!db.isOpen())
        return noteNotSaved(label);

    quenlet::DbTransaction tx(db, u"setMixtape");
    if (!tx.begin())
        return noteNotSaved(label);
    QSqlQuery q(db);
    // One row per (dir, -1) in overrides: setting the answer again updates that row's mixtape and
    // time instead of adding a row.
    q.prepare(QStringLiteral("INSERT INTO overrides(dir,track_index,mixtape,updated_at) VALUES(?,-1,?,?) "
                             "ON CONFLICT(dir,track_index) DO UPDATE SET mixtape=excluded.mixtape, "
                             "updated_at=excluded.updated_at"));
    q.addBindValue(dir);
    q.addBindValue(isMixtape ? 1 : 0);
    q.addBindValue(QDateTime::currentSecsSinceEpoch());
    if (!quenlet::db::execOrLog(q, u"setMixtape: overrides"))
        return noteNotSaved(label);
    QSqlQuery touch(db);
    // Each failure from here on returns before the commit, with a note that the choice was not
    // saved.
    touch.prepare(QStringLiteral("UPDATE albums SET mtime=0 WHERE dir=?"));
    touch.addBindValue(dir);
    if (!quenlet::db::execOrLog(touch, u"setMixtape: touch"))
        return noteNotSaved(label);
    if (!tx.commit())
        return noteNotSaved(label);
    // The next scan applies the answer.
    incrementalScan();
    return true;
}
