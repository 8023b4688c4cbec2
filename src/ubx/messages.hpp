// One table of the messages tp5-send sends and reads, a row each: its class
// and id, its name, how tp5-send's own frame of it is told from a
// receiver's (so that a line's echo of a poll is never taken for an
// answer), what answers it, and how its payload is laid out, which
// --decode names field by field as the protocol does. The exchange, the
// lines for a message that did not get out and --decode all read it; a new
// poll is a row here (its poll in polls.hpp, its record in decode.hpp).
#pragma once

#include "ubx/frame_reader.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tp5::ubx {

// How a field's bytes read, in the protocol's own types: U unsigned, I
// signed, X bits (shown in hex), CH characters up to a NUL.
enum class FieldType : std::uint8_t { u1, u2, u4, i1, i2, i4, x1, x4, ch };

// A name for a flag (one bit, named when set) or for a group of bits whose
// values have names (width bits from low, always named; a value without a
// name is shown as its number).
struct Bits {
  std::uint8_t low = 0;
  std::uint8_t width = 1;
  const char* name = nullptr;
  std::span<const char* const> values{};
};

// One field of a payload: its name in the protocol's layout, its type, where
// it is, its size (CH only: the others have their type's), its unit, and for
// X the bits it names (for U, one group over the whole field: the names of
// its values). An optional field ends the payload where it is present at all.
struct Field {
  const char* name = nullptr;
  const char* unit = nullptr;
  std::span<const Bits> bits{};
  std::uint16_t at = 0;
  FieldType type = FieldType::u1;
  std::uint8_t size = 0;
  bool optional = false;
};

// How tp5-send's own frame of a message is told from a receiver's: its polls
// and its commands come back only as the echo of a line that echoes.
enum class Own : std::uint8_t {
  never,       // only a receiver sends it
  whenEmpty,   // a poll has no payload; the answer has one
  pollOfTp5,   // CFG-TP5: a poll names its output in one byte, if at all; settings go both ways
  versionZero, // CFG-VALGET: a poll is version 0, an answer version 1
  always,      // only tp5-send sends it (CFG-VALSET, CFG-CFG)
};

// What --decode says of a payload besides its fields.
enum class Words : std::uint8_t {
  fields,    // its fields alone
  settings,  // CFG-TP5: the output a poll asks for, or the settings in --show's words
  keyValues, // CFG-VALSET, CFG-VALGET: the head, then the keys asked or each CFG-TP key in words
  version,   // MON-VER: then the protocol version its extensions name
  answered,  // ACK: then the message it answers, by name
  time,      // NAV-TIMEUTC: then its date and time in one line
};

// One message tp5-send sends or reads.
struct KnownMessage {
  std::uint8_t messageClass = 0;
  std::uint8_t id = 0;
  Own own = Own::never;
  Words words = Words::fields;
  // The receiver answers every frame of it that tp5-send sends with ACK-ACK,
  // or ACK-NAK where it refuses it; a poll's data comes before its ACK-ACK.
  bool acked = false;
  bool setsPulse = false; // a message of settings (CFG-TP5, CFG-VALSET)
  // After the fields, a group of this many bytes again and again (MON-VER's
  // extensions, each its last field's layout), or 0.
  std::uint8_t repeat = 0;
  const char* name = nullptr; // "TIM-TM2"
  // A receiver's frame of it (the answer to its poll) has at least this many
  // bytes; 0 for one a receiver never sends.
  std::size_t least = 0;
  std::span<const Field> fields{};
};

namespace detail {
// The rows by a hash of class and id that no two of them share.
inline constexpr std::size_t kMessageSlots = 64;
constexpr std::size_t messageSlot(std::uint8_t messageClass, std::uint8_t id) {
  return (messageClass * 5U + id) & (kMessageSlots - 1);
}
extern const std::array<const KnownMessage*, kMessageSlots> kMessagesBySlot;
// Each slot's class and id (class << 8 | id; 0 for none) and its row's
// Own, for ownFrame's look at every frame read without going to the row.
extern const std::array<std::uint16_t, kMessageSlots> kKeysBySlot;
extern const std::array<Own, kMessageSlots> kOwnBySlot;
} // namespace detail

// The row for class and id; nullptr for a message tp5-send neither sends
// nor reads. One look-up and one comparison, inline: every frame read is
// looked up.
inline const KnownMessage* knownMessage(std::uint8_t messageClass, std::uint8_t id) {
  const KnownMessage* m = detail::kMessagesBySlot[detail::messageSlot(messageClass, id)];
  return m != nullptr && m->messageClass == messageClass && m->id == id ? m : nullptr;
}

// Every row, for the tests that read the table whole.
std::span<const KnownMessage> knownMessages();

// Whether frame is one that tp5-send sends and a receiver never does: a
// poll, a CFG-VALSET, a CFG-CFG; what comes back of those is the line's
// echo (a CFG-TP5 of settings is not: receivers answer with one).
inline bool ownFrame(const UbxFrame& frame) {
  const std::size_t slot = detail::messageSlot(frame.messageClass, frame.messageId);
  if (detail::kKeysBySlot[slot] != (frame.messageClass << 8 | frame.messageId))
    return false;
  switch (detail::kOwnBySlot[slot]) {
  case Own::never:
    return false;
  case Own::whenEmpty:
    return frame.payload.empty();
  case Own::pollOfTp5:
    return frame.payload.size() <= 1;
  case Own::versionZero:
    return frame.payload.empty() || frame.payload[0] == 0;
  case Own::always:
    return true;
  }
  return false;
}

// Whether payload is laid out as message's fields say: the size they add up
// to (an optional field left out or not, the repeated group any number of
// times). Always true for the messages whose words read the payload
// themselves (CFG-TP5, CFG-VALSET, CFG-VALGET).
bool laidOut(const KnownMessage& message, std::span<const std::uint8_t> payload);

// The bytes a field takes: its type's, or for CH its size.
std::size_t fieldSize(const Field& field);

// A field's value as a number: U and X zero-extended, I sign-extended; the
// caller has checked that the field is in payload (laidOut). Not for CH.
std::int64_t fieldNumber(const Field& field, std::span<const std::uint8_t> payload);

} // namespace tp5::ubx
