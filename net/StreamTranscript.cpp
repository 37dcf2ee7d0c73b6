/*
 * Records calls on a stream and later answers the same calls from that recording.
 * NewLoggedFTPStream picks, by the settings, a player, a recorder around a transport stream, or
 * the bare transport. The recorder makes the inner call first, then appends a record through
 * RecordWriter; the player takes the next record through Reader and compares the arguments with
 * it. Streams given the same log share its one file position, so playback must create them and
 * make their calls in the recorded order. Both sides pass written data through MaskSecrets, whose
 * state carries over between writes, so their texts stay comparable.
 */
#include "net/StreamTranscript.h"

#include "core/StringUtilities.h"
#include "net/CStreamOTSOCKS.h"
#include "prefs/Preferences.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

int gFailedChecks = 0;

constexpr size_t kLargestField = size_t(64) << 20;  // a recorded read is never near this

// The path of the item a specification names, which may not exist yet.
std::string PathOf(const FSSpec& spec) {
  FSRef ref;
  UInt8 path[4096];
  if (FSpMakeFSRef(&spec, &ref) == noErr && FSRefMakePath(&ref, path, sizeof path) == noErr)
    return reinterpret_cast<char*>(path);
  // An FSRef can be made only for an item that exists. For a new log the parent folder's path is
  // taken instead and the file name added to it.
  FSSpec folder;
  Str255 none = {0};
  if (FSMakeFSSpec(spec.vRefNum, spec.parID, none, &folder) != noErr || FSpMakeFSRef(&folder, &ref) != noErr ||
      FSRefMakePath(&ref, path, sizeof path) != noErr || spec.name[0] == 0)
    return {};
  // The name is a Pascal string, its length in byte 0 and its text from byte 1: {3, 'l', 'o', 'g'}
  // in /tmp gives "/tmp/log".
  return std::string(reinterpret_cast<char*>(path)) + "/" +
         std::string(reinterpret_cast<const char*>(spec.name + 1), spec.name[0]);
}

