// Fuzz target: any bytes, in chunks whose sizes the input picks, through
// the UBX frame reader; every frame it reports must be whole, have a
// correct checksum and stand in the input as it is.
//   input: 1 byte of chunk size (taken modulo 64, plus 1), then the bytes.
#include "require.hpp"
#include "ubx/frame_reader.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace {

using tp5::fuzzing::require;

tp5::ubx::FrameReader reader; // large; one for every run

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tp5::ubx;
  if (size < 1)
    return 0;
  const std::size_t chunk = data[0] % 64 + 1;
  const std::span<const std::uint8_t> all(data + 1, size - 1);
  resetFrameReader(reader);
  for (std::size_t at = 0; at < all.size(); at += chunk) {
    std::span<const std::uint8_t> input = all.subspan(at, std::min(chunk, all.size() - at));
    UbxFrame f;
    while (readFrame(reader, input, f)) {
      const std::span<const std::uint8_t> b = f.bytes;
      require(b.size() >= 8 && b.size() <= kMaxUbxFrame, "frame size");
      require(b[0] == 0xB5 && b[1] == 0x62, "sync bytes");
      require(b[2] == f.messageClass && b[3] == f.messageId, "class and id");
      require((b[4] | b[5] << 8) == static_cast<int>(f.payload.size()), "length");
      require(f.payload.data() == b.data() + 6, "payload in place");
      std::uint8_t ckA = 0;
      std::uint8_t ckB = 0;
      for (std::size_t i = 2; i < b.size() - 2; ++i) {
        ckA = static_cast<std::uint8_t>(ckA + b[i]);
        ckB = static_cast<std::uint8_t>(ckB + ckA);
      }
      require(ckA == b[b.size() - 2] && ckB == b[b.size() - 1], "checksum");
      require(std::search(all.begin(), all.end(), b.begin(), b.end()) != all.end(),
              "the frame stands in the input");
    }
    require(input.empty(), "every byte taken");
  }
  return 0;
}
