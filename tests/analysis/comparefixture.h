#pragma once

// Shared by the compare tests: short real files made by the ffmpeg tool, a library database file
// holding albums with their tracklists, and a Library in a temporary data folder.

#include "loudhelpers.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QUuid>

namespace comparetest {

// A track of a tracklist as the scan stores it: an absolute path, a title and a length.
inline QJsonObject track(const QString &path, const QString &title, const QString &time)
{
    return QJsonObject{{QStringLiteral("path"), path}, {QStringLiteral("title"), title}, {QStringLiteral("time"), time}};
}

// Writes the albums (dir → tracklist) into the albums table of the database file, creating a bare
// table when the file has none.
inline bool putAlbums(const QString &dbPath, const QList<QPair<QString, QJsonArray>> &albums)
{
    const QString name = QStringLiteral("fixture_") + QUuid::createUuid().toString(QUuid::Id128);
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(dbPath);
        ok = db.open();
        QSqlQuery q(db);
        if (ok)
            q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS albums(id INTEGER PRIMARY KEY AUTOINCREMENT, dir TEXT "
                                  "NOT NULL UNIQUE, mtime INTEGER NOT NULL, tracklist TEXT)"));
        for (const auto &[dir, list] : albums) {
            if (!ok)
                break;
            q.prepare(QStringLiteral("INSERT OR REPLACE INTO albums(dir, mtime, tracklist) VALUES(?, 1, ?)"));
            q.addBindValue(dir);
            q.addBindValue(QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
            ok = q.exec();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// A stereo sine of the given frequency, length and rate, as 16-bit FLAC (or another codec).
inline bool sine(const QString &path, int freq, double seconds, int rate, const QStringList &codec = {})
{
    return loudtest::render(QStringLiteral("sine=f=%1:r=%2:d=%3,volume=0.5,aformat=channel_layouts=stereo[out]")
                                .arg(freq)
                                .arg(rate)
                                .arg(seconds),
                            path, codec.isEmpty() ? QStringList{QStringLiteral("-sample_fmt"), QStringLiteral("s16")} : codec);
}

} // namespace comparetest
