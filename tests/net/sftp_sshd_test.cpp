// The SFTP engine against a real OpenSSH server.
#include "core/DateUtilities.h"
#include "net/FTP.h"
#include "net/sftpobj.h"
#include "prefs/Preferences.h"
#include "remote/ServerEncoding.h"
#include "tests/net/sftp_test_support.h"
#include "tests/support/Ports.h"
#include "tests/support/SSHServer.h"
#include "tests/support/Settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

namespace {

class SFTPServer : public SSHServerSuite {
 protected:
  static std::string NamesOf(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += name + "\n";
    return text;
  }
  static bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
  }
};

}  // namespace

TEST_F(SFTPServer, LogsInWithAKeyAndStartsInItsFolder) {
  ASSERT_EQ(Login(), 0) << sftp_.reply_text();
  EXPECT_TRUE(sftp_.is_connected());
  EXPECT_EQ(sftp_.working_folder(), server->Root());
  EXPECT_EQ(sftp_.server_version(), 3);
  char folder[1024];
  EXPECT_EQ(sftp_.pwd(folder, sizeof folder), 0);
  EXPECT_EQ(folder, server->Root());
  char shorter[8];
  sftp_.pwd(shorter, sizeof shorter);
  EXPECT_EQ(std::string(shorter), server->Root().substr(0, 7));
  EXPECT_EQ(Drive(sftp_, [&] { return sftp_.keep_alive(); }), 0);
  EXPECT_EQ(sftp_.quit(), 0);
  EXPECT_FALSE(sftp_.is_connected());
}

// The prompt settings reach ssh alone; the application's environment stays.
TEST_F(SFTPServer, SSHGetsThePromptSettingsInItsOwnEnvironment) {
  setenv("DISPLAY", ":42", 1);
  unsetenv("SSH_ASKPASS");
  ASSERT_EQ(Login(), 0) << sftp_.reply_text();
  // The wrapper execs ssh, so the process is ssh itself.
  std::ifstream in("/proc/" + std::to_string(sftp_.child_pid()) + "/environ", std::ios::binary);
  std::stringstream raw;
  raw << in.rdbuf();
  std::set<std::string> environment;
  std::string entry;
  while (std::getline(raw, entry, '\0')) environment.insert(entry);
  EXPECT_TRUE(environment.count("SSH_ASKPASS=" + server->PromptTool()));
  EXPECT_TRUE(environment.count("SSH_ASKPASS_REQUIRE=force"));
  EXPECT_TRUE(environment.count("QUOLT_PID=" + std::to_string(getpid())));
  EXPECT_TRUE(environment.count("DISPLAY=:42"));
  EXPECT_EQ(getsid(sftp_.child_pid()), sftp_.child_pid());  // no controlling terminal
  EXPECT_EQ(getenv("SSH_ASKPASS"), nullptr);
  EXPECT_EQ(getenv("QUOLT_PID"), nullptr);
  EXPECT_STREQ(getenv("DISPLAY"), ":42");
  unsetenv("DISPLAY");
}

