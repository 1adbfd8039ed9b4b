#pragma once

// The resumable batch build every stamped index follows, and the state rule read from its stamp
// table. Each build gives its tables, statements and row function; see buildframe.cpp.

#include "albumdb/index/buildframe.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <vector>

class QSqlQuery;

namespace quenlet::mb {

class Matcher;

// The state of a stamped index on a connection: Missing without a row, Stale for another schema or
// ident or an unreadable largest release id, Complete when done and reaching it, else Partial.
IndexState readIndexState(const QSqlDatabase &db, const QString &stampTable, int schema, const QString &ident);

using BuildRow = std::vector<QVariant>;

struct BatchBuild
{
    QStringList dropWhenStartingOver; // run in order, failures ignored
    QStringList createTables;         // create-if-not-exists of the index tables
    QString stampTable;               // from a fixed list: durfp_meta, boxdisc_meta …
    int schema = 0;
    double factor = 0;
    double resumeFactor = 0;
    qint64 minimum = 0;
    const char *label = "";
    QString suffix;                   // of the writer connection's name
    bool takesLock = true;
    QString sourceSql;                // binds (last, batch size); column 0 is the release id
    int batchSize = 0;
    const char *lookupLabel = "";
    std::function<void(const QSqlQuery &, std::vector<BuildRow> &)> rows;
    QString insertSql;
    std::function<QString(QSqlDatabase &)> ident;
    std::function<void()> onSuccess;  // the matcher flags
};

bool runBatchBuild(Matcher &matcher, const BatchBuild &build, const KeepGoing &keepGoing,
                   const BuildProgress &progress, QString *why);

// Removes a named connection when it goes out of scope (after the queries on it have ended).
class ConnectionRemover
{
public:
    explicit ConnectionRemover(QString name)
        : m_name(std::move(name))
    {
    }
    ~ConnectionRemover();
    ConnectionRemover(const ConnectionRemover &) = delete;
    ConnectionRemover &operator=(const ConnectionRemover &) = delete;

private:
    QString m_name;
};

} // namespace quenlet::mb
