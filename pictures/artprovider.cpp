/*
 * Serves "art" image requests asynchronously. Each request gets an ArtResponse and an ArtShared
 * block, and both the response and the pool job hold the block through shared_ptr, so whichever
 * lives longer keeps it valid. The job fetches the picture over HTTPS and decodes it. Then, under
 * the block's lock, it queues delivery to the response only if the response still exists. A
 * process-wide ArtState holds the lazily created pool, the closed flag and a registry of live
 * blocks, so closeForQuit can cancel all of them and join the pool.
 */
#include "pictures/artprovider.h"

#include "core/desktop/crashstack.h"
#include "pictures/fetch/politefetch.h"

#include <QCoreApplication>
#include <QImage>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QQuickTextureFactory>
#include <QRegularExpression>
#include <QRunnable>
#include <QSet>
#include <QThreadPool>
#include <QThreadStorage>
#include <QUrl>

#include <atomic>
#include <memory>

namespace quenlet {

namespace {

constexpr int budgetMs = 20000;

class ArtResponse;

// The meeting point between a response and its fetch job; lock guards response, which the response
// clears in its destructor so the job never queues a call to a deleted object.
struct ArtShared {
    QMutex lock;
    ArtResponse *response = nullptr;
    std::atomic<bool> cancelled{false};
    // Unregisters itself under the state mutex, so the registry only ever holds blocks that a
    // response or job still owns.
    ~ArtShared();
};

struct ArtState {
    QMutex mutex;
    QThreadPool *pool = nullptr;
    bool closed = false;
    // Raw pointers; an entry lives until ArtShared's destructor removes it under the same mutex
    // closeForQuit iterates under.
    QSet<ArtShared *> registry;
};

ArtState &artState()
{
    static ArtState state;
    return state;
}

ArtShared::~ArtShared()
{
    ArtState &s = artState();
    QMutexLocker guard(&s.mutex);
    s.registry.remove(this);
}

class ArtResponse final : public QQuickImageResponse
{
public:
    explicit ArtResponse(std::shared_ptr<ArtShared> state)
        : m_state(std::move(state))
    {
    }
    ~ArtResponse() override
    {
        // Taking the lock waits out a job that is in the middle of queueing delivery, so no job
        // can see this pointer afterwards.
        QMutexLocker guard(&m_state->lock);
        m_state->response = nullptr;
    }
    QQuickTextureFactory *textureFactory() const override
    {
        return QQuickTextureFactory::textureFactoryForImage(m_image);
    }
    // Only raises the flag; the job checks it before starting, during the GET through the pointer
    // handed to pictureGet, and before decoding.
    void cancel() override { m_state->cancelled.exchange(true); }

    void deliver(const QImage &image)
    {
        m_image = image;
        emit finished();
    }

private:
    std::shared_ptr<ArtShared> m_state;
    QImage m_image;
};

// Every path through here ends by queueing a delivery while the response exists, a null image when
// cancelled, refused or failed, so the response still emits finished.
void fetchJob(const std::shared_ptr<ArtShared> &state, const QString &id)
{
    QImage image;
    // An id that fails acceptedId is never fetched and gets a null image.
    if (!state->cancelled.load() && ArtImageProvider::acceptedId(id)) {
        // Per pool thread, in a QThreadStorage so it is freed inside the thread's finish, before
        // the pool joined at exit lets the program's statics go.
        static QThreadStorage<QNetworkAccessManager *> managers;
        if (!managers.hasLocalData())
            managers.setLocalData(new QNetworkAccessManager);
        QNetworkAccessManager *manager = managers.localData();
        QUrl url;
        url.setScheme(QStringLiteral("https"));
        url.setHost(art::pictureHosts().archiveHost);
        // An id such as "<release id>/front-500" becomes the path "/release/<release
        // id>/front-500" on the archive host.
        url.setPath(QStringLiteral("/release/") + id);
        const QByteArray bytes = art::pictureGet(*manager, url, budgetMs, &state->cancelled);
        if (!bytes.isEmpty() && !state->cancelled.load())
            image.loadFromData(bytes);
        // The pool thread runs no event loop: finished replies are freed here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The lock plus the null check mean delivery is queued only while the response exists; the
    // queued call then runs on the response's thread.
    QMutexLocker guard(&state->lock);
    if (ArtResponse *response = state->response) {
        QMetaObject::invokeMethod(
            response, [response, image] { response->deliver(image); }, Qt::QueuedConnection);
    }
}

} // namespace

ArtImageProvider::~ArtImageProvider() = default;

bool ArtImageProvider::acceptedId(const QString &id)
{
    static const QRegularExpression form(QStringLiteral(
        "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/(front|back)-500$"));
    return form.match(id).hasMatch();
}

QQuickImageResponse *ArtImageProvider::requestImageResponse(const QString &id, const QSize &)
{
    auto state = std::make_shared<ArtShared>();
    ArtState &s = artState();
    {
        QMutexLocker guard(&s.mutex);
        // After quit the block is born cancelled and never registered, so the job below skips the
        // network and only queues a null image.
        if (s.closed)
            state->cancelled = true;
        else
            s.registry.insert(state.get());
    }
    auto *response = new ArtResponse(state);
    state->response = response;
    QThreadPool *pool = nullptr;
    {
        QMutexLocker guard(&s.mutex);
        if (!s.pool && !s.closed) {
            s.pool = new QThreadPool;
            // An expiry of -1 keeps both threads alive, so each keeps its thread-local network
            // manager for later fetches.
            s.pool->setMaxThreadCount(2);
            s.pool->setExpiryTimeout(-1);
            // With no application object nothing closes the pool except an explicit closeForQuit.
            if (QCoreApplication *app = QCoreApplication::instance())
                QObject::connect(app, &QCoreApplication::aboutToQuit, app, &ArtImageProvider::closeForQuit);
        }
        pool = s.pool;
        if (pool) {
            // Started while still holding the mutex, so closeForQuit cannot take the pool away
            // between reading it and starting the job.
            pool->start(
                [state, id] {
                    reserveCrashStack();
                    fetchJob(state, id);
                },
                0);
        }
    }
    // After quit there is no pool; the already cancelled job runs here synchronously and just
    // queues the null image.
    if (!pool)
        fetchJob(state, id);
    return response;
}

void ArtImageProvider::closeForQuit()
{
    ArtState &s = artState();
    QThreadPool *pool = nullptr;
    {
        QMutexLocker guard(&s.mutex);
        // Setting closed under the mutex stops any later request from registering or recreating
        // the pool.
        s.closed = true;
        for (ArtShared *state : std::as_const(s.registry))
            state->cancelled = true;
        // Taking the pointer lets the join happen outside the mutex; a finishing job may drop the
        // last ArtShared, whose destructor needs this mutex, so joining under it would deadlock.
        pool = std::exchange(s.pool, nullptr);
    }
    if (pool) {
        // clear drops jobs not yet started; waitForDone(-1) waits without limit for the running
        // ones, which end early because their blocks are cancelled.
        pool->clear();
        pool->waitForDone(-1);
        delete pool;
    }
}

} // namespace quenlet
