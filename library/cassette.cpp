/*
 * Paints a cassette whose label carries the given text in a handwriting font, and caches it as a
 * PNG named after a hash of that text. Colour, hue turn and the wobble of each letter all come
 * from a hash of the text, so the same text always gives the same picture. The body is drawn at a
 * fixed size, hue-shifted, and centred vertically on a square canvas. layCassetteText fits the
 * text into the label's title box, spilling into the strip under the window and shrinking the font
 * as needed. drawInkLines then draws it letter by letter.
 */
#include "library/cassette.h"

#include <QColor>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace quenlet::art {

namespace {

constexpr int bodyWidth = 1252;
constexpr int bodyHeight = 810;
// Bumped whenever the look changes, so older pictures are not taken for new ones.
constexpr int lookVersion = 3;

quint32 nextSeed(quint32 seed)
{
    // One linear congruential step; the unsigned arithmetic wraps modulo 2^32.
    return seed * 1103515245u + 12345u;
}

// A value in [-1, 1] from the top 31 bits of a seed.
qreal wobble(quint32 seed)
{
    // seed >> 1 lies in [0, 2^31 − 1], and dividing by 2^30 − 1 gives about [0, 2]. So seed 0
    // gives −1, and the largest seed gives about 1.
    return qreal(seed >> 1) / 1073741823.0 - 1.0;
}

QStringList wordsOf(const QString &text)
{
    return text.split(u' ', Qt::SkipEmptyParts);
}

// Hues turn, saturations soften; greys, blacks and transparent pixels stay as they are.
void shiftHue(QImage &image, int shift)
{
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) == 0)
                continue;
            int h = 0, s = 0, v = 0, a = 0;
            QColor::fromRgba(line[x]).getHsv(&h, &s, &v, &a);
            // getHsv answers a hue of −1 for achromatic colours. A saturation under 12 counts as
            // grey too.
            if (h < 0 || s < 12)
                continue;
            // For example, hue 30 and saturation 200 with a shift of 144 become hue 174 and
            // saturation 120.
            line[x] = QColor::fromHsv((h + shift) % 360, s * 3 / 5, v, a).rgba();
        }
    }
}

void drawReel(QPainter &p, QPointF centre, qreal tape, qreal hub, const QColor &tapeColour)
{
    p.setPen(Qt::NoPen);
    p.setBrush(tapeColour);
    p.drawEllipse(centre, tape, tape);
    p.setBrush(QColor(238, 236, 230));
    p.drawEllipse(centre, hub, hub);
    p.setBrush(QColor(60, 60, 60));
    p.drawEllipse(centre, hub * 0.55, hub * 0.55);
    // The hub's teeth.
    p.setBrush(QColor(238, 236, 230));
    for (int i = 0; i < 6; ++i) {
        p.save();
        p.translate(centre);
        p.rotate(i * 60.0);
        p.drawRect(QRectF(-hub * 0.12, -hub * 0.55, hub * 0.24, hub * 0.3));
        p.restore();
    }
}

} // namespace

CassetteLook cassetteLook(const QString &text)
{
    // Each UTF-16 unit enters as h·31 + unit. A zero hash becomes 1, so the empty text gets hash
    // 1: a beige body turned 72°. Digits 5 to 9 of the hash give the black body, and each last
    // digit picks one of five hue turns of 72°.
    CassetteLook look;
    quint32 h = 0;
    for (const QChar c : text)
        h = h * 31u + c.unicode();
    look.hash = h == 0 ? 1 : h;
    const int d = int(look.hash % 10);
    look.black = d >= 5;
    look.hueShift = (d % 5) * 72;
    look.seed = nextSeed(look.hash);
    return look;
}

QString cassetteFileName(const QString &text)
{
    // The name uses the first 16 hex characters of the SHA-1 of the UTF-8 text, plus lookVersion.
    // A new lookVersion therefore gives every text a new file name.
    const QByteArray sha = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex();
    return u"cassette-"_s + QString::fromLatin1(sha.left(16)) + u"-v"_s + QString::number(lookVersion) + u".png"_s;
}

