// The Latin spellings of a name: one skeleton for Greek, Cyrillic, Hebrew and Arabic letters, and
// nothing for Latin text, whatever modes are asked.

#include "albumdb/latinspellings.h"
#include "albumdb/mbtext.h"

#include <QTest>

// Each row runs through latinSpellings with modes {1, 2} and with none, and the same list is
// expected both times.
class TestLatinSpellings : public QObject
{
    Q_OBJECT

private slots:
    void spellings_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("skeletonOnly");
        QTest::addRow("Greek") << QString::fromUtf8("Μάνος Χατζιδάκις") << true;
        QTest::addRow("Cyrillic") << QString::fromUtf8("Шостакович") << true;
        QTest::addRow("Hebrew") << QString::fromUtf8("נעמי שמר") << true;
        QTest::addRow("Arabic") << QString::fromUtf8("فيروز") << true;
        // A single Greek letter in Latin text is enough to give the whole text its skeleton.
        QTest::addRow("Latin with one Greek letter") << QString::fromUtf8("Alpha Ω") << true;
        QTest::addRow("Latin") << QStringLiteral("Beethoven") << false;
        QTest::addRow("Latin with accents") << QString::fromUtf8("Dvořák") << false;
        QTest::addRow("empty") << QString() << false;
        QTest::addRow("digits and marks") << QStringLiteral("1999 !!") << false;
    }

    void spellings()
    {
        QFETCH(QString, text);
        QFETCH(bool, skeletonOnly);
        const QByteArray utf8 = text.toUtf8();
        // A non-Latin row expects one entry, mbtext::skeleton of the text's UTF-8 bytes; Latin,
        // empty and digit-only text expect an empty list.
        const QStringList expected =
            skeletonOnly ? QStringList{QString::fromStdString(mbtext::skeleton(std::string_view(utf8.constData(), size_t(utf8.size()))))}
                         : QStringList();
        QCOMPARE(mbtext::latinSpellings(text, {1, 2}), expected);
        QCOMPARE(mbtext::latinSpellings(text, {}), expected);
        // Checks that the skeleton rows really produce text, so an empty list cannot match an
        // empty expectation there.
        if (skeletonOnly)
            QVERIFY(!expected.first().isEmpty());
    }

    void greekBecomesLatinLetters()
    {
        const QStringList spelled = mbtext::latinSpellings(QString::fromUtf8("Μάνος"), {1, 2});
        QCOMPARE(spelled.size(), 1);
        // Every character of the Greek name's spelling must be ASCII, below 0x80.
        for (QChar c : spelled.first())
            QVERIFY2(c.unicode() < 0x80, qPrintable(spelled.first()));
    }
};

QTEST_GUILESS_MAIN(TestLatinSpellings)
#include "tst_latinspellings.moc"
