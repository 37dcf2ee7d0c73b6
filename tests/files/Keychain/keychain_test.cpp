// Runs inside run-in-keyring.sh: a private D-Bus session with an unlocked
// GNOME keyring of its own.
#include "files/Keychain.h"

#include "prefs/InternetConfig.h"
#include "prefs/OldPreferences.h"
#include "prefs/PreferenceStoragePolicy.h"
#include "prefs/Preferences.h"
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using testpeers::Process;
using testpeers::ReadFile;
using testpeers::RunTestsInNewProcess;
using testpeers::TempFolder;
using testpeers::WriteFile;

const std::string kHost = "127.0.0.1";
const std::string kUser = "user";
constexpr UInt16 kPort = 2121;

// The command goes through the shell, so quoting and redirections work, and stderr is collected
// only when the command redirects it. A pipe that can't be opened gives an empty string and the
// exit status is dropped, so a failing command shows up as text that doesn't match.
std::string Output(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return text;
  std::array<char, 512> buffer;
  // Each block is appended with the count fread returned, because the buffer has no terminating
  // zero. A count of 0 means end of output and ends the loop.
  size_t count;
  while ((count = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) text.append(buffer.data(), count);
  pclose(pipe);
  return text;
}

// Whether a library whose path holds the name is mapped into this process.
bool Mapped(const std::string& name) {
  // Linux lists one mapping per line here, with the file's path at the end. The search is for a
  // substring, so "libsecret" matches whatever version suffix the file name has.
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find(name) != std::string::npos) return true;
  return false;
}

// The password is stored here but read by a child process and by secret-tool, so a value kept only
// in this process's memory would fail. The lookups must use the same host, user, port and protocol
// as the store call.
TEST(Keychain, PasswordIsReadBackByASecondProcessAndSeenBySecretTool) {
  KeychainHolder keychain = CopyDefaultKeychain();
  std::optional<KeychainItemHolder> item = AddInternetPassword(keychain, kHost, kUser, "", kPort, kSecProtocolTypeFTP,
                                                               kSecAuthenticationTypeDefault, "s3cret", false);
  ASSERT_TRUE(item);
  SetKeychainItemAttributes(*item, kQuoltCreator, FOUR_CHAR_CODE("APPL"));

  // The child test is named by its full string, so renaming it means changing this line too. The
  // expected password travels in the environment variable.
  EXPECT_EQ(RunTestsInNewProcess("KeychainChild.DISABLED_ReadsThePassword", {{"QUOLT_KEYCHAIN_CHILD", "s3cret"}}), 0);

  // With 2>&1 the listing holds both output streams, and each check prints it on failure. The
  // expected values are written out, so changing kHost, kUser or kPort means changing them as
  // well.
  std::string listing = Output("secret-tool search --all server 127.0.0.1 2>&1");
  EXPECT_NE(listing.find("schema = org.gnome.keyring.NetworkPassword"), std::string::npos) << listing;
  EXPECT_NE(listing.find("attribute.port = 2121"), std::string::npos) << listing;
  EXPECT_NE(listing.find("attribute.user = user"), std::string::npos) << listing;
  EXPECT_NE(listing.find("attribute.protocol = ftp"), std::string::npos) << listing;
  EXPECT_NE(listing.find("secret = s3cret"), std::string::npos) << listing;
  // The label is built from the lookup fields as protocol, user, host and port; the password isn't
  // part of it.
  EXPECT_NE(listing.find("label = ftp://user@127.0.0.1:2121"), std::string::npos) << listing;
}

// The DISABLED_ prefix keeps this out of an ordinary run, where no item has been prepared and the
// variable is not set. QUOLT_KEYCHAIN_CHILD must be set, because a std::string can't be built from
// a null pointer.
TEST(KeychainChild, DISABLED_ReadsThePassword) {
  std::optional<KeychainItemHolder> item =
      FindInternetPassword(kHost, kUser, "", kPort, kSecProtocolTypeFTP, kSecAuthenticationTypeDefault);
  ASSERT_TRUE(item);
  EXPECT_EQ(CopyKeychainItemPassword(*item), std::string(std::getenv("QUOLT_KEYCHAIN_CHILD")));
}

