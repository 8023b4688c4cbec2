#include "io/stop.hpp"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace tp5::io {
namespace {

volatile LONG requested = 0;
HANDLE wake = nullptr;

// Runs on a thread of its own: notes the request and wakes the sleep. For a
// closing console Windows ends the process when this returns, so it waits
// a little for the run to finish the message in progress.
BOOL WINAPI noteStop(DWORD type) {
  InterlockedExchange(&requested, 1);
  if (wake != nullptr)
    SetEvent(wake);
  if (type == CTRL_CLOSE_EVENT)
    Sleep(2000);
  return TRUE;
}

} // namespace

void catchStopRequests() {
  wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(noteStop, TRUE);
}

bool stopRequested() { return InterlockedCompareExchange(&requested, 0, 0) != 0; }

void* stopWakeEvent() { return wake; }

} // namespace tp5::io
