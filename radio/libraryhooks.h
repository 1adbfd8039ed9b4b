#pragma once

class Library;

namespace quenlet::radio {

// Drops the guests' shared profile whenever the library changes under it: a scan that saved
// changes, or a shelf change. The next guest station builds a fresh one.
void forgetProfileOnChanges(Library &library);

} // namespace quenlet::radio
