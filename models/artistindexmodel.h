#pragma once

// The artist directory of the wall: one row per artist key with its shown name, its number of
// albums and whether it is marked as a composer. One grouped statement per refresh runs on a pool
// thread; the recent filter and the comparison with the rows shown run on the GUI thread. Every
// member lives on the GUI thread.

#include "library/library.h"
#include "models/refreshgate.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QString>

struct ArtistIndexRow
{
    QString name;
    int albCount = 0;
    bool composerWord = false;

    bool operator==(const ArtistIndexRow &other) const = default;
};

// The job's answer: the rows of the statement and whether it ran.
struct ArtistIndexAnswer
{
    QList<ArtistIndexRow> rows;
    bool ok = false;
};

class QSqlDatabase;

// The statement of one refresh on the given connection (pool thread). ok is false when it failed.
ArtistIndexAnswer artistIndexRows(const QSqlDatabase &db, const QString &searchQuery, const QString &sort,
                                  int composerPlace);

// Not final: the QML engine derives from every type it makes.
class ArtistIndexModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(Library *lib READ lib WRITE setLib NOTIFY libraryChanged)
    Q_PROPERTY(QString searchQuery READ searchQuery WRITE setSearchQuery NOTIFY paramsChanged)
    Q_PROPERTY(int recentMode READ recentMode WRITE setRecentMode NOTIFY paramsChanged)
    Q_PROPERTY(int recentDays READ recentDays WRITE setRecentDays NOTIFY paramsChanged)
    Q_PROPERTY(QString sort READ sort WRITE setSort NOTIFY paramsChanged)
    Q_PROPERTY(int composerPlace READ composerPlace WRITE setComposerPlace NOTIFY paramsChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int totalArtists READ totalArtists NOTIFY countChanged)

public:
    enum Role { NameRole = Qt::UserRole + 1, AlbCountRole, ComposerWordRole };

    explicit ArtistIndexModel(QObject *parent = nullptr);
    ~ArtistIndexModel() override;

    Library *lib() const { return m_lib; }
    void setLib(Library *value);
    QString searchQuery() const { return m_searchQuery; }
    void setSearchQuery(const QString &value);
    int recentMode() const { return m_recentMode; }
    void setRecentMode(int value);
    int recentDays() const { return m_recentDays; }
    void setRecentDays(int value);
    QString sort() const { return m_sort; }
    void setSort(const QString &value);
    int composerPlace() const { return m_composerPlace; }
    void setComposerPlace(int value);
    int count() const { return int(m_rows.size()); }
    int totalArtists() const { return m_totalArtists; }

    // True when a row's name is exactly the text.
    Q_INVOKABLE bool contains(const QString &name) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void libraryChanged();
    void paramsChanged();
    void countChanged();

private:
    void scheduleRefresh();
    void refresh();
    void answered(const ArtistIndexAnswer &answer);
    void apply(const QList<ArtistIndexRow> &rows);

    QPointer<Library> m_lib;
    QString m_searchQuery;
    QString m_sort;
    int m_recentMode = 0;
    int m_recentDays = 20;
    int m_composerPlace = 0;
    QList<ArtistIndexRow> m_rows;
    int m_totalArtists = 0;
    quenlet::models::RefreshGate m_gate{this, [this] { refresh(); }};
};