TEST(Keychain, PasswordComesBackByteForByte) {
  // Two- and three-byte UTF-8 sequences make this 12 characters but 16 bytes, so a conversion to
  // another encoding or a length counted in characters would change the result.
  const std::string password = "p\xC3\xA4ss w\xC3\xB6rd \xE2\x82\xAC!";
  AddInternetPassword(CopyDefaultKeychain(), "files.example.org", "j\xC3\xBCrgen", "", 22, kSecProtocolTypeSSH,
                      kSecAuthenticationTypeDefault, password, false);
  auto item = FindInternetPassword("files.example.org", "j\xC3\xBCrgen", "", 22, kSecProtocolTypeSSH,
                                   kSecAuthenticationTypeDefault);
  ASSERT_TRUE(item);
  EXPECT_EQ(CopyKeychainItemPassword(*item), password);
  // Another port, account or protocol is another item.
  EXPECT_FALSE(FindInternetPassword("files.example.org", "j\xC3\xBCrgen", "", 2222, kSecProtocolTypeSSH,
                                    kSecAuthenticationTypeDefault));
  EXPECT_FALSE(
      FindInternetPassword("files.example.org", "other", "", 22, kSecProtocolTypeSSH, kSecAuthenticationTypeDefault));
  EXPECT_FALSE(FindInternetPassword("files.example.org", "j\xC3\xBCrgen", "", 22, kSecProtocolTypeFTP,
                                    kSecAuthenticationTypeDefault));
}

// The last argument of AddInternetPassword decides what happens when the item exists: false throws
// errSecDuplicateItem, true stores the new password. The steps depend on each other, since the
// second and third calls need the item the first one made.
TEST(Keychain, StoringAgainReplacesOnlyWhenAsked) {
  KeychainHolder keychain = CopyDefaultKeychain();
  auto first = AddInternetPassword(keychain, kHost, "anna", "", 21, kSecProtocolTypeFTP, kSecAuthenticationTypeDefault,
                                   "one", false);
  ASSERT_TRUE(first);
  {
    // The braces end the suppressor's life right after the expected error, so it does not cover
    // the replacing call below.
    ErrorReportSuppressor quiet;
    try {
      AddInternetPassword(keychain, kHost, "anna", "", 21, kSecProtocolTypeFTP, kSecAuthenticationTypeDefault, "two",
                          false);
      // Reached only if the duplicate was accepted. Without this line a call that doesn't throw
      // would pass unnoticed.
      ADD_FAILURE() << "no exception";
    } catch (const OSError& error) {
      EXPECT_EQ(error.Number(), errSecDuplicateItem);
    }
  }
  auto second = AddInternetPassword(keychain, kHost, "anna", "", 21, kSecProtocolTypeFTP, kSecAuthenticationTypeDefault,
                                    "two", true);
  ASSERT_TRUE(second);
  EXPECT_EQ(CopyKeychainItemPassword(*first), "two");  // the same item, changed
  // A fresh lookup shows that the replaced item is still found under the same fields, not just
  // through the holders already at hand.
  auto found = FindInternetPasswordInKeychain(keychain, kHost, "anna", "", 21, kSecProtocolTypeFTP,
                                              kSecAuthenticationTypeDefault);
  ASSERT_TRUE(found);
  EXPECT_EQ(CopyKeychainItemPassword(*found), "two");
}

// One row is one lookup against the single stored item; found tells whether that lookup must give
// the item.
struct FallbackCase {
  const char* name;
  UInt16 storedPort;
  SecProtocolType lookupProtocol;
  UInt16 lookupPort;
  bool found;
};

