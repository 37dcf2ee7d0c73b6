// The remote path pop-up of a file on a real FTP server: the file, each
// folder above it, the root and the server, with the folders' access
// specifications attached, names shown as the server gives them, and a
// screenshot of the open menu.
#include "core/Icon.h"
#include "platform/HIToolbox/Menus.h"
#include "platform/IconServices/Icons.h"
#include "prefs/InternetConfig.h"
#include "prefs/OldPreferences.h"
#include "remote/Protocol.h"
#include "tests/support/TestPeers.h"
#include "tests/ui/ui_test_support.h"
#include "ui/RemotePathMenu.h"

#include <QAction>
#include <QImage>
#include <QKeySequence>
#include <QMenu>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Just enough of an FTP client to ask the server whether a path is a
// folder it can change into.
class FtpControl {
 public:
  explicit FtpControl(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{10, 0};  // only keeps a broken server from hanging the test
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(UInt16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~FtpControl() {
    if (fd_ >= 0) close(fd_);
  }

  bool Connected() const { return connected_; }

  // The reply's code, 0 when the connection failed.
  int Reply() {
    std::string line;
    while (true) {
      line.clear();
      char c = 0;
      while (true) {
        if (recv(fd_, &c, 1, 0) != 1) return 0;
        if (c == '\n') break;
        if (c != '\r') line += c;
      }
      // The last line of a reply: three digits and a blank.
      if (line.size() >= 4 && line[3] == ' ' && std::isdigit(UInt8(line[0])))
        return std::atoi(line.substr(0, 3).c_str());
    }
  }

  int Command(const std::string& command) {
    std::string bytes = command + "\r\n";
    if (send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != ssize_t(bytes.size())) return 0;
    return Reply();
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

std::string ThemeName(IconRef icon) {
  const char* name = QuoltIconRefGetThemeName(icon);
  return name ? name : "";
}

bool IsRoofRed(QRgb pixel) {
  return std::abs(qRed(pixel) - 176) < 30 && std::abs(qGreen(pixel) - 58) < 30 && std::abs(qBlue(pixel) - 46) < 30;
}

}  // namespace

TEST(RemotePathMenu, ListsTheFileItsFoldersTheRootAndTheServer) {
  testpeers::PyFtpServer server;  // throws when it does not start
  const std::string folderName = "R&D; (x)";
  std::filesystem::create_directories(server.Root() + "/home/" + folderName);
  std::ofstream(server.Root() + "/home/" + folderName + "/report.txt") << "quarterly\n";

  // As the application does at start-up, before an item's type is asked for.
  if (!InternetConfigStarted()) StartInternetConfig();
  LoadPreferences();
  // The home image of the application's own bundle.
  QuoltSetMainBundlePath((std::string(std::getenv("QUOLT_SOURCE_DIR")) + "/resources").c_str());

  RemoteItemSpec file(Protocol::FTP, "127.0.0.1", UInt16(server.Port()), server.User(), std::string(server.Password()),
                      "/home/" + folderName + "/report.txt");
  file.GetInfo().SetIsFile(true);
  const SessionOptions options(SessionOptions::kAuthNone, SessionOptions::kProtectionClear, 3);
  RemoteItemSpec home(Protocol::FTP, "127.0.0.1", UInt16(server.Port()), server.User(), std::string(server.Password()),
                      "/home/");

  Utilities::Menu menu(400, 0);
  menu.Append("left over from last time");
  FillRemotePathMenu(menu, ItemAccessSpec(file, options), home);

  struct Expected {
    std::string text;
    std::string path;  // of the attached folder, empty for none
    bool enabled;
  };
  const std::vector<Expected> expected = {
      {"report.txt", "", true}, {folderName, "/home/" + folderName + "/", true},
      {"home", "/home/", true}, {"/", "/", true},
      {"127.0.0.1", "", false},
  };
  ASSERT_EQ(expected.size(), menu.CountItems());

  FtpControl ftp(server.Port());
  ASSERT_TRUE(ftp.Connected());
  ASSERT_EQ(220, ftp.Reply());
  ASSERT_EQ(331, ftp.Command(std::string("USER ") + server.User()));
  ASSERT_EQ(230, ftp.Command(std::string("PASS ") + server.Password()));

  const Utilities::Icon homeIcon = Utilities::Icon::FromCreatorAndType(FOUR_CHAR_CODE("QuLT"), FOUR_CHAR_CODE("HOME"));
  for (size_t i = 0; i < expected.size(); ++i) {
    const Expected& want = expected[i];
    SCOPED_TRACE(want.text);
    Utilities::MenuItemRef item = menu.GetItem(MenuItemIndex(i + 1));
    EXPECT_EQ(want.text, item.GetText());
    EXPECT_EQ(want.enabled, item.IsEnabled());
    RemotePathItemSpecTag spec(item);
    if (want.path.empty()) {
      EXPECT_EQ(0u, item.GetCommandID());
      EXPECT_FALSE(spec.Exists());
    } else {
      EXPECT_EQ(kRemotePathItemCommand, item.GetCommandID());
      ASSERT_TRUE(spec.Exists());
      ItemAccessSpec folder = spec.GetValue();
      EXPECT_EQ(want.path, folder.GetRemoteItemSpec().GetPath());
      EXPECT_EQ(server.Port(), int(folder.GetRemoteItemSpec().GetPort()));
      EXPECT_TRUE(folder.GetSessionOptions() == options);
      // The server agrees that it is a folder.
      EXPECT_EQ(250, ftp.Command("CWD " + folder.GetRemoteItemSpec().GetPath()));
    }
    ASSERT_TRUE(item.GetIcon());
  }
  // And that the first item is none.
  EXPECT_EQ(550, ftp.Command("CWD " + file.GetPath()));

  // A server's name shows as it is: "&" marks no shortcut.
  QAction* named = QuoltActionOfMenuItem(menu.Get(), 2);
  ASSERT_NE(nullptr, named);
  EXPECT_TRUE(QKeySequence::mnemonic(named->text()).isEmpty());

  EXPECT_EQ("folder", ThemeName(menu.GetItem(2).GetIcon()->Get()));
  EXPECT_TRUE(*menu.GetItem(3).GetIcon() == Utilities::IconRef(homeIcon));
  EXPECT_EQ("folder", ThemeName(menu.GetItem(4).GetIcon()->Get()));
  EXPECT_TRUE(*menu.GetItem(5).GetIcon() == Utilities::IconRef(Protocol::FTP.GetIconRef()));
  EXPECT_NE("folder", ThemeName(menu.GetItem(1).GetIcon()->Get()));

  // Open, as a person would see it.
  QMenu* shown = QuoltQMenuOfMenu(menu.Get());
  shown->popup(QPoint(40, 40));
  ASSERT_TRUE(RunLoopUntil([&] { return shown->isVisible(); }));
  QImage image = shown->grab().toImage();
  std::string path = "remote-path-menu.png";
  if (const char* folder = std::getenv("QUOLT_SCREENSHOT_DIR")) path = std::string(folder) + "/remote-path-menu.png";
  ASSERT_TRUE(image.save(QString::fromStdString(path)));
  std::printf("Screenshot: %s\n", path.c_str());

  // The home folder's row shows the house's red roof; no other row does.
  const qreal scale = image.devicePixelRatio();
  for (size_t i = 0; i < expected.size(); ++i) {
    QRect row = shown->actionGeometry(QuoltActionOfMenuItem(menu.Get(), MenuItemIndex(i + 1)));
    int red = 0;
    for (int y = row.top(); y <= row.bottom(); ++y)
      for (int x = row.left(); x <= row.right(); ++x) red += IsRoofRed(image.pixel(int(x * scale), int(y * scale)));
    SCOPED_TRACE(expected[i].text);
    if (i == 2)
      EXPECT_GT(red, 20);
    else
      EXPECT_EQ(0, red);
  }
  shown->hide();
  ftp.Command("QUIT");
}
