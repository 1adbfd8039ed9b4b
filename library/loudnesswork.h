#pragma once

// The loudness of the versions behind Library. The measuring and the verdicts live in the analysis
// layer, above the library store, so Library holds the queue through LoudnessQueueOwner and asks the
// object that start-up installs (quenlet::loud::install). Without one nothing is measured and the
// versions answers carry no loudness fields.

#include <QString>
#include <QVariantMap>

#include <any>
#include <functional>
#include <memory>

class QSqlDatabase;

namespace quenlet {

// The loudness queue, owned by Library without knowing its type. Destroying it stops the queue
// (within a bound). GUI thread.
class LoudnessQueueOwner
{
public:
    virtual ~LoudnessQueueOwner() = default;
    // Replaces all pending work by `targets`, as LoudnessWork::versionSounds made them.
    virtual void enqueue(const QString &focus, const std::any &targets) = 0;
    // Drops the focus and all pending work and ends the measurement in progress.
    virtual void clear() = 0;
};

class LoudnessWork
{
public:
    using Changed = std::function<void(const QString &dir, const QString &sound)>;
    using Progress = std::function<void(const QString &dir, const QString &sound, double fraction)>;

    virtual ~LoudnessWork() = default;
    // Adds the stored figures and verdicts to a versions answer made for pageDir; when targets is
    // not null it is replaced by the sounds still to be measured. The caller's thread and connection.
    virtual void versionSounds(QVariantMap &answer, const QString &pageDir, const QSqlDatabase &db,
                               std::any *targets) const = 0;
    // A queue on the library file; the callbacks run on the queue's thread and must only post.
    virtual std::unique_ptr<LoudnessQueueOwner> makeQueue(const QString &dbPath, Changed changed,
                                                          Progress progress) const = 0;
};

} // namespace quenlet
