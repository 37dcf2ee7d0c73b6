#include "remote/ItemStreamFormat.h"

#include "core/Errors.h"
#include "core/TextEncodings.h"
#include "remote/ItemAccessSpec.h"
#include "remote/RemoteItemInfo.h"
#include "remote/RemoteItemSpec.h"
#include "remote/SessionOptions.h"

#include <boost/lexical_cast.hpp>

#include <algorithm>
#include <cctype>

// ---- Field primitives -----------------------------------------------------------

void WriteStreamText(MessageOutStream& stream, const std::string& text) { WriteMessageString(stream, text); }

void WriteStreamValue(MessageOutStream& stream, bool value) { WriteMessageString(stream, value ? "1" : "0"); }
void WriteStreamValue(MessageOutStream& stream, UInt16 value) { WriteMessageString(stream, std::to_string(value)); }
void WriteStreamValue(MessageOutStream& stream, UInt32 value) { WriteMessageString(stream, std::to_string(value)); }
void WriteStreamValue(MessageOutStream& stream, UInt64 value) { WriteMessageString(stream, std::to_string(value)); }
void WriteStreamValue(MessageOutStream& stream, SInt32 value) { WriteMessageString(stream, std::to_string(value)); }
void WriteStreamValue(MessageOutStream& stream, SInt64 value) { WriteMessageString(stream, std::to_string(value)); }

namespace {

bool AllDigits(const std::string& text, size_t from) {
  return text.size() > from &&
         std::all_of(text.begin() + std::ptrdiff_t(from), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The decimal conversion accepts a sign before an unsigned number and wraps
// it around; a field from outside never gets that far. A signed number may
// carry either sign.
template <class T>
void ReadNumber(MessageInStream& stream, T& value) {
  std::string text = ReadMessageString(stream);
  try {
    bool signed_text = std::is_signed_v<T> && !text.empty() && (text[0] == '-' || text[0] == '+');
    bool well_formed = signed_text ? AllDigits(text, 1) : AllDigits(text, 0);
    if (!well_formed) throw boost::bad_lexical_cast(typeid(std::string), typeid(T));
    value = boost::lexical_cast<T>(text);
  } catch (...) {
    ThrowWithReport();
  }
}

}  // namespace

void ReadStreamValue(MessageInStream& stream, bool& value) {
  std::string text = ReadMessageString(stream);
  try {
    if (text != "0" && text != "1") throw boost::bad_lexical_cast(typeid(std::string), typeid(bool));
    value = text == "1";
  } catch (...) {
    ThrowWithReport();
  }
}
void ReadStreamValue(MessageInStream& stream, UInt16& value) { ReadNumber(stream, value); }
void ReadStreamValue(MessageInStream& stream, UInt32& value) { ReadNumber(stream, value); }
void ReadStreamValue(MessageInStream& stream, UInt64& value) { ReadNumber(stream, value); }
void ReadStreamValue(MessageInStream& stream, SInt32& value) { ReadNumber(stream, value); }
void ReadStreamValue(MessageInStream& stream, SInt64& value) { ReadNumber(stream, value); }

// ---- Records --------------------------------------------------------------------

namespace {

const EncodingList& UTF8Only() {
  static const EncodingList list = MakeEncodingList(kCFStringEncodingUTF8);
  return list;
}

}  // namespace

void RemoteItemInfo::Write(MessageOutStream& stream, const RemoteItemInfo& info) {
  WriteStreamOptional(stream, info.size_);
  WriteStreamOptional(stream, info.owner_);
  WriteStreamOptional(stream, info.group_);
  WriteStreamOptional(stream, info.permissions_);
  // Seconds since 1970 as a signed number, so that dates before 1970 and
  // after 2106 keep their value; every other date reads as its digits.
  WriteStreamOptional(stream, info.date_);
  WriteStreamOptional(stream, info.folder_);
  WriteStreamOptional(stream, info.link_);
  WriteStreamOptional(stream, info.file_);
}

void RemoteItemInfo::Read(MessageInStream& stream, RemoteItemInfo& info) {
  // Read whole before anything changes, so that a damaged stream leaves the
  // info as it was.
  auto size = ReadStreamOptional<UInt64>(stream);
  auto owner = ReadStreamOptional<std::string>(stream);
  auto group = ReadStreamOptional<std::string>(stream);
  auto permissions = ReadStreamOptional<UInt16>(stream);
  auto date = ReadStreamOptional<SInt64>(stream);
  auto folder = ReadStreamOptional<bool>(stream);
  auto link = ReadStreamOptional<bool>(stream);
  auto file = ReadStreamOptional<bool>(stream);
  info.size_ = size;
  info.owner_ = owner;
  info.group_ = group;
  info.permissions_.reset();
  if (permissions) info.SetPermissions(*permissions);
  info.date_ = date;
  // Written by the program itself, the three flags never say two kinds at
  // once; a stream that does is read as the setters would leave it, the
  // link above the folder and the folder above the file.
  info.folder_ = folder;
  info.link_ = link;
  info.file_ = file;
  if (file == true) info.SetIsFile(true);
  if (folder == true) info.SetIsFolder(true);
  if (link == true) info.SetIsLink(true);
}

void RemoteItemSpec::Write(MessageOutStream& stream, const RemoteItemSpec& spec) {
  RemoteItemInfo::Write(stream, spec.GetInfo());
  WriteStreamText(stream, spec.GetURL(kCFStringEncodingUTF8, true, false));
}

RemoteItemSpec::RemoteItemSpec(MessageInStream& stream) : RemoteItemSpec() {
  RemoteItemSpec read;
  RemoteItemInfo::Read(stream, read.GetInfo());
  RemoteItemSpec parsed;
  ParseURLOrThrow(ReadMessageString(stream), UTF8Only(), parsed);
  // The URL is read after the info, so what its path says of the kind (a
  // trailing "/", a VMS file or folder) is added to what the info carried.
  RemoteItemSpec result(parsed, read.GetInfo());
  if (parsed.GetInfo().IsFolder().value_or(false)) result.GetInfo().SetIsFolder(true);
  if (parsed.GetInfo().IsFile().value_or(false)) result.GetInfo().SetIsFile(true);
  swap(result);
}

void SessionOptions::Write(MessageOutStream& stream, const SessionOptions& options) {
  WriteStreamValue(stream, options.authentication_);
  WriteStreamValue(stream, options.protection_);
  WriteStreamValue(stream, options.retry_count_);
}

void SessionOptions::Read(MessageInStream& stream, SessionOptions& options) {
  SInt32 authentication = 0, protection = 0, retry_count = 0;
  ReadStreamValue(stream, authentication);
  ReadStreamValue(stream, protection);
  ReadStreamValue(stream, retry_count);
  options = SessionOptions(authentication, protection, retry_count);
}

void ItemAccessSpec::Write(MessageOutStream& stream, const ItemAccessSpec& spec) {
  RemoteItemSpec::Write(stream, spec.item_);
  SessionOptions::Write(stream, spec.options_);
}

ItemAccessSpec::ItemAccessSpec(MessageInStream& stream) : item_(stream) { SessionOptions::Read(stream, options_); }
