// System libraries that only some runs need, opened by their soname when
// first needed instead of being linked: a linked library and everything it
// pulls in hold mapped pages in every run from its start.
#pragma once

#include <string>

namespace systemlibrary {

// Opens the library (RTLD_NOW | RTLD_LOCAL); null, with the loader's reason
// in failure, where it cannot be.
void* Open(const char* soname, std::string& failure);

// The address of the symbol name in an opened library, as a Pointer; where
// it is missing, null, and failure names the first symbol missing.
void* FindSymbol(void* library, const char* soname, const char* name, std::string& failure);

template <typename Pointer>
void Find(void* library, const char* soname, const char* name, Pointer& pointer, std::string& failure) {
  pointer = reinterpret_cast<Pointer>(FindSymbol(library, soname, name, failure));
}

// One library's functions found one after another, each into its pointer:
// failure names the first one missing.
class Symbols {
 public:
  Symbols(void* library, const char* soname, std::string& failure)
      : library_(library), soname_(soname), failure_(failure) {}
  template <typename Pointer>
  void operator()(const char* name, Pointer& pointer) const {
    Find(library_, soname_, name, pointer, failure_);
  }

 private:
  void* library_;
  const char* soname_;
  std::string& failure_;
};

}  // namespace systemlibrary