TEST_F(SFTPServer, ListsAFolderOfAThousandEntries) {
  mkdir(Local("many").c_str(), 0755);
  for (int i = 0; i < 1000; ++i) std::ofstream(Local("many/file" + std::to_string(i))) << i;
  mkdir(Local("many/sub").c_str(), 0700);
  symlink("file1", Local("many/link").c_str());
  ASSERT_EQ(Login(), 0) << sftp_.reply_text();
  ASSERT_EQ(Drive(sftp_, [&] { return sftp_.cwd("many"); }), 0);
  EXPECT_EQ(sftp_.working_folder(), Local("many"));

  ItemList items;
  ASSERT_EQ(Drive(sftp_, [&] { return sftp_.list_setup(items.Get()); }), 0) << sftp_.reply_text();
  std::set<std::string> names;
  for (const auto& item : items.All()) {
    names.insert(item.name);
    std::string name = item.name;
    if (name == "sub") {
      EXPECT_EQ(item.code, kItemFolder);
      EXPECT_EQ(item.mode, 0xFFFFF000u | 040700u);
    } else if (name == "link") {
      EXPECT_EQ(item.code, kItemLink);
      EXPECT_EQ(item.size, -1);
    } else if (name == "file10") {
      EXPECT_EQ(item.code, kItemFile);
      EXPECT_EQ(item.size, 2);
      EXPECT_EQ(item.conn_kind, 3);
      EXPECT_NE(item.mod_date, 0u);
    }
  }
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(names.count("file" + std::to_string(i))) << i;
  EXPECT_TRUE(names.count("sub") && names.count("link"));

  // The text form comes in pieces, one per batch.
  std::string text;
  int pieces = 0;
  ASSERT_EQ(Drive(sftp_,
                  [&] {
                    std::optional<std::string> piece;
                    SInt16 status = sftp_.list_read(nullptr, &piece);
                    if (piece) {
                      text += *piece;
                      ++pieces;
                    }
                    return status;
                  }),
            0);
  EXPECT_GT(pieces, 1);
  EXPECT_NE(text.find(" file999\n"), std::string::npos);
  EXPECT_NE(text.find("\nd"), std::string::npos);
}

// The limit of entries a listing may have holds over SFTP too, counted over
// the whole listing however often the caller empties its list; the folder is
// closed and the next listing of the connection works.
TEST_F(SFTPServer, AListingPastTheEntryLimitStopsWithAnErrorThatSaysSo) {
  mkdir(Local("capped").c_str(), 0755);
  for (int i = 0; i < 300; ++i) std::ofstream(Local("capped/file" + std::to_string(i))) << i;
  ASSERT_EQ(Login(), 0) << sftp_.reply_text();
  ASSERT_EQ(Drive(sftp_, [&] { return sftp_.cwd("capped"); }), 0);

  set_listing_entry_limit_for_testing(100);
  ItemList items;
  SInt32 listed = 0;
  SInt16 status = Drive(sftp_, [&] {
    SInt16 s = sftp_.list_setup(items.Get());
    listed += SInt32(items.size());
    clear_item_list(items.Get());
    return s;
  });
  set_listing_entry_limit_for_testing(0);
  EXPECT_EQ(status, kFTPErrorListingTooLong);
  EXPECT_EQ(listed, 100);
  EXPECT_STREQ(sftp_.reply_text(), "The listing has more than 100 entries; the rest was not read.");
  EXPECT_TRUE(sftp_.is_connected());

  ASSERT_EQ(Drive(sftp_, [&] { return sftp_.list_setup(items.Get()); }), 0) << sftp_.reply_text();
  EXPECT_EQ(items.size(), 302u);  // with "." and ".."
}

