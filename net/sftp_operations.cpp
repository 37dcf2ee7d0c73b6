// The folder, listing and item operations of the SFTP protocol object.
#include "net/sftpobj.h"

#include "core/Assertions.h"
#include "core/DateUtilities.h"
#include "core/Errors.h"
#include "core/StringUtilities.h"
#include "net/FTP.h"
#include "net/StreamTranscript.h"
#include "remote/ServerEncoding.h"

#include <cctype>
#include <utility>
#include <vector>

// ---- Folder and item operations -------------------------------------------------------------

const char* step_name(SFTP::CwdStep step) {
  switch (step) {
    case SFTP::CwdStep::kStart: return "start";
    case SFTP::CwdStep::kResolvePath: return "resolve path";
    case SFTP::CwdStep::kCheckFolder: return "check folder";
  }
  return "?";
}

const char* step_name(SFTP::MkdStep step) {
  switch (step) {
    case SFTP::MkdStep::kStart: return "start";
    case SFTP::MkdStep::kResolvePath: return "resolve path";
    case SFTP::MkdStep::kCheckName: return "check name";
    case SFTP::MkdStep::kSendMkdir: return "send MKDIR";
    case SFTP::MkdStep::kAwaitMkdir: return "await MKDIR status";
    case SFTP::MkdStep::kReadPermissions: return "read permissions";
  }
  return "?";
}

// Resolves "." only to get an answer from the server; the path goes to a scratch string and
// working_folder_ stays as it is.
SInt16 SFTP::keep_alive() {
  return guarded([&] {
    std::string scratch;
    return sftp_realpath(".", scratch);
  });
}

SInt16 SFTP::noop() { return keep_alive(); }

SInt16 SFTP::syst(char* buffer, size_t size) { return pwd(buffer, size); }

// Asks the server for the absolute path, then checks by STAT that it is a folder. working_folder_
// changes only after both succeed, so a failed change leaves the old folder in force. target_path_
// and resolved_path_ are members because a waiting step returns and is entered again.
SInt16 SFTP::cwd(const char* name) {
  return guarded(cwd_step_, [&]() -> SInt32 {
    switch (cwd_step_) {
      case CwdStep::kStart:
        target_path_ = join_path(working_folder_, name);
        cwd_step_ = CwdStep::kResolvePath;
        [[fallthrough]];
      case CwdStep::kResolvePath: {
        SInt32 status = sftp_realpath(target_path_, resolved_path_);
        if (status == 1) return 1;
        if (status != 0) {
          cwd_step_.reset();
          return status;
        }
        cwd_step_ = CwdStep::kCheckFolder;
        [[fallthrough]];
      }
      case CwdStep::kCheckFolder: {
        SFTPAttributes attributes;
        SInt32 status = sftp_stat(resolved_path_, attributes);
        if (status == 1) return 1;
        cwd_step_.reset();
        if (status != 0) return status;
        UInt32 permissions;
        // The top four mode bits hold the file type: 0x41ED masks to 0x4000, a folder, and 0x81A4
        // to 0x8000, a plain file. A reply without permissions counts as no folder.
        if (attrs_get_permissions(attributes, &permissions) && (permissions & 0xF000) == 0x4000) {
          working_folder_ = resolved_path_;
          return 0;
        }
        return kSFTPNotAFolder;
      }
    }
    cwd_step_.reset();
    bad_step(__LINE__);
  });
}

// Only joins ".." to the working folder; REALPATH in cwd turns "/home/u/.." into the parent.
SInt16 SFTP::cdup() { return cwd(".."); }

SInt16 SFTP::pwd(char* buffer, size_t size) {
  copyCStringBounded(buffer, working_folder_.c_str(), size);
  return ToStatus(connection_status());
}

SInt16 SFTP::dele(const char* name) {
  return guarded(dele_step_,
                 [&] { return path_request(dele_step_, SSH2_FXP_REMOVE, join_path(working_folder_, name)); });
}

SInt16 SFTP::rmd(const char* name) {
  return guarded(rmd_step_, [&] { return path_request(rmd_step_, SSH2_FXP_RMDIR, join_path(working_folder_, name)); });
}

// Each name is joined to the working folder on its own, so an absolute new name moves the item
// elsewhere. The packet carries the old path before the new one; swapped, they would ask for the
// reverse.
SInt16 SFTP::rename(const char* old_name, const char* new_name) {
  return guarded(rename_step_, [&] {
    return request(
        rename_step_,
        [&] {
          std::string from = to_wire(join_path(working_folder_, old_name));
          std::string to = to_wire(join_path(working_folder_, new_name));
          return send_request(SSH2_FXP_RENAME, [&](mem_buff& packet) {
            packet.put_string(from.data(), UInt32(from.size()));
            packet.put_string(to.data(), UInt32(to.size()));
          });
        },
        [&] { return get_status(); });
  });
}

