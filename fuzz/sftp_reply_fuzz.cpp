// Feeds arbitrary bytes to the SFTP reply readers as if the server had sent
// them. The first byte picks the reader and the server's version; the rest is
// what arrived. The request being answered is number 0.
#include "core/Errors.h"
#include "core/RecordList.h"
#include "net/sftpobj.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size - 1 > SFTP::kMaxUnreadBytes) return 0;
  static const SFTP::ReplyKind kinds[] = {SFTP::ReplyKind::kStatus, SFTP::ReplyKind::kHandle,
                                          SFTP::ReplyKind::kAttributes, SFTP::ReplyKind::kName,
                                          SFTP::ReplyKind::kFolderBatch};
  SFTP::ReplyKind kind = kinds[(data[0] & 0x7F) % 5];
  SInt32 version = (data[0] & 0x80) ? 0 : 3;

  SFTP sftp;
  RecordList* items = nullptr;
  new_item_list(&items);
  std::string text;
  try {
    SInt32 status = sftp.read_reply(kind, 0, version, data + 1, UInt32(size - 1), items, &text);
    // A reply is taken whole or refused whole: nothing is left half read.
    if (status == 0 && sftp.incoming().limit != 0) __builtin_trap();
    if (sftp.incoming().read_pos > sftp.incoming().write_pos) __builtin_trap();
  } catch (const OSError&) {
    // Names that are not text of the servers' encoding are refused by design.
  }
  for (SInt32 i = 1; i <= items->count; ++i) {
    item_rec item;
    if (!get_item_at_row(items, i, &item) || strnlen(item.name, sizeof item.name) >= sizeof item.name) __builtin_trap();
  }
  dispose_item_list(&items);
  return 0;
}
