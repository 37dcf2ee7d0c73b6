// The name a file's own header gives it (MacBinary, AppleSingle, MacHost,
// BinHex) comes from outside as much as a server's name does: the file it
// becomes holds no control character and no bidirectional formatting
// character, whichever codec brought the name.
#include "files/types/FileTypes.h"
#include "tests/transfer/mac_download_support.h"
#include "tests/transfer/binhex_test_support.h"
#include "transfer/FormatCodes.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

using macdownload::Be32;
using macdownload::Put16;
using macdownload::Put32;
using testpeers::TempFolder;

// MacBinary III with a name in UTF-8 (script 0) and a data fork.
std::string MacBinaryNamed(const std::string& name, const std::string& data) {
  std::string h(128, '\0');
  h[1] = char(name.size());
  h.replace(2, name.size(), name);
  Put32(h, 65, FOUR_CHAR_CODE("TEXT"));
  Put32(h, 69, FOUR_CHAR_CODE("ttxt"));
  Put32(h, 83, UInt32(data.size()));
  h.replace(102, 4, "mBIN");
  h[122] = char(130);
  h[123] = char(129);
  Put16(h, 124, macdownload::Xmodem(h.substr(0, 124)));
  return h + data + std::string((128 - data.size() % 128) % 128, '\0');
}

// AppleSingle version 2: the real-name entry, then the data fork.
std::string AppleSingleNamed(const std::string& name, const std::string& data) {
  std::string h(26 + 2 * 12, '\0');
  Put32(h, 0, 0x00051600);
  Put32(h, 4, 0x00020000);
  Put16(h, 24, 2);
  const UInt32 name_at = UInt32(h.size()), data_at = name_at + UInt32(name.size());
  Put32(h, 26, 3);
  Put32(h, 30, name_at);
  Put32(h, 34, UInt32(name.size()));
  Put32(h, 38, 1);
  Put32(h, 42, data_at);
  Put32(h, 46, UInt32(data.size()));
  return h + name + data;
}

// MacHost, the basic variant.
std::string MacHostNamed(const std::string& name, const std::string& data) {
  std::string finder(16, '\0');
  Put32(finder, 0, FOUR_CHAR_CODE("TEXT"));
  Put32(finder, 4, FOUR_CHAR_CODE("ttxt"));
  return std::string("\xFF") + "Mac" + Be32(0x01020304) + finder + char(name.size()) + name + Be32(UInt32(data.size())) +
         data + Be32(0) + "EOF";
}

// The files a download leaves in its folder, by name, with their bytes.
std::map<std::string, std::string> Contents(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const std::string& name : macdownload::Names(folder)) files[name] = testpeers::ReadFile(folder + "/" + name);
  return files;
}

// BinHex is decoded whatever the user's type settings say.
class BinHexDecoded {
 public:
  BinHexDecoded() : type_(WellKnownTypes().binhex.Resolve()), saved_(type_.GetAutoDecode()) {
    type_.SetAutoDecode(true);
  }
  ~BinHexDecoded() { type_.SetAutoDecode(saved_); }

 private:
  AbstractType type_;
  bool saved_;
};

TEST(HeaderNames, ControlAndBidiCharactersOfAHeadersNameBecomeUnderscores) {
  BinHexDecoded binhex_setting;
  const std::string data = "the data fork";
  // Each codec's stream of a file of that name and data fork, and the text
  // the folder is fed as (the BinHex is a mail's text).
  const struct {
    const char* codec;
    std::function<std::string(const std::string&)> stream;
    bool as_text;
    bool reads_utf8;  // BinHex names are Mac Roman, where no byte is a bidi character
  } codecs[] = {
      {"MacBinary", [&](const std::string& name) { return MacBinaryNamed(name, data); }, false, true},
      {"AppleSingle", [&](const std::string& name) { return AppleSingleNamed(name, data); }, false, true},
      {"MacHost", [&](const std::string& name) { return MacHostNamed(name, data); }, false, true},
      {"BinHex",
       [&](const std::string& name) {
         return binhextest::HqxOf(
             binhextest::MacFile{name, FOUR_CHAR_CODE("TEXT"), FOUR_CHAR_CODE("ttxt"), 0, data, ""});
       },
       true, false},
  };
  const struct {
    std::string name, local;
    bool utf8;
  } names[] = {
      {"bidi-\xE2\x80\xAEtxt.exe", "bidi-_txt.exe", true},
      {"isolate-\xE2\x81\xA7" "fdp.sh\xE2\x81\xA9", "isolate-_fdp.sh_", true},
      {"mark\xE2\x80\x8F.txt", "mark_.txt", true},
      {"esc\x1B]0;title\x07" "end", "esc_]0;title_end", false},
      {"line\nbreak\rtab\t.txt", "line_break_tab_.txt", false},
      {"del\x7F.txt", "del_.txt", false},
  };
  for (const auto& codec : codecs) {
    for (const auto& name : names) {
      if (name.utf8 && !codec.reads_utf8) continue;
      SCOPED_TRACE(std::string(codec.codec) + ": " + name.local);
      TempFolder folder;
      const std::string bytes = codec.stream(name.name);
      const LocalFolder local = FolderOf(folder.Path());
      dnld_rec record;
      dnld_clear(&record);
      dnld_init(&record, codec.as_text ? "mail.txt" : "item.bin", nullptr, !codec.as_text, codec.as_text, false,
                local.vref, local.dirid, 0, false, true);
      SInt16 result = dnld_data(&record, reinterpret_cast<const UInt8*>(bytes.data()), SInt32(bytes.size()), 0, false);
      if (result >= 0) result = dnld_data(&record, nullptr, 0, 0, true);
      ASSERT_GE(result, 0);
      dnld_finish(&record, false, true);
      EXPECT_EQ(Contents(folder.Path()), (std::map<std::string, std::string>{{name.local, data}}));
    }
  }
}

}  // namespace
