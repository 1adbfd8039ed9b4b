/*
 * Opens one album database read-only and decides whether it may be used. The constructor names the
 * connection after the Matcher's address, sets memory mapping from the file size and physical
 * memory, then accepts the file only when its meta table holds a schema stamp equal to
 * currentSchema, also recording whether album.tracks exists. Any other outcome leaves open false
 * with the reason in error. The accessors read the private record, and stamp reads through the
 * connection only when open.
 */
#include "albumdb/matcher/matcher.h"

#include "albumdb/matcher/matcher_p.h"
#include "albumdb/matcher/opening.h"
#include "albumdb/mbtext.h"
#include "core/desktop/memory.h"

#include <QDebug>
#include <QFileInfo>
#include <QSqlQuery>

#include <mutex>

namespace quenlet::mb {

namespace {

void logTextRulesOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qInfo().noquote() << QStringLiteral("[mb] text: mbtext %1, Unicode %2")
                                 .arg(QLatin1String(mbtext::revision()), QLatin1String(mbtext::unicodeVersion()));
    });
}

} // namespace

Matcher::Matcher(const QString &path)
    : m_d(new Private)
{
    logTextRulesOnce();
    // Matchers alive at the same time get distinct names from their distinct addresses.
    m_d->connectionName = QStringLiteral("quenlet-mb-%1").arg(quintptr(this), 0, 16);
    m_d->path = path;

    QSqlDatabase db;
    if (!openAlbumDatabase(db, m_d->connectionName, path, OpenMode::ReadOnly, &m_d->error))
        return;

    QSqlQuery q(db);
    const qint64 mmap = matcherMmapSize(QFileInfo(path).size(), quenlet::desktop::physicalMemory());
    q.exec(QStringLiteral("PRAGMA mmap_size=%1").arg(mmap));

    // A missing meta table or row leaves stamped false and schema 0, which the message below
    // reports as no stamp at all.
    bool stamped = false;
    int schema = 0;
    if (q.exec(QStringLiteral("select value from meta where key='schema'")) && q.next()) {
        stamped = true;
        schema = q.value(0).toInt();
    }
    q.finish();
    if (stamped && schema == currentSchema) {
        m_d->hasWordBag = q.exec(QStringLiteral("select 1 from pragma_table_info('album') where name='tracks'"))
                          && q.next();
        q.finish();
        if (!m_d->hasWordBag)
            qWarning().noquote() << QStringLiteral(
                "[mb] the word bag is not in this album database yet — records are matched by name, barcode "
                "and track lengths until the librarian writes it");
        m_d->open = true;
        return;
    }
    m_d->error = QStringLiteral("the album database is schema %1, this build needs %2 — %3")
                     .arg(schema)
                     .arg(currentSchema)
                     .arg(stamped ? QStringLiteral("its tracklists would come out wrong, so it is refused rather "
                                                   "than trusted")
                                  : QStringLiteral("no schema stamp at all: this is not an Quenlet album database"));
    qWarning().noquote() << QStringLiteral("[mb] ") + m_d->error;
}

Matcher::~Matcher()
{
    // The name is copied because it lives in the record deleted first; removeDatabase comes last
    // so the record is gone before its connection is.
    const QString name = m_d->connectionName;
    delete m_d;
    QSqlDatabase::removeDatabase(name);
}

bool Matcher::isOpen() const
{
    return m_d->open;
}

QString Matcher::error() const
{
    return m_d->error;
}

QString Matcher::stamp() const
{
    if (!m_d->open)
        return QString();
    QSqlDatabase db = m_d->database();
    return readStamp(db);
}

bool Matcher::hasWordBag() const
{
    return m_d->hasWordBag;
}

QString Matcher::path() const
{
    return m_d->path;
}

QString Matcher::connectionName() const
{
    return m_d->connectionName;
}

} // namespace quenlet::mb
