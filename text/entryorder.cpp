#include "text/entryorder.h"

#include <QCollator>
#include <QFileInfo>

namespace quenlet::scan {

namespace {

// One collator per thread: QCollator is not safe to share, and the scan, the walk and the
// workers sort at the same time.
QCollator &entryCollator()
{
    thread_local QCollator collator = [] {
        // Qt's collator for the C locale compares code units and ignores numeric mode; a machine
        // set to C still wants track 2 before track 10, so it gets the root collation instead.
        QLocale locale;
        if (locale.language() == QLocale::C)
            locale = QLocale(QLocale::English, QLocale::UnitedStates);
        QCollator c{locale};
        c.setNumericMode(true);
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator;
}

} // namespace

bool entryNameLess(const QFileInfo &a, const QFileInfo &b)
{
    const QString an = a.fileName();
    const QString bn = b.fileName();
    const int order = entryCollator().compare(an, bn);
    if (order != 0)
        return order < 0;
    // Names the collator calls equal ("a" and "A") still need a fixed order.
    return an < bn;
}

bool entryCodeUnitLess(const QFileInfo &a, const QFileInfo &b)
{
    return a.fileName() < b.fileName();
}

} // namespace quenlet::scan
