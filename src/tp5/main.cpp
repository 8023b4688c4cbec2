// tp5: sets a u-blox receiver's time pulse to a frequency and phase, by
// writing one UBX CFG-TP5 message to standard output.

#include "cli/command_text.hpp"
#include "cli/options.hpp"
#include "io/write_all.hpp"
#include "timepulse/clock.hpp"
#include "timepulse/message.hpp"
#include "timepulse/settings.hpp"
#include "tp5/standard_output.hpp"

#include <clocale>
#include <string>

#ifdef _WIN32
// Asks the C runtime's start-up to expand wildcards in the arguments, as
// Windows programs do (an argument that matches nothing stays as written).
extern "C" {
int _dowildcard = -1;
}
#endif

int main(int argc, char** argv) {
  using namespace tp5;
  // Only character classes follow the environment; numbers keep the "."
  (void)std::setlocale(LC_CTYPE, ""); // on failure the "C" classes stay

  const std::string text = cli::commandText(argc, argv);
  const timepulse::TimePulseOptions options = cli::readOptions(cli::trimSpaces(text));
  const timepulse::TimePulseSettings settings =
      timepulse::computeSettings(options, timepulse::secondsOfDay());
  const io::WriteResult result = tool::writeMessage(timepulse::buildCfgTp5(settings));
  if (result.complete)
    return 0;
  io::reportError("tp5: cannot write the message: " + result.reason);
  return 1;
}
