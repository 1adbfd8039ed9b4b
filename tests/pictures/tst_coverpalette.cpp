// Colours from covers: the extraction on small made pictures, and the requests with their
// fallbacks, the same-request shortcut, the per-cover cache and stale answers.

#include "pictures/coverpalette.h"

#include <QColor>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace {

QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// A grey picture with runs of the given colours, count pixels each.
QImage picture(const QList<QPair<QColor, int>> &runs, int side = 20)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(QColor(128, 128, 128));
    int at = 0;
    for (const auto &run : runs) {
        for (int i = 0; i < run.second; ++i, ++at)
            image.setPixelColor(at % side, at / side, run.first);
    }
    return image;
}

QColor hsv(const QColor &c)
{
    return c.toHsv();
}

} // namespace

class TestCoverPalette : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString saved(const QString &name, const QImage &image)
    {
        const QString path = m_dir.filePath(name);
        return image.save(path, "PNG") ? path : QString();
    }

private slots:
    void noColours_data()
    {
        QTest::addColumn<QImage>("image");
        QTest::addRow("grey") << picture({});
        QTest::addRow("black") << [] {
            QImage i(8, 8, QImage::Format_RGB32);
            i.fill(Qt::black);
            return i;
        }();
        QTest::addRow("white") << [] {
            QImage i(8, 8, QImage::Format_RGB32);
            i.fill(Qt::white);
            return i;
        }();
        QTest::addRow("dark red below the colour floor") << picture({{QColor(39, 0, 0), 400}});
        QTest::addRow("one pixel wide") << [] {
            QImage i(1, 8, QImage::Format_RGB32);
            i.fill(Qt::red);
            return i;
        }();
        QTest::addRow("null") << QImage();
    }

    void noColours()
    {
        QFETCH(QImage, image);
        const CoverPalette::Entry e = CoverPalette::extract(image);
        QCOMPARE(e.found, 0);
        QVERIFY(!e.accent1.isValid() && !e.accent2.isValid() && !e.accent3.isValid());
        if (e.base.isValid())
            QVERIFY(hsv(e.base).value() <= 48);
    }

    void oneDarkRed()
    {
        const CoverPalette::Entry e = CoverPalette::extract(picture({{QColor(70, 0, 0), 30}}));
        QCOMPARE(e.found, 1);
        QCOMPARE(hsv(e.accent1).hsvHue(), 0);
        QCOMPARE(hsv(e.accent1).value(), 210);
        QCOMPARE(hsv(e.accent1).hsvSaturation(), 255);
        QCOMPARE(hsv(e.accent2).value(), 130);
        QCOMPARE(hsv(e.accent2).hsvSaturation(), 255);
        QCOMPARE(hsv(e.accent3).value(), 247);
        QCOMPARE(hsv(e.accent3).hsvSaturation(), 140);
        QVERIFY(hsv(e.base).value() >= 18 && hsv(e.base).value() <= 48);
        QVERIFY(hsv(e.base).hsvSaturation() >= 20 && hsv(e.base).hsvSaturation() <= 120);
    }

    void nearHuesAreSkipped()
    {
        // Red (most), orange-red 20 degrees away (between), blue (least).
        const CoverPalette::Entry e = CoverPalette::extract(
            picture({{QColor(255, 0, 0), 60}, {QColor(255, 85, 0), 40}, {QColor(0, 0, 255), 20}}));
        QCOMPARE(e.found, 2);
        QCOMPARE(hsv(e.accent1).hsvHue(), 0);
        QCOMPARE(hsv(e.accent2).hsvHue(), 240);
        // Brightened towards 210, truncated.
        QVERIFY(hsv(e.accent1).value() == 209 || hsv(e.accent1).value() == 210);
        // The third comes from the first, an even position: 55 % saturation, 118 % value.
        QCOMPARE(hsv(e.accent3).hsvHue(), 0);
        QCOMPARE(hsv(e.accent3).hsvSaturation(), 255 * 55 / 100);
        QCOMPARE(hsv(e.accent3).value(), hsv(e.accent1).value() * 118 / 100);
    }

    void requests()
    {
        QVERIFY(m_dir.isValid());
        const QString red = saved(s("red.png"), picture({{QColor(200, 0, 0), 200}}));
        const QString grey = saved(s("grey.png"), picture({}));
        QVERIFY(!red.isEmpty() && !grey.isEmpty());

        CoverPalette palette;
        QSignalSpy changed(&palette, &CoverPalette::changed);
        // An empty cover shows the fallbacks at once.
        palette.request(QString(), s("#102030"), s("#808000"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(palette.colours().size(), 4);
        QCOMPARE(palette.colours().at(0).value<QColor>(), QColor(s("#102030")));
        QCOMPARE(palette.colours().at(2).value<QColor>(), QColor(s("#808000")).lighter(130));
        QCOMPARE(palette.colours().at(3).value<QColor>(), QColor(s("#808000")).darker(140));
        QVERIFY(!palette.fromCover());

        // A cover as a file URL is worked out off the GUI thread.
        palette.request(QUrl::fromLocalFile(red).toString(), s("#102030"), s("#808000"));
        QCOMPARE(changed.count(), 1);
        QTRY_COMPARE(changed.count(), 2);
        QVERIFY(palette.fromCover());
        QCOMPARE(hsv(palette.colours().at(1).value<QColor>()).hsvHue(), 0);

        // The same request again: at once, no job.
        palette.request(red, s("#102030"), s("#808000"));
        QCOMPARE(changed.count(), 3);

        // A grey cover: the fallbacks of the moment; its entry is cached, so other fallbacks are
        // answered at once.
        palette.request(grey, s("#102030"), s("#808000"));
        QTRY_COMPARE(changed.count(), 4);
        QVERIFY(!palette.fromCover());
        palette.request(grey, s("#000000"), s("#00ff00"));
        QCOMPARE(changed.count(), 5);
        QCOMPARE(palette.colours().at(1).value<QColor>(), QColor(s("#00ff00")));

        // Missing covers give the fallbacks too.
        palette.request(m_dir.filePath(s("missing.png")), s("#000000"), s("#00ff00"));
        QTRY_COMPARE(changed.count(), 6);
        QVERIFY(!palette.fromCover());
    }

    void staleAnswerIsOnlyCached()
    {
        const QString blue = saved(s("blue.png"), picture({{QColor(0, 0, 220), 200}}));
        const QString green = saved(s("green.png"), picture({{QColor(0, 200, 0), 200}}));
        CoverPalette palette;
        QSignalSpy changed(&palette, &CoverPalette::changed);
        palette.request(blue, s("black"), s("white"));
        palette.request(green, s("black"), s("white"));
        QTRY_COMPARE(changed.count(), 1);
        QTest::qWait(50);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(hsv(palette.colours().at(1).value<QColor>()).hsvHue(), 120);
        // The blue answer went into the cache: asked again, it is there at once.
        palette.request(blue, s("black"), s("white"));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(hsv(palette.colours().at(1).value<QColor>()).hsvHue(), 240);
    }

    void cacheKeepsTheNewest256()
    {
        CoverPalette palette;
        QSignalSpy changed(&palette, &CoverPalette::changed);
        QStringList covers;
        for (int i = 0; i < 257; ++i) {
            QImage image(4, 4, QImage::Format_RGB32);
            image.fill(QColor::fromHsv(i % 360, 255, 200));
            covers.append(saved(QStringLiteral("c%1.png").arg(i), image));
            palette.request(covers.last(), s("black"), s("white"));
            QTRY_COMPARE(changed.count(), i + 1);
        }
        // The newest is answered from the cache; the oldest was pushed out and needs a job.
        palette.request(covers.at(255), s("black"), s("white"));
        QCOMPARE(changed.count(), 258);
        palette.request(covers.at(0), s("black"), s("white"));
        QCOMPARE(changed.count(), 258);
        QTRY_COMPARE(changed.count(), 259);
    }
};

QTEST_MAIN(TestCoverPalette)
#include "tst_coverpalette.moc"
