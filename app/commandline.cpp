/*
 * Narrows the command line to known switches and builds the version report. The report's SQLite
 * line comes from probing an in-memory database for its version and two features.
 */
#include "app/commandline.h"

#include "core/settings.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTextStream>

#include <cstdio>

bool sharingEnabled()
{
    return false;
}

QStringList filterArguments(const QStringList &arguments)
{
    static const QStringList allowed = {
        QStringLiteral("--version"),     QStringLiteral("-v"),
        QStringLiteral("--no-remote"),   QStringLiteral("--hidden"),
        QStringLiteral("--remove-data"), QStringLiteral("--keep-playlists"),
        QStringLiteral("--show-result"),
    };
    QStringList accepted;
    if (arguments.isEmpty())
        return accepted;
    // The first argument is kept as the program path without a test. The loop sees it again, so it
    // is added twice only if it is itself one of the switches.
    accepted << arguments.first();
    for (const QString &argument : arguments) {
        if (allowed.contains(argument, Qt::CaseSensitive))
            accepted << argument;
    }
    return accepted;
}

bool hasSwitch(const QStringList &accepted, const QString &name)
{
    return accepted.contains(name, Qt::CaseSensitive);
}

QString sqliteProbeText()
{
    const QString name = QStringLiteral("version-probe");
    QString text = QStringLiteral("no driver");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(QStringLiteral(":memory:"));
        if (db.open()) {
            {
                QSqlQuery q(db);
                if (q.exec(QStringLiteral("SELECT sqlite_version()")) && q.next())
                    text = q.value(0).toString();
                else
                    text = QStringLiteral("?");
                // Each feature counts as present when its statement runs: fts5 with the trigram
                // tokenizer, then the unhex function. A build with both gives "<version> trigram
                // unhex".
                if (q.exec(QStringLiteral("CREATE VIRTUAL TABLE t USING fts5(x, tokenize='trigram')")))
                    text += QStringLiteral(" trigram");
                if (q.exec(QStringLiteral("SELECT unhex('ff')")))
                    text += QStringLiteral(" unhex");
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return text;
}

void printVersionReport()
{
    auto line = [](const QString &text) {
        // Each line gets its own UTF-8 stream on standard output, flushed when the stream is
        // destroyed at the end of the call.
        QTextStream out(stdout);
        out.setEncoding(QStringConverter::Utf8);
        out << text << '\n';
    };
    line(QStringLiteral("Quenlet ") + versionText());
    line(QStringLiteral("sharing: ") + (sharingEnabled() ? QStringLiteral("on") : QStringLiteral("off")));
    line(QStringLiteral("switches: none"));
    line(QStringLiteral("sqlite: ") + sqliteProbeText());
}
