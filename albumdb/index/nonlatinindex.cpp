/*
 * Builds ftg, a contentless trigram full-text table of non-Latin skeletons of each release's
 * artist and title, used to look names up. foldRulesMatch decides whether a rebuild is needed by
 * comparing the meta table's fold and ftg_rules values with the current mbtext revision.
 * buildNonLatinIndex rewrites the whole table in one transaction on its own connection, under the
 * per-file build lock, and stores the current revision as ftg_rules in that same transaction.
 */
#include "albumdb/index/buildframe_p.h"
#include "albumdb/index/textindexes.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/matcher/matcher_p.h"
#include "albumdb/mbtext.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>

namespace quenlet::mb {

bool Matcher::foldRulesMatch() const
{
    // A closed database reports a match, so buildNonLatinIndex does nothing.
    if (!m_d->open)
        return true;
    QSqlQuery q(m_d->database());
    // A meta table that cannot be read counts as a mismatch, which asks for a rebuild.
    if (!q.exec(QStringLiteral("select key, value from meta where key in ('fold','ftg_rules')")))
        return false;
    QString fold;
    QString rules;
    while (q.next()) {
        if (q.value(0).toString() == QLatin1String("fold"))
            fold = q.value(1).toString();
        else
            rules = q.value(1).toString();
    }
    const QString revision = QLatin1String(mbtext::revision());
    // No fold value, or one equal to the current revision, needs no ftg. Otherwise ftg is current
    // only when its stored rules equal the revision: fold A, revision B and ftg_rules B match;
    // ftg_rules A does not.
    if (fold.isEmpty() || fold == revision)
        return true;
    return rules == revision;
}

bool Matcher::buildNonLatinIndex(const KeepGoing &keepGoing, QString *why)
{
    if (!m_d->open || foldRulesMatch())
        return true;
    // Without trigram support the table cannot exist, so this fails without setting why.
    if (!hasTrigram())
        return false;
    if (!checkFreeSpace(m_d->path, 0.1, qint64(200) * 1024 * 1024, "the index of non-Latin names", why))
        return false;
    // Held until return, so two builds against the same file never rewrite ftg at once.
    QMutexLocker lock(buildMutexFor(m_d->path));

    // Only the first reason reaches the caller; later failures such as a rollback do not overwrite
    // it.
    const auto refuse = [why](const QString &text) {
        if (why && why->isEmpty())
            *why = text.trimmed().isEmpty() ? QStringLiteral("the database refused it") : text.trimmed();
        return false;
    };
    const QString name = m_d->connectionName + QStringLiteral("-ftg");
    ConnectionRemover remover(name);
    QSqlDatabase db;
    if (!openForBuilding(db, name, m_d->path))
        return refuse(QString());
    // The whole table is rewritten in one transaction: a stop or a failure leaves the old one and
    // its rules in place.
    if (!db.transaction())
        return refuse(db.lastError().text());
    const auto rollBack = [&](const QString &text) {
        db.rollback();
        return refuse(text);
    };
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("drop table if exists ftg"))
        || !q.exec(QStringLiteral("create virtual table ftg using fts5(txt, tokenize=\"trigram\", content='', "
                                  "columnsize=0)")))
        return rollBack(q.lastError().text());
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("insert into ftg(rowid, txt) values(?, ?)"));
    {
        QSqlQuery source(db);
        source.setForwardOnly(true);
        if (!source.exec(QStringLiteral("select id, artist, title from release order by id")))
            return rollBack(source.lastError().text());
        qint64 row = 0;
        std::string skeleton;
        while (source.next()) {
            ++row;
            // keepGoing is asked every nonLatinAskEvery rows, not on every row; a stop rolls back
            // and returns false with why left unset.
            if (row % nonLatinAskEvery == 0 && keepGoing && !keepGoing()) {
                db.rollback();
                return false;
            }
            const QByteArray artist = source.value(1).toString().toUtf8();
            const QByteArray title = source.value(2).toString().toUtf8();
            // Releases with no non-Latin skeleton get no row in ftg.
            if (!mbtext::nonLatinSkeleton(std::string_view(artist.constData(), size_t(artist.size())),
                                          std::string_view(title.constData(), size_t(title.size())), &skeleton))
                continue;
            // The release id becomes the rowid, the only way back from a match in a contentless
            // table.
            insert.bindValue(0, source.value(0).toLongLong());
            insert.bindValue(1, QString::fromUtf8(skeleton.data(), qsizetype(skeleton.size())));
            if (!insert.exec()) {
                const QString text = insert.lastError().text().trimmed();
                db.rollback();
                if (why && why->isEmpty())
                    *why = text;
                return false;
            }
        }
        // A read that stops with an error is a failed read, never the end of the releases.
        if (source.lastError().isValid())
            return rollBack(source.lastError().text());
    }
    QSqlQuery rules(db);
    // Written inside the same transaction, so ftg and its ftg_rules stamp always change together.
    rules.prepare(QStringLiteral("insert or replace into meta(key, value) values('ftg_rules', ?)"));
    rules.addBindValue(QLatin1String(mbtext::revision()));
    if (!rules.exec())
        return rollBack(rules.lastError().text());
    if (!db.commit())
        return rollBack(db.lastError().text());
    return true;
}

} // namespace quenlet::mb
