#pragma once

// Gives the calling thread an alternate signal stack of 65536 bytes, so that the crash handler
// (installed with SA_ONSTACK) still has stack to run on when the thread overflowed its own.
// Call it first thing on every worker thread; later calls on the same thread do nothing. The stack
// is taken down again when the thread ends. A refusal of the system is not reported.
void reserveCrashStack();