// Makes sure the name is free, creates the folder and reads back its permissions. REALPATH may
// fail with no such file, which already shows a free name; when it gives a path, STAT decides.
SInt16 SFTP::mkd(const char* name, UInt32* permissions) {
  *permissions = 0;
  return guarded(mkd_step_, [&]() -> SInt32 {
    // Each step names the next; the name that is found free skips the check.
    for (;;) {
      switch (mkd_step_) {
        case MkdStep::kStart:
          target_path_ = join_path(working_folder_, name);
          // An empty resolved_path_ later tells kReadPermissions to ask about target_path_.
          resolved_path_.clear();
          mkd_step_ = MkdStep::kResolvePath;
          continue;
        case MkdStep::kResolvePath: {
          SInt32 status = sftp_realpath(target_path_, resolved_path_);
          if (status == 1) return 1;
          // Status 2 is SSH2_FX_NO_SUCH_FILE, here the wanted answer.
          if (status == kSFTPServerStatus + 2) {
            resolved_path_.clear();
            mkd_step_ = MkdStep::kSendMkdir;
            continue;
          }
          if (status != 0) {
            mkd_step_.reset();
            return status;
          }
          mkd_step_ = MkdStep::kCheckName;
          continue;
        }
        case MkdStep::kCheckName: {
          SFTPAttributes attributes;
          SInt32 status = sftp_stat(resolved_path_, attributes);
          if (status == 1) return 1;
          // Only no such file lets the creation go on. Success means something has the name, and a
          // folder is told apart from anything else; another failure is passed on as it is.
          if (status != kSFTPServerStatus + 2) {
            mkd_step_.reset();
            if (status != 0) return status;
            UInt32 mode;
            return attrs_get_permissions(attributes, &mode) && (mode & 0xF000) == 0x4000 ? kSFTPIsAFolder
                                                                                         : kSFTPNameTaken;
          }
          // OpenSSH resolves a path whose last part does not exist yet: the
          // name is free when STAT finds nothing there.
          mkd_step_ = MkdStep::kSendMkdir;
          continue;
        }
        // Both steps lead here because exchange moves from one to the other: a call made while
        // waiting enters at kAwaitMkdir and goes on to the reply without sending MKDIR twice.
        case MkdStep::kSendMkdir:
        case MkdStep::kAwaitMkdir: {
          SFTPAttributes none;
          SInt32 status = exchange(
              mkd_step_, MkdStep::kSendMkdir, MkdStep::kAwaitMkdir,
              [&] {
                std::string encoded = to_wire(target_path_);
                return sftp_request_attrs(SSH2_FXP_MKDIR, encoded.data(), UInt32(encoded.size()), &none);
              },
              [&] { return get_status(); });
          if (status == 1) return 1;
          if (status != 0) {
            mkd_step_.reset();
            return status;
          }
          mkd_step_ = MkdStep::kReadPermissions;
          continue;
        }
        case MkdStep::kReadPermissions: {
          SFTPAttributes attributes;
          // The MKDIR reply is a bare status, so a STAT reads the permissions. If it fails, mkd
          // fails although the folder now exists.
          SInt32 status = sftp_stat(resolved_path_.empty() ? target_path_ : resolved_path_, attributes);
          if (status == 1) return 1;
          mkd_step_.reset();
          if (status != 0) return status;
          UInt32 mode;
          // Keeps the low 12 bits and sets the rest: 0x41ED becomes 0xFFFFF1ED. A known mode is
          // thus never 0, the value left when the server gives none.
          if (attrs_get_permissions(attributes, &mode)) *permissions = mode | 0xFFFFF000;
          return 0;
        }
      }
      mkd_step_.reset();
      bad_step(__LINE__);
    }
  });
}

SInt32 SFTP::stat_operation(const char* name, SFTPAttributes& attributes) {
  // kSendRequest means that no STAT is under way; while one is awaited, the path stays as it was
  // sent.
  if (stat_req_ == RequestStep::kSendRequest) target_path_ = join_path(working_folder_, name);
  return sftp_stat(target_path_, attributes);
}

