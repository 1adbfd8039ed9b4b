/*
 * Finds a record's barcode, catalogue number and medium rank from its folder. Folder keys are
 * resolved to paths, and files are listed by name with hidden entries dropped. Each code lookup
 * tries its sources in a fixed order and returns the first non-empty answer: the SACD image's
 * fields, the cue sheets' CATALOG lines, an audio tag, then pattern matches in the first bytes of
 * text files. The patterns are compiled once and shared by every call, and a badge string maps to
 * a medium rank from 0 to 6.
 */
#include "albumdb/identify/foldercodes.h"

#include "albumdb/identify/folderevidence.h"
#include "library/locations/locationkeys.h"
#include "sources/dsd/sacd.h"
#include "text/discnames.h"
#include "text/scantext.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace quenlet {

namespace {

// cueBarcode matches a CATALOG line at the start of any line, because of MultilineOption, and
// takes 8 to 14 digits. textBarcode allows up to 12 non-digits between the word barcode, EAN or
// UPC and the digits, so "EAN: 5012345678900" captures the digits.
struct CodePatterns
{
    QRegularExpression cueBarcode{QStringLiteral("^\\s*CATALOG\\s+(\\d{8,14})"),
                                  QRegularExpression::CaseInsensitiveOption
                                      | QRegularExpression::MultilineOption};
    QRegularExpression textBarcode{QStringLiteral("\\b(?:barcode|ean|upc)\\b\\D{0,12}(\\d{8,14})"),
                                   QRegularExpression::CaseInsensitiveOption};
    // Matches "cat", "catalog" or "catalogue", then an optional "no", "number" or "nr" with
    // separators, then a code of at least two letters, an optional space or hyphen and at least
    // two digits; "Catalogue No: ABC-1234" captures "ABC-1234".
    QRegularExpression textCatalogue{
        QStringLiteral("\\b(?:cat(?:alog(?:ue)?)?)\\b[\\s#:.\\-]*(?:no|number|nr)?[\\s#:.\\-]*([A-Za-z]{2,}[\\s\\-]?"
                       "\\d{2,}[A-Za-z0-9\\-]*)"),
        QRegularExpression::CaseInsensitiveOption};
};

const CodePatterns &codePatterns()
{
    // A function-local static is built once, and C++ makes that initialisation thread-safe; every
    // later call shares the compiled patterns.
    static const CodePatterns p;
    return p;
}

QString folderPath(const QString &folder)
{
    return libint::resolve(folder);
}

// Plain files in name order without hidden names.
QFileInfoList listed(const QString &path, const QStringList &filters = {})
{
    // An empty path returns nothing rather than reaching QDir(""), which would list the current
    // directory.
    if (path.isEmpty())
        return {};
    return scan::dropHiddenEntries(QDir(path).entryInfoList(filters, QDir::Files, QDir::Name));
}

QString headText(const QString &file, qint64 bytes, bool *opened)
{
    // Only the first bytes are decoded. *opened lets callers tell a file that could not be opened
    // from one that merely holds no match.
    QFile f(file);
    *opened = f.open(QIODevice::ReadOnly);
    return *opened ? text::decodeTextFile(f.read(bytes)) : QString();
}

// Rejects zero-filled codes such as "00000000". An empty string also returns true.
bool allZeros(const QString &digits)
{
    for (QChar c : digits)
        if (c != u'0')
            return false;
    return true;
}

// Trailing blanks, tabs and NULs cut.
QString cutCode(const std::string &raw)
{
    // Latin-1 maps every byte to a character, so any field content converts. Only trailing blanks,
    // tabs and NULs are removed; leading characters stay.
    QString s = QString::fromLatin1(raw.data(), qsizetype(raw.size()));
    while (!s.isEmpty() && (s.back() == u' ' || s.back() == u'\t' || s.back() == QChar(0)))
        s.chop(1);
    return s;
}

bool readIso(const QString &folder, sacd::Iso &iso)
{
    // Only the first .iso by name is tried, and an image that fails to open is treated the same as
    // no image.
    const QString image = sacdIsoInFolder(folder);
    return !image.isEmpty() && sacd::openIso(iso, QFile::encodeName(image).toStdString());
}

} // namespace

