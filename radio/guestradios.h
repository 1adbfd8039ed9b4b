#pragma once

// The radio stations of remote guests: one per guest device and share, at most 12 at a time. Their
// answers come back tagged with share and device; an empty list means the station ran dry.

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantList>

namespace quenlet::radio {

class RadioStation;

class GuestRadios final : public QObject
{
    Q_OBJECT

public:
    explicit GuestRadios(QObject *parent = nullptr);
    ~GuestRadios() override;

    static constexpr int limit = 12;

    // The station of this guest device, made (off) when missing; none for an empty share or device
    // or when all stations are in use.
    RadioStation *stationFor(const QString &share, const QString &device);
    RadioStation *find(const QString &share, const QString &device) const;
    void drop(const QString &share, const QString &device);
    void dropShare(const QString &share);
    static QString keyFor(const QString &share, const QString &device);

    int count() const { return int(m_stations.size()); }

signals:
    void picks(QString share, QString device, QVariantList list);

private:
    void destroy(RadioStation *station);

    QHash<QString, RadioStation *> m_stations;
    QHash<QString, QString> m_owners;
};

} // namespace quenlet::radio
