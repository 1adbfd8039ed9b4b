/*
 * Gives the library a Scanner built around it as its scan work.
 */
#include "scan/install.h"

#include "library/library.h"
#include "scan/scanner.h"

#include <memory>

namespace quenlet::scan {

void install(Library &library)
{
    library.installScanWork(std::make_unique<Scanner>(library));
}

} // namespace quenlet::scan
