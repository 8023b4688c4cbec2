#include "io/elapsed.hpp"

namespace tp5::io {
namespace {

std::int64_t (*elapsedSource)(void*) = nullptr;
void* elapsedContext = nullptr;

} // namespace

std::int64_t elapsedNs() {
  return elapsedSource != nullptr ? elapsedSource(elapsedContext) : detail::monotonicNs();
}

std::int64_t elapsedMs() { return elapsedNs() / 1000000; }

void useElapsed(std::int64_t (*source)(void*), void* context) {
  elapsedSource = source;
  elapsedContext = context;
}

} // namespace tp5::io