// Written command lines of PASS, ACCT and ADAT keep their command word only,
// as in the transcript; a line may go on over several writes.
std::string MaskSecrets(const void* data, size_t length, bool& in_secret, bool& at_line_start) {
  const char* bytes = static_cast<const char*>(data);
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length;) {
    char c = bytes[i];
    // The line's end is kept even after a masked argument, so "PASS abc\r\n" comes out as
    // "PASS\r\n". Both flags belong to the caller and hold over to its next write.
    if (c == '\r' || c == '\n') {
      in_secret = false;
      at_line_start = true;
      out += c;
      ++i;
    } else if (in_secret) {
      ++i;
    } else if (at_line_start) {
      size_t word = i;
      while (word < length && (bytes[word] == ' ' || bytes[word] == '\t')) ++word;
      // Only blanks were left in this write. at_line_start stays true, so that a command word at
      // the start of the next write is still recognised.
      if (word == length) {
        out.append(bytes + i, length - i);
        break;
      }
      at_line_start = false;
      out.append(bytes + i, word - i);
      i = word;
      if (length - word >= 4)
        for (const char* verb : {"PASS", "ACCT", "ADAT"})
          if (compareCaselessN(std::string(bytes + word, 4).c_str(), verb, 4) == 0) in_secret = true;
      if (in_secret) {
        out.append(bytes + word, 4);
        i = word + 4;
      }
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// One record as the recorder writes it.
class RecordWriter {
 public:
  // Builds the text of one record in memory. Connected() on stream 5 becomes "entr con? slng 5
  // uchr 1 ullg 0 " and a line feed. Kinds and type codes are copied as exactly four bytes, so a
  // shorter one must be padded, as "str " is.
  RecordWriter(const char* kind, intptr_t id) {
    text_ = "entr ";
    text_.append(kind, 4);
    text_ += ' ';
    Number("slng", SInt64(id));
  }
  RecordWriter& Number(const char* code, SInt64 value) {
    text_.append(code, 4);
    text_ += ' ' + std::to_string(value) + ' ';
    return *this;
  }
  RecordWriter& Unsigned(const char* code, UInt64 value) {
    text_.append(code, 4);
    text_ += ' ' + std::to_string(value) + ' ';
    return *this;
  }
  // No space follows the bytes, since the count already tells where they end: "abc" is written as
  // "str  3 abc", with the next code directly behind it.
  RecordWriter& Bytes(const char* code, const void* data, size_t length) {
    text_.append(code, 4);
    text_ += ' ' + std::to_string(length) + ' ';
    text_.append(static_cast<const char*>(data), length);
    return *this;
  }
  RecordWriter& Text(const char* code, const std::string& text) { return Bytes(code, text.data(), text.size()); }
  // Every record but "init" ends with the call's time, which is not measured.
  void WriteTo(CStreamLogFile& log, bool with_time = true) {
    if (with_time) Unsigned("ullg", 0);
    text_ += '\n';
    // Without an open file the record is dropped and the stream works on unrecorded. The flush
    // after each record keeps the log complete up to the last call if the program dies.
    if (FILE* file = log.File()) {
      std::fwrite(text_.data(), 1, text_.size(), file);
      std::fflush(file);
    }
  }

 private:
  std::string text_;
};

void FailedCheck(const char* what) {
  ++gFailedChecks;
  std::fprintf(stderr, "assert: stream playback: %s\n", what);
}

}  // namespace

// ---- The log file ----------------------------------------------------------------------------------------

CStreamLogFile::~CStreamLogFile() {
  if (fFile != nullptr) std::fclose(fFile);
}

bool CStreamLogFile::OpenForWriting() {
  // A later stream of the same connection must not open the file again: O_TRUNC would wipe the
  // records already written.
  if (fFile != nullptr) return true;
  std::string path = PathOf(fSpec);
  if (path.empty()) return false;
  // Replies and listings are private to their user, whatever the umask.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // The mode given to open() counts only for a file it creates, so an older log has its mode set
  // here. Once fdopen succeeds, fFile owns the descriptor and fclose closes it; until then it must
  // be closed by hand.
  if (fchmod(fd, 0600) != 0 || (fFile = fdopen(fd, "wb")) == nullptr) {
    close(fd);
    return false;
  }
  return true;
}

bool CStreamLogFile::OpenForReading() {
  if (fFile != nullptr) return true;
  std::string path = PathOf(fSpec);
  fFile = path.empty() ? nullptr : std::fopen(path.c_str(), "rbe");
  return fFile != nullptr;
}

// ---- Recording ------------------------------------------------------------------------------------------------

CStreamLogger* CStreamLogger::SetInnerStream(UInt32 stream_key, CStream* inner, CStreamLogFilePtr log) {
  fStreamKey = stream_key;
  fInner = inner;
  fLog = std::move(log);
  // A failed open is not reported to the caller: File() stays null, WriteTo writes nothing, and
  // calls still reach the inner stream.
  fLog->OpenForWriting();
  RecordWriter("init", InnerId()).WriteTo(*fLog, false);
  return this;
}

// Asked anew for each record. As the recorder does this after the inner call, "conn" and "rlse"
// carry the identifier the stream has once the call is done, which the player then adopts.
intptr_t CStreamLogger::InnerId() const { return fInner->StreamId(); }

Boolean CStreamLogger::Connected() {
  Boolean result = fInner->Connected();
  // Result() is fetched straight after the call, before anything else is asked of the inner
  // stream, so that fStatus belongs to this call.
  fStatus = fInner->Result();
  RecordWriter("con?", InnerId()).Unsigned("uchr", result ? 1 : 0).WriteTo(*fLog);
  return result;
}

Boolean CStreamLogger::Disconnected() {
  Boolean result = fInner->Disconnected();
  fStatus = fInner->Result();
  RecordWriter("dcn?", InnerId()).Unsigned("uchr", result ? 1 : 0).WriteTo(*fLog);
  return result;
}

StreamHost CStreamLogger::LocalAddr() {
  StreamHost result = fInner->LocalAddr();
  fStatus = fInner->Result();
  RecordWriter("load", InnerId()).Unsigned("ulng", result).WriteTo(*fLog);
  return result;
}

StreamPort CStreamLogger::LocalPort() {
  StreamPort result = fInner->LocalPort();
  fStatus = fInner->Result();
  RecordWriter("lopo", InnerId()).Unsigned("usrt", result).WriteTo(*fLog);
  return result;
}

StreamHost CStreamLogger::RemoteAddr() {
  StreamHost result = fInner->RemoteAddr();
  fStatus = fInner->Result();
  // Read() uses the kind "read" too. The first field tells the two apart: "ulng" here, "data"
  // there.
  RecordWriter("read", InnerId()).Unsigned("ulng", result).WriteTo(*fLog);
  return result;
}

StreamPort CStreamLogger::RemotePort() {
  StreamPort result = fInner->RemotePort();
  fStatus = fInner->Result();
  RecordWriter("repo", InnerId()).Unsigned("usrt", result).WriteTo(*fLog);
  return result;
}

OSErr CStreamLogger::Connect(const char* host, StreamPort port, StreamPort local_port, Boolean active,
                             SInt32 buffer_size) {
  OSErr result = fInner->Connect(host, port, local_port, active, buffer_size);
  fStatus = fInner->Result();
  // The fields must keep the order in which CStreamLogPlayback::Connect reads them, as two of them
  // share the code "usrt". A null host is logged as an empty text, and the player compares it as
  // one.
  RecordWriter("conn", InnerId())
      .Text("str ", host != nullptr ? host : "")
      .Unsigned("usrt", port)
      .Unsigned("usrt", local_port)
      .Unsigned("uchr", active ? 1 : 0)
      .Number("slng", buffer_size)
      .Number("ssrt", result)
      .WriteTo(*fLog);
  return result;
}

OSErr CStreamLogger::Resolve(const char* host, StreamHost* address) {
  // A local takes the address, so that it can be logged even when the caller passes null. It reads
  // 0 if the inner call sets nothing.
  StreamHost found = 0;
  OSErr result = fInner->Resolve(host, &found);
  if (address != nullptr) *address = found;
  fStatus = fInner->Result();
  RecordWriter("rslv", InnerId())
      .Text("str ", host != nullptr ? host : "")
      .Unsigned("ulng", found)
      .Number("ssrt", result)
      .WriteTo(*fLog);
  return result;
}

OSErr CStreamLogger::CanonicalName(StreamHost address, char* name) {
  // The name buffer, of kCanonicalNameSize bytes, may already hold text. Only what the call puts
  // behind it is logged: if "at " has become "at ftp", before is 3 and the record holds "ftp".
  size_t before = strnlen(name, kCanonicalNameSize);
  OSErr result = fInner->CanonicalName(address, name);
  fStatus = fInner->Result();
  std::string found(name + before, strnlen(name + before, kCanonicalNameSize - before));
  RecordWriter("cnme", InnerId()).Unsigned("ulng", address).Text("str ", found).Number("ssrt", result).WriteTo(*fLog);
  return result;
}

OSErr CStreamLogger::Read(void* buffer, UInt32* length) {
  OSErr result = fInner->Read(buffer, length);
  fStatus = fInner->Result();
  // The byte count is *length as the inner call left it, not the room the caller offered.
  RecordWriter("read", InnerId()).Bytes("data", buffer, *length).Number("ssrt", result).WriteTo(*fLog);
  return result;
}

Boolean CStreamLogger::FlushOutput() {
  Boolean result = fInner->FlushOutput();
  fStatus = fInner->Result();
  RecordWriter("wrt?", InnerId()).Unsigned("uchr", result ? 1 : 0).WriteTo(*fLog);
  return result;
}

UInt32 CStreamLogger::PendingOutput() {
  UInt32 result = fInner->PendingOutput();
  fStatus = fInner->Result();
  // Logged as signed; the player's casts undo this. 4294967295 is written as -1 and comes back as
  // 4294967295.
  RecordWriter("wrbz", InnerId()).Number("slng", SInt32(result)).WriteTo(*fLog);
  return result;
}

OSErr CStreamLogger::Write(const void* data, UInt32 length, Boolean end_of_message) {
  OSErr result = fInner->Write(data, length, end_of_message);
  fStatus = fInner->Result();
  // The inner stream has had the real bytes; masking touches the log alone. The count in the
  // record is that of the masked text, so the 10 bytes of "PASS abc\r\n" are logged as 6.
  std::string logged = MaskSecrets(data, length, fInSecretLine, fAtLineStart);
  RecordWriter("wrte", InnerId())
      .Text("data", logged)
      .Unsigned("uchr", end_of_message ? 1 : 0)
      .Number("ssrt", result)
      .WriteTo(*fLog);
  return result;
}

OSErr CStreamLogger::Interrupt() {
  OSErr result = fInner->Interrupt();
  fStatus = fInner->Result();
  RecordWriter("intr", InnerId()).Number("ssrt", result).WriteTo(*fLog);
  return result;
}

OSErr CStreamLogger::Disconnect() {
  OSErr result = fInner->Disconnect();
  fStatus = fInner->Result();
  RecordWriter("dcon", InnerId()).Number("ssrt", result).WriteTo(*fLog);
  return result;
}

OSErr CStreamLogger::Release() {
  OSErr result = fInner->Release();
  fStatus = fInner->Result();
  // The next connection starts on a fresh line. Were a secret line cut off by the release, its
  // flag would otherwise hide the first bytes written afterwards.
  fInSecretLine = false;
  fAtLineStart = true;
  RecordWriter("rlse", InnerId()).Number("ssrt", result).WriteTo(*fLog);
  return result;
}

void CStreamLogger::Destroy() {
  // The identifier is needed for the record but cannot be asked for once the inner stream is
  // destroyed. Nothing may touch the logger after the closing delete.
  intptr_t id = InnerId();
  fInner->Destroy();
  fInner = nullptr;
  RecordWriter("disp", id).WriteTo(*fLog);
  delete this;
}

// The calls this program's streams have beyond the classic ones are
// recorded too, so that a played-back connection takes the same turns.
std::string CStreamLogger::RemoteAddrText() {
  std::string result = fInner->RemoteAddrText();
  RecordWriter("ratx", InnerId()).Text("str ", result).WriteTo(*fLog);
  return result;
}

std::string CStreamLogger::LocalAddrText() {
  std::string result = fInner->LocalAddrText();
  RecordWriter("latx", InnerId()).Text("str ", result).WriteTo(*fLog);
  return result;
}

// This call and SetBindPort are passed on without a record. The player overrides neither, so a
// record written here would lie in the way of its next call.
void CStreamLogger::AcceptOnlyFrom(const std::string& address) { fInner->AcceptOnlyFrom(address); }

void CStreamLogger::SetBindPort(StreamPort port) { fInner->SetBindPort(port); }

bool CStreamLogger::IsNegotiating() {
  bool result = fInner->IsNegotiating();
  RecordWriter("ngt?", InnerId()).Unsigned("uchr", result ? 1 : 0).WriteTo(*fLog);
  return result;
}

// ---- Playback ------------------------------------------------------------------------------------------------

// Reads one record, field by field, and checks its form; a log that ends
// early fails its checks and gives zeros and empty texts.
class CStreamLogPlayback::Reader {
 public:
  // takes_id: the record's identifier becomes the player's ("conn",
  // "rlse", "init"); otherwise it must be the player's.
  Reader(CStreamLogPlayback& player, const char* kind, bool takes_id = false)
      : file_(player.fLog ? player.fLog->File() : nullptr) {
    Expect("entr", "record start");
    Expect(" ", "separator");
    char found[4] = {};
    // A mismatch is reported, but the bytes are used up all the same and reading goes on from
    // there.
    if (!Get(found, 4) || std::memcmp(found, kind, 4) != 0) Fail("the next record is of another kind");
    Expect(" ", "separator");
    intptr_t id = intptr_t(Number("slng"));
    if (takes_id)
      player.fEndpoint = id;
    else if (id != player.fEndpoint)
      Fail("the record is of another stream");
  }

  SInt64 Number(const char* code) {
    Code(code);
    return ReadNumber();
  }

  std::string Bytes(const char* code) {
    Code(code);
    SInt64 count = ReadNumber();
    std::string bytes;
    // Checked before the resize, so that a damaged count cannot ask for a huge block of memory.
    if (count < 0 || size_t(count) > kLargestField) {
      Fail("a byte count out of range");
      return bytes;
    }
    bytes.resize(size_t(count));
    if (!Get(bytes.data(), bytes.size())) {
      Fail("the log ends inside a byte field");
      bytes.clear();
    }
    return bytes;
  }

  void End(bool with_time = true) {
    if (with_time) Number("ullg");
    Expect("\n", "record end");
  }

 private:
  bool Get(char* out, size_t count) {
    // An empty field succeeds even with no file or at its end, since there is nothing to read.
    return count == 0 || (file_ != nullptr && std::fread(out, 1, count, file_) == count);
  }
  void Expect(const char* text, const char* what) {
    // The text must fit the eight bytes of found; the codes and separators passed here have at
    // most four.
    size_t length = std::strlen(text);
    char found[8] = {};
    if (!Get(found, length) || std::memcmp(found, text, length) != 0) Fail(what);
  }
  void Code(const char* code) {
    Expect(code, code);
    Expect(" ", "separator");
  }
  SInt64 ReadNumber() {
    // Without a file c is EOF, which fails the digit test below before fgetc could be given the
    // null pointer.
    int c = file_ != nullptr ? std::fgetc(file_) : EOF;
    while (c == ' ') c = std::fgetc(file_);
    bool negative = c == '-';
    if (negative) c = std::fgetc(file_);
    if (c < '0' || c > '9') {
      Fail("a number is missing");
      return 0;
    }
    UInt64 value = 0;
    int digits = 0;
    // Digits beyond the twentieth are read but not added, so that the position still ends behind
    // the number. The loop also takes the one character after it, so in a byte field the next read
    // starts at the first data byte.
    for (; c >= '0' && c <= '9'; c = std::fgetc(file_))
      if (++digits <= 20) value = value * 10 + UInt64(c - '0');
    if (c != ' ') Fail("a number is not followed by a space");
    return negative ? -SInt64(value) : SInt64(value);
  }
  void Fail(const char* what) {
    if (!failed_) FailedCheck(what);
    failed_ = true;
  }

  FILE* file_;
  bool failed_ = false;  // one report per record
};

int CStreamLogPlayback::FailedChecks() { return gFailedChecks; }

CStreamLogPlayback* CStreamLogPlayback::AttachLog(UInt32 stream_key, CStreamLogFilePtr log) {
  fStreamKey = stream_key;
  fLog = std::move(log);
  // A log that will not open counts as two failed checks: this one, and the one Reader makes on
  // finding no "init" record.
  if (!fLog->OpenForReading()) FailedCheck("the log cannot be opened");
  Reader(*this, "init", true).End(false);
  return this;
}

namespace {

// Counts apart from Reader's one report per record: a Connect with both another host and another
// port adds two.
void CheckEqual(bool equal, const char* what) {
  if (!equal) FailedCheck(what);
}

}  // namespace

// Each poll uses up a record, so the caller has to ask as often as it did during recording.
Boolean CStreamLogPlayback::Connected() {
  Reader record(*this, "con?");
  Boolean result = record.Number("uchr") != 0;
  record.End();
  return result;
}

Boolean CStreamLogPlayback::Disconnected() {
  Reader record(*this, "dcn?");
  Boolean result = record.Number("uchr") != 0;
  record.End();
  return result;
}

StreamHost CStreamLogPlayback::LocalAddr() {
  Reader record(*this, "load");
  StreamHost result = StreamHost(record.Number("ulng"));
  record.End();
  return result;
}

StreamPort CStreamLogPlayback::LocalPort() {
  Reader record(*this, "lopo");
  StreamPort result = StreamPort(record.Number("usrt"));
  record.End();
  return result;
}

StreamHost CStreamLogPlayback::RemoteAddr() {
  Reader record(*this, "read");
  StreamHost result = StreamHost(record.Number("ulng"));
  record.End();
  return result;
}

StreamPort CStreamLogPlayback::RemotePort() {
  Reader record(*this, "repo");
  StreamPort result = StreamPort(record.Number("usrt"));
  record.End();
  return result;
}

OSErr CStreamLogPlayback::Connect(const char* host, StreamPort port, StreamPort local_port, Boolean active,
                                  SInt32 buffer_size) {
  Reader record(*this, "conn", true);
  CheckEqual(record.Bytes("str ") == (host != nullptr ? host : ""), "Connect to another host");
  // Each field is read in a statement of its own, because the reads must follow the order of the
  // record.
  CheckEqual(record.Number("usrt") == port, "Connect to another port");
  CheckEqual(record.Number("usrt") == local_port, "Connect from another local port");
  // Both sides are reduced to true or false: the log holds 1 or 0, while a Boolean argument may
  // hold another non-zero value.
  CheckEqual((record.Number("uchr") != 0) == (active != 0), "Connect of another direction");
  CheckEqual(record.Number("slng") == buffer_size, "Connect with another buffer size");
  fStatus = OSErr(record.Number("ssrt"));
  record.End();
  return fStatus;
}

OSErr CStreamLogPlayback::Resolve(const char* host, StreamHost* address) {
  Reader record(*this, "rslv");
  CheckEqual(record.Bytes("str ") == (host != nullptr ? host : ""), "Resolve of another host");
  StreamHost found = StreamHost(record.Number("ulng"));
  if (address != nullptr) *address = found;
  fStatus = OSErr(record.Number("ssrt"));
  record.End();
  return fStatus;
}

OSErr CStreamLogPlayback::CanonicalName(StreamHost address, char* name) {
  Reader record(*this, "cnme");
  CheckEqual(StreamHost(record.Number("ulng")) == address, "CanonicalName of another address");
  std::string found = record.Bytes("str ");
  size_t before = strnlen(name, kCanonicalNameSize);
  // The recorded part goes behind the text already in name, as it did when recorded. A buffer that
  // is already full is left alone.
  if (before < kCanonicalNameSize) copyCStringBounded(name + before, found.c_str(), kCanonicalNameSize - before);
  fStatus = OSErr(record.Number("ssrt"));
  record.End();
  return fStatus;
}

OSErr CStreamLogPlayback::Read(void* buffer, UInt32* length) {
  Reader record(*this, "read");
  std::string bytes = record.Bytes("data");
  const UInt32 room = *length;
  // What does not fit the caller's room is not given, never written past it.
  UInt32 given = UInt32(std::min<size_t>(bytes.size(), room));
  // With 100 bytes recorded and room for 60, the caller gets 60, the other 40 are dropped and a
  // check fails.
  if (bytes.size() > room) FailedCheck("a recorded read is larger than the room given");
  if (given > 0) std::memcpy(buffer, bytes.data(), given);
  *length = given;
  fStatus = OSErr(record.Number("ssrt"));
  record.End();
  return fStatus;
}

Boolean CStreamLogPlayback::FlushOutput() {
  Reader record(*this, "wrt?");
  Boolean result = record.Number("uchr") != 0;
  record.End();
  return result;
}

UInt32 CStreamLogPlayback::PendingOutput() {
  Reader record(*this, "wrbz");
  UInt32 result = UInt32(SInt32(record.Number("slng")));
  record.End();
  return result;
}

OSErr CStreamLogPlayback::Write(const void* data, UInt32 length, Boolean end_of_message) {
  Reader record(*this, "wrte");
  // Since the log holds masked text, the caller's bytes are masked before the comparison: another
  // password still matches, another command does not. This must run on every write to keep the
  // flags in step with the recorder's.
  std::string expected = MaskSecrets(data, length, fInSecretLine, fAtLineStart);
  CheckEqual(record.Bytes("data") == expected, "Write of other bytes");
  CheckEqual((record.Number("uchr") != 0) == (end_of_message != 0), "Write with another end-of-message flag");
  fStatus = OSErr(record.Number("ssrt"));
  record.End();
  return fStatus;
}

OSErr CStreamLogPlayback::Interrupt() {
  Reader record(*this, "intr");
  fStatus = OSErr(record.Number("ssrt"));
  record.End();
  return fStatus;
}

OSErr CStreamLogPlayback::Disconnect() {
  Reader record(*this, "dcon");
  fStatus = OSErr(record.Number("ssrt"));
  record.End();
  return fStatus;
}

// A released stream has no endpoint: the recorder names it by what it has
// after the call, and so does the player from here on.
OSErr CStreamLogPlayback::Release() {
  Reader record(*this, "rlse", true);
  fStatus = OSErr(record.Number("ssrt"));
  record.End();
  fInSecretLine = false;
  fAtLineStart = true;
  return fStatus;
}

void CStreamLogPlayback::Destroy() {
  Reader record(*this, "disp");
  // The record is finished before the delete, which may drop the last hold on the log and close
  // its file.
  record.End();
  delete this;
}

std::string CStreamLogPlayback::RemoteAddrText() {
  Reader record(*this, "ratx");
  std::string result = record.Bytes("str ");
  record.End();
  return result;
}

std::string CStreamLogPlayback::LocalAddrText() {
  Reader record(*this, "latx");
  std::string result = record.Bytes("str ");
  record.End();
  return result;
}

bool CStreamLogPlayback::IsNegotiating() {
  Reader record(*this, "ngt?");
  bool result = record.Number("uchr") != 0;
  record.End();
  return result;
}

// ---- The FTP engine's streams ----------------------------------------------------------------------------

CStream* NewLoggedFTPStream(UInt32 stream_key, CStreamLogFilePtr* log) {
  // Playback wins when both settings are on, so a log being played is not overwritten.
  const bool playback = StreamLogPlayback.Get();
  const bool record = !playback && StreamLogRecording.Get();
  // The first stream creates the log object and stores it through the caller's pointer; later
  // streams given that pointer share it.
  if ((playback || record) && !*log) *log = std::make_shared<CStreamLogFile>(StreamLogFile.Get());
  if (playback) {
    auto* player = new CStreamLogPlayback;
    player->Init(stream_key);
    return player->AttachLog(stream_key, *log);
  }
  CStream* stream = NewFTPTransportStream();
  // Init comes before the wrapping, because SetInnerStream asks the stream for its identifier at
  // once. The logger itself gets no Init.
  stream->Init(stream_key);
  if (!record) return stream;
  return (new CStreamLogger)->SetInnerStream(stream_key, stream, *log);
}
