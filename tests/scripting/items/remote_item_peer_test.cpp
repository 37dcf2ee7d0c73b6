// Another program of the user names remote items in the running copy (this
// test program) over its port: a peer written apart from the program's code
// (item_peer.py) sends object specifiers and reads the answers, which a
// download gives when it ends.
#include "tests/scripting/items/port_peer_support.h"

#include "app/OneRunningCopy.h"
#include "platform/CoreFoundation/CFMessagePort.h"
#include "tests/support/Process.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

class RemoteItemPeer : public PortPeerTest {
 protected:
  std::string RunPeer(const std::vector<std::string>& arguments) {
    return RunPeerScript("scripting/items/item_peer.py", arguments);
  }
};

TEST_F(RemoteItemPeer, APeerNamesItemsByURLAndCopiesThemOverThePort) {
  testpeers::PyFtpServer server;
  std::string bytes(50000, 'q');
  WriteFile(server.Root() + "/peer.bin", bytes);
  const std::string place = "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/peer.bin";

  EXPECT_EQ(RunPeer({"url", "cQHB", place}), "errn 0\ntext " + place + "\n");
  EXPECT_EQ(RunPeer({"url", "pURL", "plain"}), "errn -1728\n");

  const std::string account = "ftp://test:secret@127.0.0.1:" + std::to_string(server.Port()) + "/peer.bin";
  EXPECT_EQ(RunPeer({"copy", account, downloads_.Path()}), "errn 0\n");
  EXPECT_EQ(testpeers::Sha256OfFile(downloads_ / "peer.bin"), testpeers::Sha256OfBytes(bytes));
}

}  // namespace
