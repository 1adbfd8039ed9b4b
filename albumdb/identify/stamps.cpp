/*
 * Reads database stamps, which are "key=value" pieces joined by a middle-dot separator, and
 * compares two of them: dataChanged decides whether the later stamp names newer or incomparable
 * data, and idsStillValid decides whether stored ids carry over. It also converts MBIDs between
 * their 16-byte form and their dashed-hex form. It gathers script numbers from language tags or
 * from library texts, and Matcher::setScripts joins defaultScripts to whatever set it is given.
 */
#include "albumdb/identify/stamps.h"

#include "albumdb/matcher/matcher.h"
#include "albumdb/matcher/matcher_p.h"
#include "albumdb/mbtext.h"

#include <QHash>
#include <QLocale>

namespace quenlet::mb {

namespace {

const QString stampSeparator = QStringLiteral(" \u00b7 ");

// Maps two-letter language codes to the script numbers 1–4, which are the same numbers
// libraryScripts tests as bits of scriptFlags; the table is built once, on the first call.
const QHash<QString, int> &languageScripts()
{
    static const QHash<QString, int> table = [] {
        QHash<QString, int> t;
        t.insert(QStringLiteral("el"), 1);
        for (const char *code : {"ru", "uk", "bg", "sr", "mk", "be", "kk"})
            t.insert(QLatin1String(code), 2);
        for (const char *code : {"he", "yi"})
            t.insert(QLatin1String(code), 3);
        for (const char *code : {"ar", "fa", "ur"})
            t.insert(QLatin1String(code), 4);
        return t;
    }();
    return table;
}

bool isDecimal(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// "7" < "12" numerically whatever their lengths.
bool decimalLess(QString a, QString b)
{
    // Leading zeros are stripped but one digit is always kept, so "007" becomes "7" and "0" stays
    // "0". After that a longer string is the larger number, and strings of equal length compare
    // digit by digit.
    while (a.size() > 1 && a.front() == u'0')
        a.remove(0, 1);
    while (b.size() > 1 && b.front() == u'0')
        b.remove(0, 1);
    if (a.size() != b.size())
        return a.size() < b.size();
    return a < b;
}

} // namespace

QMap<QString, QString> stampFields(const QString &stamp)
{
    QMap<QString, QString> fields;
    for (const QString &piece : stamp.split(stampSeparator)) {
        // indexOf gives -1 when there is no "=" and 0 when the key is empty, and both are skipped.
        // A repeated key keeps its last value, because QMap::insert replaces.
        const qsizetype eq = piece.indexOf(u'=');
        if (eq >= 1)
            fields.insert(piece.left(eq), piece.mid(eq + 1));
    }
    return fields;
}

bool dataChanged(const QString &earlier, const QString &later)
{
    if (earlier.isEmpty() || later.isEmpty())
        return true;
    if (earlier == later)
        return false;
    const QMap<QString, QString> a = stampFields(earlier);
    const QMap<QString, QString> b = stampFields(later);
    // All five keys must be present in both stamps; if one is missing the stamps are incomparable,
    // and that is reported as changed.
    for (const char *key : {"schema", "distill", "data_version", "id_epoch", "fold"})
        if (!a.contains(QLatin1String(key)) || !b.contains(QLatin1String(key)))
            return true;
    for (const char *key : {"schema", "id_epoch", "fold"})
        if (a.value(QLatin1String(key)) != b.value(QLatin1String(key)))
            return true;
    const QString da = a.value(QStringLiteral("distill"));
    const QString db = b.value(QStringLiteral("distill"));
    // With the same distill, the result is true only when the earlier data_version is numerically
    // smaller: "7" then "12" gives true, while "012" then "12" gives false. With a different
    // distill, the values are compared as plain text, and the result is true when the earlier one
    // sorts first.
    if (da == db) {
        const QString va = a.value(QStringLiteral("data_version"));
        const QString vb = b.value(QStringLiteral("data_version"));
        if (!isDecimal(va) || !isDecimal(vb))
            return true;
        return decimalLess(va, vb);
    }
    return da < db;
}

bool idsStillValid(const QString &a, const QString &b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    const QMap<QString, QString> fa = stampFields(a);
    const QMap<QString, QString> fb = stampFields(b);
    // All three id-bearing keys must exist in both stamps and agree; data_version and distill may
    // differ.
    for (const char *key : {"schema", "id_epoch", "fold"}) {
        const QLatin1String k(key);
        if (!fa.contains(k) || !fb.contains(k) || fa.value(k) != fb.value(k))
            return false;
    }
    return true;
}

QString uuidFromBlob(const QByteArray &blob)
{
    QString hex = QString::fromLatin1(blob.toHex());
    // Dashes are inserted from the right so that earlier positions don't shift, turning 32 digits
    // into 8-4-4-4-12 groups. A blob of any other length, including an empty one, comes back as
    // bare hex.
    if (hex.size() == 32) {
        hex.insert(20, u'-');
        hex.insert(16, u'-');
        hex.insert(12, u'-');
        hex.insert(8, u'-');
    }
    return hex;
}

QByteArray blobFromUuid(const QString &mbid)
{
    QString digits = mbid;
    digits.remove(u'-');
    return QByteArray::fromHex(digits.toLatin1());
}

QSet<int> scriptsOfLanguages(const QStringList &uiLanguages, const QString &localeName)
{
    QSet<int> found;
    QStringList entries = uiLanguages;
    entries.append(localeName);
    const QHash<QString, int> &table = languageScripts();
    for (const QString &entry : entries) {
        // Only the first two letters are looked up, lower-cased, so "ru-RU" gives "ru" and "uk_UA"
        // gives "uk".
        const auto it = table.constFind(entry.left(2).toLower());
        if (it != table.constEnd())
            found.insert(it.value());
    }
    return found;
}

QSet<int> systemScripts()
{
    const QLocale system = QLocale::system();
    return scriptsOfLanguages(system.uiLanguages(), system.name());
}

QSet<int> libraryScripts(const QStringList &texts, int minimum)
{
    QHash<int, int> counts;
    for (const QString &text : texts) {
        if (text.isEmpty())
            continue;
        const int flags = mbtext::scriptFlags(text.toUtf8().toStdString());
        // Each text counts once per script whatever its letter count. A script found in no text
        // never enters counts, so even a minimum of 0 needs one text.
        for (int script = 1; script <= 4; ++script)
            if (flags & (1 << script))
                ++counts[script];
    }
    QSet<int> result;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() >= minimum)
            result.insert(it.key());
    return result;
}

void Matcher::setScripts(const QSet<int> &scripts)
{
    QSet<int> joined = scripts;
    for (int s : mbtext::defaultScripts())
        joined.insert(s);
    m_d->scripts = joined;
}

QSet<int> Matcher::scripts() const
{
    return m_d->scripts;
}

} // namespace quenlet::mb
