#pragma once

// Small helpers with decisions of their own, for the names, spellings, shelf, years and mixtape
// votes steps: which spelling of an artist the album database confirms, which releases carry an
// artist, a release's titles and lengths, whether a title only repeats its folder's name, whether a
// text is in a script the listener reads, whether a spelling may replace the listener's text, the
// shelf step's notes of what it saw, the tail of a name, a year marked as settled, and the year a
// folder's name gives.

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class QSqlDatabase;
class QSqlQuery;

namespace quenlet {

// The album database's spelling of the name when exactly one artist has it (any letter case);
// empty otherwise or when the statement fails.
QString uniqueArtistSpelling(const QSqlDatabase &mbDb, const QString &name);

// The mixtape votes step's memory of one run: each artist and each release is read once.
class MixtapeLookups
{
public:
    struct Titles
    {
        QString titles;       // as stored: joined by U+001F
        QList<quint16> secs; // one per track
    };

    explicit MixtapeLookups(const QSqlDatabase &mbDb);

    // (album id, release id) of the releases by the artist, then of those crediting it.
    QList<QPair<qint64, qint64>> releasesOfArtist(const QString &artist);
    Titles releaseTitlesAndLengths(qint64 releaseId);

private:
    QString m_connection;
    QHash<QString, QList<QPair<qint64, qint64>>> m_releases;
    QHash<qint64, Titles> m_titles;
};

// The title says only what the folder's name (with or without its suffix) says.
bool titleIsFolderName(const QString &dir, const QString &title);

// The text's first non-Latin script is among the expected ones; a text with no such script must
// hold a Latin letter.
bool inExpectedScript(const QSet<int> &expected, const QString &text);

// Whether a spelling from the album database may replace the current text. The spellings step
// makes one per record.
class SpellingJudge
{
public:
    SpellingJudge(const QSet<int> &expected, bool partOfSet, bool strongVerdict)
        : m_expected(expected), m_partOfSet(partOfSet), m_strong(strongVerdict)
    {
    }
    bool acceptSpelling(const QString &current, const QString &candidate, bool albumLevel) const;

private:
    QSet<int> m_expected;
    bool m_partOfSet;
    bool m_strong;
};

// One record as the shelf step reads it.
struct ShelfRow
{
    qint64 id = 0;
    QString dir;
    QString artist;
    QString genre;
    QString mbid;
    QString shelfArtist;
    QString nameLatin;
    QString artistKey;
    QString worksFrom; // works_from "|" guess_from
};
ShelfRow readShelfRow(const QSqlQuery &query);

// The signature the shelf step compares a record by (U+001F between the nine values).
QString shelfSignature(const ShelfRow &row, const QString &stamp, const QString &shelfArtist, const QString &nameLatin,
                       const QString &artistKey);

// The short name's words are the last words of the long name, which has more of them; the short
// name has at least four letters or digits in all. Words of any script.
bool endsWithName(const QString &shortName, const QString &longName);

// The shelf step's note of a record it looked at.
struct ShelfFound
{
    qint64 person = 0;
    QString canon;
    bool fromWork = false;
};
class ShelfSeenNotes
{
public:
    // `insert` is prepared with "INSERT OR REPLACE INTO shelf_seen(dir, sig, person, canon, fromwork)
    // VALUES(?,?,?,?,?)"; `writing` answers whether the step runs over the whole library unstopped.
    ShelfSeenNotes(QSqlQuery &insert, const QString &stamp, std::function<bool()> writing)
        : m_insert(insert), m_stamp(stamp), m_writing(std::move(writing))
    {
    }
    QHash<QString, ShelfFound> foundNow;  // by folder: found in this run
    QHash<QString, ShelfFound> foundThen; // by folder: read back from shelf_seen
    void noteShelfSeen(const ShelfRow &row, const QString &shelfArtist, const QString &nameLatin,
                       const QString &artistKey);

private:
    QSqlQuery &m_insert;
    QString m_stamp;
    std::function<bool()> m_writing;
};

// The years step: a record whose year stays as it is is not asked again until its MBID or the
// album database changes. `update` is prepared with "UPDATE albums SET year_from=? WHERE id=?".
void markYearSettled(bool albumDbOpen, QSqlQuery &update, const QString &stamp, qint64 id, const QString &mbid);

// The smallest year from 1900 to 2029 in the folder's name, not touching other digits, when it is
// 1930 or later and at least six years before the reference year; else 0.
int yearInFolderName(const QString &dir, int referenceYear);

} // namespace quenlet
