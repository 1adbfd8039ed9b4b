// The versions layer's Library members: forwarders to the work it installs (versionswork.h).

#include "library/library.h"

#include "library/db.h"
#include "library/versionswork.h"

#include <QCoreApplication>

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>

#include <atomic>

namespace {

// One warning per process for calls made while no versions work is installed.
void noVersionsInstalled(const char *what)
{
    // The exchange lets only the first caller on any thread print, and this one flag is shared by
    // every forwarder in this file, so later calls of any kind stay silent.
    static std::atomic<bool> told{false};
    if (!told.exchange(true))
        qWarning().noquote() << QStringLiteral("[versions] not available: %1 asked before the versions work was installed")
                                    .arg(QString::fromLatin1(what));
}

QByteArray tracklistJson(const QVariantList &tracks)
{
    // The track maps become a compact JSON array, the form alignTrack takes for both track lists.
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
    // Without installed work the default VersionTrack fills the map.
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
        // Both step forwarders return 2 when no work is installed.
        return 2;
    }
    return m_versionsWork->stepWorkIds(*this, db, matcher, dirs);
}

int Library::stepParts(const QSqlDatabase &db, quenlet::mb::Matcher &matcher, int limit) const
{
    if (!m_versionsWork) {
        noVersionsInstalled("parts of sets");
        return 2;
    }
    return m_versionsWork->stepParts(*this, db, matcher, limit);
}

namespace {

void versionChoice(Library &library, const std::unique_ptr<quenlet::VersionsWork> &work, quenlet::VersionChoice kind,
                   const QString &dir, const QString &wayKey, bool on)
{
    // When work is installed, it alone handles the choice and this function emits nothing.
    if (work) {
        work->versionChoice(library, kind, dir, wayKey, on);
        return;
    }
    noVersionsInstalled("a version choice");
    // Without work the choice is dropped, but versionsChanged still fires for the folder.
    emit library.versionsChanged(dir);
}

} // namespace

void Library::setVersionStar(const QString &dir, const QString &wayKey, bool on)
{
    // Each setter passes its own VersionChoice kind; only the star carries a way key, the others
    // pass an empty string.
    versionChoice(*this, m_versionsWork, quenlet::VersionChoice::Star, dir, wayKey, on);
}

void Library::setShowSeparately(const QString &dir, bool on)
{
    versionChoice(*this, m_versionsWork, quenlet::VersionChoice::Separate, dir, QString(), on);
}

void Library::setCdsApart(const QString &dir, bool on)
{
    versionChoice(*this, m_versionsWork, quenlet::VersionChoice::CdsApart, dir, QString(), on);
}

void Library::setNotAVersion(const QString &dir, bool on)
{
    versionChoice(*this, m_versionsWork, quenlet::VersionChoice::NotAVersion, dir, QString(), on);
}

void Library::runVersionChoice(QPointer<Library> library, const QString &path, const QString &dir,
                               const std::function<bool(const QSqlDatabase &)> &change)
{
    // ok stays false if the connection fails to open, so the warning and the failure path below
    // both run.
    bool ok = false;
    {
        // One task at a time on the serial pool, so the one name is never in use twice.
        quenlet::db::WorkerConnection connection(QStringLiteral("quenlet_choice"), path);
        if (connection.isOpen())
            ok = change(connection.database());
    }
    // The inner block has already closed the worker connection before the warning and the post.
    if (!ok)
        qWarning().noquote() << QStringLiteral("[versions] η επιλογή δεν γράφτηκε:") << dir;
    // Posted on the application: the library may be gone by the time the GUI thread runs it.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [library, dir, ok] {
            // The QPointer is read on the GUI thread; if the Library was destroyed in the
            // meantime, nothing is emitted.
            Library *lib = library.data();
            if (!lib)
                return;
            emit lib->versionsChanged(dir);
            // versionsChanged fires whether or not the write worked; the mark tick bump and
            // shelvesChanged only follow a write that succeeded.
            if (ok) {
                ++lib->m_markTick;
                emit lib->markTickChanged();
                emit lib->shelvesChanged();
            }
        },
        Qt::QueuedConnection);
}
