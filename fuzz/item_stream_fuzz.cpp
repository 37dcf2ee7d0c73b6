// Feeds arbitrary bytes to the reader of shortcuts in the item stream form,
// as another window's drop or stored data might hold them. A stream is
// refused only with the stream's own errors, a number that does not convert
// or a URL that does not parse; what is read writes again and reads back to
// an equal shortcut whose own rewrite is byte for byte the same.
#include "core/Errors.h"
#include "remote/Shortcut.h"

#include <boost/lexical_cast.hpp>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

std::string Written(const Shortcut& shortcut) {
  std::ostringstream out;
  Shortcut::Write(out, shortcut);
  return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ErrorReportSuppressor* quiet = new ErrorReportSuppressor;  // no stack trace per refused input
  (void)quiet;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  try {
    Shortcut shortcut(in);
    std::string once = Written(shortcut);
    std::istringstream again(once);
    Shortcut back(again);
    Check(back == shortcut);
    Check(back.Spec().GetRemoteItemSpec().GetPassword() == shortcut.Spec().GetRemoteItemSpec().GetPassword());
    Check(back.Spec().GetRemoteItemSpec().GetInfo().HasSameAttributes(shortcut.Spec().GetRemoteItemSpec().GetInfo()));
    Check(again.peek() == EOF);
    Check(Written(back) == once);
  } catch (const std::runtime_error&) {
  } catch (const boost::bad_lexical_cast&) {
  } catch (const RemoteItemSpec::URLParseError&) {
  }
  return 0;
}