SInt16 SFTP::size_and_date(const char* name, UInt64* size, SInt64* date) {
  return guarded([&]() -> SInt32 {
    SFTPAttributes attributes;
    SInt32 status = stat_operation(name, attributes);
    if (status != 0) return status;
    UInt32 mtime;
    if (!attrs_get_size(attributes, size) || !attrs_get_mtime(attributes, &mtime)) return kSFTPBadReply;
    *date = utcToLocalSeconds(unix_to_mac_time(mtime));
    return 0;
  });
}

SInt16 SFTP::size(const char* name, UInt64* size) {
  return guarded([&]() -> SInt32 {
    SFTPAttributes attributes;
    SInt32 status = stat_operation(name, attributes);
    if (status != 0) return status;
    UInt64 value;
    if (!attrs_get_size(attributes, &value)) return kSFTPBadReply;
    // A null size lets a caller ask only whether the server knows a size.
    if (size != nullptr) *size = value;
    return 0;
  });
}

SInt16 SFTP::mdtm(const char* name, SInt64* date) {
  return guarded([&]() -> SInt32 {
    SFTPAttributes attributes;
    SInt32 status = stat_operation(name, attributes);
    if (status != 0) return status;
    UInt32 mtime;
    if (!attrs_get_mtime(attributes, &mtime)) return kSFTPBadReply;
    *date = utcToLocalSeconds(unix_to_mac_time(mtime));
    return 0;
  });
}

SInt16 SFTP::chmod(const char* name, UInt32 permissions) {
  return guarded([&]() -> SInt32 {
    if (setstat_req_ == RequestStep::kSendRequest) target_path_ = join_path(working_folder_, name);
    // The block carries the permissions alone, so SETSTAT is not asked to touch size, owner or
    // dates. It is built again at each call, including those that only wait.
    SFTPAttributes attributes;
    attrs_set_permissions(attributes, permissions);
    return sftp_setstat(target_path_, attributes);
  });
}

SInt16 SFTP::readlink(const char* name, std::string* target) {
  return guarded([&]() -> SInt32 {
    if (readlink_req_ == RequestStep::kSendRequest) target_path_ = join_path(working_folder_, name);
    return sftp_readlink(target_path_, *target);
  });
}

// ---- Listings -------------------------------------------------------------------------------

void SFTP::add_list_entry(RecordList* items, std::string* text, const std::string& file_name,
                          const std::string& long_name, const SFTPAttributes& attributes) {
  // Transcript and text get the converted line; the parsing below works on the bytes as sent.
  std::string converted_long = ServerEncodingToUTF8(long_name);
  transcript_printf("%s\n", converted_long.c_str());
  if (text != nullptr) {
    *text += converted_long;
    *text += '\n';
  }
  if (items == nullptr) return;
  item_rec item;
  init_item(&item);
  UInt64 size = 0;
  bool has_size = attrs_get_size(attributes, &size);
  char first = long_name.empty() ? '\0' : long_name[0];
  // The first letter of the long name decides: "d" is a folder, "l" a link. A line that starts
  // with a blank has no type letter; there a trailing slash makes a folder unless a size above 0
  // speaks against it.
  if (first == 'd' || first == 'D')
    item.code = kItemFolder;
  else if (first == 'l')
    item.code = kItemLink;
  else if (first != '\0' && std::isspace(UInt8(first)))
    item.code = long_name.back() == '/' && (!has_size || size == 0) ? kItemFolder : kItemFile;
  else
    item.code = kItemFile;
  item.conn_kind = 3;
  item.protect = 1;
  item.size = -1;
  if (item.code == kItemFile && has_size) item.size = SInt64(size);
  UInt32 mtime;
  item.mod_date = attrs_get_mtime(attributes, &mtime) ? UInt64(unix_to_mac_time(mtime)) : 0;
  UInt32 mode;
  item.mode = attrs_get_permissions(attributes, &mode) ? (mode | 0xFFFFF000) : 0;
  // Owner and group are the third and fourth fields of the long name.
  std::vector<std::string> fields;
  // Splits at runs of blanks and stops after four fields: "-rw-r--r-- 1 ann staff 120" gives "ann"
  // as the owner and "staff" as the group.
  size_t i = 0;
  while (i < long_name.size() && fields.size() < 4) {
    while (i < long_name.size() && std::isspace(UInt8(long_name[i]))) ++i;
    size_t start = i;
    while (i < long_name.size() && !std::isspace(UInt8(long_name[i]))) ++i;
    if (i > start) fields.push_back(long_name.substr(start, i - start));
  }
  for (auto [index, slot] : {std::pair{size_t(2), &item.owner}, std::pair{size_t(3), &item.group}}) {
    // A line with fewer fields, or a name of 255 bytes or more, leaves the slot as init_item set
    // it.
    if (fields.size() > index && fields[index].size() < 255)
      *slot = StringPool::Intern(OwnerGroupNames(), ServerEncodingToUTF8(fields[index]).c_str());
  }
  // A name that is not UTF-8 must not cost the whole listing: it reads as
  // the encoding chosen for servers, failing that as Latin-1, and the row
  // keeps its bytes, which its commands send.
  std::string name = ServerEncodingToUTF8(file_name);
  // list_names_ maps each name shown to its bytes. An entry that comes again with the same bytes
  // is no clash; one with other bytes is shown escaped, since two equal names could not be told
  // apart.
  const auto [earlier, added] = list_names_.try_emplace(name, file_name);
  if (!added && earlier->second != file_name) {
    // Two names that read alike: the second is shown by its bytes.
    std::string escaped = EscapedNameBytes(file_name);
    if (list_names_.try_emplace(escaped, file_name).second) {
      transcript_printf("Two names read \"%s\": the second is shown as \"%s\"\n", name.c_str(), escaped.c_str());
      name = std::move(escaped);
    } else {
      item.protect |= kItemNameCut;
    }
  }
  copyCStringBounded(item.name, name.c_str(), sizeof item.name);
  // The closing null needs a byte too, so a name exactly as long as the field is already cut.
  if (name.size() >= sizeof item.name) item.protect |= kItemNameCut;
  // Bytes that cannot be stored matter only when the name differs from them; otherwise the name
  // itself is what to send.
  if ((item.protect & kItemNameCut) == 0 && !set_item_name_bytes(&item, file_name) && name != file_name)
    item.protect |= kItemNameCut;
  if (append_item(items, &item, nullptr) < 0) ThrowWithReport(OSError(memFullErr));
}

