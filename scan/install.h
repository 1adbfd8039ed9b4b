#pragma once

class Library;

namespace quenlet::scan {

// Gives the Library its scan: requests, the walk, the reader, the writer, the driver and the
// health check. Start-up calls it once, right after the Library is made; GUI thread.
void install(Library &library);

} // namespace quenlet::scan
