#pragma once

// A generated album database with the published schema and no rows, filled by the test with the few
// rows that show a case.

#include "albumdbgen.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QTest>

namespace quenlet::testing {

// Runs each statement on the file through a connection of its own; false at the first failure.
inline bool runSql(const QString &path, const QStringList &statements, QString *error = nullptr)
{
    const QString name = QStringLiteral("ident-fixture-writer");
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        ok = db.open();
        QSqlQuery q(db);
        for (const QString &sql : statements) {
            if (!ok)
                break;
            ok = q.exec(sql);
            if (!ok && error)
                *error = sql + QStringLiteral(": ") + q.lastError().text();
        }
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// An empty schema-11 database at path with the given rows.
inline bool makeRowsDatabase(const QString &path, const QStringList &rows, QString *error = nullptr,
                             const AlbumDbOptions &options = {})
{
    return writeEmptyAlbumDb(path, options, error) && runSql(path, rows, error);
}

// x'..' literal of an MBID text.
inline QString gidLiteral(const QString &mbid)
{
    QString hex = mbid;
    hex.remove(u'-');
    return QStringLiteral("x'%1'").arg(hex);
}

} // namespace quenlet::testing