QImage cassetteBody(bool black)
{
    const qreal w = bodyWidth;
    const qreal h = bodyHeight;
    QImage image(bodyWidth, bodyHeight, QImage::Format_ARGB32_Premultiplied);
    // The image is null when it cannot be allocated; paintCassette checks for that.
    if (image.isNull())
        return image;
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    const QColor body = black ? QColor(31, 31, 33) : QColor(216, 196, 154);
    const QColor edge = black ? QColor(8, 8, 9) : QColor(150, 128, 92);
    const QColor paper = black ? QColor(236, 230, 214) : QColor(246, 239, 222);
    const QColor band = black ? QColor(200, 64, 46) : QColor(224, 122, 50);

    // The shell, and the head area at the bottom edge.
    p.setPen(QPen(edge, 6));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(4, 4, w - 8, h - 8), 46, 46);
    QPainterPath head;
    head.moveTo(0.2 * w, h - 6);
    head.lineTo(0.25 * w, 0.78 * h);
    head.lineTo(0.75 * w, 0.78 * h);
    head.lineTo(0.8 * w, h - 6);
    head.closeSubpath();
    p.setPen(QPen(edge, 4));
    p.setBrush(body.darker(black ? 140 : 112));
    p.drawPath(head);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(20, 20, 20));
    for (const qreal x : {0.33, 0.67})
        p.drawEllipse(QPointF(x * w, 0.89 * h), 0.022 * w, 0.022 * w);
    for (const qreal x : {0.45, 0.55})
        p.drawRect(QRectF(x * w - 0.012 * w, 0.87 * h, 0.024 * w, 0.04 * h));

    // Screws in the corners.
    p.setBrush(QColor(150, 150, 150));
    for (const QPointF at : {QPointF(0.035 * w, 0.05 * h), QPointF(0.965 * w, 0.05 * h),
                             QPointF(0.035 * w, 0.95 * h), QPointF(0.965 * w, 0.95 * h)})
        p.drawEllipse(at, 12, 12);

    // The paper label, its coloured band behind the window and, on the beige body, the shaded strip
    // of label space under the window.
    p.setPen(QPen(paper.darker(118), 3));
    p.setBrush(paper);
    p.drawRoundedRect(QRectF(0.07 * w, 0.07 * h, 0.86 * w, 0.655 * h), 18, 18);
    p.setPen(Qt::NoPen);
    p.setBrush(band);
    p.drawRect(QRectF(0.0715 * w, 0.35 * h, 0.857 * w, 0.235 * h));
    if (!black) {
        p.setBrush(QColor(232, 214, 170));
        p.drawRect(QRectF(0.0715 * w, 0.59 * h, 0.857 * w, 0.12 * h));
    }

    // Two ruled lines to write on.
    p.setPen(QPen(QColor(120, 150, 186), 3));
    for (const qreal y : {0.235, 0.325})
        p.drawLine(QPointF(0.1 * w, y * h), QPointF(0.895 * w, y * h));

    // The tape window with its two reels and the tape running between them.
    const QRectF window(0.27 * w, 0.375 * h, 0.46 * w, 0.19 * h);
    p.setPen(QPen(QColor(20, 20, 20), 4));
    p.setBrush(QColor(118, 112, 104, 215));
    p.drawRoundedRect(window, 28, 28);
    p.save();
    p.setClipRect(window.adjusted(3, 3, -3, -3));
    const QColor tape(66, 44, 30);
    drawReel(p, QPointF(0.37 * w, window.center().y()), 0.11 * h, 0.05 * h, tape);
    drawReel(p, QPointF(0.63 * w, window.center().y()), 0.075 * h, 0.05 * h, tape);
    p.restore();
    p.end();
    return image;
}

