/*
 * Builds and reads the text addresses that audio is opened by in place of a file path. Byte spans
 * become FFmpeg subfile addresses, or one concat address that joins several of them. DVD-Audio
 * fields become a "dvdalpcm:" key=value list. readDvdaLpcmAddress reverses formatDvdaLpcmAddress,
 * and the image path is percent-encoded so that ";" or "=" inside it cannot split the key list.
 */
#include "sources/addresses.h"

#include <QByteArray>
#include <QStringList>

namespace quenlet {

namespace {

// The end is offset plus length, so offset 2048 and length 4096 give
// "subfile,,start,2048,end,6144,,:" followed by the path.
QString oneSpan(const QString &path, const ByteSpan &span)
{
    // Built by concatenation, not QString::arg: the path may hold "%1".
    return QStringLiteral("subfile,,start,") + QString::number(span.offset) + QStringLiteral(",end,")
           + QString::number(span.offset + span.length) + QStringLiteral(",,:") + path;
}

const QLatin1String kDvdaScheme("dvdalpcm:");

// Empty or non-numeric text, or trailing characters, reads as 0, so a malformed field becomes zero
// and is then judged by the checks in readDvdaLpcmAddress.
qint64 decimalOrZero(QStringView text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? value : 0;
}

} // namespace

QString spanAddress(const QString &path, const QList<ByteSpan> &spans)
{
    if (spans.isEmpty())
        return {};
    if (spans.size() == 1)
        return oneSpan(path, spans.first());
    // "|" separates the parts of a concat address, so a path holding it could not be split back
    // correctly.
    if (path.contains(u'|'))
        return {};
    QString out = QStringLiteral("concat:");
    for (qsizetype i = 0; i < spans.size(); ++i) {
        if (i > 0)
            out += u'|';
        out += oneSpan(path, spans.at(i));
    }
    return out;
}

bool isDvdaLpcmAddress(const QString &text)
{
    return text.startsWith(kDvdaScheme, Qt::CaseSensitive);
}

bool isProtocolAddress(const QString &text)
{
    return text.startsWith(QLatin1String("subfile,"), Qt::CaseSensitive)
           || text.startsWith(QLatin1String("concat:"), Qt::CaseSensitive);
}

QString formatDvdaLpcmAddress(const DvdaLpcmFields &fields)
{
    QStringList set;
    set.reserve(fields.set.size());
    for (const ByteSpan &span : fields.set)
        set.append(QString::number(span.offset) + u':' + QString::number(span.length));
    // Percent-encoding the UTF-8 leaves only ASCII, so fromLatin1 loses nothing, and the reader
    // undoes it with toLatin1 and fromPercentEncoding.
    const QByteArray image = fields.image.toUtf8().toPercentEncoding();
    return kDvdaScheme + QStringLiteral("t0=") + QString::number(fields.t0) + QStringLiteral(";s=")
           + QString::number(fields.s) + QStringLiteral(";z=") + QString::number(fields.z)
           + QStringLiteral(";f0=") + QString::number(fields.f0) + QStringLiteral(";f1=")
           + QString::number(fields.f1) + QStringLiteral(";set=") + set.join(u',')
           + QStringLiteral(";img=") + QString::fromLatin1(image);
}

QString readDvdaLpcmAddress(const QString &text, DvdaLpcmFields *fields)
{
    if (!isDvdaLpcmAddress(text))
        return QStringLiteral("not a DVD-Audio LPCM address");
    DvdaLpcmFields f;
    const QStringView rest = QStringView(text).mid(kDvdaScheme.size());
    // Unknown keys are ignored and missing keys stay 0. A repeated key overwrites the earlier
    // value, and for "set" the clear() makes the last list win rather than both adding up.
    for (const QStringView item : rest.split(u';', Qt::SkipEmptyParts)) {
        const qsizetype eq = item.indexOf(u'=');
        const QStringView key = eq < 0 ? item : item.left(eq);
        const QStringView value = eq < 0 ? QStringView() : item.mid(eq + 1);
        if (key == u"t0") {
            f.t0 = decimalOrZero(value);
        } else if (key == u"s") {
            f.s = decimalOrZero(value);
        } else if (key == u"z") {
            f.z = decimalOrZero(value);
        } else if (key == u"f0") {
            f.f0 = decimalOrZero(value);
        } else if (key == u"f1") {
            f.f1 = decimalOrZero(value);
        } else if (key == u"set") {
            f.set.clear();
            for (const QStringView part : value.split(u',', Qt::SkipEmptyParts)) {
                const qsizetype colon = part.indexOf(u':');
                ByteSpan span;
                // A part without ":" keeps its offset and gets length 0, so "set=0:100,5000"
                // yields spans {0,100} and {5000,0}.
                span.offset = decimalOrZero(colon < 0 ? part : part.left(colon));
                span.length = colon < 0 ? 0 : decimalOrZero(part.mid(colon + 1));
                f.set.append(span);
            }
        } else if (key == u"img") {
            f.image = QString::fromUtf8(QByteArray::fromPercentEncoding(value.toLatin1()));
        }
    }
    // The checks run after all items, so key order does not matter. For example,
    // t0=10;s=12;z=50;f0=0;f1=0 is refused because f0 >= f1, and fields are then left untouched.
    if (f.set.isEmpty() || f.f0 >= f.f1 || f.s < f.t0 || f.z < f.s)
        return QStringLiteral("the DVD-Audio image could not be opened");
    if (fields)
        *fields = f;
    return {};
}

} // namespace quenlet
