// Stamps and what two of them say, MBID text, the writing systems to expect, and the convention every
// lookup follows on a closed matcher and on a database that cannot answer.

#include "identfixture.h"

#include "albumdb/identify/match.h"
#include "albumdb/identify/stamps.h"
#include "albumdb/matcher/lookups.h"
#include "albumdb/matcher/matcher.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSqlDatabase>

#include <algorithm>
#include <cstdio>
#include <QTemporaryDir>
#include <QTest>

using namespace quenlet::mb;
using namespace Qt::StringLiterals;
using quenlet::testing::makeRowsDatabase;
using quenlet::testing::runSql;

namespace {

// Text of every message that capture keeps while it is the installed handler. Each test that reads
// it clears it first and puts the previous handler back before comparing.
QStringList captured;
void capture(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    // Debug messages are dropped. Warnings, info and critical messages all count as noise from a
    // lookup.
    if (type == QtWarningMsg || type == QtInfoMsg || type == QtCriticalMsg)
        captured.append(text);
}

// The arguments are given in schema, distill, version order, but arg() places them into
// alphabetical keys joined by " · ". For example, stampOf("11", "20240315-120000", "7", e, f)
// yields "data_version=7 · distill=20240315-120000 · fold=<f> · id_epoch=<e> · schema=11".
QString stampOf(const char *schema, const char *distill, const char *version, const QString &epoch,
                const QString &fold)
{
    return QStringLiteral("data_version=%1 \u00b7 distill=%2 \u00b7 fold=%3 \u00b7 id_epoch=%4 \u00b7 schema=%5")
        .arg(QLatin1String(version), QLatin1String(distill), fold, epoch, QLatin1String(schema));
}

} // namespace

class TestStamps : public QObject
{
    Q_OBJECT

private slots:
    void fields_data();
    void fields();
    void compare_data();
    void compare();
    void uuid();
    void languages_data();
    void languages();
    void systemLocale_data();
    void systemLocale();
    void library_data();
    void library();
    void matcherStampAndScripts();
    void buildStampMissingKey();
    void closedMatcherIsQuiet();
    void failedPrepareWarnsOnce();
};

// keysAndValues is a flat list of alternating key and value, which fields() folds into the
// expected map.
void TestStamps::fields_data()
{
    QTest::addColumn<QString>("stamp");
    QTest::addColumn<QStringList>("keysAndValues");
    QTest::newRow("empty") << QString() << QStringList();
    QTest::newRow("maxid") << QStringLiteral("maxid=42") << QStringList{QStringLiteral("maxid"), QStringLiteral("42")};
    // Only the first "=" splits a part, so "b=x=y" keeps "x=y" as the value of b.
    QTest::newRow("two keys") << QStringLiteral("a=1 \u00b7 b=x=y")
                              << QStringList{QStringLiteral("a"), QStringLiteral("1"), QStringLiteral("b"),
                                             QStringLiteral("x=y")};
    // A part with nothing before "=" or with no "=" at all is dropped. "c=" still gives key c with
    // an empty value.
    QTest::newRow("no key before =") << QStringLiteral("=1 \u00b7 noequals \u00b7 c=") << QStringList{QStringLiteral("c"), QString()};
    // A repeated key keeps the value it has last in the stamp.
    QTest::newRow("later wins") << QStringLiteral("a=1 \u00b7 a=2") << QStringList{QStringLiteral("a"), QStringLiteral("2")};
    // The value is kept verbatim, without being read as a marker.
    QTest::newRow("null value") << QStringLiteral("fold=<κενό>") << QStringList{QStringLiteral("fold"), QStringLiteral("<κενό>")};
}

void TestStamps::fields()
{
    QFETCH(QString, stamp);
    QFETCH(QStringList, keysAndValues);
    QMap<QString, QString> expected;
    // Pairs are read two at a time, and a trailing odd element is ignored. QMap equality does not
    // depend on insertion order.
    for (int i = 0; i + 1 < keysAndValues.size(); i += 2)
        expected.insert(keysAndValues.at(i), keysAndValues.at(i + 1));
    QCOMPARE(stampFields(stamp), expected);
}

