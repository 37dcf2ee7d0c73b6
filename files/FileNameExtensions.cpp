#include "FileNameExtensions.h"

namespace {

std::string::size_type ExtensionDot(const std::string& name) {
  std::string::size_type dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 == name.size()) return std::string::npos;
  char next = name[dot + 1];
  if (next == ' ' || next == '\t') return std::string::npos;
  return dot;
}

}  // namespace

std::optional<std::string> GetExtension(const std::string& name) {
  std::string::size_type dot = ExtensionDot(name);
  if (dot == std::string::npos) return std::nullopt;
  return name.substr(dot + 1);
}

std::string RemoveExtension(const std::string& name) {
  std::string::size_type dot = ExtensionDot(name);
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string AppendExtension(const std::string& name, const std::string& extension) {
  return extension.empty() ? name : name + "." + extension;
}
