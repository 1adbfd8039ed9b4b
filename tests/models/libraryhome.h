#pragma once

// A home of its own for the model tests: data and settings folders in a temporary folder, a
// generated library at the library database path, a Library opened over it (the models' `lib`
// and the GUI thread's "quenlet" connection), and the test's own connection for fixture rows.
// Reference answers come from the sqlite3 program on the same file.

#include "library/db.h"
#include "library/library.h"
#include "library/libraryflags.h"
#include "library/schema/schema.h"
#include "models/offgui.h"
#include "tests/models/genlibrary.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTest>

#include <atomic>
#include <memory>

namespace libhome {

class Home
{
public:
    Home()
    {
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
    }

    // Generates the library and opens the Library over it; an empty text or what went wrong.
    QString open(const genlib::Options &options)
    {
        m_path = libraryDbPath();
        QString error = genlib::generate(m_path, options);
        if (!error.isEmpty())
            return error;
        // The search texts are as the store leaves them, so opening does not compute them again.
        error = run(QStringLiteral("INSERT OR REPLACE INTO meta(key,value) VALUES('search_version','9'),"
                                   "('search_roots',''),('fts_version','2'),('track_version','4')"));
        if (!error.isEmpty())
            return error;
        m_lib = std::make_unique<Library>();
        if (!QTest::qWaitFor([this] { return !m_lib->tidyingThreadRunning(); }, 60000))
            return QStringLiteral("the tidying thread did not end");
        QCoreApplication::processEvents();
        setReady();
        return QString();
    }

    static void setReady(bool fts = true, bool trackFts = true, bool hiding = true)
    {
        quenlet::setFtsReady(fts);
        quenlet::setTrackFtsReady(trackFts);
        quenlet::schema::setGenreHidingReady(hiding);
    }

    Library *lib() const { return m_lib.get(); }
    QString path() const { return m_path; }

    QSqlDatabase db()
    {
        const QString name = QStringLiteral("libhome");
        if (QSqlDatabase::contains(name))
            return QSqlDatabase::database(name);
        return genlib::connect(m_path, name);
    }

    // Runs one fixture statement with its values; an empty text or what went wrong.
    QString run(const QString &sql, const QVariantList &values = {})
    {
        QSqlQuery q(db());
        if (!q.prepare(sql))
            return q.lastError().text() + QStringLiteral(" in ") + sql;
        for (const QVariant &v : values)
            q.addBindValue(v);
        if (!q.exec())
            return q.lastError().text() + QStringLiteral(" in ") + sql;
        return QString();
    }

    QVariant value(const QString &sql, const QVariantList &values = {})
    {
        QSqlQuery q(db());
        q.prepare(sql);
        for (const QVariant &v : values)
            q.addBindValue(v);
        if (!q.exec() || !q.next())
            return QVariant();
        return q.value(0);
    }

    // The rows of the sqlite3 program, columns joined with "|".
    QStringList reference(const QString &sql) const
    {
        QProcess sqlite;
        sqlite.start(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), m_path, sql});
        if (!sqlite.waitForFinished(120000) || sqlite.exitCode() != 0)
            return {QStringLiteral("sqlite3 failed: ") + QString::fromUtf8(sqlite.readAllStandardError())};
        return QString::fromUtf8(sqlite.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
    std::unique_ptr<Library> m_lib;
};

// True once the pool has stayed idle over a few turns of the event loop, so that every answer
// (and any rerun it started) has been applied.
inline bool poolSettled()
{
    for (int turn = 0; turn < 3; ++turn) {
        if (!QTest::qWaitFor([] { return quenlet::models::listQueryPool()->activeThreadCount() == 0; }, 60000))
            return false;
        QTest::qWait(50);
    }
    return true;
}

// While alive, the list models' pool runs one job at a time and is held by a job of its own until
// open() is called: jobs started meanwhile wait behind it.
class PoolGate
{
public:
    PoolGate()
        : m_threads(quenlet::models::listQueryPool()->maxThreadCount())
    {
        quenlet::models::listQueryPool()->setMaxThreadCount(1);
        quenlet::models::listQueryPool()->start([this] { m_gate.acquire(); });
    }
    ~PoolGate()
    {
        open();
        quenlet::models::listQueryPool()->waitForDone(60000);
        quenlet::models::listQueryPool()->setMaxThreadCount(m_threads);
    }
    PoolGate(const PoolGate &) = delete;
    PoolGate &operator=(const PoolGate &) = delete;

    void open()
    {
        if (!m_open.exchange(true))
            m_gate.release();
    }

private:
    int m_threads;
    QSemaphore m_gate;
    std::atomic<bool> m_open{false};
};

// The values of one role over every row, as text.
inline QStringList column(const QAbstractItemModel &model, int role)
{
    QStringList out;
    for (int r = 0; r < model.rowCount(); ++r)
        out.append(model.data(model.index(r, 0), role).toString());
    return out;
}

} // namespace libhome
