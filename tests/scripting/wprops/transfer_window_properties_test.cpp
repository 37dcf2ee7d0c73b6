// A transfer window's connection as scripts read and change it: before
// connecting the connection's parts, once connected its place, order, modes
// and selection, and while busy the progress of its transfer.
#include "tests/scripting/wprops/program_window_scripts_support.h"

#include "files/types/StuffItSession.h"
#include "scripting/EnumMaps.h"
#include "transfer/FormatCodes.h"
#include "transfer/TransferStatus.h"
#include "windows/transfer/TransferLayout.h"
#include "windows/transfer/TransferToolbar.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace program_window_scripts;

constexpr DescType pHost = FOUR_CHAR_CODE("pHNm");
constexpr DescType pUser = FOUR_CHAR_CODE("pUid");
constexpr DescType pPassword = FOUR_CHAR_CODE("pPwd");
constexpr DescType pStartFolder = FOUR_CHAR_CODE("pSDr");
constexpr DescType pWorkingFolder = FOUR_CHAR_CODE("pWDr");
constexpr DescType pParentFolder = FOUR_CHAR_CODE("pPDr");
constexpr DescType pAuthentication = FOUR_CHAR_CODE("pAut");
constexpr DescType pEncrypted = FOUR_CHAR_CODE("pEnc");
constexpr DescType pURL = FOUR_CHAR_CODE("pURL");
constexpr DescType pMode = FOUR_CHAR_CODE("pTxM");
constexpr DescType pUploadFormat = FOUR_CHAR_CODE("pUpF");
constexpr DescType pOrder = FOUR_CHAR_CODE("pVOr");
constexpr DescType pSelection = FOUR_CHAR_CODE("sele");
constexpr DescType pBytesDone = FOUR_CHAR_CODE("pBTx");
constexpr DescType pExpectedSize = FOUR_CHAR_CODE("pASz");
constexpr DescType pCurrentItem = FOUR_CHAR_CODE("pCrI");
constexpr DescType pStatus = FOUR_CHAR_CODE("pSta");
constexpr DescType pClass = FOUR_CHAR_CODE("pcls");

AEDesc Enum(OSType value) { return Code(typeEnumerated, value); }

class TransferWindowProperties : public ProgramWindowScripts {
 protected:
  const AppleEvent& GetOf(TransferWindow* tw, DescType code) { return Get(Property(code, WindowOf(tw))); }
  OSErr SetOf(TransferWindow* tw, DescType code, AEDesc value) {
    return ErrorOf(Set(Property(code, WindowOf(tw)), value));
  }
};

