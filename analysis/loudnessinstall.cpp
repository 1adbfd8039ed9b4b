// The loudness queue and the versions' loudness facts, installed behind the library.

#include "analysis/versionsounds.h"

#include "library/library.h"
#include "library/loudnesswork.h"

namespace quenlet::loud {

namespace {

// Adapts a Queue to the library's LoudnessQueueOwner interface, so the library holds and feeds the
// queue without knowing the Target type.
class QueueOwner final : public LoudnessQueueOwner
{
public:
    QueueOwner(const QString &dbPath, Queue::Changed changed, Queue::Progress progress)
        : m_queue(dbPath, std::move(changed), std::move(progress))
    {
    }

    void enqueue(const QString &focus, const std::any &targets) override
    {
        // Targets arrive type-erased; anything other than a QList<Queue::Target> is taken as an
        // empty list, which still moves the focus and empties both queues.
        const auto *list = std::any_cast<QList<Queue::Target>>(&targets);
        m_queue.enqueue(focus, list ? *list : QList<Queue::Target>());
    }

    void clear() override { m_queue.clear(); }

private:
    Queue m_queue;
};

class Work final : public LoudnessWork
{
public:
    void versionSounds(QVariantMap &answer, const QString &pageDir, const QSqlDatabase &db,
                       std::any *targets) const override
    {
        // Without a targets pointer the versions needing measurement are not gathered at all.
        if (!targets) {
            loud::versionSounds(answer, pageDir, db, nullptr);
            return;
        }
        QList<Queue::Target> list;
        // The targets are gathered as a typed list and then stored in the std::any, the form
        // QueueOwner::enqueue reads back.
        loud::versionSounds(answer, pageDir, db, &list);
        *targets = std::move(list);
    }

    std::unique_ptr<LoudnessQueueOwner> makeQueue(const QString &dbPath, Changed changed,
                                                  Progress progress) const override
    {
        return std::make_unique<QueueOwner>(dbPath, std::move(changed), std::move(progress));
    }
};

} // namespace

std::unique_ptr<LoudnessWork> makeLoudnessWork()
{
    return std::make_unique<Work>();
}

void install(Library &library)
{
    library.installLoudnessWork(makeLoudnessWork());
}

} // namespace quenlet::loud
