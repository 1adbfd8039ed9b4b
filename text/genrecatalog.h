#pragma once

// The genre map: which shelf a genre word puts a record on. Read once per process from the
// resource ":/genres/genres.json"; every thread shares the one catalog through
// quenlet::genres::catalog(). Lookups are plain ordered scans, because the order of the scans is
// what decides ties (the first match wins).

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

class GenreCatalog final
{
public:
    // One shelf, fine or coarse: its name as shown and its words as keys, in the file's order.
    // A coarse stem ends in "*"; a fine shelf's list ends with the key of its own name.
    struct Shelf {
        QString name;
        QStringList words;
    };

    // The genres of one country or language area, which count only while the region is open.
    struct Region {
        QString code;
        QString name;
        QSet<QString> countries; // upper-cased ISO 3166 codes
        QSet<QString> languages; // lower-cased language tags ("el", "pt-br")
        QList<Shelf> shelves;    // ascending by name
    };

    // Counts a library's records per region, for the regions step. Lives for one run of it.
    class RegionTally final
    {
    public:
        explicit RegionTally(const GenreCatalog &catalog);
        // The genre texts of one record: each region found among them counts that record once.
        void add(const QStringList &genreTexts);
        // Regions counted at least n times; a negative n stands for regionMinAlbums.
        QSet<QString> regionsWithAtLeast(int n) const;
        const QMap<QString, int> &counts() const { return m_counts; }

    private:
        const GenreCatalog &m_catalog;
        QMap<QString, int> m_counts;
    };

    // Loads the map from a resource or file. A missing or unreadable file leaves an empty catalog
    // (every shelf lookup answers empty) and says nothing.
    explicit GenreCatalog(const QString &path = QStringLiteral(":/genres/genres.json"));

    // The normalised form every word and every looked-up text is compared in: decomposed,
    // lower-cased, without non-spacing marks, final sigma as sigma, anything that is neither a
    // letter nor a number (per UTF-16 unit) a blank, blanks collapsed and trimmed.
    static QString keyOf(const QString &text);

    // The shelf of one genre tag value, or empty when no shelf takes it.
    QString shelfForGenre(const QString &tag) const;
    // The shelf of a tag; a tag no shelf takes keeps its own words, each capitalised. Empty only
    // for a blank tag.
    QString shelfForTagText(const QString &tag) const;
    // The strict check for a text found in a title, a folder name or an album-database name:
    // the shelf, or empty when the text names no genre.
    QString knownShelfFor(const QString &text) const;
    // Regions opened by the system's country and interface languages.
    QSet<QString> openRegions() const;
    // The same for a given country code and interface languages ("el-GR", "pt").
    QSet<QString> openRegionsFor(const QString &country, const QStringList &languages) const;
    // The first region with a fine shelf that has the key among its words, or empty.
    QString regionOfWord(const QString &key) const;
    // Every key the map knows: fine shelf names and words, coarse names and words (stems without "*").
    QSet<QString> knownNames() const;

    const QList<Region> &regions() const { return m_regions; }
    const QList<Shelf> &coarse() const { return m_coarse; }
    int regionMinAlbums() const { return m_regionMinAlbums; }
    // The first 12 lower-case hex digits of the SHA-1 of the file's bytes; empty when it could not
    // be read. Stored with every genre row (album_genre.mapv).
    const QString &mapVersion() const { return m_mapVersion; }
    const QSet<QString> &strictSkip() const { return m_strictSkip; }
    const QHash<QString, QString> &nationality() const { return m_nationality; }

    // The regions whose fine shelves count. Empty after loading; replaced whole by the library's
    // opening and by the regions step while other threads may be looking things up.
    QSet<QString> openSet() const;
    void setOpenSet(const QSet<QString> &regions);

private:
    bool isOpen(const QString &code) const;

    QList<Region> m_regions;
    QList<Shelf> m_coarse;
    int m_regionMinAlbums = 10;
    QString m_mapVersion;
    QSet<QString> m_strictSkip;
    QHash<QString, QString> m_nationality;

    mutable std::mutex m_openLock; // guards the pointer only; the set it points to never changes
    std::shared_ptr<const QSet<QString>> m_openSet;
};

namespace quenlet::genres {

// The process-wide catalog, built on the first call from any thread (later callers wait for it).
GenreCatalog &catalog();

} // namespace quenlet::genres
