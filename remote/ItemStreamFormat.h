// The byte form in which remote items pass between the program's own windows
// and stay in its own data: fields as messages between processes carry them
// (a 4-byte big-endian length, then the bytes), numbers and flags as
// decimal text, an optional value as a presence flag followed by the value
// only when present. The records' own readers and writers (RemoteItemInfo,
// RemoteItemSpec, SessionOptions, ItemAccessSpec, Shortcut) are built on
// these primitives.
//
// Item streams come from outside the reader's own code: a field that is cut
// short or longer than any field may be is refused before anything is read
// into memory (std::runtime_error), and a number or flag whose text is not
// one of its type throws boost::bad_lexical_cast (a std::bad_cast).
#pragma once

#include "core/MessageFields.h"
#include "platform/CoreFoundation/MacTypes.h"

#include <optional>
#include <string>
#include <type_traits>

void WriteStreamText(MessageOutStream& stream, const std::string& text);

// bool as "1" or "0"; unsigned numbers as their digits; signed ones with a
// "-" in front when negative.
void WriteStreamValue(MessageOutStream& stream, bool value);
void WriteStreamValue(MessageOutStream& stream, UInt16 value);
void WriteStreamValue(MessageOutStream& stream, UInt32 value);
void WriteStreamValue(MessageOutStream& stream, UInt64 value);
void WriteStreamValue(MessageOutStream& stream, SInt32 value);
void WriteStreamValue(MessageOutStream& stream, SInt64 value);

// Only the text that the writer of the same type writes (leading zeros
// aside) reads back: no blanks, no "+", no "-" before an unsigned number,
// nothing outside the type's range, flags only "0" and "1".
void ReadStreamValue(MessageInStream& stream, bool& value);
void ReadStreamValue(MessageInStream& stream, UInt16& value);
void ReadStreamValue(MessageInStream& stream, UInt32& value);
void ReadStreamValue(MessageInStream& stream, UInt64& value);
void ReadStreamValue(MessageInStream& stream, SInt32& value);
void ReadStreamValue(MessageInStream& stream, SInt64& value);

template <class T>
void WriteStreamOptional(MessageOutStream& stream, const std::optional<T>& value) {
  WriteStreamValue(stream, value.has_value());
  if (!value) return;
  if constexpr (std::is_same_v<T, std::string>)
    WriteStreamText(stream, *value);
  else
    WriteStreamValue(stream, *value);
}

template <class T>
std::optional<T> ReadStreamOptional(MessageInStream& stream) {
  bool present = false;
  ReadStreamValue(stream, present);
  if (!present) return std::nullopt;
  if constexpr (std::is_same_v<T, std::string>) {
    return ReadMessageString(stream);
  } else {
    T value{};
    ReadStreamValue(stream, value);
    return value;
  }
}