void TestStamps::compare_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<bool>("idsValid");

    // Most rows share these epoch and fold values, so each row differs from base only in the field
    // it tests.
    const QString e = QStringLiteral("0123");
    const QString f = QStringLiteral("e966");
    const QString base = stampOf("11", "20240315-120000", "7", e, f);
    // changed is the expected answer of dataChanged(a, b), and idsValid that of idsStillValid(a,
    // b).
    QTest::newRow("itself") << base << base << false << true;
    // An empty stamp on either side reports a change and invalid ids.
    QTest::newRow("empty earlier") << QString() << base << true << false;
    QTest::newRow("empty later") << base << QString() << true << false;
    // Two maxid-only stamps report a change, yet ids are not kept across them.
    QTest::newRow("maxid forms") << QStringLiteral("maxid=10") << QStringLiteral("maxid=11") << true << false;
    QTest::newRow("later distill") << base << stampOf("11", "20240401-000000", "7", e, f) << true << true;
    // The earlier distill outweighs the higher version: moving back from 20240315 to 20240301 with
    // version 7 becoming 9 is not a change.
    QTest::newRow("earlier distill") << base << stampOf("11", "20240301-000000", "9", e, f) << false << true;
    // With the same distill, versions compare as numbers. 7 then 12 is a change and 12 then 7 is
    // not, although "12" sorts before "7" as text.
    QTest::newRow("version 7 then 12") << base << stampOf("11", "20240315-120000", "12", e, f) << true << true;
    QTest::newRow("version 12 then 7") << stampOf("11", "20240315-120000", "12", e, f) << base << false << true;
    // A version that is not a number is reported as changed, and ids remain valid.
    QTest::newRow("version not a number") << base << stampOf("11", "20240315-120000", "x", e, f) << true << true;
    // A differing epoch, fold or schema, or a missing fold, reports a change and invalidates ids.
    QTest::newRow("other epoch") << base << stampOf("11", "20240315-120000", "7", u"9999"_s, f) << true << false;
    QTest::newRow("other fold") << base << stampOf("11", "20240315-120000", "7", e, u"abcd"_s) << true << false;
    QTest::newRow("other schema") << base << stampOf("12", "20240315-120000", "7", e, f) << true << false;
    QTest::newRow("fold missing") << base
                                  << QStringLiteral("data_version=7 \u00b7 distill=20240315-120000 \u00b7 id_epoch=0123 "
                                                    "\u00b7 schema=11")
                                  << true << false;
}

void TestStamps::compare()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, changed);
    QFETCH(bool, idsValid);
    // The rows show that dataChanged is directional. The same pair in the other order can answer
    // differently.
    QCOMPARE(dataChanged(a, b), changed);
    QCOMPARE(idsStillValid(a, b), idsValid);
}

void TestStamps::uuid()
{
    // The hex input mixes letter cases, while the expected text is all lower case in 8-4-4-4-12
    // groups.
    const QByteArray blob = QByteArray::fromHex("0123456789abcdef0123456789ABCDEF");
    QCOMPARE(uuidFromBlob(blob), QStringLiteral("01234567-89ab-cdef-0123-456789abcdef"));
    QCOMPARE(blobFromUuid(uuidFromBlob(blob)), blob);
    // A 15-byte blob comes back as 30 plain hex digits with no dashes.
    QCOMPARE(uuidFromBlob(blob.left(15)), QStringLiteral("0123456789abcdef0123456789abcd"));
    QCOMPARE(uuidFromBlob(QByteArray()), QString());
}

void TestStamps::languages_data()
{
    QTest::addColumn<QStringList>("ui");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QList<int>>("scripts");
    // Each row gives the UI language tags, the locale name and the set of script numbers
    // scriptsOfLanguages should return. The "locale adds" row shows that the locale contributes a
    // script the tags do not. "HE-IL" in upper case still counts. A one-letter tag adds nothing.
    QTest::newRow("greek and english") << QStringList{u"el-GR"_s, u"en-US"_s} << QStringLiteral("el_GR") << QList<int>{1};
    QTest::newRow("english only") << QStringList{u"en-US"_s, u"en"_s} << QStringLiteral("en_US") << QList<int>{};
    QTest::newRow("locale adds") << QStringList{u"en-GB"_s} << QStringLiteral("uk_UA") << QList<int>{2};
    QTest::newRow("all four") << QStringList{u"HE-IL"_s, u"fa"_s, u"kk-KZ"_s} << QStringLiteral("el") << QList<int>{1, 2, 3, 4};
    QTest::newRow("short tag") << QStringList{u"e"_s} << QString() << QList<int>{};
}