TEST_F(SFTPServer, ItemCommandsChangeTheServersFolder) {
  std::ofstream(Local("data.txt")) << "twelve bytes";
  symlink("data.txt", Local("pointer").c_str());
  ASSERT_EQ(Login(), 0) << sftp_.reply_text();

  UInt32 permissions = 1;
  ASSERT_EQ(Drive(sftp_, [&] { return sftp_.mkd("made", &permissions); }), 0) << sftp_.reply_text();
  struct stat st;
  ASSERT_EQ(stat(Local("made").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(permissions, 0xFFFFF000u | st.st_mode);
  EXPECT_EQ(Drive(sftp_, [&] { return sftp_.mkd("made", &permissions); }), kSFTPIsAFolder);
  EXPECT_EQ(Drive(sftp_, [&] { return sftp_.mkd("data.txt", &permissions); }), kSFTPNameTaken);

  ASSERT_EQ(Drive(sftp_, [&] { return sftp_.rename("made", "renamed"); }), 0);
  EXPECT_FALSE(Exists(Local("made")));
  EXPECT_TRUE(Exists(Local("renamed")));
  ASSERT_EQ(Drive(sftp_, [&] { return sftp_.rmd("renamed"); }), 0);
  EXPECT_FALSE(Exists(Local("renamed")));

  ASSERT_EQ(Drive(sftp_, [&] { return sftp_.chmod("data.txt", 0604); }), 0);
  ASSERT_EQ(stat(Local("data.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);

  UInt64 size = 0;
  SInt64 date = 0;
  ASSERT_EQ(Drive(sftp_, [&] { return sftp_.size_and_date("data.txt", &size, &date); }), 0);
  EXPECT_EQ(size, 12u);
  // Local seconds, as the FTP object's dates.
  EXPECT_EQ(date, utcToLocalSeconds(SInt64(st.st_mtime) + 2082844800));

  std::string target;
  ASSERT_EQ(Drive(sftp_, [&] { return sftp_.readlink("pointer", &target); }), 0);
  EXPECT_EQ(target, "data.txt");

  ASSERT_EQ(Drive(sftp_, [&] { return sftp_.rename("data.txt", "moved.txt"); }), 0);
  EXPECT_TRUE(Exists(Local("moved.txt")));
  ASSERT_EQ(Drive(sftp_, [&] { return sftp_.dele("moved.txt"); }), 0);
  EXPECT_FALSE(Exists(Local("moved.txt")));
  EXPECT_TRUE(sftp_.is_connected());
}

TEST_F(SFTPServer, RefusalsComeBackAsStatuses) {
  std::ofstream(Local("plain")) << "x";
  ASSERT_EQ(Login(), 0) << sftp_.reply_text();
  std::string start = sftp_.working_folder();
  EXPECT_EQ(Drive(sftp_, [&] { return sftp_.cwd("plain"); }), kSFTPNotAFolder);
  EXPECT_EQ(Drive(sftp_, [&] { return sftp_.cwd("absent"); }), kSFTPServerStatus + 2);
  EXPECT_EQ(sftp_.working_folder(), start);
  EXPECT_EQ(Drive(sftp_, [&] { return sftp_.dele("absent"); }), kSFTPServerStatus + 2);
  EXPECT_STRNE(sftp_.reply_text(), "");
  EXPECT_EQ(Drive(sftp_, [&] { return sftp_.cwd("/"); }), 0);
  EXPECT_EQ(sftp_.working_folder(), "/");
  ASSERT_EQ(Drive(sftp_, [&] { return sftp_.cwd(start.c_str()); }), 0);
  EXPECT_EQ(Drive(sftp_, [&] { return sftp_.cdup(); }), 0);
  EXPECT_EQ(sftp_.working_folder(), server->Folder());
  EXPECT_TRUE(sftp_.is_connected());
}

// ssh that cannot log in, or dies, ends the operation with a status and a
// text; nothing waits for it.
TEST_F(SFTPServer, SSHEndingEndsTheOperation) {
  SInt16 status = Login("127.0.0.1:1", server->User());
  EXPECT_TRUE(EndedBySSH(status, sftp_.reply_text())) << status;
  sftp_.close_session();

  status = Login(server->HostText(), "nobody");
  EXPECT_TRUE(EndedBySSH(status, sftp_.reply_text())) << status;
  sftp_.close_session();

  ASSERT_EQ(Login(), 0) << sftp_.reply_text();
  kill(sftp_.child_pid(), SIGKILL);
  status = Drive(sftp_, [&] { return sftp_.cwd("."); });
  EXPECT_TRUE(EndedBySSH(status, sftp_.reply_text())) << status;
}

// Names that ssh would take for options, refuse, or not get whole are
// refused before ssh runs, with a text that says why.
TEST_F(SFTPServer, NamesThatSSHCannotTakeAreRefused) {
  struct Case {
    std::string host, user, shown;  // shown: a piece of the error text
  };
  const std::string host = server->HostText();
  const std::string longest_host =
      std::string(63, 'h') + "." + std::string(63, 'h') + "." + std::string(63, 'h') + "." + std::string(61, 'h');
  ASSERT_EQ(longest_host.size(), 253u);
  std::vector<Case> cases = {
      {"-oProxyCommand=touch /tmp/x", server->User(), "-oProxyCommand"},
      {host, "-oProxyCommand=touch /tmp/x", "-oProxyCommand"},
      {host, std::string(300, 'u'), "too long"},
      {longest_host, "uu", "too long"},
      {std::string(64, 'h').append(".example"), "user", "neither a host name"},  // a label over 63
      {std::string(254, 'h'), "u", "neither a host name"},
      {"a..example", "user", "neither a host name"},
      {"a/b", "user", "neither a host name"},
      {"h\xC3\xA9.example", "user", "neither a host name"},
      {"", "user", "neither a host name"},
  };
  for (std::string bad : {"'", "\"", "`", "$", ";", "&", "|", "<", ">", " ", "\t", "\n", "\x01", "\x7F"}) {
    // (append, not "+": g++ 12 warns falsely about a literal before a string)
    cases.push_back({host, std::string("ann").append(bad).append("x"), "ssh refuses"});
    // A host ends at " ".
    if (bad != " ") cases.push_back({std::string("h").append(bad).append("x"), server->User(), "ssh refuses"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE("host \"" + c.host + "\" user \"" + c.user + "\"");
    EXPECT_EQ(Login(c.host, c.user), kSFTPBadAccountName);
    EXPECT_EQ(sftp_.child_pid(), -1);
    EXPECT_NE(std::string(sftp_.reply_text()).find(c.shown), std::string::npos) << sftp_.reply_text();
    EXPECT_EQ(std::string(sftp_.reply_text()).find_first_of("\t\n\x01\x7F"), std::string::npos);
  }
  EXPECT_EQ(Login(host, ""), kSFTPNoUserName);

  // What ssh takes passes: names, aliases, addresses, and a destination of
  // exactly the longest length.
  for (auto [user, host_name] :
       {std::pair{"ann", "127.0.0.1"}, std::pair{"ann@example.org", "files.example.org."},
        std::pair{"a-b_c.d", "my_alias"}, std::pair{"ann", "::1"}, std::pair{"ann", "fe80::1%eth0"}}) {
    SCOPED_TRACE(host_name);
    EXPECT_EQ(ssh_account_problem(user, host_name), std::nullopt);
  }
  EXPECT_EQ(ssh_account_problem("u", longest_host), std::nullopt);
  EXPECT_NE(ssh_account_problem("uu", longest_host), std::nullopt);
  EXPECT_NE(ssh_account_problem("ann", "::1%"), std::nullopt);

  // The refusals leave nothing behind: an ordinary login goes on as usual.
  ASSERT_EQ(Login(), 0) << sftp_.reply_text();
}

// SFTP names are UTF-8 whatever encoding is chosen for FTP servers: names in
// German, Japanese and Russian list as they are, are measured, renamed and
// deleted by those names, and a folder is made under its own.
TEST_F(SFTPServer, NamesTravelInUTF8WhateverEncodingIsChosen) {
  Setting<PrefULong> latin1(PreferredEncoding, kCFStringEncodingISOLatin1);
  const std::vector<std::string> names{"\xC3\x9C" "berweisung.bin", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.bin",
                                       "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82.bin"};
  for (size_t i = 0; i < names.size(); ++i) std::ofstream(Local(names[i])) << std::string(10 + i, 'x');
  ASSERT_EQ(Login(), 0) << sftp_.reply_text();
  ItemList items;
  ASSERT_EQ(Drive(sftp_, [&] { return sftp_.list_setup(items.Get()); }), 0) << sftp_.reply_text();
  std::set<std::string> listed;
  for (const auto& item : items.All()) listed.insert(item.name);
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(listed.count(names[i]), 1u);
    UInt64 size = 0;
    SInt64 date = 0;
    ASSERT_EQ(Drive(sftp_, [&] { return sftp_.size_and_date(names[i].c_str(), &size, &date); }), 0)
        << sftp_.reply_text();
    EXPECT_EQ(size, 10u + i);
    const std::string renamed = "neu-" + names[i];
    ASSERT_EQ(Drive(sftp_, [&] { return sftp_.rename(names[i].c_str(), renamed.c_str()); }), 0);
    EXPECT_TRUE(Exists(Local(renamed)));
    ASSERT_EQ(Drive(sftp_, [&] { return sftp_.dele(renamed.c_str()); }), 0);
    EXPECT_FALSE(Exists(Local(renamed)));
  }
  const std::string folder = "Ordner-\xC3\xA4\xC3\xB6\xC3\xBC-\xE6\x97\xA5\xE6\x9C\xAC";
  UInt32 permissions = 1;
  ASSERT_EQ(Drive(sftp_, [&] { return sftp_.mkd(folder.c_str(), &permissions); }), 0) << sftp_.reply_text();
  struct stat st;
  ASSERT_EQ(stat(Local(folder).c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// A path the server answers in bytes that are not UTF-8 (a link to a folder
// so named) reads as Latin-1, as listed names do: the folder is entered and
// listed through the link, the link reads back, and the requests after it
// are answered as usual.
TEST_F(SFTPServer, APathAnsweredInBytesThatAreNotUTF8ReadsAsLatin1AndTheNextRequestWorks) {
  Setting<PrefULong> utf8(PreferredEncoding, kCFStringEncodingUTF8);
  mkdir(Local("\xFF\xFE").c_str(), 0755);
  std::ofstream(Local("\xFF\xFE/inside.txt")) << "inside";
  symlink("\xFF\xFE", Local("odd").c_str());
  mkdir(Local("fine").c_str(), 0755);
  symlink("fine", Local("to-fine").c_str());
  ASSERT_EQ(Login(), 0) << sftp_.reply_text();
  const std::string start = sftp_.working_folder();

  std::string target;
  ASSERT_EQ(Drive(sftp_, [&] { return sftp_.readlink("odd", &target); }), 0) << sftp_.reply_text();
  EXPECT_EQ(target, "\xC3\xBF\xC3\xBE");
  ASSERT_EQ(Drive(sftp_, [&] { return sftp_.cwd("odd"); }), 0) << sftp_.reply_text();
  EXPECT_EQ(sftp_.working_folder(), start + "/\xC3\xBF\xC3\xBE");
  ItemList items;
  ASSERT_EQ(Drive(sftp_, [&] { return sftp_.list_setup(items.Get()); }), 0) << sftp_.reply_text();
  std::set<std::string> names;
  for (const item_rec& item : items.All()) names.insert(item.name);
  EXPECT_EQ(names.count("inside.txt"), 1u) << NamesOf(names);
  ASSERT_EQ(Drive(sftp_, [&] { return sftp_.cdup(); }), 0) << sftp_.reply_text();
  EXPECT_EQ(sftp_.working_folder(), start);
  ASSERT_EQ(Drive(sftp_, [&] { return sftp_.readlink("to-fine", &target); }), 0) << sftp_.reply_text();
  EXPECT_EQ(target, "fine");
  ASSERT_EQ(Drive(sftp_, [&] { return sftp_.cwd("fine"); }), 0) << sftp_.reply_text();
  EXPECT_EQ(sftp_.working_folder(), Local("fine"));
  EXPECT_TRUE(sftp_.is_connected());
}

// A folder holding names that are not UTF-8 lists whole under the default
// setting: such a name reads as Latin-1 (Windows-1252 for 0x80 to 0x9F), and
// its row keeps the bytes it came in, which a Get, a rename and a delete of
// the row send. "Übung.txt" is there in UTF-8 as well: of the two rows
// that read alike, the one listed second shows its bytes escaped.
TEST_F(SFTPServer, NamesThatAreNotUTF8ListAsLatin1AndEachRowReachesItsOwnFile) {
  Setting<PrefULong> utf8(PreferredEncoding, kCFStringEncodingUTF8);
  mkdir(Local("names-in-latin1").c_str(), 0755);
  const std::map<std::string, std::string> held{
      {"\xDC" "bung.txt", "the Latin-1 one"},
      {"\xC3\x9C" "bung.txt", "the UTF-8 one, longer"},
      {"\x80" "uro \x93" "a\x94.txt", "Windows-1252 quotes"},
      {"plain.txt", "plain"},
  };
  for (const auto& [bytes, content] : held) std::ofstream(Local("names-in-latin1/" + bytes)) << content;
  ASSERT_EQ(Login(), 0) << sftp_.reply_text();
  ASSERT_EQ(Drive(sftp_, [&] { return sftp_.cwd("names-in-latin1"); }), 0) << sftp_.reply_text();
  ItemList items;
  ASSERT_EQ(Drive(sftp_, [&] { return sftp_.list_setup(items.Get()); }), 0) << sftp_.reply_text();
  std::vector<item_rec> rows;
  std::set<std::string> shown;
  for (const item_rec& item : items.All()) {
    if (std::string(item.name) == "." || std::string(item.name) == "..") continue;
    rows.push_back(item);
    shown.insert(item.name);
  }
  // sshd lists in the folder's own order: either twin may come second.
  const std::set<std::string> latin1_second{"\xC3\x9C" "bung.txt", "\\xDCbung.txt",
                                            "\xE2\x82\xAC" "uro \xE2\x80\x9C" "a\xE2\x80\x9D.txt", "plain.txt"};
  const std::set<std::string> utf8_second{"\xC3\x9C" "bung.txt", "\\xC3\\x9Cbung.txt",
                                          "\xE2\x82\xAC" "uro \xE2\x80\x9C" "a\xE2\x80\x9D.txt", "plain.txt"};
  ASSERT_TRUE(shown == latin1_second || shown == utf8_second) << NamesOf(shown);

  // Each row's Get brings its own file; then each is renamed and deleted.
  std::map<std::string, std::string> left = held;
  for (size_t i = 0; i < rows.size(); ++i) {
    const item_rec& row = rows[i];
    SCOPED_TRACE(row.name);
    const std::string bytes = item_name_bytes(&row).value_or(row.name);
    ASSERT_EQ(held.count(bytes), 1u);
    sftp_.name_item(&row);
    const Download got = DownloadFile(sftp_, row.name, 0);
    ASSERT_EQ(got.status, 0) << sftp_.reply_text();
    EXPECT_EQ(got.sha256, testpeers::Sha256OfBytes(held.at(bytes)));
    const std::string renamed = "renamed-" + std::to_string(i);
    ASSERT_EQ(Drive(sftp_, [&] { return sftp_.rename(row.name, renamed.c_str()); }), 0) << sftp_.reply_text();
    EXPECT_FALSE(Exists(Local("names-in-latin1/" + bytes)));
    EXPECT_EQ(testpeers::ReadFile(Local("names-in-latin1/" + renamed)), held.at(bytes));
    std::ofstream(Local("names-in-latin1/" + bytes)) << "put back";
    ASSERT_EQ(Drive(sftp_, [&] { return sftp_.dele(row.name); }), 0) << sftp_.reply_text();
    EXPECT_FALSE(Exists(Local("names-in-latin1/" + bytes)));
    left.erase(bytes);
    for (const auto& [other, content] : left) EXPECT_EQ(testpeers::ReadFile(Local("names-in-latin1/" + other)), content) << other;
  }
  sftp_.name_item(nullptr);
}

// A folder whose name is not UTF-8 opens from its row: its files list,
// each one's Get brings its content, a new folder is made in it, and the
// way back up lands in the folder it was opened from.
TEST_F(SFTPServer, AFolderNamedInLatin1OpensFromItsRowAndItsFilesAreReached) {
  Setting<PrefULong> utf8(PreferredEncoding, kCFStringEncodingUTF8);
  const std::string folder_bytes = "\xC4rger", inner_bytes = "\xDC" "bung.txt";
  mkdir(Local("outer").c_str(), 0755);
  mkdir(Local("outer/" + folder_bytes).c_str(), 0755);
  std::ofstream(Local("outer/" + folder_bytes + "/" + inner_bytes)) << "inside the Latin-1 folder";
  std::ofstream(Local("outer/" + folder_bytes + "/plain.txt")) << "plain inside";
  ASSERT_EQ(Login(), 0) << sftp_.reply_text();
  ASSERT_EQ(Drive(sftp_, [&] { return sftp_.cwd("outer"); }), 0) << sftp_.reply_text();
  auto list = [&] {
    ItemList items;
    EXPECT_EQ(Drive(sftp_, [&] { return sftp_.list_setup(items.Get()); }), 0) << sftp_.reply_text();
    std::map<std::string, item_rec> rows;
    for (const item_rec& item : items.All())
      if (std::string(item.name) != "." && std::string(item.name) != "..") rows[item.name] = item;
    return rows;
  };
  std::map<std::string, item_rec> outer = list();
  ASSERT_EQ(outer.count("\xC3\x84rger"), 1u) << outer.size();
  const item_rec folder_row = outer.at("\xC3\x84rger");
  sftp_.name_item(&folder_row);
  ASSERT_EQ(Drive(sftp_, [&] { return sftp_.cwd(folder_row.name); }), 0) << sftp_.reply_text();
  EXPECT_EQ(sftp_.working_folder(), Local("outer") + "/\xC3\x84rger");
  sftp_.name_item(nullptr);

  std::map<std::string, item_rec> inside = list();
  ASSERT_EQ(inside.size(), 2u);
  const struct {
    const char* shown;
    std::string content;
  } files[] = {{"\xC3\x9C" "bung.txt", "inside the Latin-1 folder"}, {"plain.txt", "plain inside"}};
  for (const auto& file : files) {
    SCOPED_TRACE(file.shown);
    ASSERT_EQ(inside.count(file.shown), 1u);
    sftp_.name_item(&inside.at(file.shown));
    const Download got = DownloadFile(sftp_, file.shown, 0);
    ASSERT_EQ(got.status, 0) << sftp_.reply_text();
    EXPECT_EQ(got.sha256, testpeers::Sha256OfBytes(file.content));
  }
  sftp_.name_item(nullptr);
  UInt32 permissions = 0;
  ASSERT_EQ(Drive(sftp_, [&] { return sftp_.mkd("made", &permissions); }), 0) << sftp_.reply_text();
  EXPECT_TRUE(Exists(Local("outer/" + folder_bytes + "/made")));
  ASSERT_EQ(Drive(sftp_, [&] { return sftp_.cdup(); }), 0) << sftp_.reply_text();
  EXPECT_EQ(sftp_.working_folder(), Local("outer"));
}

// An sshd that listens on ::1 alone, reached by its address in brackets
// with the port: ssh gets the address without them, and the folder lists.
// With the loopback interface named as the zone, as a person may type it,
// the server's key is looked up under that name, the one the person
// accepted it by; ssh alone cannot resolve such a zone on this address.
TEST_F(SFTPServer, AServerOnIPv6LoopbackListsItsFolder) {
  testpeers::SSHServer ipv6("", "::1");
  ASSERT_EQ(ipv6.Failure(), "");
  std::ofstream(ipv6.Root() + "/over-ipv6.txt") << "listed over IPv6";
  SFTP::SetProgramPath(ipv6.SSHProgram());
  SFTP::SetPromptToolPath(ipv6.PromptTool());
  const std::string port = std::to_string(ipv6.Port());
  ASSERT_EQ(ipv6.HostText(), "[::1]:" + port);
  auto lists_over = [&](const std::string& host) {
    SCOPED_TRACE(host);
    ASSERT_EQ(Login(host, ipv6.User()), 0) << sftp_.reply_text() << testpeers::ReadFile(ipv6.Folder() + "/sshd.log");
    EXPECT_EQ(sftp_.working_folder(), ipv6.Root());
    ItemList items;
    ASSERT_EQ(Drive(sftp_, [&] { return sftp_.list_setup(items.Get()); }), 0) << sftp_.reply_text();
    std::set<std::string> names;
    for (const auto& item : items.All()) names.insert(item.name);
    EXPECT_TRUE(names.count("over-ipv6.txt"));
    EXPECT_EQ(sftp_.quit(), 0);
  };
  lists_over(ipv6.HostText());
  const std::string lo = testpeers::LoopbackName();
  ASSERT_FALSE(lo.empty()) << "no loopback interface";
  ipv6.KnowAs("[::1%" + lo + "]:" + port);
  lists_over("[::1%" + lo + "]:" + port);
}
