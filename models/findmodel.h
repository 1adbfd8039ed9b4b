#pragma once

// The wall's grouped search pane: the groups of the grouped find for a term, and one group listed in
// full page by page. A cleared term parks its answer for ten minutes, so that the same term typed
// again shows it at once. Every member lives on the GUI thread; the finds run on pool threads and
// answers of an older generation are dropped.

#include "library/library.h"

#include <QJsonArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

// Not final: the QML engine derives from every type it makes.
class FindModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Library *lib READ lib WRITE setLib NOTIFY libraryChanged)
    Q_PROPERTY(QString term READ term WRITE setTerm NOTIFY termChanged)
    Q_PROPERTY(QVariantMap found READ found NOTIFY foundChanged)
    Q_PROPERTY(bool empty READ empty NOTIFY foundChanged)
    Q_PROPERTY(QString allKind READ allKind NOTIFY allChanged)
    Q_PROPERTY(QVariantList allRows READ allRows NOTIFY allChanged)
    Q_PROPERTY(int allTotal READ allTotal NOTIFY allChanged)

public:
    // How long a cleared term keeps its answer.
    static constexpr qint64 parkingMs = 600000;

    explicit FindModel(QObject *parent = nullptr);
    ~FindModel() override;

    Library *lib() const { return m_lib; }
    void setLib(Library *value);
    QString term() const { return m_term; }
    void setTerm(const QString &value);
    QVariantMap found() const { return m_found; }
    bool empty() const { return m_answered && m_found.isEmpty(); }
    QString allKind() const { return m_allKind; }
    QVariantList allRows() const { return m_allRows; }
    int allTotal() const { return m_allTotal; }

    // Lists the group `kind` in full, from its first page.
    Q_INVOKABLE void seeAll(const QString &kind);
    // The next page of the listed group, unless one is being fetched or all are loaded.
    Q_INVOKABLE void more();
    Q_INVOKABLE void closeAll();

    // The clock of the parking rule, in milliseconds since the epoch; tests move it.
    void setClockForTests(qint64 (*now)()) { m_now = now; }

signals:
    void libraryChanged();
    void termChanged();
    void foundChanged();
    void allChanged();

private:
    void ask();
    void askPage();
    QJsonArray matchingPlaylists() const;
    void clearAll();
    void libraryShelvesChanged();

    QPointer<Library> m_lib;
    QString m_term;
    QVariantMap m_found;
    QString m_allKind;
    QVariantList m_allRows;
    int m_allTotal = 0;
    int m_generation = 0;
    bool m_answered = false;
    bool m_loadingMore = false;
    QString m_parkedTerm;
    qint64 m_parkedAt = 0;
    qint64 (*m_now)() = nullptr;
};
