#pragma once

// The "art" image provider: "image://art/<release MBID>/front-500" (or "/back-500") gives the
// archive's picture straight from the network, never stored: the QML image cache is the only
// cache. Fetches run on a process-wide pool of two threads through the paced picture GET with a
// 20 s budget; at quit the pool closes and later requests finish at once with a null image.

#include <QQuickAsyncImageProvider>
#include <QString>

namespace quenlet {

class ArtImageProvider : public QQuickAsyncImageProvider
{
public:
    ArtImageProvider() = default;
    ~ArtImageProvider() override;

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

    // The ids this provider answers: a canonical release id, "/", then "front-500" or "back-500".
    static bool acceptedId(const QString &id);
    // The quit step, also for tests: closes the pool and cancels every live request.
    static void closeForQuit();
};

} // namespace quenlet
