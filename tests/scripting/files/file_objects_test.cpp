// File and alias objects: named by POSIX path, file URL, colon path or file
// reference; copied or moved to transfer windows, shortcuts and remote
// items they upload there, and a folder mirrors; a file specifier coerces to
// the file reference types.
#include "tests/scripting/items/port_peer_support.h"

#include "app/OneRunningCopy.h"
#include "platform/CoreFoundation/CFMessagePort.h"
#include "scripting/FileObjects.h"
#include "shortcuts/ShortcutIteration.h"
#include "shortcuts/ShortcutListWindow.h"
#include "tests/support/Process.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using namespace remote_item_scripts;

constexpr AEKeyword kInsertHere = FOUR_CHAR_CODE("insh");
constexpr DescType kEnd = FOUR_CHAR_CODE("end ");
constexpr DescType kAliasClass = FOUR_CHAR_CODE("alis");

std::string Bytes(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    seed = seed * 1103515245u + 12345u;
    c = char(seed >> 16);
  }
  return bytes;
}

FSSpec SpecOf(const std::string& path) {
  FSRef ref;
  FSSpec spec{};
  EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr) << path;
  EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr) << path;
  return spec;
}

std::string NameOf(const FSSpec& spec) {
  return std::string(reinterpret_cast<const char*>(spec.name + 1), spec.name[0]);
}

// The colon path of an item: its volume's name, then the names from the
// volume's root down, as the files layer names the volumes it has met.
std::string ColonPath(const std::string& path) {
  const FSSpec spec = SpecOf(path);
  Str255 volume;
  HParamBlockRec pb{};
  pb.ioNamePtr = volume;
  pb.ioVRefNum = spec.vRefNum;
  EXPECT_EQ(PBHGetVInfoSync(&pb), noErr);
  const std::string name(reinterpret_cast<const char*>(volume + 1), volume[0]);
  FSSpec root_spec;
  Str255 pascal;
  pascal[0] = UInt8(name.size());
  std::memcpy(pascal + 1, name.data(), name.size());
  EXPECT_EQ(FSMakeFSSpec(0, fsRtParID, pascal, &root_spec), noErr);
  FSRef root;
  UInt8 root_path[1024] = {0};
  EXPECT_EQ(FSpMakeFSRef(&root_spec, &root), noErr);
  EXPECT_EQ(FSRefMakePath(&root, root_path, sizeof root_path), noErr);
  std::string base = reinterpret_cast<const char*>(root_path);
  if (base.back() != '/') base += '/';
  EXPECT_EQ(path.rfind(base, 0), 0u) << path << " on " << base;
  std::string rest = path.substr(base.size());
  for (char& c : rest)
    if (c == '/') c = ':';
  return name + ":" + rest;
}

// A window as a window specifier gives it: class 'cwin' with its kind.
AEDesc WindowToken(WindowRef window) {
  TokenRecord record;
  record.object_class = cWindow;
  record.window = window;
  record.window_kind = GetWindowKind(window);
  AEDesc token;
  MakeToken(record, &token);
  return token;
}

AEDesc FileNamed(const std::string& name, DescType object_class = cFile) { return Named(object_class, name); }

class FileObjects : public RemoteItemScripts {
 protected:
  // A shortcut list window in front holding one shortcut of the URL, and
  // the token of that shortcut.
  AEDesc ShortcutTo(const std::string& url) {
    init_shortcut_list_windows();
    BookmarkWindow* list = nullptr;
    EXPECT_EQ(new_shortcut_list_window(&list), noErr);
    if (list == nullptr) return App();
    lists_.push_back(list);
    ShortcutRecord record;
    shortcut_record_init(&record);
    shortcut_record_set_name(&record, "drop");
    shortcut_record_set_url(&record, url.c_str());
    add_shortcut_record(&record, list);
    TokenRecord token;
    token.object_class = cShortcut;
    token.window = list->window;
    token.index = 1;
    AEDesc desc;
    MakeToken(token, &desc);
    return desc;
  }
  void TearDown() override {
    for (BookmarkWindow* list : lists_) close_shortcut_list_window(list);
    FlushEvents();
    RemoteItemScripts::TearDown();
  }
  static size_t OpenWindows() {
    size_t count = 0;
    for (int i = 0; i < kWindowTableSize; ++i)
      if (const TransferWindow* tw = window_table_record(i); tw != nullptr && tw->window) ++count;
    return count;
  }

  testpeers::TempFolder local_{"local", 0755};
  std::vector<BookmarkWindow*> lists_;
};