// Connected, the window tells where it is and how it lists, takes a new
// folder, order, mode and format, and refuses what only a window that is
// not connected yet takes.
TEST_F(TransferWindowProperties, AConnectedWindowMovesSortsAndKeepsItsConnection) {
  testpeers::PyFtpServer server;
  for (const char* folder : {"alpha", "beta"}) ASSERT_EQ(mkdir((server.Root() + "/" + folder).c_str(), 0755), 0);
  WriteFile(server.Root() + "/alpha/inner.txt", "inner");
  WriteFile(server.Root() + "/a.txt", "a");
  WriteFile(server.Root() + "/README", "read me, it is long");
  PreferenceFor<bool> folders_first(FoldersFirstSorting, true);
  PreferenceFor<bool> any_case(CaseSensitiveNames, false);
  TransferWindow* tw = Open(Account(server) + "/");
  ASSERT_NE(tw, nullptr);
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());

  EXPECT_EQ(TextOf(GetOf(tw, pHost)), host);
  EXPECT_EQ(TextOf(GetOf(tw, pUser)), "test");
  EXPECT_EQ(CodeOf(GetOf(tw, pAuthentication)), FOUR_CHAR_CODE("aClr"));
  EXPECT_FALSE(BoolOf(GetOf(tw, pEncrypted)));
  EXPECT_EQ(CodeOf(GetOf(tw, pClass)), cQWA);
  EXPECT_EQ(ErrorOf(GetOf(tw, pPassword)), -10005);
  // The place without its password.
  EXPECT_EQ(TextOf(GetOf(tw, pURL)), "ftp://test:@" + host + "/%2F");

  // The connection's parts stay while it is connected; a plain connection
  // has no encryption to switch; progress is only read.
  struct Refused {
    DescType code;
    AEDesc (*value)();
  } const refused[] = {
      {pHost, [] { return Text("elsewhere.example.org"); }},
      {pUser, [] { return Text("nobody"); }},
      {pPassword, [] { return Text("guess"); }},
      {pStartFolder, [] { return Text("/beta"); }},
      {pAuthentication, [] { return Enum(FOUR_CHAR_CODE("aSFT")); }},
      {pEncrypted, [] { return Bool(true); }},
      {pBytesDone, [] { return Long(1); }},
      {pStatus, [] { return Text("done"); }},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(std::string(reinterpret_cast<const char*>(&r.code), 4));
    EXPECT_EQ(SetOf(tw, r.code, r.value()), errAENotModifiable);
  }
  EXPECT_EQ(std::string(tw->host), host);
  EXPECT_EQ(std::string(tw->user), "test");
  EXPECT_EQ(tw->conn_kind, kConnFTP);
  EXPECT_EQ(tw->quolt_state, IDLE);

  // By name with folders first: key 6, folders on top. Only the columns a
  // transfer window has are taken.
  EXPECT_EQ(SetOf(tw, pOrder, Enum(FOUR_CHAR_CODE("bSiz"))), noErr);
  EXPECT_EQ(get_sort_key(tw), kSortBySize);
  EXPECT_EQ(CodeOf(GetOf(tw, pOrder)), FOUR_CHAR_CODE("bSiz"));
  EXPECT_EQ(SetOf(tw, pOrder, Enum(FOUR_CHAR_CODE("pNam"))), noErr);
  EXPECT_EQ(get_sort_key(tw), kSortFoldersFirst);
  EXPECT_EQ(CodeOf(GetOf(tw, pOrder)), FOUR_CHAR_CODE("pNam"));
  EXPECT_EQ(Shown(tw, true), (std::vector<std::string>{"alpha", "beta"}));
  item_rec first, second;
  ASSERT_TRUE(get_item_at_view_row(1, &first, tw));
  ASSERT_TRUE(get_item_at_view_row(2, &second, tw));
  EXPECT_EQ(std::string(first.name) + "," + second.name, "alpha,beta");
  for (OSType column : {FOUR_CHAR_CODE("bCst"), FOUR_CHAR_CODE("bHos")})
    EXPECT_EQ(SetOf(tw, pOrder, Enum(column)), -10006);
  EXPECT_EQ(get_sort_key(tw), kSortFoldersFirst);

  // Mode and upload format, each as its enumerator.
  EXPECT_EQ(SetOf(tw, pMode, Enum(FOUR_CHAR_CODE("tBin"))), noErr);
  EXPECT_EQ(get_download_mode(tw).GetEnumeration(), FOUR_CHAR_CODE("tBin"));
  EXPECT_EQ(CodeOf(GetOf(tw, pMode)), FOUR_CHAR_CODE("tBin"));
  EXPECT_EQ(SetOf(tw, pUploadFormat, Enum(FOUR_CHAR_CODE("BHex"))), noErr);
  EXPECT_EQ(CommandToFormatCode(get_upload_format(tw)), EnumToFormatCode(FOUR_CHAR_CODE("BHex")));
  EXPECT_EQ(CodeOf(GetOf(tw, pUploadFormat)), FOUR_CHAR_CODE("BHex"));
  const UInt32 kept = get_upload_format(tw);
  EXPECT_EQ(SetOf(tw, pUploadFormat, Enum(FOUR_CHAR_CODE("StfX"))), StuffItSession::EngineAvailable() ? noErr : -10023);
  if (!StuffItSession::EngineAvailable()) {
    EXPECT_EQ(get_upload_format(tw), kept);
  }

  // The selection as items by name in the window by its host, in the order
  // shown.
  Select(tw, {"a.txt", "alpha"});
  EXPECT_EQ(SpecifiersOf(GetOf(tw, pSelection)),
            (std::vector<Specified>{{cQHC, "alpha", host}, {cQHB, "a.txt", host}}));

  // A folder too long for the window is refused before the server hears
  // of it; one that fits is answered once it is listed.
  EXPECT_EQ(SetOf(tw, pWorkingFolder, Text("alpha/" + std::string(506, 'x'))), -10006);
  EXPECT_EQ(server.Log().find("CWD alpha"), std::string::npos);
  EXPECT_EQ(std::string(tw->work_dir), "/");
  EXPECT_EQ(SetOf(tw, pWorkingFolder, Text("alpha")), noErr);
  EXPECT_EQ(std::string(tw->work_dir), "/alpha");
  EXPECT_TRUE(tw->file_list_valid);
  EXPECT_EQ(Shown(tw, false), std::vector<std::string>{"inner.txt"});
  EXPECT_EQ(TextOf(GetOf(tw, pWorkingFolder)), "/alpha");
  EXPECT_EQ(TextOf(GetOf(tw, pParentFolder)), "/");
  EXPECT_EQ(TextOf(GetOf(tw, pURL)), "ftp://test:@" + host + "/%2Falpha/");
}

