#pragma once

// Small helpers shared by the library store's own sources. Not for other areas.

#include "library/library.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>

namespace quenlet::store {

// The main connection; not open when the library could not be opened. GUI thread only.
inline QSqlDatabase mainDb()
{
    return QSqlDatabase::database(QString::fromLatin1(Library::mainConnectionName), false);
}

inline qint64 nowSecs()
{
    return QDateTime::currentSecsSinceEpoch();
}

// The part after the last "/" (the whole text when there is none).
inline QString lastPart(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The text to bind where '' and NULL mean different things: never a null string.
inline QString nonNull(const QString &text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

inline QString errorText(const QSqlQuery &q)
{
    return q.lastError().text().trimmed();
}

} // namespace quenlet::store
