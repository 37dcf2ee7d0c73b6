// Remote paths are plain text whose meaning depends on the server: Unix-like
// servers use "/", a Windows FTP server may also use "\" and drive letters,
// VMS servers write folders in brackets ([A.B]) and list a folder as an
// entry ending in ".DIR". These are the path operations of a window's
// connection that depend on the server type (net/protocol.h's codes).
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

#include <string>
#include <string_view>

struct TransferWindow;

// How the operations below sort the server types.
enum class PathGroup {
  kUnixLike,   // U: 1, 3, 8, 9, 12, 13, 14, 16, 17
  kWFTPD,      // W: 10
  kWindowsNT,  // N: 11
  kVMS,        // V: 2
  kOther       // O: 0, 4, 5, 6, 7, 15 and anything above 17
};
PathGroup path_group(SInt32 server_type);

// The path of a name inside a folder.
std::string join_remote_path(const std::string& folder, const std::string& name, SInt32 server_type);
// The path of a subfolder: on VMS [A.B] and C give [A.B.C].
std::string subfolder_path(const std::string& folder, const std::string& name, SInt32 server_type);
// True when the path is the base or lies below it; any of separators
// separates.
bool path_is_within(std::string_view base, std::string_view path, std::string_view separators);
// The path relative to the base when it lies below it, else the path.
std::string relative_remote_path(const std::string& path, const std::string& base, SInt32 server_type);
// True when the two paths name the same place.
bool remote_paths_equal(SInt32 server_type, const std::string& a, const std::string& b);

// The path relative to the window's home_dir; a folder's path first gets a
// trailing "/" on Unix-like and Windows NT servers.
std::string window_relative_path(const TransferWindow* tw, const std::string& path, bool folder);
// A relative path joined to home_dir (home set) or work_dir; absolute
// paths, and paths that already hold a relative base as their first
// components, as they are.
std::string absolute_remote_path(const TransferWindow* tw, const std::string& path, bool home);
bool same_remote_path(const TransferWindow* tw, const std::string& a, const std::string& b, bool home);

// The VMS folder forms: [.NAME] is listed as NAME.DIR (NAME.dir with the
// LowerCaseVMSNames preference), and back.
std::string vms_folder_entry_name(const std::string& folder_spec);
std::string vms_folder_name(const std::string& entry_name);
