#pragma once

// The matcher's private record: one layout for the opening here and for the lookups identification
// adds. Fields are read and written only on the matcher's own thread.

#include "albumdb/matcher/matcher.h"
#include "albumdb/people/people.h"

#include <QHash>
#include <QSet>
#include <QSqlDatabase>
#include <QString>

#include <memory>

namespace quenlet::mb {


struct Matcher::Private
{
    std::unique_ptr<ComposerCache> composers;
    QString connectionName; // "quenlet-mb-<address of the matcher in hex>"
    QString path;
    QString error;
    bool open = false;
    bool hasWordBag = false;
    QSet<int> scripts;
    bool boxIndexChecked = false;
    bool boxIndexMissing = false;
    bool lengthsIndexChecked = false;
    bool lengthsIndexMissed = false;
    QHash<int, QString> formatNames;
    bool formatNamesLoaded = false;

    // The matcher's connection, fetched by name on the calling thread.
    QSqlDatabase database() const { return QSqlDatabase::database(connectionName, false); }
};

} // namespace quenlet::mb
