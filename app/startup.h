#pragma once

// The process entry: runs the program and returns its exit code.
int runQuenlet(int argc, char **argv);
