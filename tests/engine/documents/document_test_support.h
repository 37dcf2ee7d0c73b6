// Shortcut and mirror documents written as other programs and older copies
// write them (python3, CR or LF line ends), opened against real servers:
// the windows they open are the engine's own records, found in the window
// table and watched until they rest.
#pragma once

#include "engine/FolderWalk.h"
#include "engine/MirrorDocuments.h"
#include "engine/PutStates.h"
#include "engine/RecursivePut.h"
#include "engine/ServerTransfer.h"
#include "engine/ShortcutDocuments.h"
#include "engine/WindowTable.h"
#include "tests/engine/download/download_test_support.h"
#include "tests/support/Process.h"

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>

namespace documenttest {

using namespace download_tests;

// Writes the bytes with python3, as a document made outside the program:
// no Finder information, no sidecar.
inline void WriteWithPython(const std::string& path, const std::string& bytes) {
  testpeers::TempFolder scratch("pywrite");
  testpeers::WriteFile(scratch / "bytes", bytes);
  const std::string script = "import sys; open(sys.argv[2], 'wb').write(open(sys.argv[1], 'rb').read())";
  ASSERT_EQ(testpeers::Process({"/usr/bin/python3", "-c", script, scratch / "bytes", path}, {}, scratch / "log").Wait(),
            0)
      << testpeers::ReadFile(scratch / "log");
}

inline FSSpec SpecOfPath(const std::string& path) {
  FSRef ref;
  FSSpec spec{};
  EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr) << path;
  EXPECT_EQ(FSGetCatalogInfo(&ref, 0, nullptr, nullptr, &spec, nullptr), noErr) << path;
  return spec;
}

// The folder as a colon-separated path from its volume's name, ended by a
// colon, as mirror documents name local folders.
inline FSVolumeRefNum VolumeOf(const std::string& path) {
  FSRef ref;
  FSCatalogInfo info{};
  if (FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr) != noErr) return 0;
  if (FSGetCatalogInfo(&ref, kFSCatInfoVolume, &info, nullptr, nullptr, nullptr) != noErr) return 0;
  return info.volume;
}

inline std::string ClassicPathOf(const std::string& folder) {
  const FSVolumeRefNum volume = VolumeOf(folder);
  std::string name;
  for (SInt16 index = 1;; ++index) {
    Str255 text;
    HParamBlockRec pb{};
    pb.ioNamePtr = text;
    pb.ioVolIndex = index;
    if (PBHGetVInfoSync(&pb) != noErr) break;
    if (pb.ioVRefNum == volume) name.assign(reinterpret_cast<const char*>(text + 1), text[0]);
  }
  EXPECT_FALSE(name.empty()) << folder;
  // The volume's root: the shortest leading part of the path on the volume.
  std::filesystem::path root = "/";
  for (const auto& part : std::filesystem::path(folder)) {
    if (VolumeOf(root.string()) == volume) break;
    root /= part;
  }
  std::string inside = std::filesystem::relative(folder, root).string();
  std::replace(inside.begin(), inside.end(), '/', ':');
  return name + ":" + inside + ":";
}

class DocumentTest : public DownloadCommands {
 protected:
  void SetUp() override {
    DownloadCommands::SetUp();
    install_put_states();
    install_folder_walk_states();
    install_recursive_put_states();
    install_server_transfer_states();
    saved_mirror_hooks_ = mirror_document_hooks();
    // The windows' download folder sheet, answered with the test's folder.
    start_command_hooks().choose_download_folder = [this](TransferWindow* tw, const std::string& prompt) {
      questions.push_back(prompt);
      if (destination.empty()) {
        start_get_cancelled(tw);
        return;
      }
      FSRef ref;
      ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(destination.c_str()), &ref, nullptr), noErr);
      start_get_in_chosen_folder(tw, Utilities::FileRef(ref, false));
    };
    for (int i = 0; i < kWindowTableSize; ++i)
      if (TransferWindow* tw = window_table_record(i); tw != nullptr && tw->in_use) before_.insert(tw);
  }
  void TearDown() override {
    mirror_document_hooks() = saved_mirror_hooks_;
    DownloadCommands::TearDown();
  }

  // The records that opening took, in table order; each is watched.
  std::vector<TransferWindow*> NewWindows() {
    std::vector<TransferWindow*> found;
    for (int i = 0; i < kWindowTableSize; ++i) {
      TransferWindow* tw = window_table_record(i);
      if (tw != nullptr && tw->in_use && before_.count(tw) == 0) {
        found.push_back(tw);
        Watch(tw);
      }
    }
    return found;
  }

  // Whether every new window comes to rest: no command, no step running,
  // connected or given up.
  bool AllRest() {
    return LoopUntil([&] {
      for (TransferWindow* tw : NewWindows())
        if (tw->busy || tw->command != 0 ||
            !(tw->quolt_state == IDLE || tw->quolt_state == IDLE_DISC || tw->quolt_state == NOT_CONNECTED))
          return false;
      return true;
    });
  }

  // Ends a window's session politely and gives its record back.
  static void Close(TransferWindow* tw) {
    tw->partner = nullptr;
    if (tw->gftp) tw->gftp->close_session();
    free_window_record(tw);
  }

  std::string AllErrors() {
    std::string text;
    for (TransferWindow* tw : NewWindows()) text += ErrorText(tw);
    return text;
  }

  // Opens the text as a shortcut document of that path and waits for rest.
  OSErr OpenShortcutText(const std::string& path, const std::string& text) {
    WriteWithPython(path, text);
    FSSpec spec = SpecOfPath(path);
    OSErr status = open_shortcut_document_file(&spec);
    EXPECT_TRUE(AllRest());
    return status;
  }

 private:
  MirrorDocumentHooks saved_mirror_hooks_;
  std::set<TransferWindow*> before_;
};

}  // namespace documenttest
