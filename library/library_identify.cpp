// Identification's forwarders (identifywork.h) and the window state its runs move: the build
// progress, the unstoppable step, the refresh line and the held-back count.

#include "library/identifywork.h"
#include "library/library.h"

#include <QDebug>

void Library::installIdentifyWork(std::unique_ptr<quenlet::IdentifyWork> work)
{
    m_identifyWork = std::move(work);
}

namespace {

void noIdentifyInstalled(const char *what)
{
    qWarning().noquote() << QStringLiteral("[identify] %1 is not available in this build").arg(QLatin1String(what));
}

} // namespace

int Library::identifyAlbums(const QSqlDatabase &db, quenlet::mb::Matcher &matcher, const QStringList &dirs)
{
    // Without installed work each call logs a warning and returns 0; the comma operator lets both
    // happen in one return.
    if (!m_identifyWork)
        return noIdentifyInstalled("identification"), 0;
    return m_identifyWork->identifyAlbums(*this, db, matcher, dirs);
}

int Library::identifyArrivals(const QSqlDatabase &db, const QStringList &dirs)
{
    if (!m_identifyWork)
        return noIdentifyInstalled("identification"), 0;
    return m_identifyWork->identifyArrivals(*this, db, dirs);
}

bool Library::ensureMatcherIndexes(const QSqlDatabase &db, quenlet::mb::Matcher &matcher, bool *mayIdentify)
{
    if (!m_identifyWork) {
        // The out-flag is cleared too, so a caller reading it does not go on to identify.
        if (mayIdentify)
            *mayIdentify = false;
        return noIdentifyInstalled("getting the album database ready"), false;
    }
    return m_identifyWork->ensureMatcherIndexes(*this, db, matcher, mayIdentify);
}

int Library::retryWithBoxIndex(const QSqlDatabase &db, quenlet::mb::Matcher &matcher, const QStringList &dirs,
                               int mode)
{
    // Unlike the other forwarders, no warning is logged here.
    if (!m_identifyWork)
        return 0;
    return m_identifyWork->retryWithBoxIndex(*this, db, matcher, dirs, mode);
}

void Library::setBuildProgress(qint64 done, qint64 total)
{
    m_buildDone = done;
    m_buildTotal = total;
    // The values are stored on the calling thread and the signal is queued to the library's
    // thread, so a worker may call this while the view re-reads on that thread.
    QMetaObject::invokeMethod(this, [this] { emit buildProgressChanged(); }, Qt::QueuedConnection);
}

void Library::setUnstoppable(bool on)
{
    m_unstoppable = on;
    QMetaObject::invokeMethod(this, [this] { emit unstoppableChanged(); }, Qt::QueuedConnection);
}

void Library::publishRefreshState(const QString &text)
{
    QMetaObject::invokeMethod(
        this,
        [this, text] {
            // The comparison and the write both run on the library's thread inside the queued
            // call; identical text emits nothing.
            if (m_albumDbRefresh == text)
                return;
            m_albumDbRefresh = text;
            emit albumDbRefreshChanged();
        },
        Qt::QueuedConnection);
}

void Library::postHeldBackCount(int count)
{
    // setHeldBackCount runs later on the library's thread, not on the caller's.
    QMetaObject::invokeMethod(this, [this, count] { setHeldBackCount(count); }, Qt::QueuedConnection);
}
