/*
 * Tests the cassette cover painter: the look (hash, black or light body, hue shift) taken from a
 * name, word wrapping and fitting, where title and overflow text go, the fixed text boxes, and the
 * PNG that gets written. The painted body is W by H inside a W by W square, with a transparent
 * margin T above and below it. Tests read pictures back as ARGB32 and either sample chosen pixels
 * or compare whole boxes. Painting writes into temporary folders, and each file is named by
 * cassetteFileName.
 */
#include "library/cassette.h"

#include <QColor>
#include <QFile>
#include <QFontMetricsF>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>

using namespace quenlet::art;
using namespace Qt::StringLiterals;

namespace {

constexpr int W = 1252;
constexpr int H = 810;
// With W 1252 and H 810, T is (1252 - 810) / 2 = 221 pixels of empty square above and below the
// body.
constexpr int T = (W - H) / 2;

// A name "<stem> <n>" whose look has the wanted digit h mod 10, skipping the ones in avoid.
QString nameWithDigit(const QString &stem, int digit, const QStringList &avoid = {})
{
    // Counts up from 0 with no upper bound, so it returns the first matching name. It would loop
    // forever if no name ever gave the digit.
    for (int n = 0;; ++n) {
        const QString name = stem + u" "_s + QString::number(n);
        if (int(cassetteLook(name).hash % 10) == digit && !avoid.contains(name))
            return name;
    }
}

QImage region(const QImage &image, const QRectF &box)
{
    // toAlignedRect rounds the fractional box outward to whole pixels, so two pictures are always
    // compared over the same pixels.
    return image.copy(box.toAlignedRect());
}

} // namespace

class TestCassette : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // Answers a null image when painting fails. Otherwise the image is converted to ARGB32, so
    // pixel() and image comparisons all work on one format.
    QImage painted(const QString &text)
    {
        const QString path = paintCassette(text, m_dir.path());
        if (path.isEmpty())
            return {};
        return QImage(path).convertToFormat(QImage::Format_ARGB32);
    }