// One READDIR reply: a batch of names (more to come), or the end of the
// folder.
SInt32 SFTP::read_folder_batch(RecordList* items, std::string* text, bool* more) {
  *more = false;
  ReplyHeader header;
  if (SInt32 status = read_reply_header(header); status != 0) return status;
  if (header.id != last_id_) return bad_reply(unexpected_reply_text());
  if (header.type == SSH2_FXP_STATUS) {
    UInt32 code = in_buf_.get_u32();
    if (in_buf_.overrun) return bad_reply(malformed_reply_text());
    in_buf_.end_message();
    // Code 1 is SSH2_FX_EOF, the normal end of a folder; with *more still false, sftp_list goes on
    // to close it.
    return code == 1 ? 0 : server_status(code);
  }
  if (header.type != SSH2_FXP_NAME) return bad_reply(unexpected_reply_text());
  // A count of 0 leaves *more false and ends the folder like the end status.
  UInt32 count = in_buf_.get_u32();
  for (UInt32 n = 0; n < count; ++n) {
    std::string file_name, long_name;
    SFTPAttributes attributes;
    in_buf_.get_string(file_name);
    in_buf_.get_string(long_name);
    attrs_decode(in_buf_, attributes);
    // A count larger than the packet ends here, at the packet's end.
    if (in_buf_.overrun) break;
    // With a limit of 2 and 5 names, two rows are added and three are only decoded, which keeps
    // the read position right for the end check. A listing read as text has no limit here.
    if (items != nullptr && list_entries_ >= listing_entry_limit()) {
      // The packet is read to its end; nothing more of it is kept.
      list_too_long_ = true;
      continue;
    }
    add_list_entry(items, text, file_name, long_name, attributes);
    if (items != nullptr) ++list_entries_;
  }
  if (in_buf_.overrun) return bad_reply(malformed_reply_text());
  // With all names read, the packet has to be used up to its last byte.
  QUOLT_INLINE_CHECK(in_buf_.limit == 0, "sftpobj");
  in_buf_.end_message();
  // Past the limit the folder is closed as at its end, and the listing fails.
  *more = count > 0 && !list_too_long_;
  return 0;
}

const char* step_name(SFTP::ListStep step) {
  switch (step) {
    case SFTP::ListStep::kOpenFolder: return "open folder";
    case SFTP::ListStep::kSendReaddir: return "send READDIR";
    case SFTP::ListStep::kAwaitNames: return "await names";
    case SFTP::ListStep::kCloseFolder: return "close folder";
  }
  return "?";
}

