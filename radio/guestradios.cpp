/*
 * Keeps one radio station per guest share and device, keyed by both. A side table maps each key to
 * its share, so every station of one share can be dropped together. Each station's picks are
 * re-emitted with the share and device attached, and a station that runs dry sends an empty list.
 * When the last station goes, the shared radio profile is forgotten.
 */
#include "radio/guestradios.h"

#include "radio/profile.h"
#include "radio/station.h"

namespace quenlet::radio {

GuestRadios::GuestRadios(QObject *parent)
    : QObject(parent)
{
}

GuestRadios::~GuestRadios()
{
    // The stations are copied out and both tables cleared before any delete, so no station can be
    // reached through them while it is being deleted.
    const QList<RadioStation *> stations = m_stations.values();
    m_stations.clear();
    m_owners.clear();
    for (RadioStation *station : stations)
        delete station;
    forgetProfile(sharedProfile());
}

QString GuestRadios::keyFor(const QString &share, const QString &device)
{
    // The 0x1F separator keeps "ab"+"c" apart from "a"+"bc", as long as neither part contains that
    // character.
    return share + QChar(0x1F) + device;
}

RadioStation *GuestRadios::stationFor(const QString &share, const QString &device)
{
    if (share.isEmpty() || device.isEmpty())
        return nullptr;
    const QString key = keyFor(share, device);
    // An existing station is returned even at the limit; only a new one is refused. With 12 in
    // use, a 13th guest gets none.
    if (RadioStation *station = m_stations.value(key))
        return station;
    if (m_stations.size() >= limit) {
        qWarning().noquote() << QStringLiteral("remote: guest radio refused — all %1 stations are in use").arg(limit);
        return nullptr;
    }
    auto *station = new RadioStation(this, true);
    m_stations.insert(key, station);
    m_owners.insert(key, share);
    // Share and device are captured by value, so each relay tags the list with its own guest.
    connect(station, &RadioStation::picks, this, [this, share, device](const QVariantList &list) {
        emit picks(share, device, list);
    });
    connect(station, &RadioStation::dry, this, [this, share, device](const QString &) {
        emit picks(share, device, QVariantList());
    });
    return station;
}

RadioStation *GuestRadios::find(const QString &share, const QString &device) const
{
    if (share.isEmpty() || device.isEmpty())
        return nullptr;
    return m_stations.value(keyFor(share, device));
}

void GuestRadios::destroy(RadioStation *station)
{
    station->stop();
    delete station;
}

void GuestRadios::drop(const QString &share, const QString &device)
{
    if (share.isEmpty() || device.isEmpty())
        return;
    const QString key = keyFor(share, device);
    // An unknown key removes nothing and returns quietly.
    RadioStation *station = m_stations.take(key);
    m_owners.remove(key);
    if (!station)
        return;
    destroy(station);
    if (m_stations.isEmpty())
        forgetProfile(sharedProfile());
}

void GuestRadios::dropShare(const QString &share)
{
    if (share.isEmpty())
        return;
    QStringList keys;
    // Keys are gathered first so that m_owners is not changed while it is being iterated.
    for (auto it = m_owners.constBegin(); it != m_owners.constEnd(); ++it) {
        if (it.value() == share)
            keys.append(it.key());
    }
    for (const QString &key : std::as_const(keys)) {
        m_owners.remove(key);
        if (RadioStation *station = m_stations.take(key))
            destroy(station);
    }
    if (m_stations.isEmpty())
        forgetProfile(sharedProfile());
}

} // namespace quenlet::radio
