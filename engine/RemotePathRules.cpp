/*
 * Joins, shortens and compares remote paths as text, without asking the server. Each operation
 * sorts the server type into a PathGroup and applies that group's separators and its test for
 * absolute paths. The window functions at the end add home_dir or work_dir and then rely on the
 * plain ones. Comparison is by characters: letter case counts, and ".." is not resolved.
 */
#include "engine/RemotePathRules.h"

#include "engine/TransferWindow.h"
#include "net/protocol.h"
#include "prefs/Preferences.h"

#include <cctype>

namespace {

bool EndsWithAny(const std::string& text, std::string_view characters) {
  return !text.empty() && characters.find(text.back()) != std::string_view::npos;
}

bool StartsWith(const std::string& text, char c) { return !text.empty() && text.front() == c; }

// A letter and ":" open a drive path on Windows servers.
bool StartsWithDrive(const std::string& text) {
  // The cast matters because isalpha is undefined for negative values, which a plain char above
  // 127 can have.
  return text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':';
}

// "/" between a text and what follows, unless the text is empty or already
// ends with a separator.
std::string WithSeparator(std::string text, std::string_view separators = "/") {
  // Any of the separators counts as present, but the one added is "/": "C:\" stays as it is and
  // "C:\pub" becomes "C:\pub/".
  if (!text.empty() && !EndsWithAny(text, separators)) text += '/';
  return text;
}

constexpr std::string_view kWindowsSeparators = "\\/";

// With base "/home/me", "/home/me/docs" leaves "/docs" and then "docs". A path equal to the base
// gives an empty text, and one outside it comes back whole.
std::string RelativeTo(const std::string& path, const std::string& base, std::string_view separators) {
  if (!path_is_within(base, path, separators)) return path;
  std::string rest = path.substr(base.size());
  if (!rest.empty() && separators.find(rest.front()) != std::string_view::npos) rest.erase(0, 1);
  return rest;
}

// At most one separator goes: "/pub/" gives "/pub", and "/" gives an empty text.
std::string DropOneTrailing(const std::string& text, std::string_view separators) {
  return EndsWithAny(text, separators) ? text.substr(0, text.size() - 1) : text;
}

}  // namespace

PathGroup path_group(SInt32 server_type) {
  switch (server_type) {
    case kServerUnix:
    case kServerMacOS:
    case kServerMacOther:
    case kServerMachTen:
    case kServerAppleShareIP:
    case kServerNetWare:
    case kServerSFTP:
    case kServerWebSTAR:
    case kServerPSOS: return PathGroup::kUnixLike;
    case kServerWFTPD: return PathGroup::kWFTPD;
    case kServerWindowsNT: return PathGroup::kWindowsNT;
    case kServerVMS: return PathGroup::kVMS;
    default: return PathGroup::kOther;
  }
}

std::string join_remote_path(const std::string& folder, const std::string& name, SInt32 server_type) {
  switch (path_group(server_type)) {
    case PathGroup::kUnixLike:
      // A name that is already absolute replaces the folder instead of being joined to it.
      if (StartsWith(name, '/')) return name;
      return WithSeparator(folder) + name;
    case PathGroup::kVMS:
      // [A.B] and [.C]X give [A.B.C]X; [A.B] and X.TXT;1 give [A.B]X.TXT;1.
      if (StartsWith(name, '[') && !folder.empty()) return folder.substr(0, folder.size() - 1) + name.substr(1);
      return folder + name;
    case PathGroup::kWFTPD:
      if (StartsWithDrive(name) || StartsWith(name, '/') || StartsWith(name, '\\')) return name;
      return WithSeparator(folder, kWindowsSeparators) + name;
    case PathGroup::kWindowsNT:
      if (StartsWithDrive(name) || StartsWith(name, '/')) return name;
      return WithSeparator(folder) + name;
    case PathGroup::kOther: break;
  }
  return WithSeparator(folder) + name;
}

std::string subfolder_path(const std::string& folder, const std::string& name, SInt32 server_type) {
  if (path_group(server_type) != PathGroup::kVMS) return join_remote_path(folder, name, server_type);
  // The closing bracket is moved behind the new name. A folder without one is joined with "/"
  // instead.
  if (EndsWithAny(folder, "]")) return folder.substr(0, folder.size() - 1) + "." + name + "]";
  return folder + "/" + name;
}

// A bare prefix isn't enough: "/pub" holds "/pub/x" but not "/public", where the character after
// the prefix is "l". An empty base holds nothing. The size test comes before the index, so an
// equal path is never read past its end.
bool path_is_within(std::string_view base, std::string_view path, std::string_view separators) {
  if (base.empty() || path.substr(0, base.size()) != base) return false;
  if (separators.find(base.back()) != std::string_view::npos) return true;
  return path.size() == base.size() || separators.find(path[base.size()]) != std::string_view::npos;
}

