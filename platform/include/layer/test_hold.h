// A seam for tests that run a whole program and signal it at a moment of its own: the program stops
// at that moment until the signal has arrived, so the test makes the moment instead of meeting it.
//
// VELLIN_TEST_HOLD_FILE=<path>: the process writes its moments there, one line each, stamped with
// CLOCK_MONOTONIC's nanoseconds (and CLOCK_REALTIME's for the end):
//   "held <ns>"                       the hold began (the file appears whole with this line)
//   "released <signal|removed|bound> <ns>"
//   "end <ns> <realtime ns> signals <count> first <signal> <ns>"
//                                     the end's steps are done: the release ran, the runtime
//                                     entries are gone; then the end signals that arrived so far
// VELLIN_TEST_HOLD_AT=<text>: the first log line that holds the text holds the thread that wrote it
// until an end signal arrives (also one the end no longer hears), the test removes the file, or
// 60 s pass. The layer's own moments hold the same way, named as if logged: "Layer: the program's
// exit owns the end" (a signal from there on is not heard); so does testing mode's "Testing mode:
// the last picture taken" (its frames done, before its release).
// VELLIN_TEST_HOLD_THEN=<text>: once the first hold was let go, the first later line that holds this
// text holds the same way, its moments written to the file anew (the test removed it to let go).
// VELLIN_TEST_HOLD_UNTIL_QUIT=1: a hold that an end signal let go holds on until the quit that the
// end posts waits in the held thread's queue, answering the messages sent to the thread's windows
// meanwhile (as a thread does while it waits for a sent message's answer); the thread then goes on
// with the quit there for its next look at its queue. The test removing the file or the bound still
// lets go.
// The variables are read once; unset, each log line costs one check.
#pragma once

// Whether this line is the one to hold at; true once for each hold. Called with the line as it is
// written, under the log's lock; the hold itself (TestHoldHere) comes after the lock is let go.
bool TestHoldAtLine(const char* line);
// Holds the calling thread as said above.
void TestHoldHere();