QRectF cassetteTitleBox(int w, int h)
{
    // w and h are the body's size. top is where the body sits on the w×w canvas, so for 1252×810
    // the box starts 221 + 89.1 pixels down.
    const int top = (w - h) / 2;
    return QRectF(0.1 * w, top + 0.11 * h, 0.795 * w, 0.225 * h);
}

QRectF cassetteOverflowBox(int w, int h)
{
    const int top = (w - h) / 2;
    return QRectF(0.095 * w, top + 0.595 * h, 0.805 * w, 0.105 * h);
}

QFont cassetteFont()
{
    // The family is resolved once per process. A font that fails to load falls back to "serif",
    // and an empty family list gives the default family.
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(u":/QuenletUi/fonts/QuenletCassetteInk-Italic.ttf"_s);
        if (id < 0)
            return u"serif"_s;
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QString() : families.first();
    }();
    QFont font(family);
    font.setItalic(true);
    font.setWeight(QFont::Weight(500));
    return font;
}

// Greedy wrapping. A word wider than width still gets a line of its own, and fitLines then rejects
// that layout.
QStringList wrapWords(const QString &text, const QFontMetricsF &metrics, qreal width)
{
    QStringList lines;
    QString line;
    for (const QString &word : wordsOf(text)) {
        const QString candidate = line.isEmpty() ? word : line + u' ' + word;
        if (line.isEmpty() || metrics.horizontalAdvance(candidate) <= width) {
            line = candidate;
        } else {
            lines.append(line);
            line = word;
        }
    }
    if (!line.isEmpty())
        lines.append(line);
    return lines;
}

bool fitLines(const QString &text, const QFont &font, qreal width, qreal height, QStringList *lines)
{
    const QFontMetricsF metrics(font);
    const QStringList wrapped = wrapWords(text, metrics, width);
    for (const QString &line : wrapped) {
        if (metrics.horizontalAdvance(line) > width)
            return false;
    }
    // The height check is the number of lines times the line height, so 3 lines of a 60-pixel font
    // need 180 pixels.
    if (wrapped.size() * metrics.height() > height)
        return false;
    if (lines)
        *lines = wrapped;
    return true;
}

void drawInkLines(QPainter &painter, const QRectF &box, const QStringList &lines, const QFont &font, quint32 &seed)
{
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    // The first baseline centres the block of lines vertically, and each line is centred
    // horizontally.
    qreal baseline = box.top() + (box.height() - metrics.height() * lines.size()) * 0.5 + metrics.ascent();
    for (const QString &line : lines) {
        qreal x = box.left() + (box.width() - metrics.horizontalAdvance(line)) * 0.5;
        for (qsizetype i = 0; i < line.size(); ++i) {
            // A letter outside the basic plane is one letter in two UTF-16 units.
            const qsizetype units = line.at(i).isHighSurrogate() && i + 1 < line.size() ? 2 : 1;
            const QString ch = line.mid(i, units);
            i += units - 1;
            const qreal a = metrics.horizontalAdvance(ch);
            if (!ch.at(0).isSpace()) {
                painter.save();
                painter.translate(x + a * 0.5, baseline);
                // Each visible letter takes two seed steps: a turn of up to ±1.6° and a vertical
                // shift of up to 4.5% of the line height. Spaces take none. The seed is passed by
                // reference, so the overflow lines continue the title's sequence.
                seed = nextSeed(seed);
                painter.rotate(wobble(seed) * 1.6);
                seed = nextSeed(seed);
                painter.translate(0, metrics.height() * wobble(seed) * 0.045);
                painter.drawText(QPointF(-a * 0.5, 0), ch);
                painter.restore();
            }
            x += a;
        }
        baseline += metrics.height();
    }
}

