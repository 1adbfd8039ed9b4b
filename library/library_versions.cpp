// The versions layer's Library members: forwarders to the work it installs (versionswork.h).

#include "library/library.h"

#include "library/versionswork.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>

#include <atomic>

namespace {

// One warning per process for calls made while no versions work is installed.
void noVersionsInstalled(const char *what)
{
    static std::atomic<bool> told{false};
    if (!told.exchange(true))
        qWarning().noquote() << QStringLiteral("[versions] not available: %1 asked before the versions work was installed")
                                    .arg(QString::fromLatin1(what));
}

QByteArray tracklistJson(const QVariantList &tracks)
{
    return QJsonDocument(QJsonArray::fromVariantList(tracks)).toJson(QJsonDocument::Compact);
}

} // namespace

void Library::installVersionsWork(std::unique_ptr<quenlet::VersionsWork> work)
{
    m_versionsWork = std::move(work);
}

QVariantMap Library::alignVersionTrack(const QString &fromDir, int fromIndex, const QString &toDir) const
{
    quenlet::VersionTrack track;
    if (m_versionsWork)
        track = m_versionsWork->alignTrack(tracklistJson(tracksFor(fromDir)), fromIndex, tracklistJson(tracksFor(toDir)));
    else
        noVersionsInstalled("a track of another version");
    return {{QStringLiteral("index"), track.index},
            {QStringLiteral("same"), track.same},
            {QStringLiteral("secs"), track.secs}};
}

int Library::stepWorkIds(const QSqlDatabase &db, quenlet::mb::Matcher &matcher, const QStringList &dirs) const
{
    if (!m_versionsWork) {
        noVersionsInstalled("work ids");
        return 2;
    }
    return m_versionsWork->stepWorkIds(*this, db, matcher, dirs);
}

void Library::organiseFamilies()
{
    if (!m_versionsWork || m_librarianStopped.load() || m_familiesRunning.exchange(true))
        return;
    startWorker(Worker::Librarian, [this] {
        m_versionsWork->organiseFamilies(*this);
        m_familiesRunning = false;
    });
}
