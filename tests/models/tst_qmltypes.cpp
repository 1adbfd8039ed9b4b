// The list models as the window makes them: each type of "Quenlet" 1.0 is created from QML with
// no arguments, has no parser-status hooks, and takes its properties one at a time.

#include "models/qmltypes.h"
#include "tests/models/libraryhome.h"

#include <QAbstractItemModelTester>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QQmlProperty>

#include <memory>

namespace {

// Turns a UTF-8 literal into a QString, which keeps the property tables below short.
QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

} // namespace

// Creates each list model through a QML engine, against one library generated for the whole test,
// the way the window does.
class TestQmlTypes : public QObject
{
    Q_OBJECT

    libhome::Home m_home;

private slots:
    void initTestCase()
    {
        genlib::Options options;
        options.albums = 300;
        // Generates a library of 300 albums; the error text is empty on success and is shown on
        // failure.
        const QString error = m_home.open(options);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Registration comes before any test compiles a component that imports the module, so the
        // type names below resolve.
        registerListModels();
    }

    // One row per QML type, with the properties to write in turn; AlbumPageModel is given no lib,
    // and its pinned list holds the key of album 1.
    void madeFromQml_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QVariantMap>("properties");
        const QVariant lib = QVariant::fromValue(m_home.lib());
        QTest::addRow("ShelfIndexModel")
            << s("ShelfIndexModel")
            << QVariantMap{{s("lib"), lib},           {s("shelfFilter"), s("Jazz")}, {s("artistFilter"), s("Ann Arbor")},
                           {s("searchQuery"), s("love")}, {s("minCount"), 2},       {s("maxCount"), 90},
                           {s("byCount"), true},      {s("leadRecent"), true},     {s("leadSeveral"), true}};
        QTest::addRow("AlbumPageModel") << s("AlbumPageModel")
                                        << QVariantMap{{s("genre"), s("Jazz")},
                                                       {s("searchQuery"), s("love")},
                                                       {s("order"), s("year")},
                                                       {s("pinned"), QStringList{genlib::albumKey(1)}}};
        QTest::addRow("ArtistIndexModel")
            << s("ArtistIndexModel")
            << QVariantMap{{s("lib"), lib},          {s("searchQuery"), s("love")}, {s("recentMode"), 1},
                           {s("recentDays"), 30},    {s("sort"), s("amount")},      {s("composerPlace"), 2}};
        QTest::addRow("TrackResultsModel") << s("TrackResultsModel")
                                           << QVariantMap{{s("lib"), lib},
                                                          {s("searchQuery"), s("love")},
                                                          {s("shelfFilter"), s("Jazz")},
                                                          {s("artistFilter"), s("Ann Arbor")}};
        QTest::addRow("TopResultsModel") << s("TopResultsModel")
                                         << QVariantMap{{s("lib"), lib},
                                                        {s("searchQuery"), s("love")},
                                                        {s("shelfFilter"), s("Jazz")},
                                                        {s("artistFilter"), s("Ann Arbor")}};
        QTest::addRow("FindModel") << s("FindModel") << QVariantMap{{s("lib"), lib}, {s("term"), s("love")}};
    }

    void madeFromQml()
    {
        QFETCH(QString, type);
        QFETCH(QVariantMap, properties);
        QQmlEngine engine;
        QQmlComponent component(&engine);
        // The component holds only the import and an empty object, such as a FindModel with no
        // bindings, so creation takes no arguments.
        component.setData(s("import Quenlet 1.0\n%1 {}\n").arg(type).toUtf8(), QUrl());
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        // inherits() matches class names in the meta-object chain, so each QML type name must also
        // be the name of a class the object is.
        QVERIFY(object->inherits(type.toLatin1().constData()));
        // Without QQmlParserStatus the object gets no classBegin or componentComplete call, so it
        // has to cope with properties arriving one at a time.
        QVERIFY(!dynamic_cast<QQmlParserStatus *>(object.get()));
        std::unique_ptr<QAbstractItemModelTester> tester;
        // With QtTest reporting, any breach of the item-model contract during the writes below
        // fails the test; an object that is not an item model is checked for its properties only.
        if (auto *model = qobject_cast<QAbstractItemModel *>(object.get()))
            tester = std::make_unique<QAbstractItemModelTester>(model, QAbstractItemModelTester::FailureReportingMode::QtTest);

        // Each property alone, the way the engine sets the ones written in a file, with the
        // model answering each change by itself.
        for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
            QQmlProperty property(object.get(), it.key(), &engine);
            QVERIFY2(property.isValid() && property.isWritable(), qPrintable(it.key()));
            QVERIFY(property.write(it.value()));
            // The value read back must equal the one written, so a setter may not alter what it is
            // given.
            QCOMPARE(property.read(), it.value());
            // The pool must come to rest after each write before the next one goes in.
            QVERIFY(libhome::poolSettled());
        }
    }

    void aShelfIndexTakesAnotherAsItsSource()
    {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        // The nested ShelfIndexModel is held in a property and handed to source, so source accepts
        // an object of the same type.
        component.setData("import Quenlet 1.0\nShelfIndexModel { property ShelfIndexModel other: ShelfIndexModel {} "
                          "source: other }\n",
                          QUrl());
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QVERIFY(object->property("source").value<QObject *>() == object->property("other").value<QObject *>());
    }
};

// A core application suffices, since the engine here builds models and no window.
QTEST_GUILESS_MAIN(TestQmlTypes)
#include "tst_qmltypes.moc"
