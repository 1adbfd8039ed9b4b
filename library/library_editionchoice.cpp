// Suggested names on the record page, the edition choice and the Blu-ray folder's new identity. The
// steps and the identity writes live in the layers above; these members forward to the names work
// start-up installs.

#include "library/library.h"

#include "core/serialpool.h"
#include "library/coveraddress.h"
#include "library/db.h"
#include "library/dbtransaction.h"
#include "library/guistall.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSqlDatabase>
#include <QThreadPool>

void Library::installNamesWork(std::unique_ptr<quenlet::NamesWork> work)
{
    m_namesWork = std::move(work);
}

void Library::stepNames(const QSqlDatabase &db, quenlet::mb::Matcher &matcher, const QStringList &dirs)
{
    if (m_namesWork)
        m_namesWork->stepNames(*this, db, matcher, dirs);
}

void Library::stepSpellings(const QSqlDatabase &db, quenlet::mb::Matcher &matcher, const QStringList &dirs)
{
    if (m_namesWork)
        m_namesWork->stepSpellings(*this, db, matcher, dirs);
}

int Library::suggestedNamesState(const QString &dir)
{
    GuiStallTimer stall("suggestedNamesState");
    const QSqlDatabase db = QSqlDatabase::database(QString::fromLatin1(mainConnectionName), false);
    if (!db.isOpen() || !m_namesWork)
        return 0;
    return m_namesWork->suggestedNamesCounts(db, dir);
}

bool Library::toggleSuggestedNames(const QString &dir)
{
    const QString what = tr("the names on this record");
    const QSqlDatabase db = QSqlDatabase::database(QString::fromLatin1(mainConnectionName), false);
    if (!db.isOpen() || !m_namesWork)
        return noteNotSaved(what);
    const int state = suggestedNamesState(dir);
    if (state == 0)
        return true;
    quenlet::DbTransaction transaction(db, "toggleSuggestedNames");
    if (!transaction.begin())
        return noteNotSaved(what);
    const int flipped = m_namesWork->flipSuggestedNames(*this, db, dir, state == 1);
    if (flipped < 0) {
        transaction.rollback();
        return noteNotSaved(what);
    }
    if (flipped == 0) {
        transaction.rollback();
        return false;
    }
    if (!transaction.commit())
        return noteNotSaved(what);
    emit shelvesChanged();
    return true;
}

void Library::chooseEdition(const QString &dir, const QString &gid)
{
    const QString path = ::libraryDbPath();
    const QString prefix = quenlet::art::coversUrlPrefix();
    // The record's own names come back before its identity changes. When that switch was not saved
    // (the toggle already said so), writing the choice would forget the suggested rows while the
    // record still shows them: nothing is queued.
    if (suggestedNamesState(dir) == 1 && !toggleSuggestedNames(dir)) {
        emit editionChosen(dir, false);
        emit versionsChanged(dir);
        return;
    }
    if (!m_namesWork) {
        qWarning().noquote() << QStringLiteral("[which] η επιλογή δεν γράφτηκε:") << dir;
        emit editionChosen(dir, false);
        emit versionsChanged(dir);
        return;
    }
    QPointer<Library> guarded(this);
    quenlet::NamesWork *work = m_namesWork.get();
    // The work object lives as long as the Library, whose destructor waits for the serial pool.
    quenlet::serialPool()->start([guarded, path, prefix, dir, gid, work] {
        runEditionChoice(guarded, path, prefix, dir, gid,
                         [work](const QSqlDatabase &db, const QString &d, const QString &g, const QString &p) {
                             return work->applyChoice(db, d, g, p);
                         });
    });
}

void Library::runEditionChoice(QPointer<Library> library, const QString &path, const QString &coversPrefix,
                               const QString &dir, const QString &gid,
                               const std::function<bool(const QSqlDatabase &, const QString &, const QString &,
                                                        const QString &)> &apply)
{
    bool ok = false;
    {
        // One task at a time on the serial pool, so the one name is never in use twice.
        quenlet::db::WorkerConnection connection(QStringLiteral("quenlet_choice"), path);
        if (connection.isOpen())
            ok = apply(connection.database(), dir, gid, coversPrefix);
    }
    if (!ok)
        qWarning().noquote() << QStringLiteral("[which] η επιλογή δεν γράφτηκε:") << dir;
    // Posted on the application: the library may be gone by the time the GUI thread runs it.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [library, dir, ok] {
            if (Library *lib = library.data())
                lib->editionChoiceDone(dir, ok);
        },
        Qt::QueuedConnection);
}

void Library::editionChoiceDone(const QString &dir, bool ok)
{
    emit editionChosen(dir, ok);
    emit versionsChanged(dir);
    if (!ok)
        return;
    ++m_markTick;
    emit markTickChanged();
    emit shelvesChanged();
    countCoversLater();
    emit shelvesChanged();
    wantOrganise();
    organiseWhenIdle();
}

bool Library::reidentifyBlurayFolder(const QSqlDatabase &db, const QString &dir)
{
    // Without the librarian nothing derived from an identity was ever written: the caller's
    // deletion of the verdict row is all there is to forget.
    if (!m_namesWork)
        return true;
    if (m_namesWork->suggestedNamesCounts(db, dir) == 1 && m_namesWork->flipSuggestedNames(*this, db, dir, true) < 0)
        return false;
    return m_namesWork->forgetIdentity(db, dir, quenlet::art::coversUrlPrefix());
}
