// The check of the fuzz targets: an invariant that does not hold is a
// finding, so it says which and aborts, and libFuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace tp5::fuzzing {

inline void require(bool condition, const char* what) {
  if (condition)
    return;
  (void)std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

} // namespace tp5::fuzzing
