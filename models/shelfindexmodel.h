#pragma once

// The genre shelves of the library with their album counts, and the wall's crate pictures and
// counts. One unfiltered instance counts the library; instances with a `source` copy its rows while
// no filter is set and only filter, order and decorate them. Counting runs on a pool thread; the
// small invokable methods run on the GUI thread's library connection. Every member lives on the
// GUI thread.

#include "library/library.h"
#include "models/refreshgate.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class QSqlDatabase;

struct GenreCount
{
    QString genre;
    int count = 0;

    bool operator==(const GenreCount &other) const = default;
};

// What a counting job hands back.
struct ShelfAnswer
{
    QList<GenreCount> rows;
    bool ok = false;
    QString shelfFilter;
    QString artistFilter;
    QString searchQuery;
    int records = -1;
    int versions = -1;
    // Faces of families with more than one version, when asked for; -1 otherwise.
    int several = -1;
};

// The genre of the versions lead row: U+0001 then "versions".
QString severalVersionsRowGenre();

// Stable: larger counts first, "Unspecified" always last.
void sortGenreCounts(QList<GenreCount> &rows);
// Faces of families with more than one version; 0 when the connection is closed or it fails.
int countSeveralVersions(const QSqlDatabase &db);
// Albums that arrived since sinceMs (never more than 30 days back), without bursts of at least
// max(50, libraryAlbums / 20) albums arriving within two minutes of each other.
int countArrivalsSince(const QSqlDatabase &db, double sinceMs, int libraryAlbums);
// The counting job on its connection (pool thread): the rows for the filters, with `unfiltered`
// and a known library size the records and versions, and with `withSeveral` the several count.
ShelfAnswer shelfIndexAnswer(const QSqlDatabase &db, const QString &shelfFilter, const QString &artistFilter,
                             const QString &searchQuery, bool unfiltered, int albumCount, bool withSeveral = false);

// Not final: the QML engine derives from every type it makes.
class ShelfIndexModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(Library *lib READ lib WRITE setLib NOTIFY libraryChanged)
    Q_PROPERTY(QString shelfFilter READ shelfFilter WRITE setShelfFilter NOTIFY paramsChanged)
    Q_PROPERTY(QString artistFilter READ artistFilter WRITE setArtistFilter NOTIFY paramsChanged)
    Q_PROPERTY(QString searchQuery READ searchQuery WRITE setSearchQuery NOTIFY paramsChanged)
    Q_PROPERTY(ShelfIndexModel *source READ source WRITE setSource NOTIFY paramsChanged)
    Q_PROPERTY(int minCount READ minCount WRITE setMinCount NOTIFY paramsChanged)
    Q_PROPERTY(int maxCount READ maxCount WRITE setMaxCount NOTIFY paramsChanged)
    Q_PROPERTY(bool byCount READ byCount WRITE setByCount NOTIFY paramsChanged)
    Q_PROPERTY(bool leadRecent READ leadRecent WRITE setLeadRecent NOTIFY paramsChanged)
    Q_PROPERTY(bool leadSeveral READ leadSeveral WRITE setLeadSeveral NOTIFY paramsChanged)
    Q_PROPERTY(int totalCount READ totalCount NOTIFY countChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int records READ records NOTIFY recordsChanged)
    Q_PROPERTY(int versions READ versions NOTIFY recordsChanged)

public:
    enum Role { GenreRole = Qt::UserRole + 1, CountRole };

    explicit ShelfIndexModel(QObject *parent = nullptr);
    ~ShelfIndexModel() override;

    Library *lib() const { return m_lib; }
    void setLib(Library *value);
    QString shelfFilter() const { return m_shelfFilter; }
    void setShelfFilter(const QString &value);
    QString artistFilter() const { return m_artistFilter; }
    void setArtistFilter(const QString &value);
    QString searchQuery() const { return m_searchQuery; }
    void setSearchQuery(const QString &value);
    ShelfIndexModel *source() const { return m_source; }
    void setSource(ShelfIndexModel *value);
    int minCount() const { return m_minCount; }
    void setMinCount(int value);
    int maxCount() const { return m_maxCount; }
    void setMaxCount(int value);
    bool byCount() const { return m_byCount; }
    void setByCount(bool value);
    bool leadRecent() const { return m_leadRecent; }
    void setLeadRecent(bool value);
    bool leadSeveral() const { return m_leadSeveral; }
    void setLeadSeveral(bool value);
    int totalCount() const { return m_totalCount; }
    int count() const { return int(m_rows.size()); }
    int records() const { return m_records; }
    int versions() const { return m_versions; }

    // Up to 8 picture addresses of albums of the genre, one per title; empty for an empty genre.
    Q_INVOKABLE QStringList covers(const QString &genre) const;
    // Up to 8 picture addresses of the newest albums, one per title.
    Q_INVOKABLE QStringList recentCovers() const;
    // Up to 8 picture addresses of the newest records held in several versions.
    Q_INVOKABLE QStringList severalCovers() const;
    Q_INVOKABLE int severalCount() const;
    // Arrivals of the last `days` days; 0 below one day.
    Q_INVOKABLE int recentCount(int days) const;
    Q_INVOKABLE int arrivalsSince(double sinceMs) const;
    // The first album of the current filters as an album row, or an empty map.
    Q_INVOKABLE QVariantMap firstMatch() const;
    Q_INVOKABLE int indexOfGenre(const QString &genre) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Takes a counting job's answer on the GUI thread; an answer for other filters asks again.
    void answered(const ShelfAnswer &answer);

signals:
    void libraryChanged();
    void paramsChanged();
    void countChanged();
    void recordsChanged();
    // The several count changed: copies redo their lead row.
    void severalChanged();

private:
    bool unfiltered() const;
    int librarySize() const;
    void paramsUpdated();
    void scheduleRefresh();
    void refresh();
    void applyRows(const QList<GenreCount> &rows, int several);
    void changeRows(const QList<GenreCount> &rows);

    QPointer<Library> m_lib;
    QString m_shelfFilter;
    QString m_artistFilter;
    QString m_searchQuery;
    int m_minCount = 0;
    int m_maxCount = 0;
    bool m_byCount = false;
    bool m_leadRecent = false;
    bool m_leadSeveral = false;
    QPointer<ShelfIndexModel> m_source;
    QList<GenreCount> m_rows;
    int m_totalCount = 0;
    int m_records = -1;
    int m_versions = -1;
    // From the last answer that counted it; -1 before.
    int m_several = -1;
    quenlet::models::RefreshGate m_gate{this, [this] { refresh(); }};
};
