#pragma once

// Identification's work behind Library. It needs the album database's matcher, which sits above the
// library store, so the Library members that identify records are thin forwarders to the object the
// album-database layer installs at start-up (quenlet::mb::installIdentify). Without one they answer
// the "not available" form: nothing is identified and one warning is logged.

#include <QStringList>

class Library;
class QSqlDatabase;

namespace quenlet {

namespace mb {
class Matcher;
}

class IdentifyWork
{
public:
    virtual ~IdentifyWork() = default;

    // The calling thread's connection and a matcher made on the same thread; see Library.
    virtual int identifyAlbums(Library &library, const QSqlDatabase &db, mb::Matcher &matcher,
                               const QStringList &dirs) = 0;
    virtual int identifyArrivals(Library &library, const QSqlDatabase &db, const QStringList &dirs) = 0;
    virtual bool ensureMatcherIndexes(Library &library, const QSqlDatabase &db, mb::Matcher &matcher,
                                      bool *mayIdentify) = 0;
    virtual int retryWithBoxIndex(Library &library, const QSqlDatabase &db, mb::Matcher &matcher,
                                  const QStringList &dirs, int mode) = 0;
};

} // namespace quenlet
