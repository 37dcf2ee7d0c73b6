/*
 * Checks two rules of a window's record: a connection field that does not fit is refused whole,
 * and freeing a record wipes its secrets while some of its state stays. The first test takes each
 * setter in a table through the same steps, storing the longest value and then trying longer ones
 * over it. The second fills a record, frees it and reads that same record again, so freeing must
 * leave its memory readable.
 */
#include "core/Errors.h"
#include "engine/TransferWindow.h"
#include "engine/WindowTable.h"
#include "tests/engine/engine_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct FieldCase {
  const char* field;
  void (*set)(TransferWindow*, const char*);
  char* (*stored)(TransferWindow*);
  // Counts the terminating zero, so the longest value has size - 1 bytes: 199 for the host's 200.
  size_t size;
  const char* message;
  const char* explanation;
};

const FieldCase kFields[] = {
    {"host", set_window_host, [](TransferWindow* tw) { return tw->host; }, 200, "The host name is too long.",
     "A host name can have at most 199 bytes."},
    {"user", set_window_user, [](TransferWindow* tw) { return tw->user; }, 100, "The user name is too long.",
     "A user name can have at most 99 bytes."},
    {"password", set_window_password, [](TransferWindow* tw) { return tw->password; }, 100, "The password is too long.",
     "A password can have at most 99 bytes."},
};

TEST_F(WindowTableTest, AConnectionFieldTooLongIsRefusedAndNeverStoredCut) {
  for (const FieldCase& field : kFields) {
    SCOPED_TRACE(field.field);
    TransferWindow* tw = Take();
    field.set(tw, "before");

    // The longest that fits is stored whole.
    std::string longest(field.size - 1, 'a');
    field.set(tw, longest.c_str());
    EXPECT_EQ(std::string(field.stored(tw)), longest);

    // One byte more, also when the extra byte ends a multi-byte character,
    // is refused and the field keeps what it had.
    for (std::string too_long : {std::string(field.size, 'b'), std::string(field.size - 2, 'c') + "\xC3\xA9"}) {
      // For the host, the second value is 198 letters and a two-byte character, 200 bytes in all.
      // Cutting it at 199 would leave half a character.
      ErrorReportSuppressor quiet;
      try {
        field.set(tw, too_long.c_str());
        ADD_FAILURE() << "a value of " << too_long.size() << " bytes was taken";
      } catch (const Error& error) {
        EXPECT_EQ(error.Message(), field.message);
        EXPECT_EQ(error.Explanation(), field.explanation);
      }
      // Catches a setter that clears or overwrites the field before it throws.
      EXPECT_EQ(std::string(field.stored(tw)), longest);
    }
  }
}

TEST_F(WindowTableTest, ResettingARecordWipesThePasswordAndTheAnswerText) {
  TransferWindow* tw = Take();
  set_window_host(tw, "ftp.example.org");
  set_window_password(tw, "hunter2");
  std::strcpy(tw->answer_text, "typed in the sheet");
  tw->answer_ready = 1;
  tw->answer_status = -128;
  std::strcpy(tw->list_dir, "/pub");
  tw->busy = 1;
  tw->conn_kind = kConnSFTP;
  tw->cur_name.code = kItemFile;
  tw->cur_name.size = 42;
  std::strcpy(tw->cur_name.name, "notes.txt");

  free_window_record(tw);

  const char zero[kWindowPasswordSize] = {};
  // The whole buffer is compared, because zeroing only the first byte would leave "unter2" in
  // memory. The zero array must be at least as long as either buffer compared with it.
  EXPECT_EQ(std::memcmp(tw->password, zero, sizeof tw->password), 0);
  EXPECT_EQ(std::memcmp(tw->answer_text, zero, sizeof tw->answer_text), 0);
  EXPECT_EQ(tw->host[0], '\0');
  EXPECT_EQ(tw->busy, 0);
  EXPECT_EQ(tw->conn_kind, kConnFTP);
  EXPECT_EQ(tw->window, nullptr);
  // Cleared as every item buffer is: all header fields 0, no name.
  EXPECT_EQ(tw->cur_name.code, 0);
  EXPECT_EQ(tw->cur_name.size, 0);
  EXPECT_EQ(tw->cur_name.name[0], '\0');
  // What the engine keeps from one window to the next stays.
  EXPECT_EQ(tw->answer_ready, 1);
  EXPECT_EQ(tw->answer_status, -128);
  EXPECT_STREQ(tw->list_dir, "/pub");
}

}  // namespace
