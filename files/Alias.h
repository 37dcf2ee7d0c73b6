// An alias record of a local item, as preferences and type definitions keep it.
#pragma once

#include "files/FileRef.h"
#include "platform/Files/Aliases.h"

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace Utilities {

class Alias {
 public:
  // An absolute alias of the item; throws OSError.
  explicit Alias(const FileRef& file);
  Alias(const Alias& other);
  Alias& operator=(const Alias& other);
  ~Alias();

  // The stream form: a 4-byte big-endian length, that many decimal digits
  // giving the record's size, then the record. Throws OSError for a stream
  // that ends early or holds no such record.
  static Alias ReadFromStream(std::istream& stream);
  // An alias of the item at an absolute path; throws OSError.
  static Alias FromPath(const std::string& absolute_path);
  // An alias from the bytes of a record kept elsewhere (preferences, Internet
  // settings). The bytes are not trusted: a record of another kind simply
  // resolves to nothing. Throws OSError when memory runs out or for more
  // bytes than a record can hold.
  static Alias FromRecord(const UInt8* bytes, size_t size);
  // The record's bytes, as preferences keep them.
  std::vector<UInt8> Record() const;

  AliasHandle Get() const { return handle_; }
  // The item the alias names, or empty when it names nothing now.
  std::optional<FileRef> Resolve() const;
  bool RefersTo(const FileRef& file) const;

 private:
  explicit Alias(AliasHandle adopted) : handle_(adopted) {}
  AliasHandle handle_ = nullptr;
};

// Both resolve to the same item, or neither resolves.
bool operator==(const Alias& first, const Alias& second);
bool operator!=(const Alias& first, const Alias& second);

}  // namespace Utilities
