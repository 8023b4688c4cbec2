// Which message carries the settings to the receiver.
#pragma once

namespace tp5::receiver {

enum class MessageKind {
  chosen, // by the receiver's answer to MON-VER where the port is read, else CFG-TP5
  cfgTp5, // CFG-TP5, forced
  valset  // CFG-VALSET, forced
};

} // namespace tp5::receiver
