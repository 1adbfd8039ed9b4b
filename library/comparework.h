#pragma once

// The compare preparation behind Library. It runs in the analysis layer, above the library store,
// so Library::compareLater and compareCancel are thin forwarders to the object start-up installs
// (quenlet::cmp::install). Without one, compareLater answers that the comparison could not be
// prepared and compareCancel does nothing.

#include <QString>
#include <QVariantList>

#include <memory>

class Library;

namespace quenlet {

class InFlight;

class CompareWork
{
public:
    virtual ~CompareWork() = default;

    // Abandons the current preparation and starts a new one on its own thread; returns at once.
    // running: the library's count of preparations, shared so a preparation may outlive the
    // library. dbPath: the library database the preparation opens its own connection on. GUI thread.
    virtual void later(Library &library, const std::shared_ptr<InFlight> &running, const QString &dbPath,
                       const QVariantList &picks, const QString &pageDir, int pageTrack, qint64 atMs,
                       const QVariantList &dacRates) = 0;
    // Abandons the current preparation without waiting for it. GUI thread.
    virtual void cancel() = 0;
};

} // namespace quenlet
