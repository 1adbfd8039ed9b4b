/*
 * Recognises noise in names read during a scan. The placeholder lists are read once from a JSON
 * resource and compiled into two patterns and a set, which are shared read-only through
 * placeholderPatterns(). isPlaceholderTitle runs a fixed order of checks against those patterns,
 * the folder words and a digit pattern. splitFolderName turns a folder name into an artist and a
 * title, and namingFolder chooses which folder's name to use.
 */
#include "text/placeholders.h"

#include "text/fold.h"
#include "text/scantext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace quenlet::names {

namespace {

// Only the string items of the array are kept; a missing key or a value that is not an array gives
// an empty list.
QStringList stringsOf(const QJsonObject &root, const QString &key)
{
    QStringList out;
    const QJsonArray list = root.value(key).toArray();
    for (const QJsonValue &v : list) {
        if (v.isString())
            out.append(v.toString());
    }
    return out;
}

// An empty list gives a pattern that matches nothing: the bare frame around "()" would
// otherwise take every title that begins with a bracket or a dash for a placeholder.
QRegularExpression listPattern(const QStringList &entries, const QString &frame)
{
    if (entries.isEmpty())
        return QRegularExpression(u"(?!)"_s);
    // The entries are joined as alternatives and placed into %1 of the frame without escaping, so
    // each entry is read as pattern syntax.
    return QRegularExpression(frame.arg(entries.join(u'|')));
}

PlaceholderPatterns buildPatterns()
{
    QJsonObject root;
    QFile file(u":/data/placeholders.json"_s);
    // If the file cannot be opened or does not parse to an object, root stays empty, which gives
    // two patterns that never match and an empty junk set.
    if (file.open(QIODevice::ReadOnly))
        root = QJsonDocument::fromJson(file.readAll()).object();

    PlaceholderPatterns p;
    p.prefix = listPattern(stringsOf(root, u"wmpPrefix"_s), uR"(^(%1)(?:$|[\s(\[:.\-].*))"_s);
    p.numbered = listPattern(stringsOf(root, u"numbered"_s),
                             uR"(^(%1)\s*(?:(?:no|nr|n°|#)\.?\s*)?[-_.]?\s*\d*(\s*\(\d+\))?(?:\s+unknown artist)?$)"_s);
    const QStringList junk = stringsOf(root, u"junk"_s);
    p.junk = QSet<QString>(junk.cbegin(), junk.cend());
    return p;
}

bool isWrapped(const QString &t)
{
    const QChar first = t.front();
    const QChar last = t.back();
    return (first == u'<' && last == u'>') || (first == u'[' && last == u']') || (first == u'(' && last == u')');
}

} // namespace

const PlaceholderPatterns &placeholderPatterns()
{
    static const PlaceholderPatterns patterns = buildPatterns();
    return patterns;
}

bool isPlaceholderTitle(const QString &s)
{
    // Matching outer brackets are peeled off again and again, so "[<Track 1>]" is tested as "track
    // 1"; a text made only of brackets ends up empty and counts as a placeholder.
    QString t = s.trimmed().toLower();
    while (t.size() >= 2 && isWrapped(t))
        t = t.mid(1, t.size() - 2).trimmed();
    if (t.isEmpty() || text::looksGarbled(s))
        return true;

    const QString f = quenlet::text::fold(t);
    const PlaceholderPatterns &p = placeholderPatterns();
    if (p.prefix.match(f).hasMatch())
        return true;
    if (p.junk.contains(t))
        return true;
    // A single digit with an optional leading zero: "7" and "07" match, "10" does not.
    static const QRegularExpression lonelyDigit(uR"(^0?\d$)"_s);
    if (lonelyDigit.match(t).hasMatch())
        return true;
    if (isFolderWord(t))
        return true;
    // The numbered pattern is tried on the lower-cased text and again on its folded form, so an
    // entry written in either form can match.
    return p.numbered.match(t).hasMatch() || p.numbered.match(f).hasMatch();
}

