#include "scan/scanner.h"

#include "library/library.h"

#include <QDebug>

namespace quenlet::scan {

void Scanner::requestScan(bool)
{
    qWarning().noquote() << QStringLiteral("[scan] not available yet: the scan driver is not built");
}

bool Scanner::runQueuedScan()
{
    return false;
}

void Scanner::addRoot(const QString &, const QString &)
{
}

bool Scanner::startHealthCheck()
{
    return false;
}

} // namespace quenlet::scan
