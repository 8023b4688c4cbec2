// Ending a run on request: SIGINT, SIGTERM and SIGHUP on POSIX, Ctrl+C,
// Ctrl+Break and closing the console on Windows. The request is only noted;
// every wait of the run looks at it at least every 100 ms, so the run ends
// within half a second, at a point where no message is half written if it
// can.
#pragma once

namespace tp5::io {

// What a step that a stop request may end came to: done, ended by a stop
// (not a failure: the run ends as asked), or failed, its line written or
// its reason given.
enum class Outcome { done, stopped, failed };

// Starts noting stop requests. A request cuts a wait short at once; the
// waits also look every 100 ms, for a request that came just before one.
void catchStopRequests();

// True once a stop was requested.
bool stopRequested();

// What timepulse::systemClock takes to wake on a request: on Windows an
// event handle, on POSIX nothing (the signal itself cuts the sleep, and the
// sleep looks at stopRequested between slices).
void* stopWakeEvent();

} // namespace tp5::io
