// Folder trees on real servers, and commands on them given to a window the
// engine logged in: the items of a command are the window's own listed
// records, as a selection hands them over.
#pragma once

#include "core/Transcript.h"
#include "engine/DownloadChecks.h"
#include "engine/DownloadStates.h"
#include "engine/FolderWalk.h"
#include "engine/RecursivePut.h"
#include "engine/ScriptResults.h"
#include "tests/engine/upload/engine_upload_support.h"
#include "tests/net/ftp_test_support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace walktest {

using enginetest::Peer;
using enginetest::Peers;
using enginetest::SpecOf;

inline void MakeFolder(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  ::chmod(path.c_str(), 0644);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

inline void SetTime(const std::string& path, time_t when) {
  struct timeval times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::lutimes(path.c_str(), times), 0) << path;
}

// Every item below root, by relative path: "F <sha256>" for a file, "D" for
// a folder, "L <target>" for a link (never followed).
inline std::map<std::string, std::string> TreeOf(const std::string& root, const std::string& below = "") {
  std::map<std::string, std::string> tree;
  DIR* dir = ::opendir((root + below).c_str());
  if (dir == nullptr) return tree;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    const std::string relative = below + "/" + name;
    const std::string path = root + relative;
    struct stat info {};
    ::lstat(path.c_str(), &info);
    if (S_ISLNK(info.st_mode)) {
      char target[1024] = {};
      ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
      tree[relative] = "L " + std::string(target, n > 0 ? size_t(n) : 0);
    } else if (S_ISDIR(info.st_mode)) {
      tree[relative] = "D";
      for (const auto& [inner, what] : TreeOf(root, relative)) tree[inner] = what;
    } else {
      tree[relative] = "F " + testpeers::Sha256OfFile(path);
    }
  }
  return tree;
}

// The tree the gets and puts carry: three levels and 100 files of a few
// sizes, an empty folder, names with spaces and UTF-8, and links to a
// folder and a file outside the tree (which no walk may follow).
inline void MakeTree(const std::string& top, const std::string& outside) {
  MakeFolder(top);
  MakeFolder(top + "/level two");
  MakeFolder(top + "/level two/dritte Ébene ü");
  MakeFolder(top + "/empty");
  const std::string folders[] = {top, top + "/level two", top + "/level two/dritte Ébene ü"};
  for (int i = 0; i < 100; ++i) {
    const std::string name = (i % 10 == 0 ? "file é " : "file") + std::to_string(i) + ".dat";
    WriteFile(folders[i % 3] + "/" + name, enginetest::RandomBytes(size_t(i * 37 + (i % 7) * 4096), unsigned(i)));
  }
  MakeFolder(outside);
  WriteFile(outside + "/secret", "not to be fetched");
  ASSERT_EQ(::symlink(outside.c_str(), (top + "/folder link").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/secret").c_str(), (top + "/level two/file link").c_str()), 0);
}

// Gives everything below root to root's owner: the FTP servers' users may
// change only what they own.
inline void GiveToServer(const std::string& root) {
  struct stat owner {};
  ASSERT_EQ(::stat(root.c_str(), &owner), 0) << root;
  for (const auto& [relative, what] : TreeOf(root)) {
    (void)what;
    ASSERT_EQ(::lchown((root + relative).c_str(), owner.st_uid, owner.st_gid), 0) << relative;
  }
}

// The tree without its links: what a get or put must rebuild.
inline std::map<std::string, std::string> WithoutLinks(std::map<std::string, std::string> tree) {
  for (auto it = tree.begin(); it != tree.end();) it = it->second[0] == 'L' ? tree.erase(it) : std::next(it);
  return tree;
}

// The paths whose entries differ between two trees, one a line; empty when
// they are equal.
inline std::string TreeDifferences(const std::map<std::string, std::string>& got,
                                   const std::map<std::string, std::string>& wanted) {
  std::string text;
  for (const auto& [path, what] : got) {
    auto other = wanted.find(path);
    if (other == wanted.end())
      text += "extra " + path + " " + what + "\n";
    else if (other->second != what)
      text += "differs " + path + " " + what + "\n";
  }
  for (const auto& [path, what] : wanted)
    if (got.count(path) == 0) text += "missing " + path + " " + what + "\n";
  return text;
}

class WalkTest : public enginetest::EngineCommandTest {
 protected:
  void SetUp() override {
    EngineCommandTest::SetUp();
    install_download_states();
    install_folder_walk_states();
    install_recursive_put_states();
  }

  // The window's listed records of these names, as a selection gives them;
  // a name it does not list goes as a file.
  RecordList* Selected(TransferWindow* tw, const std::vector<std::string>& names) {
    RecordList* list = nullptr;
    new_item_list(&list);
    for (const std::string& name : names) {
      item_rec item = Listed(tw, name);
      if (item.code == 0) item = Item(name.c_str(), kItemFile);
      append_item(list, &item, nullptr);
    }
    lists_.push_back(list);
    return list;
  }

  // Issues the command on the listed items and waits until the window rests.
  ::testing::AssertionResult RunOn(TransferWindow* tw, SInt32 cmd, const std::vector<std::string>& names,
                                   const std::vector<FSSpec>& files = {}, UInt32 word = 0) {
    Handle handle = nullptr;
    if (!files.empty()) {
      handle = NewHandle(Size(files.size() * sizeof(FSSpec)));
      std::memcpy(*handle, files.data(), files.size() * sizeof(FSSpec));
    }
    TransferWindow* chosen = nullptr;
    OSErr status = issue_command(cmd, tw, nullptr, Selected(tw, names), handle, word | kWordNotRecorded, nullptr,
                                 nullptr, &chosen, false);
    if (handle != nullptr) DisposeHandle(handle);
    if (status != 0) return ::testing::AssertionFailure() << "the command gave " << status;
    if (chosen != tw) return ::testing::AssertionFailure() << "the command went to another window";
    if (!Rests(tw)) return ::testing::AssertionFailure() << "busy in " << conn_state_name(tw->quolt_state);
    return ::testing::AssertionSuccess();
  }

  ~WalkTest() override {
    for (RecordList*& list : lists_) dispose_item_list(&list);
  }

 private:
  // Downloads go where the test says, not to the user's download folder.
  Setting<bool> use_download_folder_{UseDownloadFolder, false};
  // The servers keep their names in UTF-8.
  Setting<PrefULong> encoding_{PreferredEncoding, kCFStringEncodingUTF8};
  std::vector<RecordList*> lists_;
};

}  // namespace walktest
