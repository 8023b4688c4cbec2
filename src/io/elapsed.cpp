/*
 * Stores the function and context elapsedNs reads through, set by two plain assignments without
 * synchronization.
 */
#include "io/elapsed.hpp"

namespace tp5::io {

std::int64_t (*detail::elapsedSource)(void*) = nullptr;
void* detail::elapsedContext = nullptr;

void useElapsed(std::int64_t (*source)(void*), void* context) {
  detail::elapsedSource = source;
  detail::elapsedContext = context;
}

} // namespace tp5::io