private slots:
    void look_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<quint32>("hash");
        QTest::addColumn<bool>("black");
        QTest::addColumn<int>("shift");
        QTest::addColumn<QString>("file");
        // Each row follows the rule the bodiesByLook data spells out. For "abc", 96354 mod 10 is
        // 4, which gives a light body and a shift of 4 × 72 = 288. For "a", 97 mod 10 is 7, which
        // gives a black body and (7 mod 5) × 72 = 144. The empty text's hash of 1 gives a shift of
        // 72.
        QTest::addRow("abc") << u"abc"_s << 96354u << false << 288 << u"cassette-a9993e364706816a-v3.png"_s;
        QTest::addRow("empty") << QString() << 1u << false << 72 << u"cassette-da39a3ee5e6b4b0d-v3.png"_s;
        QTest::addRow("a: black body") << u"a"_s << 97u << true << 144 << u"cassette-86f7e437faa5a7fc-v3.png"_s;
        QTest::addRow("s: black, unshifted") << u"s"_s << 115u << true << 0 << u"cassette-a0f1490a20d0211c-v3.png"_s;
    }
    void look()
    {
        QFETCH(QString, text);
        QFETCH(quint32, hash);
        QFETCH(bool, black);
        QFETCH(int, shift);
        QFETCH(QString, file);
        const CassetteLook l = cassetteLook(text);
        QCOMPARE(l.hash, hash);
        QCOMPARE(l.black, black);
        QCOMPARE(l.hueShift, shift);
        QCOMPARE(cassetteFileName(text), file);
    }
    // Pins the seed of one text so any change in how the seed is derived shows up.
    void seedOfAbc() { QCOMPARE(cassetteLook(u"abc"_s).seed, 1897549299u); }
    void hashWrapsAround()
    {
        // 32-bit wrap-around: a long text still gives a hash, and only 0 becomes 1.
        const CassetteLook l = cassetteLook(QString(500, u'z'));
        QVERIFY(l.hash != 0);
        // The shift uses only the last decimal digit of the hash, folded into five steps of 72
        // degrees.
        QCOMPARE(l.hueShift, int(l.hash % 10 % 5) * 72);
    }

    void wrapAndFit()
    {
        QFont font = cassetteFont();
        QVERIFY(font.italic());
        font.setPixelSize(40);
        const QFontMetricsF m(font);
        // A line width exactly as wide as "aa bb", so at most two of these short words fit on one
        // line.
        const qreal two = m.horizontalAdvance(u"aa bb"_s);
        // Leading, trailing and repeated spaces are dropped, and each line joins its words with a
        // single space.
        QCOMPARE(wrapWords(u"  aa   bb cc "_s, m, two), (QStringList{u"aa bb"_s, u"cc"_s}));
        QCOMPARE(wrapWords(QString(), m, two), QStringList());
        // A word wider than the width stands alone and makes the text not fit.
        QCOMPARE(wrapWords(u"aa wwwwwwww bb"_s, m, two), (QStringList{u"aa"_s, u"wwwwwwww"_s, u"bb"_s}));
        QStringList lines{u"untouched"_s};
        // When fitting fails, the output list is left as it was.
        QVERIFY(!fitLines(u"aa wwwwwwww bb"_s, font, two, 1000, &lines));
        QCOMPARE(lines, QStringList{u"untouched"_s});
        // Two lines need twice the font's height.
        QVERIFY(fitLines(u"aa bb cc"_s, font, two, 2 * m.height(), &lines));
        QCOMPARE(lines.size(), 2);
        QVERIFY(!fitLines(u"aa bb cc"_s, font, two, 2 * m.height() - 1));
        // Empty text fits in any box, even one pixel square.
        QVERIFY(fitLines(QString(), font, 1, 1));
    }

    void layout()
    {
        // A short name: on the label alone, at the largest size, on one line.
        CassetteText laid = layCassetteText(u"Road Trip"_s, W, H);
        // 106 is the largest title size. 52 and 42 below are the label and overflow sizes the
        // layout falls back to.
        QCOMPARE(laid.titleSize, 106);
        QCOMPARE(laid.title, QStringList{u"Road Trip"_s});
        QVERIFY(laid.overflow.isEmpty());
        QVERIFY(layCassetteText(QString(), W, H).title.isEmpty());

        // A long name: whole words on the label at 52 pixels, the rest under the window.
        QStringList words;
        for (int i = 0; i < 20; ++i)
            words.append(u"Summer%1"_s.arg(i));
        laid = layCassetteText(words.join(u' '), W, H);
        QCOMPARE(laid.titleSize, 52);
        QVERIFY(!laid.title.isEmpty());
        QVERIFY(!laid.overflow.isEmpty());
        QVERIFY(laid.overflowSize <= 52 && laid.overflowSize >= 42);
        // In this case no word is lost or repeated: the label lines and the overflow lines
        // together give back the whole name in order.
        QCOMPARE((laid.title + laid.overflow).join(u' '), words.join(u' '));

        // Far too long: shortened from its end at 42 pixels, with an ellipsis.
        for (int i = 20; i < 80; ++i)
            words.append(u"Summer%1"_s.arg(i));
        laid = layCassetteText(words.join(u' '), W, H);
        QCOMPARE(laid.overflowSize, 42);
        QVERIFY(!laid.overflow.isEmpty());
        const QString shortened = laid.overflow.join(u' ');
        QVERIFY(shortened.endsWith(u'…'));
        // The text before the ellipsis still appears in the name but not as its end, so the name's
        // tail was dropped.
        QVERIFY(words.join(u' ').contains(shortened.chopped(1)));
        QVERIFY(!words.join(u' ').endsWith(shortened.chopped(1)));

        // A first word too wide for the label even at 52 pixels: the label stays empty.
        QFont font = cassetteFont();
        font.setPixelSize(52);
        const QFontMetricsF m(font);
        QString word = u"W"_s;
        // Grows the word until it is wider than the title box at 52 pixels. The loop stops at the
        // first width that no longer fits.
        while (m.horizontalAdvance(word) <= cassetteTitleBox(W, H).width())
            word += u'w';
        laid = layCassetteText(word + u" Mix"_s, W, H);
        QVERIFY(laid.title.isEmpty());
        // When the first word cannot go on the label, the whole name goes under the window as one
        // line.
        QCOMPARE(laid.overflow, QStringList{word + u" Mix"_s});
    }

    void boxes()
    {
        const QRectF title = cassetteTitleBox(W, H);
        // Exact values for a 1252 by 810 body. Any change to the box proportions fails here.
        QCOMPARE(title.left(), 125.2);
        QCOMPARE(title.top(), 310.1);
        QCOMPARE(title.width(), 995.34);
        QCOMPARE(title.height(), 182.25);
        const QRectF over = cassetteOverflowBox(W, H);
        QCOMPARE(over.left(), 118.94);
        QCOMPARE(over.top(), 702.95);
        QCOMPARE(over.width(), 1007.86);
        QCOMPARE(over.height(), 85.05);
    }

    void paintsASquarePng()
    {
        QVERIFY(m_dir.isValid());
        // The covers folder does not exist yet, so this also checks that painting creates it.
        const QString path = paintCassette(u"Road Trip"_s, m_dir.path() + u"/covers/"_s);
        QCOMPARE(path, m_dir.path() + u"/covers/"_s + cassetteFileName(u"Road Trip"_s));
        QImageReader reader(path);
        QCOMPARE(reader.format(), QByteArray("png"));
        QCOMPARE(reader.size(), QSize(W, W));
        const QImage image = reader.read().convertToFormat(QImage::Format_ARGB32);
        // Transparent above and below the cassette, opaque on its body.
        QCOMPARE(qAlpha(image.pixel(W / 2, T / 2)), 0);
        QCOMPARE(qAlpha(image.pixel(W / 2, W - T / 2)), 0);
        // The leftmost pixel of the middle row is transparent, while a pixel 25 in is opaque body.
        QCOMPARE(qAlpha(image.pixel(0, T + H / 2)), 0);
        QCOMPARE(qAlpha(image.pixel(25, T + H / 2)), 255);
        // Some ink on the label.
        const QImage label = region(image, cassetteTitleBox(W, H));
        bool ink = false;
        // Looks for any pixel darker than grey 80, and stops at the first one found.
        for (int y = 0; y < label.height() && !ink; ++y)
            for (int x = 0; x < label.width() && !ink; ++x)
                ink = qGray(label.pixel(x, y)) < 80;
        QVERIFY(ink);
        // A ".part" file beside the picture must not be left over after painting.
        QVERIFY(!QFile::exists(path + u".part"_s));
    }

    void bodiesByLook_data()
    {
        QTest::addColumn<int>("digit");
        QTest::addColumn<bool>("black");
        QTest::addColumn<int>("shift");
        // Digits 5 to 9 give a black body, and each digit mod 5 picks a shift of 0, 72, 144, 216
        // or 288 degrees.
        for (int d = 0; d < 10; ++d)
            QTest::addRow("h mod 10 = %d", d) << d << (d >= 5) << (d % 5) * 72;
    }
    void bodiesByLook()
    {
        QFETCH(int, digit);
        QFETCH(bool, black);
        QFETCH(int, shift);
        const QImage image = painted(nameWithDigit(u"Mix"_s, digit));
        QVERIFY(!image.isNull());
        // x = 25 on the body's middle row is plain body colour. The band sample below sits at 0.45
        // H down the body.
        const QColor body = QColor::fromRgba(image.pixel(25, T + H / 2));
        const QColor band = QColor::fromRgba(image.pixel(W / 8, T + int(0.45 * H)));
        const QImage plain = cassetteBody(black).convertToFormat(QImage::Format_ARGB32);
        // The unpainted body has no transparent margin, so its band is sampled without adding T.
        const QColor plainBand = QColor::fromRgba(plain.pixel(W / 8, int(0.45 * H)));
        if (black)
            QVERIFY2(body.value() < 60, qPrintable(body.name()));
        else
            QVERIFY2(body.value() > 120, qPrintable(body.name()));
        // The coloured band behind the window turns by the shift and softens when shifted.
        const int turned = band.hsvHue() - plainBand.hsvHue();
        // Folds the difference between the measured and wanted turn into -180 to 179, so a wrap
        // past 360 counts as close. For example, a turn of -72 against a shift of 288 gives ((-360
        // % 360) + 540) % 360 - 180 = 0.
        QVERIFY2(std::abs(((turned - shift) % 360 + 540) % 360 - 180) <= 3,
                 qPrintable(u"turned %1, shift %2"_s.arg(turned).arg(shift)));
        if (shift == 0)
            QCOMPARE(band.hsvSaturation(), plainBand.hsvSaturation());
        else
            QVERIFY(std::abs(band.hsvSaturation() - plainBand.hsvSaturation() * 3 / 5) <= 3);
    }

    void namesDifferOnTheLabelOnly()
    {
        // Two short names of the same look: the same cassette with different writing on the label.
        const QString first = nameWithDigit(u"Tape"_s, 3);
        // Passing the first name in avoid guarantees a different name with the same digit.
        const QString second = nameWithDigit(u"Tape"_s, 3, {first});
        const QImage a = painted(first);
        const QImage b = painted(second);
        QVERIFY(!a.isNull() && !b.isNull());
        QVERIFY(region(a, cassetteTitleBox(W, H)) != region(b, cassetteTitleBox(W, H)));
        // Short names write nothing under the window, so both overflow boxes stay identical.
        QCOMPARE(region(a, cassetteOverflowBox(W, H)), region(b, cassetteOverflowBox(W, H)));
        // A strip from 0.34 H to 0.59 H down the body, below the label text, that must not depend
        // on the name.
        const QRect rest(0, T + int(0.34 * H), W, int(0.25 * H));
        QCOMPARE(a.copy(rest), b.copy(rest));

        // A long name of that look also writes under the window.
        QStringList words;
        for (int i = 0; i < 20; ++i)
            words.append(u"Summer%1"_s.arg(i));
        QString longName;
        // Starts from the empty text, whose hash of 1 gives digit 1. So at least one numbered
        // suffix is tried before digit 3 comes up.
        for (int n = 0; cassetteLook(longName).hash % 10 != 3; ++n)
            longName = words.join(u' ') + u" "_s + QString::number(n);
        const QImage c = painted(longName);
        QVERIFY(region(a, cassetteOverflowBox(W, H)) != region(c, cassetteOverflowBox(W, H)));
    }

    void sameNameSamePicture()
    {
        QTemporaryDir other;
        // Writes into a folder that does not exist yet and compares with another folder. Equal
        // bytes show the output depends only on the name.
        const QString a = paintCassette(u"Road Trip"_s, m_dir.path() + u"/same"_s);
        const QString b = paintCassette(u"Road Trip"_s, other.path());
        QFile fa(a), fb(b);
        QVERIFY(fa.open(QIODevice::ReadOnly) && fb.open(QIODevice::ReadOnly));
        QCOMPARE(fa.readAll(), fb.readAll());
    }

    void existingFileIsKept()
    {
        const QString path = m_dir.path() + u"/kept/"_s + cassetteFileName(u"Kept"_s);
        QVERIFY(QDir().mkpath(m_dir.path() + u"/kept"_s));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not painted again");
        f.close();
        // A file already at the expected path is answered as is and is not painted again.
        QCOMPARE(paintCassette(u"Kept"_s, m_dir.path() + u"/kept"_s), path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("not painted again"));
    }

    void unwritableFolder()
    {
        // A folder whose parent is a file cannot be made: nothing is painted or left behind.
        const QString blocker = m_dir.path() + u"/blocker"_s;
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // Both a folder that cannot be created and an empty folder give an empty path, and the
        // blocking file is left as a file.
        QCOMPARE(paintCassette(u"Road Trip"_s, blocker + u"/covers"_s), QString());
        QCOMPARE(paintCassette(u"Road Trip"_s, QString()), QString());
        QVERIFY(QFileInfo(blocker).isFile());
    }
};

// QTEST_MAIN, unlike the GUI-less main in the other tests, provides the GUI application that fonts
// and font metrics need.
QTEST_MAIN(TestCassette)
#include "tst_cassette.moc"
