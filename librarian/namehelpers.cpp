/*
 * Helpers that each answer one question for the librarian steps, by querying the album database,
 * folding names or reading a folder's name. MixtapeLookups keeps only a connection name and two
 * caches, so one object reads each artist's releases and each release's tracklist once.
 * SpellingJudge holds a record's expected scripts and verdict flags and applies them to every
 * spelling asked about. ShelfSeenNotes and markYearSettled bind values into queries the caller has
 * already prepared, so the bind order here must match those statements. The remaining functions
 * keep no state.
 */
#include "librarian/namehelpers.h"

#include "albumdb/foldsim.h"
#include "albumdb/identify/names.h"
#include "library/library.h"
#include "library/locations/locationkeys.h"
#include "text/placeholders.h"

#include <QRegularExpression>
#include <QSqlQuery>

using namespace Qt::Literals::StringLiterals;

namespace quenlet {

// LIMIT 2 is enough to tell one match from several. For "abba", a single row "ABBA" gives "ABBA",
// but rows "ABBA" and "Abba" give an empty result.
QString uniqueArtistSpelling(const QSqlDatabase &mbDb, const QString &name)
{
    QSqlQuery q(mbDb);
    q.setForwardOnly(true);
    if (!q.prepare(u"SELECT name FROM artist WHERE name=? COLLATE NOCASE LIMIT 2"_s))
        return {};
    q.addBindValue(name);
    if (!q.exec())
        return {};
    QStringList found;
    while (q.next())
        found << q.value(0).toString();
    return found.size() == 1 ? found.constFirst() : QString();
}

// Each lookup fetches the connection by this name without opening it (the false argument), so the
// object never holds a QSqlDatabase of its own.
MixtapeLookups::MixtapeLookups(const QSqlDatabase &mbDb)
    : m_connection(mbDb.connectionName())
{
}

QList<QPair<qint64, qint64>> MixtapeLookups::releasesOfArtist(const QString &artist)
{
    // The cache also holds empty lists, so an artist with no releases, or whose queries failed, is
    // not asked again by this object.
    if (const auto it = m_releases.constFind(artist); it != m_releases.cend())
        return it.value();
    QList<QPair<qint64, qint64>> out;
    const QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // The two queries add to one list: first the releases whose artist column matches, then those
    // crediting the artist by name. A release found by both appears twice, and a statement that
    // fails to prepare is skipped alone.
    for (const QString &sql : {u"SELECT album, id FROM release WHERE artist=?"_s,
                               u"SELECT r.album, r.id FROM credit cr JOIN artist a ON a.id=cr.artist "
                               "JOIN release r ON r.id=cr.release WHERE a.name=?"_s}) {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!q.prepare(sql))
            continue;
        q.addBindValue(artist);
        if (q.exec())
            while (q.next())
                out.append({q.value(0).toLongLong(), q.value(1).toLongLong()});
    }
    m_releases.insert(artist, out);
    return out;
}

MixtapeLookups::Titles MixtapeLookups::releaseTitlesAndLengths(qint64 releaseId)
{
    // An empty entry is cached too when the release has no row or the statement fails.
    if (const auto it = m_titles.constFind(releaseId); it != m_titles.cend())
        return it.value();
    Titles entry;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    if (q.prepare(u"SELECT titles, secs FROM tracklist WHERE id=?"_s)) {
        q.addBindValue(releaseId);
        if (q.exec() && q.next()) {
            entry.titles = q.value(0).toString();
            // Each length is two bytes, low byte first: 0x2C then 0x01 gives 0x012C = 300 seconds.
            // The i + 1 bound drops an odd trailing byte.
            const QByteArray secs = q.value(1).toByteArray();
            for (qsizetype i = 0; i + 1 < secs.size(); i += 2)
                entry.secs << quint16(quint8(secs.at(i)) | (quint8(secs.at(i + 1)) << 8));
        }
    }
    m_titles.insert(releaseId, entry);
    return entry;
}

bool titleIsFolderName(const QString &dir, const QString &title)
{
    // A title that folds to nothing never counts as the folder's name.
    const QString folded = mb::foldName(title);
    if (folded.isEmpty())
        return false;
    const QString path = libint::resolveLoose(dir);
    // When there is no '/', lastIndexOf gives -1, so mid(0) takes the whole path.
    const QString name = path.mid(path.lastIndexOf(u'/') + 1);
    if (mb::foldName(name) == folded)
        return true;
    // The name is also compared without its last suffix, so folder "Blue.1999" matches title
    // "Blue". A name starting with its only dot leaves an empty stem.
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot >= 0 && mb::foldName(name.left(dot)) == folded;
}

bool inExpectedScript(const QSet<int> &expected, const QString &text)
{
    // A result of 0 is taken as "no non-Latin script", and only then does the Latin check below
    // run.
    const int script = mb::firstNonLatinScript(text);
    if (script != 0)
        return expected.contains(script);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Counts ASCII letters and U+00C0–U+024F; a text of digits and punctuation alone gives
        // false.
        if ((u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= 0x00C0 && u <= 0x024F))
            return true;
    }
    return false;
}