void TestStamps::languages()
{
    QFETCH(QStringList, ui);
    QFETCH(QString, locale);
    QFETCH(QList<int>, scripts);
    QCOMPARE(scriptsOfLanguages(ui, locale), QSet<int>(scripts.begin(), scripts.end()));
}

void TestStamps::systemLocale_data()
{
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<QString>("printed");
    // env lists the locale variables the child sees. printed is the child's sorted, space-joined
    // script numbers, and it is empty when there are none. LC_ALL is set beside LANG=en_US and
    // still decides.
    QTest::newRow("greek and english") << QStringList{u"LANGUAGE=el_GR:en_US"_s, u"LANG=el_GR.UTF-8"_s} << u"1"_s;
    QTest::newRow("english") << QStringList{u"LANGUAGE=en_US"_s, u"LANG=en_US.UTF-8"_s} << QString();
    QTest::newRow("messages in russian") << QStringList{u"LC_MESSAGES=ru_RU.UTF-8"_s, u"LANG=en_US.UTF-8"_s}
                                         << u"2"_s;
    QTest::newRow("lc_all wins") << QStringList{u"LC_ALL=he_IL.UTF-8"_s, u"LANG=en_US.UTF-8"_s} << u"3"_s;
}

// QLocale::system() is read once per process: a child process of this test prints its answer.
void TestStamps::systemLocale()
{
    QFETCH(QStringList, env);
    QFETCH(QString, printed);
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    // All four variables are removed first so the parent's own locale cannot reach the child. Only
    // the row's pairs are set.
    for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
        e.remove(QLatin1String(name));
    for (const QString &pair : env)
        e.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
    QProcess p;
    p.setProcessEnvironment(e);
    // Runs this same binary with the flag that main handles before any test runs.
    p.start(QCoreApplication::applicationFilePath(), {u"--print-system-scripts"_s});
    // The row fails if the child has not finished within 30 seconds.
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), printed);
}

void TestStamps::library_data()
{
    QTest::addColumn<QStringList>("texts");
    // minimum is the number of texts a script must appear in before it is returned.
    QTest::addColumn<int>("minimum");
    QTest::addColumn<QList<int>>("scripts");
    QTest::newRow("greek title and folder")
        << QStringList{QStringLiteral("Μάνος Χατζιδάκις Θάλασσα"), QStringLiteral("/music/Θάλασσα")} << 2
        << QList<int>{1};
    QTest::newRow("one hebrew title") << QStringList{QStringLiteral("Artist שלום"), QStringLiteral("/music/x")} << 2
                                      << QList<int>{};
    // Three Cyrillic words in one text count once, which is below the minimum of 2.
    QTest::newRow("text counts once") << QStringList{QStringLiteral("Ночь Река Звезда")} << 2 << QList<int>{};
    QTest::newRow("empty texts") << QStringList{QString(), QString()} << 0 << QList<int>{};
    // fromUtf8 turns the two invalid bytes into replacement characters. The Greek word after them
    // still counts, so script 1 reaches two texts.
    QTest::newRow("ill-formed bytes skipped")
        << QStringList{QString::fromUtf8("\xff\xfe Ωμέγα"), QStringLiteral("Ωμέγα")} << 2 << QList<int>{1};
}

void TestStamps::library()
{
    QFETCH(QStringList, texts);
    QFETCH(int, minimum);
    QFETCH(QList<int>, scripts);
    QCOMPARE(libraryScripts(texts, minimum), QSet<int>(scripts.begin(), scripts.end()));
}

void TestStamps::matcherStampAndScripts()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("mb.db"));
    QString error;
    // With no extra statements, makeRowsDatabase writes a file the matcher can open. Its stamp
    // carries schema 11.
    QVERIFY2(makeRowsDatabase(path, {}, &error), qPrintable(error));
    {
        Matcher m(path);
        QVERIFY2(m.isOpen(), qPrintable(m.error()));
        const QString stamp = m.stamp();
        QCOMPARE(stampFields(stamp).value(QStringLiteral("schema")), QStringLiteral("11"));
        // Two stamps read from the same open matcher compare as unchanged with ids still valid.
        QVERIFY(!dataChanged(stamp, m.stamp()));
        QVERIFY(idsStillValid(stamp, m.stamp()));

        QVERIFY(m.scripts().isEmpty());
        m.setScripts(scriptsOfLanguages({QStringLiteral("el-GR"), QStringLiteral("en-US")}, QStringLiteral("el_GR")));
        // The same inputs give {1} in languages_data, yet the matcher reports {1, 2}. The next
        // call adds 4 without dropping either.
        QCOMPARE(m.scripts(), (QSet<int>{1, 2}));
        m.setScripts({4});
        QCOMPARE(m.scripts(), (QSet<int>{1, 2, 4}));
    }
    // A path with no file gives a closed matcher whose stamp is empty.
    Matcher closed(dir.filePath(QStringLiteral("none.db")));
    QVERIFY(!closed.isOpen());
    QCOMPARE(closed.stamp(), QString());
}

