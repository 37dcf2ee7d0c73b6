// The GSS-API library loaded by name when it is needed: the start-up's
// question lets it go again, a log-in keeps it, and a system where it cannot
// be loaded has no Kerberos.
#include "net/GSSAPILibrary.h"

#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

using testpeers::Process;
using testpeers::ReadFile;
using testpeers::TempFolder;
using testpeers::WriteFile;

bool Mapped(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find(name) != std::string::npos) return true;
  return false;
}

std::string Bytes(gss_OID oid) { return std::string(static_cast<const char*>(oid->elements), oid->length); }

TEST(GSSAPILibrary, TheStartUpQuestionLetsTheLibraryGoAndALogInKeepsIt) {
  ASSERT_FALSE(Mapped("libgssapi_krb5")) << "linked after all";
  EXPECT_TRUE(GSSAPIHasKerberos5());
  EXPECT_FALSE(Mapped("libgssapi_krb5"));
  EXPECT_FALSE(Mapped("libkrb5.so"));

  const GSSAPILibrary* library = LoadedGSSAPI();
  ASSERT_NE(library, nullptr);
  EXPECT_TRUE(Mapped("libgssapi_krb5"));
  EXPECT_EQ(LoadedGSSAPI(), library);
  // The data symbols are the library's own objects: Kerberos 5
  // (1.2.840.113554.1.2.2) and the host-based service name type
  // (1.2.840.113554.1.2.1.4).
  EXPECT_EQ(Bytes(library->mech_krb5), std::string("\x2a\x86\x48\x86\xf7\x12\x01\x02\x02", 9));
  EXPECT_EQ(Bytes(library->nt_hostbased_service), std::string("\x2a\x86\x48\x86\xf7\x12\x01\x02\x01\x04", 10));

  // Asked again while a session holds it, the question leaves it loaded.
  EXPECT_TRUE(GSSAPIHasKerberos5());
  EXPECT_TRUE(Mapped("libgssapi_krb5"));
}

// The loader meets a file of the library's name that is no library, as on a
// system whose Kerberos is broken or half removed.
TEST(GSSAPILibrary, WhereTheLibraryCannotBeLoadedThereIsNoKerberosAndTheLogSaysWhyOnce) {
  TempFolder folder;
  WriteFile(folder / "lib/libgssapi_krb5.so.2", "not a library\n");
  const std::string log = folder / "child.log";
  Process child({"/proc/self/exe", "--gtest_filter=GSSAPILibraryMissing.DISABLED_*", "--gtest_also_run_disabled_tests"},
                {{"LD_LIBRARY_PATH", folder / "lib"}}, log);
  EXPECT_EQ(child.Wait(), 0) << ReadFile(log);
  const std::string text = ReadFile(log);
  const std::string reason = "Kerberos 5 is not available: ";
  const size_t first = text.find(reason);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find("libgssapi_krb5.so.2", first), std::string::npos) << text;
  EXPECT_EQ(text.find(reason, first + 1), std::string::npos) << text;
}

TEST(GSSAPILibraryMissing, DISABLED_NeitherTheQuestionNorALogInFindsIt) {
  EXPECT_FALSE(GSSAPIHasKerberos5());
  EXPECT_EQ(LoadedGSSAPI(), nullptr);
  EXPECT_FALSE(GSSAPIHasKerberos5());
  EXPECT_EQ(LoadedGSSAPI(), nullptr);
}

}  // namespace
