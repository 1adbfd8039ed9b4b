#pragma once

// The painted cassette that stands in for the sleeve of a mixtape: a compact cassette with the
// record's name hand-written on its label. The same text always gives the same picture under the
// same file name, so each name is painted once. Runs on any thread that lives in a process with a
// QGuiApplication (fonts need one); it paints on an off-screen image only.

#include <QFont>
#include <QRectF>
#include <QString>
#include <QStringList>

class QFontMetricsF;
class QImage;
class QPainter;

namespace quenlet::art {

// The look of one text: h = h * 31 + c over its UTF-16 units (0 becomes 1), the body (beige for
// h mod 10 below 5, black otherwise), the hue shift in degrees, and the seed of the letters' wobble.
struct CassetteLook
{
    quint32 hash = 1;
    bool black = false;
    int hueShift = 0;
    quint32 seed = 0;
};
CassetteLook cassetteLook(const QString &text);

// "cassette-", 16 hex digits of the SHA-1 of the text's UTF-8 bytes, "-v3.png".
QString cassetteFileName(const QString &text);

// A cassette front of 1252 x 810 pixels on a transparent ground: the ruled label at the top, the
// tape window in the middle, label space under it. Null only when the image cannot be allocated.
QImage cassetteBody(bool black);

// Where the text goes on a body of width w and height h: lines and pixel size for the ruled label
// and for the label space under the window (no lines: nothing drawn there).
struct CassetteText
{
    QStringList title;
    int titleSize = 0;
    QStringList overflow;
    int overflowSize = 0;
};
CassetteText layCassetteText(const QString &text, int w, int h);
// The two boxes on the square canvas of a body of width w and height h.
QRectF cassetteTitleBox(int w, int h);
QRectF cassetteOverflowBox(int w, int h);

// The ink face, an italic serif, registered once per process; "serif" when it cannot be.
// The caller sets the pixel size.
QFont cassetteFont();

// Greedy word wrap at blanks; a word wider than width stands alone on its line.
QStringList wrapWords(const QString &text, const QFontMetricsF &metrics, qreal width);
// Whether the wrapped text fits width x height at the font's size; lines receives the lines.
bool fitLines(const QString &text, const QFont &font, qreal width, qreal height, QStringList *lines = nullptr);
// Draws the lines centred in the box, each letter leaning and rising a little by the seed, which
// is carried on for the next call.
void drawInkLines(QPainter &painter, const QRectF &box, const QStringList &lines, const QFont &font, quint32 &seed);

// The path of the cassette for text inside folder, painted and saved atomically unless it exists;
// empty when the picture cannot be made or saved (no folder given, no QGuiApplication, a folder
// that cannot be made, a full disk).
QString paintCassette(const QString &text, const QString &folder);

} // namespace quenlet::art
