// Ending a run on request: SIGINT and SIGTERM on POSIX, Ctrl+C, Ctrl+Break
// and closing the console on Windows. The request is only noted; the run
// ends at the next point where no message is half written.
#pragma once

namespace tp5::send {

// Starts noting stop requests. A request cuts a sleep on the system clock
// short.
void catchStopRequests();

// True once a stop was requested.
bool stopRequested();

// What timepulse::systemClock takes to wake on a request: on Windows an
// event handle, on POSIX nothing (the signal itself cuts the sleep).
void* stopWakeEvent();

} // namespace tp5::send
