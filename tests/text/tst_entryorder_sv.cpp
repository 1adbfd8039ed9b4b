// The listener's entry order under a real Swedish locale: the collator follows the machine's
// language (å, ä and ö come after z), and numbers still count by value.

#include "text/entryorder.h"

#include <QFileInfo>
#include <QLocale>
#include <QTest>

#include <algorithm>
#include <clocale>

using namespace Qt::StringLiterals;

class TestEntryOrderSwedish final : public QObject
{
    Q_OBJECT

private slots:
    void runsUnderTheLocale();
    void swedishOrder();
};

void TestEntryOrderSwedish::runsUnderTheLocale()
{
    // The C library accepted it too, so the locale is really installed (scripts/install-deps.sh).
    const char *collate = std::setlocale(LC_COLLATE, nullptr);
    QVERIFY2(collate && QByteArray(collate).startsWith("sv_SE"),
             "sv_SE.UTF-8 is not installed: run scripts/install-deps.sh");
    QCOMPARE(QLocale().name(), u"sv_SE"_s);
}

void TestEntryOrderSwedish::swedishOrder()
{
    QStringList names{u"äpple.flac"_s, u"Zebra.flac"_s, u"öl.flac"_s, u"åsna.flac"_s, u"apa.flac"_s,
                      u"spår 10.flac"_s, u"spår 2.flac"_s, u"Äpple.flac"_s};
    std::sort(names.begin(), names.end(),
              [](const QString &a, const QString &b) { return quenlet::scan::entryNameLess(QFileInfo(a), QFileInfo(b)); });
    const QStringList expected{u"apa.flac"_s,  u"spår 2.flac"_s, u"spår 10.flac"_s, u"Zebra.flac"_s,
                               u"åsna.flac"_s, u"Äpple.flac"_s,  u"äpple.flac"_s,   u"öl.flac"_s};
    QCOMPARE(names, expected);
}

QTEST_GUILESS_MAIN(TestEntryOrderSwedish)
#include "tst_entryorder_sv.moc"
