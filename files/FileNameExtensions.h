// Extensions of local and remote file names. They know the version suffix
// (";1") of servers that keep file versions, and see no extension where
// white space follows the last dot. None of them fails.
#pragma once

#include <cstddef>
#include <string>

// The extension with its dot, as a place in a name; length 0 where a name
// without extension would take one.
struct ExtensionRange {
  size_t position = 0;
  size_t length = 0;
};

ExtensionRange FindExtensionRange(const std::string& name);
// "txt" and ".txt" both give ".txt"; the empty extension stays empty.
std::string DottedExtension(std::string extension);
// The extension without its dot; empty when the name has none.
std::string GetExtension(const std::string& name);
// An empty extension removes the old one; a version suffix stays behind.
std::string ReplaceExtension(std::string name, const std::string& extension);
// Behind an existing extension, before a version suffix.
std::string AppendExtension(std::string name, const std::string& extension);
std::string RemoveExtension(std::string name);
// Removes a possibly multi-part extension ("tar.gz") only when every part
// matches, case included; otherwise the name comes back unchanged.
std::string RemoveMatchingExtension(const std::string& name, const std::string& extension);
bool ExtensionsEqual(const std::string& first, const std::string& second);