void TestStamps::buildStampMissingKey()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("work.db"));
    // st is a key and integer-value table. readBuildStamp returns the stored value for a present
    // key and -1 for an absent one.
    QVERIFY(runSql(path, {QStringLiteral("create table st(k text primary key, v int)"),
                          QStringLiteral("insert into st values('rel', 12)")}));
    {
        // A named connection is used, and the inner scope ends the handle before removeDatabase,
        // which Qt expects.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("work"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QCOMPARE(readBuildStamp(db, QStringLiteral("rel")), qint64(12));
        QCOMPARE(readBuildStamp(db, QStringLiteral("maxid")), qint64(-1));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("work"));
}

void TestStamps::closedMatcherIsQuiet()
{
    QTemporaryDir dir;
    Matcher closed(dir.filePath(QStringLiteral("none.db")));
    // lookupFailureCount is read before and after the lookups, so the test checks the change
    // rather than a total.
    const int before = lookupFailureCount();
    captured.clear();
    // The handler is installed only around the lookups, and the old one is restored before
    // QCOMPARE prints anything.
    const auto old = qInstallMessageHandler(capture);
    const Match a = closed.releaseByDiscId(QString(28, u'a'));
    const Match b = closed.releaseByMbid(QStringLiteral("01234567-89ab-cdef-0123-456789abcdef"));
    const Match c = closed.releaseByBarcode(QStringLiteral("5012345678900"), 10, QString(), 2);
    const Match d = closed.releaseByCatalogueNumber(QStringLiteral("ABC-12"), 10, QString(), 2);
    const QStringList formats = closed.formatNames(QStringLiteral("1,2"));
    qInstallMessageHandler(old);
    // On a closed matcher the lookups log nothing, count no failure, return kind 0 and give no
    // format names.
    QCOMPARE(captured, QStringList());
    QCOMPARE(lookupFailureCount(), before);
    for (const Match &m : {a, b, c, d})
        QCOMPARE(m.kind, 0);
    QVERIFY(formats.isEmpty());
}

void TestStamps::failedPrepareWarnsOnce()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("mb.db"));
    QString error;
    // The discid table is dropped after the database is written. The matcher opens, but the
    // disc-id question cannot be asked.
    QVERIFY2(makeRowsDatabase(path, {QStringLiteral("drop table discid")}, &error), qPrintable(error));
    Matcher m(path);
    QVERIFY2(m.isOpen(), qPrintable(m.error()));
    const int before = lookupFailureCount();
    captured.clear();
    const auto old = qInstallMessageHandler(capture);
    const Match a = m.releaseByDiscId(QString(28, u'a'));
    const Match b = m.releaseByDiscId(QString(28, u'b'));
    qInstallMessageHandler(old);
    QCOMPARE(a.kind, 0);
    QCOMPARE(b.kind, 0);
    // Each failed lookup is counted, but the two of them produce a single warning.
    QCOMPARE(lookupFailureCount(), before + 2);
    QCOMPARE(captured.size(), 1);
    QVERIFY2(captured.first().startsWith(
                 QStringLiteral("MusicBrainz database: cannot ask about a release by its disc id — ")),
             qPrintable(captured.first()));
    // The warning carries the database's reason, which here names the missing table.
    QVERIFY(captured.first().contains(QStringLiteral("discid")));
}

int main(int argc, char **argv)
{
    // This is the child mode used by systemLocale. It prints and returns before QCoreApplication
    // or the tests start, so nothing else reaches stdout. The set is sorted because QSet has no
    // fixed order.
    if (argc == 2 && qstrcmp(argv[1], "--print-system-scripts") == 0) {
        QList<int> scripts = systemScripts().values();
        std::sort(scripts.begin(), scripts.end());
        QStringList out;
        for (int s : scripts)
            out.append(QString::number(s));
        std::fputs(qPrintable(out.join(u' ')), stdout);
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestStamps t;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&t, argc, argv);
}
#include "tst_stamps.moc"
