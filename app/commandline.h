#pragma once

#include <QStringList>

// The accepted arguments: the program path, then every argument that is exactly one of the seven
// switches, in command-line order. Everything else is dropped silently.
QStringList filterArguments(const QStringList &arguments);

// Whether the accepted arguments hold the switch (whole text, case-sensitive).
bool hasSwitch(const QStringList &accepted, const QString &name);

// The SQLite part of the version report: "<version>[ trigram][ unhex]", "?" or "no driver".
QString sqliteProbeText();

// Writes the four lines of the version report to standard output.
void printVersionReport();

// The build-time lending switch; off in this release.
bool sharingEnabled();