// Opens the working folder, asks for batches until the folder ends, and closes it. With items the
// rows gather there over all batches; with text each batch is handed out as soon as it is read,
// with the answer 1, so 1 does not always mean that nothing came.
SInt32 SFTP::sftp_list(RecordList* items, std::string* text) {
  auto send_readdir = [&] { return sftp_request(SSH2_FXP_READDIR, handle_.data(), UInt32(handle_.size())); };
  switch (list_step_) {
    case ListStep::kOpenFolder: {
      // Reset before opening, so that a listing starts with no names or count from the last one.
      list_entries_ = 0;
      list_too_long_ = false;
      list_names_.clear();
      SInt32 status = sftp_opendir(working_folder_, handle_);
      if (status == 1) return 1;
      if (status != 0) return status;
      list_step_ = ListStep::kSendReaddir;
      [[fallthrough]];
    }
    case ListStep::kSendReaddir:
    case ListStep::kAwaitNames:
      for (;;) {
        bool more = false;
        SInt32 status = exchange(list_step_, ListStep::kSendReaddir, ListStep::kAwaitNames, send_readdir,
                                 [&] { return read_folder_batch(items, text, &more); });
        if (status == 1) return 1;
        if (status != 0) {
          list_step_.reset();
          return status;
        }
        if (!more) break;
        list_step_ = ListStep::kSendReaddir;
        if (text != nullptr && !text->empty()) {
          // Hand out what this batch gave; the next one is asked for now.
          if (SInt32 status = send_readdir(); status != 0) {
            list_step_.reset();
            return status;
          }
          // READDIR is already sent, so the next call has to await its reply; kSendReaddir would
          // send a second request.
          list_step_ = ListStep::kAwaitNames;
          cancel_wake();
          return 1;
        }
      }
      list_step_ = ListStep::kCloseFolder;
      [[fallthrough]];
    case ListStep::kCloseFolder: {
      SInt32 status = sftp_close(handle_);
      if (status == 1) return 1;
      list_step_.reset();
      // The limit is reported only after the folder is closed; a failed close takes precedence.
      if (status == 0 && list_too_long_) {
        set_reply_text(listing_too_long_text());
        return kFTPErrorListingTooLong;
      }
      return status;
    }
  }
  list_step_.reset();
  bad_step(__LINE__);
}

SInt16 SFTP::list_setup(RecordList* items) {
  return guarded([&] { return sftp_list(items, nullptr); }, true);
}

// The command is ignored: the listing is that of the working folder. The caller has to take *text
// on 1 as well as on 0, since batches arrive with 1.
SInt16 SFTP::list_read(const char*, std::optional<std::string>* text) {
  text->reset();
  list_text_.clear();
  SInt16 status = guarded([&] { return sftp_list(nullptr, &list_text_); }, true);
  if ((status == 0 || status == 1) && !list_text_.empty()) *text = std::move(list_text_);
  // A moved-from string has no defined content, so it is emptied again.
  list_text_.clear();
  return status;
}

// ---- What SFTP does not offer ---------------------------------------------------------------

SInt16 SFTP::acct(const char*) { return ToStatus(not_offered(__LINE__)); }
// GFTP declares these without a body, so SFTP has to define them to be usable. They leave their
// output parameters unwritten, and the line number passed on tells the calls apart.
SInt16 SFTP::macb(bool) { return ToStatus(not_offered(__LINE__)); }
SInt16 SFTP::site_dirstyle(bool*) { return ToStatus(not_offered(__LINE__)); }
SInt16 SFTP::type(bool, bool) { return ToStatus(not_offered(__LINE__)); }
SInt16 SFTP::port(UInt32, UInt16) { return ToStatus(not_offered(__LINE__)); }
SInt16 SFTP::pasv(UInt32*, UInt16*) { return ToStatus(not_offered(__LINE__)); }
SInt16 SFTP::epsv(UInt32*, UInt16*) { return ToStatus(not_offered(__LINE__)); }
SInt16 SFTP::open_data_connection(SInt32, bool) { return ToStatus(not_offered(__LINE__)); }
SInt16 SFTP::close_data_connection(bool) { return ToStatus(not_offered(__LINE__)); }
SInt16 SFTP::send_transfer_cmd(bool, const char*, bool, char*, size_t) { return ToStatus(not_offered(__LINE__)); }
SInt16 SFTP::quote(const char*, char*, size_t) { return ToStatus(not_offered(__LINE__)); }
SInt16 SFTP::login(const char*, const char*) { return ToStatus(not_offered(__LINE__)); }
SInt16 SFTP::site_index(const char*, char*, size_t) { return ToStatus(not_offered(__LINE__)); }
