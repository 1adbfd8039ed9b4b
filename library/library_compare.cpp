// Compare preparation: the Library's side. The work runs in the analysis layer, installed at
// start-up; these members only forward to it.

#include "library/library.h"

#include "library/db.h"

#include <QCoreApplication>
#include <QPointer>

#include <atomic>

namespace {

std::atomic<qint64> waitLimitMs{10000};

} // namespace

void Library::installCompareWork(std::unique_ptr<quenlet::CompareWork> work)
{
    m_compareWork = std::move(work);
}

void Library::compareLater(const QVariantList &picks, const QString &pageDir, int pageTrack, qlonglong atMs,
                           const QVariantList &dacRates)
{
    if (m_compareWork) {
        m_compareWork->later(*this, m_comparePreps, libraryDbPath(), picks, pageDir, pageTrack, atMs, dacRates);
        return;
    }
    // Answered later, as a preparation would be, so the asker has finished its own call first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            emit compareReady(QVariantMap{
                {QStringLiteral("error"), QStringLiteral("The comparison could not be prepared.")}});
        },
        Qt::QueuedConnection);
}

void Library::compareCancel()
{
    if (m_compareWork)
        m_compareWork->cancel();
}

void Library::setCompareWaitForTest(std::chrono::milliseconds limit)
{
    waitLimitMs = limit.count();
}

std::chrono::milliseconds Library::compareWaitLimit()
{
    return std::chrono::milliseconds(waitLimitMs.load());
}
