// Names of packet types and status codes, attribute blocks, dates and paths
// of the SFTP protocol object.
#include "net/sftpobj.h"

// ---- Names and attribute blocks ---------------------------------------------------------------

const char* fxp_type_name(UInt32 code) {
  // The position in the table is the packet code, so an entry put in or taken out shifts the names
  // after it. Codes without a name here, such as 2, and those above 20 give the unknown name.
  static const char* const names[] = {
      "SSH2_FXP_UNKNOWN",  "SSH2_FXP_INIT",     "SSH2_FXP_UNKNOWN",        "SSH2_FXP_OPEN",   "SSH2_FXP_CLOSE",
      "SSH2_FXP_READ",     "SSH2_FXP_WRITE",    "SSH2_FXP_STAT_VERSION_0", "SSH2_FXP_FSTAT",  "SSH2_FXP_SETSTAT",
      "SSH2_FXP_FSETSTAT", "SSH2_FXP_OPENDIR",  "SSH2_FXP_READDIR",        "SSH2_FXP_REMOVE", "SSH2_FXP_MKDIR",
      "SSH2_FXP_RMDIR",    "SSH2_FXP_REALPATH", "SSH2_FXP_STAT",           "SSH2_FXP_RENAME", "SSH2_FXP_READLINK",
      "SSH2_FXP_SYMLINK"};
  return code < sizeof names / sizeof *names ? names[code] : "SSH2_FXP_UNKNOWN";
}

const char* fx_status_name(UInt32 code) {
  static const char* const names[] = {"SSH2_FX_OK",
                                      "SSH2_FX_EOF",
                                      "SSH2_FX_NO_SUCH_FILE",
                                      "SSH2_FX_PERMISSION_DENIED",
                                      "SSH2_FX_FAILURE",
                                      "SSH2_FX_BAD_MESSAGE",
                                      "SSH2_FX_NO_CONNECTION",
                                      "SSH2_FX_CONNECTION_LOST",
                                      "SSH2_FX_OP_UNSUPPORTED"};
  return code < sizeof names / sizeof *names ? names[code] : "SSH2_FX_UNKNOWN";
}

// The flags word tells which fields follow, in this fixed order; each read moves the buffer on, so
// a skipped or swapped read would misplace the rest. Fields whose flag is clear keep their
// defaults. The caller has to test buffer.overrun afterwards, as a short packet is not reported
// here.
void attrs_decode(mem_buff& buffer, SFTPAttributes& a) {
  a = SFTPAttributes();
  a.flags = buffer.get_u32();
  if (a.flags & SSH2_FILEXFER_ATTR_SIZE) a.size = buffer.get_u64();
  if (a.flags & SSH2_FILEXFER_ATTR_UIDGID) {
    a.uid = buffer.get_u32();
    a.gid = buffer.get_u32();
  }
  if (a.flags & SSH2_FILEXFER_ATTR_PERMISSIONS) a.permissions = buffer.get_u32();
  if (a.flags & SSH2_FILEXFER_ATTR_ACMODTIME) {
    a.atime = buffer.get_u32();
    a.mtime = buffer.get_u32();
  }
  if (a.flags & SSH2_FILEXFER_ATTR_EXTENDED) {
    UInt32 count = buffer.get_u32();
    // An overrun ends the loop: a count beyond the packet is refused by the
    // reader, not counted down.
    for (UInt32 i = 0; i < count && !buffer.overrun; ++i) {
      buffer.skip_string();
      buffer.skip_string();
    }
  }
}

void attrs_encode(mem_buff& buffer, const SFTPAttributes& a) {
  // Extended pairs are skipped in decoding and not kept, so their flag has to go: a reader would
  // otherwise look for a count that is not written.
  UInt32 flags = a.flags & ~SSH2_FILEXFER_ATTR_EXTENDED;
  buffer.put_u32(flags);
  if (flags & SSH2_FILEXFER_ATTR_SIZE) buffer.put_u64(a.size);
  if (flags & SSH2_FILEXFER_ATTR_UIDGID) {
    buffer.put_u32(a.uid);
    buffer.put_u32(a.gid);
  }
  if (flags & SSH2_FILEXFER_ATTR_PERMISSIONS) buffer.put_u32(a.permissions);
  if (flags & SSH2_FILEXFER_ATTR_ACMODTIME) {
    buffer.put_u32(a.atime);
    buffer.put_u32(a.mtime);
  }
}

// Has to match attrs_encode field by field: permissions alone take 4 + 4 = 8 bytes, all four
// groups 32. The extended flag adds nothing because it is not written.
UInt32 attrs_encoded_size(const SFTPAttributes& a) {
  UInt32 size = 4;
  if (a.flags & SSH2_FILEXFER_ATTR_SIZE) size += 8;
  if (a.flags & SSH2_FILEXFER_ATTR_UIDGID) size += 8;
  if (a.flags & SSH2_FILEXFER_ATTR_PERMISSIONS) size += 4;
  if (a.flags & SSH2_FILEXFER_ATTR_ACMODTIME) size += 8;
  return size;
}

// False leaves *size untouched, so a caller has to test the answer or set a value beforehand.
bool attrs_get_size(const SFTPAttributes& a, UInt64* size) {
  if (!(a.flags & SSH2_FILEXFER_ATTR_SIZE)) return false;
  *size = a.size;
  return true;
}

bool attrs_get_permissions(const SFTPAttributes& a, UInt32* permissions) {
  if (!(a.flags & SSH2_FILEXFER_ATTR_PERMISSIONS)) return false;
  *permissions = a.permissions;
  return true;
}

bool attrs_get_mtime(const SFTPAttributes& a, UInt32* mtime) {
  if (!(a.flags & SSH2_FILEXFER_ATTR_ACMODTIME)) return false;
  *mtime = a.mtime;
  return true;
}

void attrs_set_permissions(SFTPAttributes& a, UInt32 permissions) {
  a.flags |= SSH2_FILEXFER_ATTR_PERMISSIONS;
  a.permissions = permissions;
}

// Moves the start from 1970 to 1904. The seconds are read as signed: 0 gives 2082844800, while
// 0xFFFFFFFF is -1 and gives 2082844799.
SInt64 unix_to_mac_time(UInt32 seconds) { return SInt64(SInt32(seconds)) + 2082844800; }

// Dots are left for the server to resolve. "/home" and "a" give "/home/a", "/" and "a" give "/a";
// an empty folder adds no slash, and an absolute name replaces the folder.
std::string join_path(const std::string& folder, const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + name;
}
