#pragma once

// The albums that best match a search, ranked: artist or album text starting with the search
// first, then albums in which a word starts with it, then the rest. A short list refreshed off the
// GUI thread, and the single best album for a term at once on the GUI thread. It answers only
// when the full-text index serves every word of the search. Every member lives on the GUI thread.

#include "library/library.h"
#include "models/refreshgate.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVariantMap>

class QSqlDatabase;

// The ranking statement around further album conditions (`extra`, beginning with " AND ").
QString topResultsSql(const QString &extra);
// Up to `cap` album rows with their "tier" (1 to 3), best first; none unless every word of the
// text is searchable in the full-text index, or when the statement fails. Any thread.
QList<QVariantMap> topResultRows(const QSqlDatabase &db, const QString &text, const QString &shelfFilter,
                                 const QString &artistFilter, int cap);

// Not final: the QML engine derives from every type it makes.
class TopResultsModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(Library *lib READ lib WRITE setLib NOTIFY libraryChanged)
    Q_PROPERTY(QString searchQuery READ searchQuery WRITE setSearchQuery NOTIFY paramsChanged)
    Q_PROPERTY(QString shelfFilter READ shelfFilter WRITE setShelfFilter NOTIFY paramsChanged)
    Q_PROPERTY(QString artistFilter READ artistFilter WRITE setArtistFilter NOTIFY paramsChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    struct Row
    {
        QString title;
        QString artist;
        QString genre;
        QString cover;
        QString badge;
        QString base;
        QString accent;
        QString path;
        int tier = 3;
        QVariantMap albumData;
    };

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
        TierRole,
        NotAllHereRole,
    };

    explicit TopResultsModel(QObject *parent = nullptr);
    ~TopResultsModel() override;

    Library *lib() const { return m_lib; }
    void setLib(Library *value);
    QString searchQuery() const { return m_searchQuery; }
    void setSearchQuery(const QString &value);
    QString shelfFilter() const { return m_shelfFilter; }
    void setShelfFilter(const QString &value);
    QString artistFilter() const { return m_artistFilter; }
    void setArtistFilter(const QString &value);
    int count() const { return int(m_rows.size()); }

    // The best album for the model's own search, whatever its tier; an empty map when none.
    Q_INVOKABLE QVariantMap bestMatch();
    // The best album for the term with the model's shelf and artist filters. Runs on the GUI
    // thread's library connection; an empty map when none or when that connection is closed.
    Q_INVOKABLE QVariantMap bestMatchFor(const QString &term);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The pool-thread work of a refresh: up to 12 rows, none when no row is of tier 1 or 2.
    static QList<Row> topResultsWorker(const QSqlDatabase &db, const QString &searchQuery, const QString &shelfFilter,
                                       const QString &artistFilter);

signals:
    void libraryChanged();
    void paramsChanged();
    void countChanged();

private:
    void paramsUpdated();
    void scheduleRefresh();
    void refresh();
    void apply(bool ok, const QList<Row> &rows, const QString &searchQuery, const QString &shelfFilter,
               const QString &artistFilter);

    QPointer<Library> m_lib;
    QString m_searchQuery;
    QString m_shelfFilter;
    QString m_artistFilter;
    QList<Row> m_rows;
    quenlet::models::RefreshGate m_gate{this, [this] { refresh(); }};
};
