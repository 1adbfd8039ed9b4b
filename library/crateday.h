#pragma once

// What the wall's crates and compilation fans are keyed on: the local day and the shelves
// generation, which Library raises each time the shelves change. Any thread.

#include <QDate>

#include <atomic>

namespace quenlet::art {

// Today's local date as a Julian day number.
inline qint64 crateDay()
{
    return QDate::currentDate().toJulianDay();
}

// Raised by one each time Library::shelvesChanged is emitted; 0 at start.
extern std::atomic<int> shelvesGeneration;

} // namespace quenlet::art