TEST_F(FileObjects, CopiesAndMovesUploadIntoTheTransferWindowsFolderAndKeepTheLocalFiles) {
  testpeers::PyFtpServer server;
  ASSERT_EQ(mkdir((server.Root() + "/in").c_str(), 0755), 0);
  const std::string a = Bytes(150000, 1), b = Bytes(70000, 2), c = Bytes(5000, 3);
  WriteFile(local_ / "a.bin", a);
  WriteFile(local_ / "b.bin", b);
  WriteFile(local_ / "c.bin", c);
  TransferWindow* tw = Open(Account(server) + "/in/");
  ASSERT_NE(tw, nullptr);

  // Duplicate: a file by its POSIX path to the window.
  EXPECT_EQ(ErrorOf(Send(Event(kCore, FOUR_CHAR_CODE("clon"), FileNamed(local_ / "a.bin"),
                               {{kInsertHere, InsertionAt(kEnd, WindowOf(tw))}}))),
            0)
      << server.Log();
  EXPECT_EQ(testpeers::Sha256OfFile(server.Root() + "/in/a.bin"), testpeers::Sha256OfBytes(a));
  // Move: a file reference to the window as a window; the local file
  // stays.
  EXPECT_EQ(ErrorOf(Send(Event(kCore, FOUR_CHAR_CODE("move"), Alias(local_ / "b.bin"),
                               {{kInsertHere, WindowToken(WindowOfTransferWindow(tw))}}))),
            0);
  EXPECT_EQ(testpeers::Sha256OfFile(server.Root() + "/in/b.bin"), testpeers::Sha256OfBytes(b));
  EXPECT_EQ(testpeers::Sha256OfFile(local_ / "b.bin"), testpeers::Sha256OfBytes(b));
  // To the application: the transfer window in front; the file by its
  // colon path.
  EXPECT_EQ(ErrorOf(Send(Event(kCore, FOUR_CHAR_CODE("clon"), FileNamed(ColonPath(local_ / "c.bin"), kAliasClass),
                               {{kInsertHere, App()}}))),
            0);
  EXPECT_EQ(testpeers::Sha256OfFile(server.Root() + "/in/c.bin"), testpeers::Sha256OfBytes(c));

  // With a shortcut list in front the application takes no files.
  AEDesc shortcut = ShortcutTo(Account(server) + "/in/");
  AEDisposeDesc(&shortcut);
  WriteFile(local_ / "d.bin", "d");
  EXPECT_EQ(ErrorOf(Send(Event(kCore, FOUR_CHAR_CODE("clon"), FileNamed(local_ / "d.bin"), {{kInsertHere, App()}}))),
            errAEEventNotHandled);
  // Nor does that window as a window, nor a local folder.
  EXPECT_EQ(ErrorOf(Send(Event(kCore, FOUR_CHAR_CODE("clon"), FileNamed(local_ / "d.bin"),
                               {{kInsertHere, WindowToken(lists_.back()->window)}}))),
            errAEEventNotHandled);
  EXPECT_EQ(ErrorOf(Send(Event(kCore, FOUR_CHAR_CODE("clon"), FileNamed(local_ / "d.bin"),
                               {{kInsertHere, InsertionAt(kEnd, Alias(local_.Path()))}}))),
            errAEEventNotHandled);
  EXPECT_FALSE(Exists(server.Root() + "/in/d.bin"));
  EXPECT_EQ(tw->command, 0);
}