std::string relative_remote_path(const std::string& path, const std::string& base, SInt32 server_type) {
  switch (path_group(server_type)) {
    case PathGroup::kUnixLike:
    case PathGroup::kWindowsNT: return RelativeTo(path, base, "/");
    case PathGroup::kWFTPD: return RelativeTo(path, base, kWindowsSeparators);
    case PathGroup::kVMS:
    case PathGroup::kOther: break;
  }
  // For VMS and other servers the path is returned unchanged, even when it starts with the base.
  return path;
}

bool remote_paths_equal(SInt32 server_type, const std::string& a, const std::string& b) {
  // Unknown servers (0) compare as Unix-like ones here.
  PathGroup group = server_type == kServerUnknown ? PathGroup::kUnixLike : path_group(server_type);
  switch (group) {
    case PathGroup::kUnixLike:
    // One trailing separator is ignored on both sides, so "/pub/" equals "/pub".
    case PathGroup::kWindowsNT: return DropOneTrailing(a, "/") == DropOneTrailing(b, "/");
    case PathGroup::kWFTPD: return DropOneTrailing(a, kWindowsSeparators) == DropOneTrailing(b, kWindowsSeparators);
    case PathGroup::kVMS:
    case PathGroup::kOther: break;
  }
  return a == b;
}

std::string window_relative_path(const TransferWindow* tw, const std::string& path, bool folder) {
  // The slash is added before the path is shortened, so with home "/home/me" the folder
  // "/home/me/docs" gives "docs/", and the home folder itself gives an empty text.
  SInt32 type = window_server_type(tw);
  PathGroup group = path_group(type);
  std::string result = path;
  if (folder && (group == PathGroup::kUnixLike || group == PathGroup::kWindowsNT) && !result.empty() &&
      result.back() != '/')
    result += '/';
  return relative_remote_path(result, tw->home_dir, type);
}

std::string absolute_remote_path(const TransferWindow* tw, const std::string& path, bool home) {
  const std::string base = home ? tw->home_dir : tw->work_dir;
  switch (path_group(window_server_type(tw))) {
    case PathGroup::kUnixLike:
    case PathGroup::kWindowsNT:
      if (StartsWith(path, '/')) return path;
      // A relative base counts as already there only as whole components:
      // base docs leaves docs/x alone but not docsarchive/x.
      if (!StartsWith(base, '/') && path_is_within(base, path, "/")) return path;
      // An empty base adds nothing, so the path then stays relative.
      return WithSeparator(base) + path;
    case PathGroup::kWFTPD: {
      if (StartsWith(path, '\\')) return path;
      // A path on the same drive or root as the home folder.
      const std::string home_dir = tw->home_dir;
      // The part of home_dir before its first "/" is the root to compare. With home "C:/users" it
      // is "C:", so "C:/pub" is returned as it is, while "pub/x" is joined to the base.
      size_t root = home_dir.find('/');
      if (path.find('/') != std::string::npos && root != std::string::npos &&
          path.compare(0, root, home_dir, 0, root) == 0 && path.size() >= root)
        return path;
      return WithSeparator(base, kWindowsSeparators) + path;
    }
    case PathGroup::kVMS:
    case PathGroup::kOther: break;
  }
  return path;
}

// Both paths are made absolute against the same base first, so a relative and an absolute spelling
// of one place compare as equal.
bool same_remote_path(const TransferWindow* tw, const std::string& a, const std::string& b, bool home) {
  return remote_paths_equal(window_server_type(tw), absolute_remote_path(tw, a, home),
                            absolute_remote_path(tw, b, home));
}

std::string vms_folder_entry_name(const std::string& folder_spec) {
  // Four characters is the shortest form that holds a name, "[.A]". Anything else is returned
  // unchanged.
  if (folder_spec.size() < 4 || folder_spec.compare(0, 2, "[.") != 0 || folder_spec.back() != ']') return folder_spec;
  // The two opening characters and the bracket at the end make up the 3: "[.DOCS]" has 7, so 4 are
  // taken from position 2, giving "DOCS.DIR".
  return folder_spec.substr(2, folder_spec.size() - 3) + (LowerCaseVMSNames.Get() ? ".dir" : ".DIR");
}

std::string vms_folder_name(const std::string& entry_name) {
  // An entry of four characters or fewer has no name in front of the suffix.
  if (entry_name.size() <= 4) return entry_name;
  std::string suffix = entry_name.substr(entry_name.size() - 4);
  // The suffix is compared in capitals, so "DOCS.dir" and "DOCS.DIR" both give "[.DOCS]"; the name
  // itself keeps its case.
  for (char& c : suffix) c = char(std::toupper(static_cast<unsigned char>(c)));
  if (suffix != ".DIR") return entry_name;
  return "[." + entry_name.substr(0, entry_name.size() - 4) + "]";
}
