#include "io/stop.hpp"

#include <csignal>
#include <signal.h>

namespace tp5::io {
namespace {

volatile std::sig_atomic_t requested = 0;

extern "C" void noteStop(int) { requested = 1; }

} // namespace

void catchStopRequests() {
  struct sigaction action = {};
  action.sa_handler = noteStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0; // no SA_RESTART: a sleep or a wait for an answer ends at once
  (void)sigaction(SIGINT, &action, nullptr);
  (void)sigaction(SIGTERM, &action, nullptr);
  // A hang-up (the terminal or the session went away) ends the run the same way.
  (void)sigaction(SIGHUP, &action, nullptr);
  // A parent may have left them blocked, and then they would never end
  // the run.
  sigset_t stops;
  (void)sigemptyset(&stops);
  (void)sigaddset(&stops, SIGINT);
  (void)sigaddset(&stops, SIGTERM);
  (void)sigaddset(&stops, SIGHUP);
  (void)sigprocmask(SIG_UNBLOCK, &stops, nullptr);
}

bool stopRequested() { return requested != 0; }

void* stopWakeEvent() { return nullptr; }

} // namespace tp5::io