bool SpellingJudge::acceptSpelling(const QString &current, const QString &candidate, bool albumLevel) const
{
    // Trimming serves only the empty and unchanged checks; the later tests see the untrimmed
    // texts. A close match under sameTitleIgnoringYear is accepted before the set and verdict
    // checks can refuse it.
    const QString now = current.trimmed();
    const QString next = candidate.trimmed();
    if (next.isEmpty() || now == next)
        return false;
    if (names::isPlaceholderTitle(current))
        return false;
    if (!inExpectedScript(m_expected, candidate))
        return false;
    if (mb::sameTitleIgnoringYear(current, candidate, m_expected))
        return true;
    if ((albumLevel && m_partOfSet) || !m_strong)
        return false;
    // For a current album text of 4 characters, candidates of up to 18 characters pass and 19 or
    // more are refused.
    if (albumLevel && candidate.size() > 2 * current.size() + 10)
        return false;
    return true;
}

ShelfRow readShelfRow(const QSqlQuery &query)
{
    ShelfRow row;
    // Column order must follow the caller's SELECT: id, dir, artist, genre, mbid, shelf artist,
    // Latin name, artist key, works_from.
    row.id = query.value(0).toLongLong();
    row.dir = query.value(1).toString();
    row.artist = query.value(2).toString();
    row.genre = query.value(3).toString();
    row.mbid = query.value(4).toString();
    row.shelfArtist = query.value(5).toString();
    row.nameLatin = query.value(6).toString();
    row.artistKey = query.value(7).toString();
    row.worksFrom = query.value(8).toString();
    return row;
}

QString shelfSignature(const ShelfRow &row, const QString &stamp, const QString &shelfArtist, const QString &nameLatin,
                       const QString &artistKey)
{
    // The folder is left out, and the three name values come from the arguments rather than from
    // the row's own fields.
    return QStringList{QString::number(row.id), row.artist, row.genre, row.mbid, row.worksFrom, stamp, shelfArtist,
                       nameLatin, artistKey}
        .join(QChar(31));
}

bool endsWithName(const QString &shortName, const QString &longName)
{
    // Unicode word characters, so a Greek or Cyrillic surname splits as a Latin one does.
    static const QRegularExpression separators(u"[^\\w]+"_s, QRegularExpression::UseUnicodePropertiesOption);
    const QStringList shortWords = Library::fold(shortName).split(separators, Qt::SkipEmptyParts);
    const QStringList longWords = Library::fold(longName).split(separators, Qt::SkipEmptyParts);
    // The long name needs strictly more words, so equal names give false. "Cash" against "Johnny
    // Cash" passes, while "Li" against "Jet Li" fails the four-character minimum.
    if (shortWords.isEmpty() || longWords.size() <= shortWords.size() || shortWords.join(QString()).size() < 4)
        return false;
    // Compares the long name's last words, as many as the short name has.
    return longWords.mid(longWords.size() - shortWords.size()) == shortWords;
}

void ShelfSeenNotes::noteShelfSeen(const ShelfRow &row, const QString &shelfArtist, const QString &nameLatin,
                                   const QString &artistKey)
{
    // Nothing is written without a callback, or when it answers false.
    if (!m_writing || !m_writing())
        return;
    ShelfFound found;
    // This run's finding wins over the one read back; with neither, a default ShelfFound (person
    // 0, empty canon, not from a work) is written.
    if (const auto now = foundNow.constFind(row.dir); now != foundNow.cend())
        found = now.value();
    else if (const auto then = foundThen.constFind(row.dir); then != foundThen.cend())
        found = then.value();
    // The exec result is not checked, so a failed write leaves no trace here.
    m_insert.addBindValue(row.dir);
    m_insert.addBindValue(shelfSignature(row, m_stamp, shelfArtist, nameLatin, artistKey));
    m_insert.addBindValue(found.person);
    m_insert.addBindValue(found.canon);
    m_insert.addBindValue(found.fromWork ? 1 : 0);
    m_insert.exec();
}

void markYearSettled(bool albumDbOpen, QSqlQuery &update, const QString &stamp, qint64 id, const QString &mbid)
{
    if (!albumDbOpen)
        return;
    // year_from becomes "mbid|stamp", so a new MBID or stamp no longer matches the stored value.
    update.addBindValue(QString(mbid + u'|' + stamp));
    update.addBindValue(id);
    update.exec();
}

int yearInFolderName(const QString &dir, int referenceYear)
{
    // The lookarounds reject years inside longer digit runs, so "12001" yields nothing.
    static const QRegularExpression years(u"(?<![0-9])(19[0-9]{2}|20[0-2][0-9])(?![0-9])"_s);
    const QString path = libint::resolveLoose(dir);
    const QString name = path.mid(path.lastIndexOf(u'/') + 1);
    int smallest = 0;
    for (auto it = years.globalMatch(name); it.hasNext();) {
        const int year = it.next().captured(1).toInt();
        if (smallest == 0 || year < smallest)
            smallest = year;
    }
    // With reference 2024, "Live 1975 (2021 remaster)" gives 1975, since 1975 ≤ 2018; a name whose
    // only year is 2020, or whose smallest is 1925, gives 0.
    return smallest >= 1930 && smallest <= referenceYear - 6 ? smallest : 0;
}

} // namespace quenlet
