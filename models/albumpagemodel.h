#pragma once

// The paged album list behind one shelf of the wall. rowCount is the whole shelf; rows come from
// pages of 100 loaded off the GUI thread on first access, at most 4 pages kept (least recently
// read goes first). Up to 5 pinned folders show in front. Every member lives on the GUI thread;
// the count and page jobs get copies of the parameters and answers of an older generation are
// dropped.

#include "models/refreshgate.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QVariantMap>

// Not final: the QML engine derives from every type it makes.
class AlbumPageModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(QString genre READ genre WRITE setGenre NOTIFY paramsChanged)
    Q_PROPERTY(QString artistFilter READ artistFilter WRITE setArtistFilter NOTIFY paramsChanged)
    Q_PROPERTY(QString searchQuery READ searchQuery WRITE setSearchQuery NOTIFY paramsChanged)
    Q_PROPERTY(int initialCount READ initialCount WRITE setInitialCount NOTIFY paramsChanged)
    Q_PROPERTY(int refreshTick READ refreshTick WRITE setRefreshTick NOTIFY refreshTickChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(bool recent READ recent WRITE setRecent NOTIFY paramsChanged)
    Q_PROPERTY(bool several READ several WRITE setSeveral NOTIFY paramsChanged)
    Q_PROPERTY(int libraryTotal READ libraryTotal WRITE setLibraryTotal NOTIFY paramsChanged)
    Q_PROPERTY(QString order READ order WRITE setOrder NOTIFY paramsChanged)
    Q_PROPERTY(QStringList pinned READ pinned WRITE setPinned NOTIFY paramsChanged)
    // True while the shelf's count job runs; the old rows are served meanwhile.
    Q_PROPERTY(bool counting READ counting NOTIFY countingChanged)

public:
    static constexpr int pageSize = 100;
    static constexpr int maxPages = 4;
    static constexpr int maxPinned = 5;

    enum Role {
        TitleRole = Qt::UserRole + 1,
        ArtistRole,
        GenreRole,
        CoverRole,
        BadgeRole,
        BaseRole,
        AccentRole,
        PathRole,
        AlbumDataRole,
        NotAllHereRole,
    };

    explicit AlbumPageModel(QObject *parent = nullptr);

    QString genre() const { return m_genre; }
    void setGenre(const QString &value);
    QString artistFilter() const { return m_artistFilter; }
    void setArtistFilter(const QString &value);
    QString searchQuery() const { return m_searchQuery; }
    void setSearchQuery(const QString &value);
    int initialCount() const { return m_initialCount; }
    void setInitialCount(int value);
    int refreshTick() const { return m_refreshTick; }
    void setRefreshTick(int value);
    int count() const { return m_count; }
    bool recent() const { return m_recent; }
    void setRecent(bool value);
    bool several() const { return m_several; }
    void setSeveral(bool value);
    int libraryTotal() const { return m_libraryTotal; }
    void setLibraryTotal(int value);
    QString order() const { return m_order; }
    void setOrder(const QString &value);
    QStringList pinned() const { return m_pinned; }
    void setPinned(const QStringList &value);
    bool counting() const { return m_counting; }

    // Replaces the cover of the loaded row of that folder (a displayable address, as
    // Library::artArrived gives it). A folder in no loaded row is ignored.
    Q_INVOKABLE void coverArrived(const QString &dir, const QString &cover);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Where the jobs open the library; empty (the library database) except in tests.
    void setDatabasePathForTests(const QString &path) { m_databasePath = path; }

signals:
    void paramsChanged();
    void countChanged();
    void refreshTickChanged();
    void countingChanged();
    // The rows now answer another question (not the same one counted again): views go back to
    // their start, as they would after a reset.
    void restarted();

private:
    void scheduleRefresh();
    void reset();
    void ensurePage(int page);
    void applyTotal(int total, const QList<QVariantMap> &pinnedRows);
    void pageArrived(int page, const QList<QVariantMap> &rows);
    void setCounting(bool value);

    // Loaded unpinned rows by unpinned index; pages most recently read first.
    QHash<int, QVariantMap> m_rowsByIndex;
    QList<int> m_pageRecency;
    QString m_genre;
    QString m_artistFilter;
    QString m_searchQuery;
    bool m_recent = false;
    bool m_several = false;
    int m_libraryTotal = 0;
    int m_initialCount = -1;
    QString m_order;
    QStringList m_pinned;
    QList<QVariantMap> m_pinnedRows;
    int m_refreshTick = 0;
    // A parameter changed since the last count was applied.
    bool m_newQuestion = true;
    int m_count = 0;
    quenlet::models::RefreshGate m_gate{this, [this] { reset(); }};
    int m_generation = 0;
    QSet<int> m_pagesInFlight;
    bool m_counting = false;
    QString m_databasePath;
};
