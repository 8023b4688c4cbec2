// The owner on Windows: the lock (a named mutex) turns a second run away
// with the owner named, but nothing answers those who ask: --status is not
// available there, and --show of an owned port is turned away the same way.
#include "io/write_all.hpp"
#include "send/owner.hpp"
#include "send/status.hpp"

namespace tp5::send {

void listenForAskers(Owner&) {}

void detail::serveAskers(Owner&, Session&, std::int64_t) {}

void releaseOwnership(Owner& owner) { serial::unlockDevice(owner.lock); }

int askStatus(const SendOptions&) {
  io::reportError("tp5-send: --status is not available on Windows");
  return 2;
}

int showThroughOwner(const SendOptions& options, const OwnerRecord& owner) {
  io::reportError(ownedLine(options.link.port, owner, false));
  return 1;
}

} // namespace tp5::send
