// The extension of a file name: the text after its last dot.
#pragma once

#include <optional>
#include <string>

// The extension without its dot; none without a dot, when the dot ends the
// name, or when a blank follows the dot.
std::optional<std::string> GetExtension(const std::string& name);
// The name without its last extension and dot (unchanged without one).
std::string RemoveExtension(const std::string& name);
// The name, a dot and the extension; an empty extension leaves the name.
std::string AppendExtension(const std::string& name, const std::string& extension);
