#pragma once

// The suggested names, spellings, the which-album answer and the identity writes of an edition
// choice live above the library store (they read the album database or the versions layer), so the
// Library members that run them are thin forwarders to the object start-up installs
// (quenlet::librarian::installNames). Without one the steps do nothing, the state reads 0, a
// switch or a choice is not saved, and the which-album answer is empty.

#include <QString>
#include <QStringList>
#include <QVariantMap>

class Library;
class QSqlDatabase;

namespace quenlet {

namespace mb {
class Matcher;
}

class NamesWork
{
public:
    virtual ~NamesWork() = default;

    // The names and spellings steps on the caller's connection and matcher; dirs empty: every due
    // record. The caller's thread.
    virtual void stepNames(Library &library, const QSqlDatabase &db, mb::Matcher &matcher,
                           const QStringList &dirs) = 0;
    virtual void stepSpellings(Library &library, const QSqlDatabase &db, mb::Matcher &matcher,
                               const QStringList &dirs) = 0;
    // 0 none, 1 shown, 2 switched off; any connection.
    virtual int suggestedNamesCounts(const QSqlDatabase &db, const QString &dir) = 0;
    // Inside the caller's transaction: 1 switched, 0 no album row, -1 a write failed.
    virtual int flipSuggestedNames(const Library &library, const QSqlDatabase &db, const QString &dir, bool off) = 0;
    // The which-release choice in its own transaction (gid: an MBID, "-" or "").
    virtual bool applyChoice(const QSqlDatabase &db, const QString &dir, const QString &gid,
                             const QString &coversPrefix) = 0;
    // Clears what the folder's identity brought, inside the caller's transaction.
    virtual bool forgetIdentity(const QSqlDatabase &db, const QString &dir, const QString &coversPrefix) = 0;
    // The which-album answer; writes nothing. The request worker's thread.
    virtual QVariantMap whichAlbumCompute(const QString &dir, const QString &text, const QSqlDatabase &db,
                                          mb::Matcher *matcher) = 0;
};

} // namespace quenlet
