/*
 * Finds the extension in a file name and builds the editing functions on that one range.
 * FindExtensionRange gives the position and length of the extension with its dot; where there is
 * none, it gives a zero-length range at the place an extension would go. A ";" suffix after the
 * extension is left outside the range, so edits keep it. Comparisons are case-sensitive.
 */
#include "files/FileNameExtensions.h"

namespace {

bool IsWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string RangeText(const std::string& name, const ExtensionRange& range) {
  return name.substr(range.position, range.length);
}

}  // namespace

// In "notes.txt;1" the dot is at 5 and the semicolon at 9, giving {5, 4}, which is ".txt".
ExtensionRange FindExtensionRange(const std::string& name) {
  size_t n = name.size();
  size_t dot = name.rfind('.');
  // A leading dot names a hidden file, not an extension.
  if (dot == 0) dot = std::string::npos;
  if (dot != std::string::npos)
    for (size_t i = dot + 1; i < n; ++i)
      if (IsWhiteSpace(name[i])) {
        dot = std::string::npos;
        break;
      }
  size_t semi = name.rfind(';');
  // Without an extension, "a;1" gives {1, 0}, so appending "txt" makes "a.txt;1".
  if (dot == std::string::npos) return semi == std::string::npos ? ExtensionRange{n, 0} : ExtensionRange{semi, 0};
  if (semi == std::string::npos || semi < dot) return ExtensionRange{dot, n - dot};
  return ExtensionRange{dot, semi - dot};
}

std::string DottedExtension(std::string extension) {
  if (!extension.empty() && extension[0] != '.') extension.insert(0, 1, '.');
  return extension;
}

std::string GetExtension(const std::string& name) {
  ExtensionRange range = FindExtensionRange(name);
  return range.length == 0 ? std::string() : name.substr(range.position + 1, range.length - 1);
}

std::string ReplaceExtension(std::string name, const std::string& extension) {
  ExtensionRange range = FindExtensionRange(name);
  return name.replace(range.position, range.length, DottedExtension(extension));
}

std::string AppendExtension(std::string name, const std::string& extension) {
  if (extension.empty()) return name;
  ExtensionRange range = FindExtensionRange(name);
  return name.insert(range.position + range.length, DottedExtension(extension));
}

std::string RemoveExtension(std::string name) {
  ExtensionRange range = FindExtensionRange(name);
  return name.erase(range.position, range.length);
}

// Peels matching extensions off the end of both strings. For "a.tar.gz" and "tar.gz", ".gz" goes
// first; the remaining ".tar" has a leading dot and so no range of its own, and is compared whole
// with the name's next extension, leaving "a". A mismatch at any step returns the original name.
std::string RemoveMatchingExtension(const std::string& name, const std::string& extension) {
  std::string work = name;
  std::string rest = DottedExtension(extension);
  for (;;) {
    ExtensionRange work_range = FindExtensionRange(work);
    ExtensionRange rest_range = FindExtensionRange(rest);
    if (rest_range.length == 0)
      return RangeText(work, work_range) == rest ? work.erase(work_range.position, work_range.length) : name;
    if (RangeText(work, work_range) != RangeText(rest, rest_range)) return name;
    work.erase(work_range.position, work_range.length);
    rest.erase(rest_range.position, rest_range.length);
    if (rest.empty()) return work;
  }
}

bool ExtensionsEqual(const std::string& first, const std::string& second) {
  return DottedExtension(first) == DottedExtension(second);
}