QString sacdIsoInFolder(const QString &folder)
{
    // The suffix is compared in lower case, so "DISC.ISO" is found too.
    for (const QFileInfo &f : listed(folderPath(folder)))
        if (f.suffix().toLower() == QLatin1String("iso"))
            return f.absoluteFilePath();
    return {};
}

QString folderBarcode(const QString &folder)
{
    sacd::Iso iso;
    if (readIso(folder, iso)) {
        // Here the image's album catalogue field is taken as the barcode. If it trims to empty,
        // the cue sheets are tried next.
        const QString code = cutCode(iso.albumCatalogNumber);
        if (!code.isEmpty())
            return code;
    }
    for (const QFileInfo &cue : listed(folderPath(folder), {QStringLiteral("*.cue")})) {
        bool opened = false;
        // Only the first 8192 bytes of each cue are searched. A cue that cannot be opened is
        // skipped, and an all-zero CATALOG value moves on to the next cue.
        const QString text = headText(cue.absoluteFilePath(), 8192, &opened);
        if (!opened)
            continue;
        const QRegularExpressionMatch m = codePatterns().cueBarcode.match(text);
        if (m.hasMatch() && !allZeros(m.captured(1)))
            return m.captured(1);
    }
    const QString tag = tagFromAudioFiles(folder, QStringLiteral("BARCODE"));
    if (!tag.isEmpty())
        return tag;
    // 1 selects the barcode pattern, which is the last source tried.
    return codeFromTextFiles(folder, 1);
}

QString sacdImageCatalogue(const QString &folder)
{
    sacd::Iso iso;
    if (!readIso(folder, iso))
        return {};
    const QString disc = cutCode(iso.discCatalogNumber);
    // The disc field wins when it is non-empty after trimming. A disc field of only blanks falls
    // back to the album field.
    return disc.isEmpty() ? cutCode(iso.albumCatalogNumber) : disc;
}

QString codeFromTextFiles(const QString &folder, int which)
{
    const QStringList filters{QStringLiteral("*.nfo"), QStringLiteral("*.txt"), QStringLiteral("*.log"),
                              QStringLiteral("*.info")};
    // Any value other than 1 selects the catalogue pattern, not only 0.
    const QRegularExpression &pattern = which == 1 ? codePatterns().textBarcode : codePatterns().textCatalogue;
    for (const QFileInfo &file : listed(folderPath(folder), filters)) {
        bool opened = false;
        // Files are read in name order, up to 20000 bytes each, and the first match wins. For
        // barcodes an all-zero capture is skipped and the search goes on to later files.
        const QString text = headText(file.absoluteFilePath(), 20000, &opened);
        if (!opened)
            continue;
        const QRegularExpressionMatch m = pattern.match(text);
        if (!m.hasMatch())
            continue;
        const QString code = m.captured(1).trimmed();
        if (which == 1 && allZeros(code))
            continue;
        return code;
    }
    return {};
}

// Prefix tests come before the kHz test. "96kHz" chops to "96", which is above 48.5 and gives 3;
// "44.1 kHz" gives 2; a kHz text whose number does not parse gives 2.
int mediumOfBadge(const QString &badge)
{
    const QString b = badge.trimmed();
    const auto cs = Qt::CaseInsensitive;
    if (b.isEmpty())
        return 0;
    if (b.compare(QLatin1String("SACD"), cs) == 0)
        return 4;
    if (b.startsWith(QLatin1String("DSD"), cs))
        return 3;
    if (b.startsWith(QLatin1String("DVD"), cs))
        return 5;
    if (b.startsWith(QLatin1String("Blu"), cs))
        return 6;
    if (b.endsWith(QLatin1String("kHz"), cs)) {
        bool ok = false;
        const double rate = b.chopped(3).trimmed().toDouble(&ok);
        return ok && rate > 48.5 ? 3 : 2;
    }
    // Only exact whole-badge matches count, so "CD-R" or "FLAC 24" return 0.
    for (const char *word : {"CD", "FLAC"})
        if (b.compare(QLatin1String(word), cs) == 0)
            return 2;
    for (const char *word : {"MP3", "AAC", "WMA", "OGG"})
        if (b.compare(QLatin1String(word), cs) == 0)
            return 1;
    return 0;
}

} // namespace quenlet