CassetteText layCassetteText(const QString &text, int w, int h)
{
    CassetteText laid;
    // Sizes scale with the width. For 1252 pixels, the title tries 106 down to 52, and the
    // overflow tries 52 down to 42.
    const int largest = int(0.085 * w);
    const int smallest = std::max(12, int(0.042 * w));
    const int smallestOverflow = std::max(10, int(0.034 * w));
    const QRectF title = cassetteTitleBox(w, h);
    const QRectF overflow = cassetteOverflowBox(w, h);
    QFont font = cassetteFont();
    for (int size = largest; size >= smallest; --size) {
        font.setPixelSize(size);
        if (fitLines(text, font, title.width(), title.height(), &laid.title)) {
            laid.titleSize = size;
            return laid;
        }
    }

    // Too long for the label: as many whole words as fit there, the rest under the window.
    font.setPixelSize(smallest);
    laid.titleSize = smallest;
    laid.title.clear();
    const QStringList words = wordsOf(text);
    qsizetype taken = 0;
    // fitLines writes laid.title only on success, so it ends with the longest prefix of words that
    // fits. If the first word does not fit, the title stays empty and every word goes to the
    // overflow.
    while (taken < words.size()
           && fitLines(words.mid(0, taken + 1).join(u' '), font, title.width(), title.height(), &laid.title))
        ++taken;
    QString rest = words.mid(taken).join(u' ');
    QFont small = font;
    for (int size = smallest; size >= smallestOverflow; --size) {
        small.setPixelSize(size);
        if (fitLines(rest, small, overflow.width(), overflow.height(), &laid.overflow)) {
            laid.overflowSize = size;
            return laid;
        }
    }
    small.setPixelSize(smallestOverflow);
    laid.overflowSize = smallestOverflow;
    // Each round removes 4 characters, including the previous ellipsis, and adds one, so the text
    // shrinks by 3 characters a round. With 4 or fewer characters left, the overflow is dropped.
    while (rest.size() > 4) {
        rest.chop(4);
        rest.append(u'…');
        if (fitLines(rest, small, overflow.width(), overflow.height(), &laid.overflow))
            return laid;
    }
    laid.overflow.clear();
    return laid;
}

QString paintCassette(const QString &text, const QString &folder)
{
    if (folder.isEmpty())
        return {};
    const QString path = QDir::cleanPath(folder) + u"/"_s + cassetteFileName(text);
    // An existing file is returned as it is; the name already fixes both the text and the look.
    if (QFileInfo::exists(path))
        return path;
    // Without a GUI application there is no font database to write with.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return {};

    const CassetteLook look = cassetteLook(text);
    QImage picture = cassetteBody(look.black);
    if (picture.isNull())
        return {};
    // Converted to non-premultiplied colours so that shiftHue reads the real colours and writes
    // back plain RGBA values.
    picture = picture.convertToFormat(QImage::Format_ARGB32);
    if (look.hueShift != 0)
        shiftHue(picture, look.hueShift);

    const int w = picture.width();
    const int h = picture.height();
    // The canvas is square, w on each side, with the body drawn (w − h)/2 pixels down so it sits
    // centred vertically.
    QImage canvas(w, w, QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull())
        return {};
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        painter.drawImage(0, (w - h) / 2, picture);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        painter.setPen(QColor(42, 33, 24));
        const CassetteText laid = layCassetteText(text, w, h);
        QFont font = cassetteFont();
        quint32 seed = look.seed;
        font.setPixelSize(laid.titleSize);
        drawInkLines(painter, cassetteTitleBox(w, h), laid.title, font, seed);
        if (!laid.overflow.isEmpty()) {
            font.setPixelSize(laid.overflowSize);
            drawInkLines(painter, cassetteOverflowBox(w, h), laid.overflow, font, seed);
        }
    }

    if (!QDir().mkpath(QDir::cleanPath(folder)))
        return {};
    // QSaveFile writes to a temporary file and only replaces path on commit, so a failed save
    // never leaves a partial picture there.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !canvas.save(&file, "PNG") || !file.commit())
        return {};
    return path;
}

} // namespace quenlet::art