// Before connecting, the connection's parts are taken whole or not at all:
// a text that does not fit its field is refused and the field keeps what it
// had. A new host retitles the window.
TEST_F(TransferWindowProperties, AWindowNotYetConnectedTakesItsConnectionWholeOrNotAtAll) {
  ASSERT_TRUE(command_hooks().open_window);
  TransferWindow* tw = command_hooks().open_window("placeholder.invalid");
  ASSERT_NE(tw, nullptr);
  ASSERT_EQ(tw->quolt_state, NOT_CONNECTED);
  EXPECT_EQ(ErrorOf(GetOf(tw, pPassword)), -10005);

  EXPECT_EQ(SetOf(tw, pHost, Text("files.example.net")), noErr);
  EXPECT_EQ(std::string(tw->host), "files.example.net");
  EXPECT_EQ(TitleOf(WindowOfTransferWindow(tw)), "files.example.net");
  EXPECT_EQ(TextOf(GetOf(tw, pHost)), "files.example.net");

  struct Field {
    DescType code;
    const char* field;
    size_t fits;  // the longest text the field holds
  } const fields[] = {{pHost, tw->host, 199},
                      {pUser, tw->user, 99},
                      {pPassword, tw->password, 99},
                      {pStartFolder, tw->initial_path, 511}};
  for (const Field& f : fields) {
    SCOPED_TRACE(std::string(reinterpret_cast<const char*>(&f.code), 4));
    const std::string longest(f.fits, 'h');
    EXPECT_EQ(SetOf(tw, f.code, Text(longest)), noErr);
    EXPECT_EQ(std::string(f.field), longest);
    for (size_t over : {f.fits + 1, f.fits + 101}) {
      EXPECT_EQ(SetOf(tw, f.code, Text(std::string(over, 'x'))), -10006) << over;
      EXPECT_EQ(std::string(f.field), longest);
    }
  }

  EXPECT_EQ(SetOf(tw, pAuthentication, Enum(FOUR_CHAR_CODE("aSFT"))), noErr);
  EXPECT_EQ(tw->conn_kind, kConnSFTP);
  EXPECT_EQ(CodeOf(GetOf(tw, pAuthentication)), FOUR_CHAR_CODE("aSFT"));
  for (bool on : {true, false}) {
    EXPECT_EQ(SetOf(tw, pEncrypted, Bool(on)), noErr);
    EXPECT_EQ(tw->protect, on ? 1 : 0);
    EXPECT_EQ(BoolOf(GetOf(tw, pEncrypted)), on);
  }
  // No listing yet: no place to name.
  EXPECT_EQ(ErrorOf(GetOf(tw, pURL)), errAENoSuchObject);
  EXPECT_EQ(ErrorOf(GetOf(tw, pParentFolder)), errAENoSuchObject);
}

// While a download runs (a slow one from vsftpd) the window's modes and
// place stay as they are, and its progress counts past 32 bits.
TEST_F(TransferWindowProperties, ABusyWindowKeepsItsModesAndCountsPast32Bits) {
  testpeers::Vsftpd server({"local_max_rate=20000"});
  QUOLT_REQUIRE_PEER(server);
  const SInt64 big = (SInt64(5) << 30) + 7;
  const std::string path = server.Root() + "/big.bin";
  int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, big), 0);  // sparse: no disk taken
  close(fd);

  RecordList* names = nullptr;
  new_item_list(&names);
  item_rec item;
  init_item(&item);
  std::strcpy(item.name, "big.bin");
  item.code = kItemFile;
  append_item(names, &item, nullptr);
  TransferWindow* tw = nullptr;
  const std::string url = Account(server) + "/";
  OSErr status =
      issue_command(CMD_GET, nullptr, url.c_str(), names, nullptr, kWordNotRecorded, nullptr, nullptr, &tw, true);
  dispose_item_list(&names);
  ASSERT_EQ(status, noErr);
  ASSERT_NE(tw, nullptr);
  ASSERT_TRUE(RunLoopUntil(
      [&] { return connection_busy(tw) && tw->status != nullptr && txstatus_bytes_done(tw->status) > 0; }, 30000))
      << conn_state_name(tw->quolt_state);

  const AppleEvent& expected = GetOf(tw, pExpectedSize);
  EXPECT_EQ(ResultType(expected), FOUR_CHAR_CODE("comp"));
  EXPECT_EQ(NumberOf(expected), big);
  const AppleEvent& done = GetOf(tw, pBytesDone);
  EXPECT_EQ(ResultType(done), typeSInt32);
  EXPECT_GT(NumberOf(done), 0);
  EXPECT_LT(NumberOf(done), big);
  EXPECT_EQ(TextOf(GetOf(tw, pCurrentItem)), "big.bin");

  const TransferMode mode = get_download_mode(tw);
  const UInt32 format = get_upload_format(tw);
  const OSType other_mode =
      mode.GetEnumeration() == FOUR_CHAR_CODE("tTxt") ? FOUR_CHAR_CODE("tBin") : FOUR_CHAR_CODE("tTxt");
  EXPECT_EQ(SetOf(tw, pMode, Enum(other_mode)), errAENotModifiable);
  EXPECT_EQ(SetOf(tw, pUploadFormat, Enum(FOUR_CHAR_CODE("BHex"))), errAENotModifiable);
  EXPECT_EQ(SetOf(tw, pWorkingFolder, Text("/")), errAENotModifiable);
  EXPECT_EQ(get_download_mode(tw).GetEnumeration(), mode.GetEnumeration());
  EXPECT_EQ(get_upload_format(tw), format);
  EXPECT_TRUE(connection_busy(tw));
  // The server's sessions outlive it: end the connection first.
  CloseAll();
}

}  // namespace