bool isFolderWord(const QString &s)
{
    static const QSet<QString> words = {
        u"mp3"_s, u"mp3s"_s, u"flac"_s, u"wav"_s, u"ape"_s, u"m4a"_s, u"aac"_s, u"ogg"_s,
        u"wma"_s, u"wv"_s, u"dsd"_s, u"dsf"_s, u"dff"_s, u"sacd"_s, u"lossless"_s, u"audio"_s,
        u"music"_s, u"tracks"_s, u"files"_s, u"cd"_s, u"disc"_s, u"disk"_s, u"songs"_s,
    };
    return words.contains(s.trimmed().toLower());
}

bool isYearOrNumber(const QString &s)
{
    static const QRegularExpression yearOrNumber(uR"(^((19|20)\d{2}|\d{1,2})$)"_s);
    return yearOrNumber.match(s.trimmed()).hasMatch();
}

// An empty key for b answers false even when a's key is empty too, so two blank names never count
// as the same.
bool sameFoldedName(const QString &a, const QString &b)
{
    const QString k = artistKey(b);
    if (k.isEmpty())
        return false;
    return artistKey(a) == k;
}

} // namespace quenlet::names

namespace quenlet::scan {

void splitFolderName(const QString &name, const QString &fallback, QString &artist, QString &title)
{
    static const QRegularExpression bareDisc(uR"(^(cd|disc|disk)\s*\d+$)"_s, QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression roundPart(uR"(\([^)]*\))"_s);
    static const QRegularExpression squarePart(uR"(\[[^\]]*\])"_s);
    static const QRegularExpression spacedDash(uR"(\s[\x{2013}\x{2014}-])"_s);
    static const QRegularExpression leadingYear(uR"(^\d{4}\s*[\x{2013}\x{2014}-]?\s*)"_s);
    static const QRegularExpression discArtist(uR"(^(cd|disc|disk|dvd)\s*\d{1,2}$)"_s, QRegularExpression::CaseInsensitiveOption);

    // A name such as "CD 2" or "disc2" is replaced by the trimmed fallback before splitting,
    // unless the fallback is empty.
    QString g = name.trimmed();
    // A folder "CD1" takes its parent's name.
    if (bareDisc.match(g).hasMatch() && !fallback.isEmpty())
        g = fallback.trimmed();

    QString e = g;
    // Bracketed parts are dropped before the dash is searched for, so "Band - Album (Live) [FLAC]"
    // splits into "Band" and "Album".
    e.remove(roundPart);
    e.remove(squarePart);
    e = e.simplified();

    qsizetype at = -1;
    qsizetype length = 0;
    for (const QString &sep : {u" \u2013 "_s, u" \u2014 "_s, u" - "_s}) {
        at = e.indexOf(sep);
        if (at >= 0) {
            length = sep.size();
            break;
        }
    }
    // Fallback for a dash with a space only before it: in "Band -Album" the match is " -", which
    // gives "Band" and "Album".
    if (at < 0) {
        const QRegularExpressionMatch m = spacedDash.match(e);
        if (m.hasMatch()) {
            at = m.capturedStart();
            length = m.capturedLength();
        }
    }

    if (at < 0) {
        artist.clear();
        title = e;
    } else {
        artist = e.left(at).trimmed();
        title = e.mid(at + length).trimmed();
        title.remove(leadingYear);
        title = title.trimmed();
        // A year or a disc word before the dash names no artist.
        if (names::isYearOrNumber(artist) || discArtist.match(artist).hasMatch())
            artist.clear();
    }
    // An empty title falls back to the whole name: "Band - (Live)" becomes "Band -" once the
    // brackets go, the spaced-dash split leaves nothing after the dash, so the title is "Band -
    // (Live)" and the artist is "Band".
    if (title.isEmpty())
        title = g;
}

QFileInfo namingFolder(const QFileInfo &folder, const QString &root)
{
    if (!names::isFolderWord(folder.fileName()))
        return folder;
    // Both paths are cleaned and made absolute so that dot segments or trailing separators do not
    // hide that the parent is the root; a folder word directly under the root keeps its own
    // folder.
    const QString parent = QDir::cleanPath(folder.absolutePath());
    const QString rootPath = QDir::cleanPath(QFileInfo(root).absoluteFilePath());
    if (parent == rootPath)
        return folder;
    return QFileInfo(parent);
}

} // namespace quenlet::scan