// The stored item has the FTP account protocol and 'ntlm' authentication, while the lookups ask
// for other protocols and the default authentication. A hit therefore comes from the fallback, not
// from an exact match. Port 2121 is found for FTP and SSH; port 21 and 'http' find nothing.
TEST(Keychain, FTPAccountItemsStandInOnlyForTheSamePort) {
  KeychainHolder keychain = CopyDefaultKeychain();
  AddInternetPassword(keychain, "account.example.org", "bob", "", 2121, kSecProtocolTypeFTPAccount,
                      FOUR_CHAR_CODE("ntlm"), "acct", false);
  const FallbackCase cases[] = {
      {"ftp, same port, any authentication", 2121, kSecProtocolTypeFTP, 2121, true},
      {"ssh, same port", 2121, kSecProtocolTypeSSH, 2121, true},
      {"ftp, another port of the host", 2121, kSecProtocolTypeFTP, 21, false},
      {"no fallback for other protocols", 2121, FOUR_CHAR_CODE("http"), 2121, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto item = FindInternetPassword("account.example.org", "bob", "", c.lookupPort, c.lookupProtocol,
                                     kSecAuthenticationTypeDefault);
    // A wrong row ends the test here, with its name from the trace. The check below still needs
    // its guard, because rows that expect no item arrive with an empty optional.
    ASSERT_EQ(item.has_value(), c.found);
    if (item) {
      EXPECT_EQ(CopyKeychainItemPassword(*item), "acct");
    }
  }
}

TEST(Keychain, ItemsCarryTheProgramsAttributes) {
  auto item = AddInternetPassword(CopyDefaultKeychain(), "attrs.example.org", "carol", "", 21, kSecProtocolTypeFTP,
                                  kSecAuthenticationTypeDefault, "pw", false);
  ASSERT_TRUE(item);
  SetKeychainItemAttributes(*item, kQuoltCreator, FOUR_CHAR_CODE("APPL"));
  // The order of the tags sets the order of the results: attr[0] is the creator, attr[1] the type,
  // attr[2] the custom icon flag. Reordering them means changing the indexes below.
  UInt32 tags[] = {kSecCreatorItemAttr, kSecTypeItemAttr, kSecCustomIconItemAttr};
  SecKeychainAttributeInfo info{3, tags, nullptr};
  SecKeychainAttributeList* list = nullptr;
  // The null arguments leave out the item class, the length and the password data, so just the
  // attribute list is fetched.
  ASSERT_EQ(SecKeychainItemCopyAttributesAndData(item->Get(), &info, nullptr, &list, nullptr, nullptr), noErr);
  ASSERT_EQ(list->count, 3u);
  EXPECT_EQ(*static_cast<OSType*>(list->attr[0].data), kQuoltCreator);
  EXPECT_EQ(*static_cast<OSType*>(list->attr[1].data), FOUR_CHAR_CODE("APPL"));
  // The test passes a creator and a type only, yet the custom icon attribute reads 1 as well.
  EXPECT_EQ(*static_cast<UInt32*>(list->attr[2].data), 1u);
  // The list belongs to the caller and is released with this call. The second argument is null
  // because no password data was asked for.
  SecKeychainItemFreeAttributesAndData(list, nullptr);
  // The password is unchanged by the attributes.
  EXPECT_EQ(CopyKeychainItemPassword(*item), "pw");
}

// The value is written, read by a child process, then overwritten. The last reads must give
// "changed", so the second Write has to replace the stored secret rather than fail as a duplicate.
TEST(Keychain, SecretPreferencesLiveInTheKeychain) {
  SecretPreferenceStorage("ProxyPassword").Write("proxy-secret");
  EXPECT_EQ(
      RunTestsInNewProcess("KeychainChild.DISABLED_ReadsTheProxyPassword", {{"QUOLT_KEYCHAIN_CHILD", "proxy-secret"}}),
      0);
  SecretPreferenceStorage("ProxyPassword").Write("changed");
  EXPECT_EQ(SecretPreferenceStorage("ProxyPassword").Read(), "changed");
  // The whole output is compared, so even a trailing newline would fail. The service and account
  // attributes are how the secret is found: changing either in the program would leave passwords
  // already stored out of reach.
  EXPECT_EQ(Output("secret-tool lookup service com.tallowin.Quolt account ProxyPassword"), "changed");
}

// A start of the program loads the settings without opening the secret
// store; the password is read from it when it is asked for.
TEST(KeychainChild, DISABLED_ReadsTheProxyPassword) {
  // This must hold before anything else runs. If the library were mapped from the start, the later
  // checks could not tell when it was loaded, so the test stops here.
  ASSERT_FALSE(Mapped("libsecret")) << "linked after all";
  StartInternetConfig();
  LoadPreferences();
  EXPECT_FALSE(Mapped("libsecret")) << "the settings were loaded from the secret store";
  // This Get is the step that brings the library in, which is why the mapping is checked right
  // before and right after it.
  EXPECT_EQ(ProxyPassword.Get(), std::string(std::getenv("QUOLT_KEYCHAIN_CHILD")));
  EXPECT_TRUE(Mapped("libsecret"));
  StopInternetConfig();
}

// No session bus to reach the store through, or no library to reach it
// with (a file of its name that is no library, as on a system where it is
// broken or half removed): the child's keychain calls report no store. The
// reason goes to the log, the loader's once however often it is asked for.
TEST(Keychain, WithoutASecretStorePasswordsStayInMemory) {
  TempFolder folder;
  WriteFile(folder / "lib/libsecret-1.so.0", "not a library\n");
  // The reason is the text the child's log must contain. With once set, it may appear there a
  // single time only.
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    std::string reason;
    bool once;
  };
  const Case cases[] = {
      {"no session bus", {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quolt-bus"}}, "Secret Service: ", false},
      {"no library", {{"LD_LIBRARY_PATH", folder / "lib"}}, "The secret store is not available: ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a log of its own, so text from one child can't satisfy the check for the
    // other.
    const std::string log = folder / (std::string(c.name) + ".log");
    std::map<std::string, std::string> environment = c.environment;
    environment["QUOLT_KEYCHAIN_CHILD"] = "1";
    // /proc/self/exe starts this same test program again. The filter picks one test, and the
    // second flag is needed because DISABLED_ tests are otherwise skipped. A filter that matches
    // nothing need not give a failing exit code, but the reason would then be missing from the
    // log.
    Process child(
        {"/proc/self/exe", "--gtest_filter=KeychainChild.DISABLED_HasNoSecretStore", "--gtest_also_run_disabled_tests"},
        environment, log);
    EXPECT_EQ(child.Wait(), 0) << ReadFile(log);
    const std::string text = ReadFile(log);
    const size_t first = text.find(c.reason);
    ASSERT_NE(first, std::string::npos) << text;
    if (c.once) {
      EXPECT_NE(text.find("libsecret-1.so.0", first), std::string::npos) << text;
      // The search restarts one character after the first hit, so it finds a second message but
      // not the first again. The child asks for the store several times, which gives a repeated
      // message the chance to appear.
      EXPECT_EQ(text.find(c.reason, first + 1), std::string::npos) << text;
    }
  }
}

// Three ways of reaching the store react differently when there is none: CopyDefaultKeychain
// throws, FindInternetPassword returns nothing, and a secret preference prints a notice and keeps
// its value.
TEST(KeychainChild, DISABLED_HasNoSecretStore) {
  ErrorReportSuppressor quiet;
  try {
    CopyDefaultKeychain();
    ADD_FAILURE() << "no exception";
  } catch (const OSError& error) {
    EXPECT_EQ(error.Number(), errSecNotAvailable);
  }
  EXPECT_FALSE(FindInternetPassword(kHost, kUser, "", kPort, kSecProtocolTypeFTP, kSecAuthenticationTypeDefault));
  // The capture covers just the Write, so the notice must come from that call. GetCapturedStderr
  // ends the capture and stderr goes to the log again.
  testing::internal::CaptureStderr();
  SecretPreferenceStorage("ProxyPassword").Write("memory only");
  std::string notice = testing::internal::GetCapturedStderr();
  EXPECT_NE(notice.find("Passwords cannot be saved"), std::string::npos) << notice;
  // This is a new SecretPreferenceStorage object, so the value must be kept outside the object
  // that wrote it.
  EXPECT_EQ(SecretPreferenceStorage("ProxyPassword").Read(), "memory only");
}

}  // namespace
