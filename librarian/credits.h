#pragma once

// The album database side of the people queries and of the request worker's credits and related
// artists, installed behind Library.

#include <QString>

#include <functional>

class Library;

namespace quenlet::librarian {

// The file of a person's photograph in the faces folder (it may not exist).
using FacePath = std::function<QString(const QString &photoFile)>;

// Gives the Library its people work and drops the library's artists at the end of every scan.
// Start-up calls it once; GUI thread.
void installPeople(Library &library, FacePath facePath);

} // namespace quenlet::librarian
