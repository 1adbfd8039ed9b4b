#pragma once

// The tracks zone of a search: tracks whose folded titles contain every folded word of the search,
// with their album's facts, scoped like the wall by a genre and an artist. The database picks the
// albums whose search text matches; the job then walks their tracklists. Every member lives on the
// GUI thread.

#include "library/library.h"
#include "models/refreshgate.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVariantMap>

class QSqlDatabase;

struct TrackHit
{
    QString track;
    QString albumTitle;
    QString artist;
    QString cover;
    QString base;
    QString accent;
    QString badge;
    QString path;
    int trackIndex = 0;
    QVariantMap album;
};

// Up to 30 hits from up to 60 albums, in album order then tracklist order; none while some word
// is not searchable in the full-text index. An album's repeated title gives one hit. Pool thread.
QList<TrackHit> trackResultsJob(const QString &searchQuery, const QString &shelfFilter, const QString &artistFilter,
                                const QSqlDatabase &db);

// Not final: the QML engine derives from every type it makes.
class TrackResultsModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(Library *lib READ lib WRITE setLib NOTIFY libraryChanged)
    Q_PROPERTY(QString searchQuery READ searchQuery WRITE setSearchQuery NOTIFY paramsChanged)
    Q_PROPERTY(QString shelfFilter READ shelfFilter WRITE setShelfFilter NOTIFY paramsChanged)
    Q_PROPERTY(QString artistFilter READ artistFilter WRITE setArtistFilter NOTIFY paramsChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        TrackRole = Qt::UserRole + 1,
        AlbumTitleRole,
        ArtistRole,
        CoverRole,
        BaseRole,
        AccentRole,
        BadgeRole,
        TrackIndexRole,
        PathRole,
        AlbumRole,
    };

    explicit TrackResultsModel(QObject *parent = nullptr);
    ~TrackResultsModel() override;

    Library *lib() const { return m_lib; }
    void setLib(Library *value);
    QString searchQuery() const { return m_searchQuery; }
    void setSearchQuery(const QString &value);
    QString shelfFilter() const { return m_shelfFilter; }
    void setShelfFilter(const QString &value);
    QString artistFilter() const { return m_artistFilter; }
    void setArtistFilter(const QString &value);
    int count() const { return int(m_rows.size()); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void libraryChanged();
    void paramsChanged();
    void countChanged();

private:
    void paramsUpdated();
    void scheduleRefresh();
    void refresh();
    void apply(bool ok, const QList<TrackHit> &hits, const QString &searchQuery, const QString &shelfFilter,
               const QString &artistFilter);

    QPointer<Library> m_lib;
    QString m_searchQuery;
    QString m_shelfFilter;
    QString m_artistFilter;
    QList<TrackHit> m_rows;
    quenlet::models::RefreshGate m_gate{this, [this] { refresh(); }};
};
