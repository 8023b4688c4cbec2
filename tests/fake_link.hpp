// A receiver behind a fake link, on a fake clock, for the unit tests of the
// exchange and of one second's work. Time goes by only while a read waits:
// a read that hands out bytes takes none, one with nothing to hand out the
// time it was given. What comes back is scripted read by read, or put on the
// line, each piece at its time, by a model receiver that is handed every
// frame written.
#pragma once

#include "receiver/exchange.hpp"
#include "receiver/link.hpp"
#include "timepulse/clock.hpp"
#include "ubx_bytes.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tp5::testing {

inline constexpr std::int64_t kMs = 1000000;
inline constexpr std::int64_t kSecond = 1000 * kMs;

struct FakeLink {
  std::int64_t wall = 1798070400 * kSecond; // 2026-12-24 00:00:00 UTC
  std::int64_t elapsed = 0;
  std::int64_t stepAfterFirstRead = 0; // the wall clock steps so as the first read begins
  // Scripted reads, handed out in turn; an empty one brings nothing in its
  // time. Once they are out, what arrives (below) comes.
  std::vector<Bytes> reads;
  std::size_t next = 0; // reads so far
  // Every read brings a chunk of noise and takes a millisecond, up to a
  // million reads: past that the read fails.
  bool flood = false;
  // What is on its way: each piece arrives once elapsed time reaches its
  // time, in order.
  std::vector<std::pair<std::int64_t, Bytes>> arriving;
  // The model receiver: given each whole frame written, in order, it puts
  // what it answers on the line (arrive).
  std::function<void(FakeLink&, const Bytes& frame)> answer;
  std::vector<Bytes> written; // every frame written
  unsigned speed = 0;         // what the line was last set to (0: never)
  std::string speedError;     // what setting it says; empty: done
};

// Puts bytes on the line, to arrive afterNs from now (behind what is due
// earlier or at the same time).
inline void arrive(FakeLink& f, Bytes bytes, std::int64_t afterNs = 0) {
  const std::int64_t at = f.elapsed + afterNs;
  auto place = std::find_if(f.arriving.begin(), f.arriving.end(),
                            [at](const auto& piece) { return piece.first > at; });
  f.arriving.insert(place, {at, std::move(bytes)});
}

namespace detail {

inline FakeLink& fakeOf(void* context) { return *static_cast<FakeLink*>(context); }

inline void pass(FakeLink& f, std::int64_t ns) {
  f.wall += ns;
  f.elapsed += ns;
}

// Hands out what has arrived, up to size; its count.
inline std::size_t handOut(FakeLink& f, std::uint8_t* data, std::size_t size) {
  std::size_t n = 0;
  while (n < size && !f.arriving.empty() && f.arriving.front().first <= f.elapsed) {
    Bytes& piece = f.arriving.front().second;
    const std::size_t take = std::min(size - n, piece.size());
    // An empty piece (an answer that says nothing) has no bytes to copy.
    if (take != 0)
      std::memcpy(data + n, piece.data(), take);
    n += take;
    piece.erase(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(take));
    if (piece.empty())
      f.arriving.erase(f.arriving.begin());
  }
  return n;
}

inline receiver::ReceiveResult receive(void* context, std::uint8_t* data, std::size_t size,
                                       int timeoutMs) {
  FakeLink& f = fakeOf(context);
  if (f.next == 0)
    f.wall += f.stepAfterFirstRead;
  if (f.flood) {
    if (++f.next > 1000000)
      return {0, "the reads went on"};
    std::memset(data, 0x55, size);
    pass(f, kMs);
    return {size, {}};
  }
  if (f.next < f.reads.size()) {
    const Bytes& r = f.reads[f.next++];
    if (r.empty()) {
      pass(f, timeoutMs * kMs);
      return {0, {}};
    }
    const std::size_t n = std::min(size, r.size());
    std::memcpy(data, r.data(), n);
    return {n, {}};
  }
  ++f.next;
  if (f.next > f.reads.size() + 100000)
    return {0, "a loop that reads without waiting"};
  std::size_t n = handOut(f, data, size);
  if (n != 0)
    return {n, {}};
  // Nothing yet: the read waits for what comes next, or its time.
  const std::int64_t wait = timeoutMs * kMs;
  const std::int64_t due = f.arriving.empty() ? wait : f.arriving.front().first - f.elapsed;
  pass(f, std::min(wait, due));
  n = handOut(f, data, size);
  return {n, {}};
}

// The size of the frame that bytes begin with, from its length field.
inline std::size_t frameSize(std::span<const std::uint8_t> bytes) {
  return bytes.size() < 6 ? bytes.size() : 8 + std::size_t{bytes[4]} + std::size_t{bytes[5]} * 256;
}

inline receiver::SendResult send(void* context, std::span<const std::uint8_t> bytes) {
  FakeLink& f = fakeOf(context);
  const std::size_t before = f.written.size();
  for (std::span<const std::uint8_t> rest = bytes; !rest.empty();) {
    const std::size_t size = std::min(rest.size(), frameSize(rest));
    f.written.emplace_back(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(size));
    rest = rest.subspan(size);
  }
  // The whole write is on the line before the receiver answers any of it.
  for (std::size_t i = before; f.answer && i < f.written.size(); ++i)
    f.answer(f, f.written[i]);
  return {receiver::SendEnd::sent, bytes.size(), {}};
}

// What arrived and was not read yet is thrown away, as tcflush does.
inline void forget(void* context) {
  FakeLink& f = fakeOf(context);
  while (!f.arriving.empty() && f.arriving.front().first <= f.elapsed)
    f.arriving.erase(f.arriving.begin());
}

inline std::string setSpeed(void* context, unsigned baud) {
  FakeLink& f = fakeOf(context);
  f.speed = baud;
  return f.speedError;
}
inline std::int64_t now(void* context) { return fakeOf(context).wall; }
inline std::int64_t elapsed(void* context) { return fakeOf(context).elapsed; }

} // namespace detail

// The fake's clock.
inline timepulse::Clock clockOf(FakeLink& f) {
  return {.context = &f, .now = detail::now, .sleepUntil = nullptr, .elapsed = detail::elapsed};
}

// The link to the fake: it reads back, and its speed may be set.
inline receiver::Link linkOf(FakeLink& f) {
  return {.context = &f,
          .name = "fake",
          .toReceiver = false,
          .reads = true,
          .send = detail::send,
          .receive = detail::receive,
          .forget = detail::forget,
          .mend = receiver::detail::mendNothing,
          .setSpeed = detail::setSpeed,
          .close = nullptr};
}

// A receiver record on the fake, as the exchange knows it.
inline std::unique_ptr<receiver::Receiver> receiverOn(FakeLink& f) {
  auto r = std::make_unique<receiver::Receiver>();
  r->clock = clockOf(f);
  r->link = linkOf(f);
  return r;
}

} // namespace tp5::testing
