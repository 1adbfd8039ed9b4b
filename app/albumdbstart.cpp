/*
 * Decides once per run what the downloader does about the album database: resume an interrupted
 * update, verify an adopted database, fetch a new one, or report one that cannot be opened.
 * wireAlbumDatabase reads the settings, hands the downloader its manifest and text revision, and
 * arms the one-shot catalog look after the first run. It then runs the check now and again on
 * every foldersChanged. The file-scope flag decided is shared by both functions. Once it is set,
 * later calls return at once. The fetch and failure branches at the end leave it unset, so a later
 * folder change tries again.
 */
#include "app/albumdbstart.h"

#include "albumdb/download/catalog.h"
#include "albumdb/download/mbdownload.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/matcher/opening.h"
#include "albumdb/mbtext.h"
#include "albumdb/store/currentdb.h"
#include "albumdb/store/recordsfiles.h"
#include "core/settings.h"
#include "library/library.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QTimer>

namespace {

// Once true, the start check does nothing for the rest of the run.
bool decided = false;

} // namespace

void resetAlbumDatabaseStartCheckForTests()
{
    decided = false;
}

void albumDatabaseStartCheck(Library *library, quenlet::MbDownload *download, const QString &manifest)
{
    using namespace quenlet;
    // With no music folders or a download already running, nothing is decided, so the next folder
    // change runs the whole check again.
    if (decided || library->folders().isEmpty() || download->active())
        return;
    // Resuming needs a recorded target file and fewer than two damaged downloads by both counts.
    // With one damaged download it still resumes; with two it falls through to the checks below.
    if (!MbDownload::targetFileName().isEmpty() && MbDownload::damagedDownloadsCount() < 2
        && MbDownload::damagedHereCount() < 2) {
        qInfo().noquote() << QStringLiteral("[mb] resuming the album database update that was interrupted");
        const bool noDatabase = mb::currentDatabasePath().isEmpty();
        // The first flag says there is no current database; the second is set only when, in
        // addition, an older one is present.
        download->noteLocalState(noDatabase, noDatabase && mb::olderDatabasePresent(), QString());
        download->resumePending(manifest, mb::currentSchema);
        decided = true;
        return;
    }
    const QString dbPath = mb::currentDatabasePath();
    QString reason;
    bool older = false;
    if (dbPath.isEmpty() || !QFileInfo::exists(dbPath)) {
        reason = QStringLiteral("it is not here");
        older = mb::olderDatabasePresent();
    } else {
        mb::Matcher matcher(dbPath);
        if (!matcher.isOpen()) {
            reason = matcher.error();
            const mb::DatabaseStamp stamp = mb::readRecordsMeta(dbPath, false);
            // When opening fails, the stamp decides. An unreadable stamp, or one of the current
            // schema, means this file itself is bad, so the failure is reported and decided. A
            // readable stamp of another schema counts as an older database and goes on to a fetch.
            if (!stamp.ok || stamp.schema == mb::currentSchema) {
                download->noteLocalState(false, false, reason);
                qWarning().noquote() << QStringLiteral("[mb] the album database can't be opened: ") + reason;
                // The failure dialog is shown only while the library is being set up; otherwise it
                // is only logged.
                if (library->settingUp())
                    download->presentFailure(QCoreApplication::translate(
                        "MbDownload", "The album database on this computer can't be opened. Try again to download it fresh."));
                decided = true;
                return;
            }
            older = true;
        }
    }
    // An empty reason means the database exists and opened.
    if (reason.isEmpty()) {
        download->noteLocalState(false, false, QString());
        decided = true;
        if (mb::awaitsCheck(dbPath)) {
            qInfo().noquote() << QStringLiteral("[mb] checking the adopted album database before anything is built in it");
            download->verifyAdopted(dbPath);
        }
        return;
    }
    // Either no database at all, or only an older one: exactly one of the two flags is true.
    download->noteLocalState(!older, older, QString());
    // The same limit of two damaged downloads as for resuming. Beyond it, no fetch starts on its
    // own and only the failure text is shown.
    if (MbDownload::damagedDownloadsCount() < 2 && MbDownload::damagedHereCount() < 2) {
        qInfo().noquote() << QStringLiteral("[mb] fetching the album database from %1 — %2").arg(manifest, reason);
        download->startFromManifest(manifest, mb::currentSchema);
    } else {
        qInfo().noquote() << QStringLiteral("[mb] not fetching on its own: the last two downloads arrived or became damaged");
        download->presentFailure(MbDownload::damagedText());
    }
}

QString wireAlbumDatabase(Library *library, quenlet::MbDownload *download)
{
    QString manifest;
    bool firstDone = false;
    {
        quenlet::Settings settings;
        manifest = settings.value(QStringLiteral("mb/manifest"), quenlet::mb::defaultManifestUrl()).toString();
        firstDone = settings.value(QStringLiteral("first/done"), false).toBool();
    }
    download->setManifest(manifest, quenlet::mb::currentSchema);
    if (firstDone) {
        // Once per launch, a minute after start.
        auto *weekly = new QTimer(download);
        weekly->setObjectName(QStringLiteral("weeklyCatalogLook"));
        weekly->setSingleShot(true);
        weekly->setInterval(60000);
        QObject::connect(weekly, &QTimer::timeout, download, [download] { download->weeklyCatalogLook(); });
        weekly->start();
    }
    download->setWantFold(QString::fromLatin1(mbtext::revision()));
    QObject::connect(library, &Library::foldersChanged, library,
                     [library, download, manifest] { albumDatabaseStartCheck(library, download, manifest); });
    albumDatabaseStartCheck(library, download, manifest);
    return manifest;
}