TEST_F(FileObjects, ListsOfFilesGoToAShortcutOrARemoteFolderOverANewConnection) {
  testpeers::PyFtpServer server;
  ASSERT_EQ(mkdir((server.Root() + "/drop").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((server.Root() + "/kept").c_str(), 0755), 0);
  // A text file goes as text: lines that read back the same.
  const std::string one = Bytes(90000, 4), two = "first line\nsecond line\n";
  WriteFile(local_ / "one.bin", one);
  WriteFile(local_ / "two words.txt", two);
  ASSERT_EQ(OpenWindows(), 0u);

  // Two file references to a folder named by its URL.
  EXPECT_EQ(ErrorOf(Send(Event(kCore, FOUR_CHAR_CODE("clon"),
                               ListOf({Alias(local_ / "one.bin"), Alias(local_ / "two words.txt")}),
                               {{kInsertHere, InsertionAt(kEnd, Named(cRemoteURL, Account(server) + "/drop/"))}}))),
            0);
  EXPECT_EQ(testpeers::Sha256OfFile(server.Root() + "/drop/one.bin"), testpeers::Sha256OfBytes(one));
  EXPECT_EQ(testpeers::Sha256OfFile(server.Root() + "/drop/two words.txt"), testpeers::Sha256OfBytes(two));
  EXPECT_EQ(OpenWindows(), 1u);

  // Files named by a list of paths, one a file URL, to a shortcut.
  CloseAll();
  AEDesc shortcut = ShortcutTo(Account(server) + "/kept/");
  AEDesc names = ListOf({Text(local_ / "one.bin"), Text("file://" + (local_ / "two%20words.txt"))});
  EXPECT_EQ(ErrorOf(Send(Event(kCore, FOUR_CHAR_CODE("clon"), Specifier(cFile, App(), formName, names),
                               {{kInsertHere, shortcut}}))),
            0);
  EXPECT_EQ(testpeers::Sha256OfFile(server.Root() + "/kept/one.bin"), testpeers::Sha256OfBytes(one));
  EXPECT_EQ(testpeers::Sha256OfFile(server.Root() + "/kept/two words.txt"), testpeers::Sha256OfBytes(two));
  EXPECT_EQ(OpenWindows(), 1u);
}

TEST_F(FileObjects, OneFolderMirrorsAndOtherObjectsAreRefused) {
  testpeers::PyFtpServer server;
  ASSERT_EQ(mkdir((local_ / "site").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((local_ / "other").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((server.Root() + "/site").c_str(), 0755), 0);
  const std::string page = Bytes(40000, 6);
  WriteFile(local_ / "site/index.html", page);
  WriteFile(server.Root() + "/site/stray.txt", "stray");
  // The folder's contents become the destination folder's.
  const std::string destination = Account(server) + "/site/";
  auto mirror = [&](AEDesc direct) -> const AppleEvent& {
    return Send(Event(kSuite, FOUR_CHAR_CODE("Mror"), direct,
                      {{FOUR_CHAR_CODE("Dest"), Named(cRemoteURL, destination)},
                       {FOUR_CHAR_CODE("UFmt"), Code(typeEnumerated, FOUR_CHAR_CODE("RawD"))},
                       {FOUR_CHAR_CODE("Dtru"), Bool(true)}}));
  };

  EXPECT_EQ(ErrorOf(mirror(ListOf({Alias(local_ / "site"), Alias(local_ / "other")}))), errAEWrongDataType);
  EXPECT_EQ(ErrorOf(mirror(Alias(local_ / "site/index.html"))), dirNFErr);
  EXPECT_EQ(OpenWindows(), 0u);
  EXPECT_EQ(ErrorOf(mirror(FileNamed(local_ / "site"))), 0);
  EXPECT_EQ(testpeers::Sha256OfFile(server.Root() + "/site/index.html"), testpeers::Sha256OfBytes(page));
  EXPECT_FALSE(Exists(server.Root() + "/site/stray.txt"));

  struct Case {
    const char* what;
    AEDesc direct;
    OSErr status;
  } cases[] = {
      {"a colon path on no volume", FileNamed("No Such Volume Here:folder:file.txt"), nsvErr},
      {"a position", Specifier(cFile, App(), formAbsolutePosition, Long(1)), errAEBadKeyForm},
      {"an event files do not take", Alias(local_ / "site"), errAEEventNotHandled},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const AEEventID id = c.status == errAEEventNotHandled ? FOUR_CHAR_CODE("delo") : FOUR_CHAR_CODE("clon");
    EXPECT_EQ(ErrorOf(Send(Event(kCore, id, c.direct, {{kInsertHere, Named(cRemoteURL, destination)}}))), c.status);
  }
  EXPECT_EQ(OpenWindows(), 1u);
}

TEST_F(FileObjects, FilesUploadAndAFolderMirrorsOverSFTP) {
  testpeers::SSHServer sshd;
  ASSERT_EQ(sshd.Failure(), "") << "sshd did not start";
  SFTPThrough sftp(sshd);
  ASSERT_EQ(mkdir((sshd.Root() + "/site").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((local_ / "site").c_str(), 0755), 0);
  const std::string file = Bytes(200000, 8), page = Bytes(30000, 9);
  WriteFile(local_ / "sent.bin", file);
  WriteFile(local_ / "site/page.bin", page);
  const std::string url = "sftp://" + sshd.User() + "@" + sshd.HostText() + "/";

  EXPECT_EQ(ErrorOf(Send(Event(kCore, FOUR_CHAR_CODE("clon"), Alias(local_ / "sent.bin"),
                               {{kInsertHere, Named(cRemoteURL, url)}}))),
            0);
  EXPECT_EQ(testpeers::Sha256OfFile(sshd.Root() + "/sent.bin"), testpeers::Sha256OfBytes(file));
  EXPECT_EQ(ErrorOf(Send(Event(kSuite, FOUR_CHAR_CODE("Mror"), FileNamed(local_ / "site"),
                               {{FOUR_CHAR_CODE("Dest"), Named(cRemoteURL, url + "site/")}}))),
            0);
  EXPECT_EQ(testpeers::Sha256OfFile(sshd.Root() + "/site/page.bin"), testpeers::Sha256OfBytes(page));
}

TEST_F(FileObjects, AFileSpecifierCoercesToEachFileTypeNamingTheSameFile) {
  WriteFile(local_ / "named file.txt", "x");
  const FSSpec expected = SpecOf(local_ / "named file.txt");
  const std::string names[] = {local_ / "named file.txt", "file://" + (local_ / "named%20file.txt"),
                               ColonPath(local_ / "named file.txt")};
  for (const std::string& name : names) {
    for (DescType object_class : {DescType(cFile), kAliasClass}) {
      for (DescType type : {DescType(typeFSS), DescType(typeAlias), DescType(typeFSRef)}) {
        SCOPED_TRACE(name + " as " + std::string(reinterpret_cast<const char*>(&type), 4));
        AEDesc specifier = FileNamed(name, object_class);
        AEDesc coerced;
        ASSERT_EQ(AECoerceDesc(&specifier, type, &coerced), noErr);
        EXPECT_EQ(coerced.descriptorType, type);
        FSSpec spec{};
        EXPECT_EQ(GetFSSpecFromDesc(&coerced, &spec), noErr);
        EXPECT_EQ(spec.vRefNum, expected.vRefNum);
        EXPECT_EQ(spec.parID, expected.parID);
        EXPECT_EQ(NameOf(spec), NameOf(expected));
        AEDisposeDesc(&coerced);
        AEDisposeDesc(&specifier);
      }
    }
  }

  // A file still to be made has an FSSpec but no reference; other names and
  // other specifiers coerce to nothing.
  AEDesc later = FileNamed(local_ / "later.txt");
  AEDesc coerced;
  ASSERT_EQ(AECoerceDesc(&later, typeFSS, &coerced), noErr);
  FSSpec spec{};
  EXPECT_EQ(AEGetDescData(&coerced, &spec, sizeof spec), noErr);
  EXPECT_EQ(NameOf(spec), "later.txt");
  EXPECT_EQ(spec.vRefNum, expected.vRefNum);
  EXPECT_EQ(spec.parID, expected.parID);
  AEDisposeDesc(&coerced);
  EXPECT_EQ(AECoerceDesc(&later, typeAlias, &coerced), errAECoercionFail);
  AEDisposeDesc(&later);
  AEDesc refused[] = {FileNamed("No Such Volume Here:file.txt"), Named(cQHB, local_ / "named file.txt"),
                      Specifier(cFile, App(), formAbsolutePosition, Long(1)),
                      Named(cFile, local_ / "named file.txt", Named(cFile, local_.Path()))};
  for (AEDesc& desc : refused) {
    EXPECT_EQ(AECoerceDesc(&desc, typeFSS, &coerced), errAECoercionFail);
    AEDisposeDesc(&desc);
  }
}

// Another program of the user sends the events over the copy's port: a
// peer written apart from the program's code (file_peer.py).
class FilePeer : public PortPeerTest {
 protected:
  std::string RunPeer(const std::vector<std::string>& arguments) {
    return RunPeerScript("scripting/files/file_peer.py", arguments);
  }

  testpeers::TempFolder local_{"local", 0755};
};

TEST_F(FilePeer, APeerUploadsFilesByPathAndIsRefusedWhatNamesNoFolderToMirror) {
  testpeers::PyFtpServer server;
  ASSERT_EQ(mkdir((server.Root() + "/drop").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((local_ / "one").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((local_ / "two").c_str(), 0755), 0);
  const std::string data = Bytes(120000, 7);
  WriteFile(local_ / "data.bin", data);
  const std::string url = "ftp://test:secret@127.0.0.1:" + std::to_string(server.Port()) + "/drop/";

  // One file by POSIX path, one by colon path, in one specifier.
  EXPECT_EQ(RunPeer({"copy", url, local_ / "data.bin", ColonPath(local_ / "one")}), "errn 0\n") << server.Log();
  EXPECT_EQ(testpeers::Sha256OfFile(server.Root() + "/drop/data.bin"), testpeers::Sha256OfBytes(data));
  EXPECT_TRUE(Exists(server.Root() + "/drop/one"));

  struct Case {
    const char* mode;
    std::vector<std::string> names;
    OSErr status;
  } cases[] = {
      {"copy", {"No Such Volume Here:data.bin"}, nsvErr},
      {"mirror", {local_ / "one", local_ / "two"}, errAEWrongDataType},
      {"mirror", {local_ / "data.bin"}, dirNFErr},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {c.mode, url};
    arguments.insert(arguments.end(), c.names.begin(), c.names.end());
    EXPECT_EQ(RunPeer(arguments), "errn " + std::to_string(c.status) + "\n") << c.mode << " " << c.names[0];
  }
}

}  // namespace
