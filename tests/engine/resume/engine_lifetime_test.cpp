// What the application opens at start and closes at quit through the engine:
// the listing cache file, the resume records, and the clean-ups that higher
// layers leave for the quit (the shortcut documents promised to drags).
#include "engine/EngineLifetime.h"

#include "core/TextEncodings.h"
#include "engine/ResumeRecording.h"
#include "files/FilesAndForks.h"
#include "net/ItemRecords.h"
#include "net/ListingCache.h"
#include "platform/MemoryManager/MacMemory.h"
#include "remote/Protocol.h"
#include "tests/support/TempFolder.h"
#include "ui/Drag.h"
#include "ui/ShortcutDrag.h"

#include <gtest/gtest.h>

#include <QMimeData>
#include <QUrl>

#include <dirent.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

FSSpec SpecOf(const std::string& path) {
  FSRef ref;
  FSSpec spec{};
  EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr) << path;
  EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);
  return spec;
}

bool Cached(const char* path) {
  RecordList* list = nullptr;
  new_item_list(&list);
  UInt64 stored_at = 0;
  bool found = load_cached_listing("h.example", "anna", path, list, &stored_at);
  dispose_item_list(&list);
  return found;
}

// Names in the folder that begin with the file's name (its sidecar too).
int Traces(const std::string& folder, const std::string& name) {
  int count = 0;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir))
    if (std::string(entry->d_name).find(name) != std::string::npos) ++count;
  closedir(dir);
  return count;
}

}  // namespace

constexpr SInt64 kNow = 3'900'000'000;  // 2027, in seconds since 1904

TEST(EngineLifetime, TheListingCacheIsOpenFromStartUntilQuitAndKeepsItsListings) {
  listing_cache_set_clock([] { return kNow; });
  engine_startup();
  RecordList* list = nullptr;
  new_item_list(&list);
  item_rec item;
  init_item(&item);
  std::strcpy(item.name, "one.txt");
  item.code = 3;
  append_item(list, &item, nullptr);
  store_cached_listing("h.example", "anna", "/pub", list, UInt64(kNow), 0);
  dispose_item_list(&list);
  EXPECT_TRUE(Cached("/pub"));
  engine_quit();
  // Closed: nothing is found until the next start reads the file again.
  EXPECT_FALSE(Cached("/pub"));
  engine_startup();
  EXPECT_TRUE(Cached("/pub"));
  engine_quit();
  listing_cache_set_clock(nullptr);
}

TEST(EngineLifetime, StartUpLoadsTheStoredResumeRecordsAsResumable) {
  testpeers::TempFolder folder("resume-lifetime");
  std::string path = folder.Path() + "/half.bin";
  testpeers::WriteFile(path, "the first half");
  FSSpec partial = SpecOf(path);
  FInfo info{};
  ASSERT_EQ(FSpGetFInfo(&partial, &info), noErr);
  info.fdType = FOUR_CHAR_CODE("Qtmp");
  info.fdCreator = FOUR_CHAR_CODE("QuLT");
  ASSERT_EQ(FSpSetFInfo(&partial, &info), noErr);

  ResumeRecord record;
  record.url = "ftp://anna@h.example/pub/half.bin";
  record.partial = partial;
  record.bytes_done = 14;
  record.in_progress = 1;  // a checkpoint of a run that ended without its stop
  Handle blob = NewHandle(0);
  ASSERT_EQ(flatten_resume_record(record, blob), noErr);
  SInt16 key = 0;
  ASSERT_EQ(resume_record_store(blob, 0, &key), noErr);
  DisposeHandle(blob);

  EXPECT_EQ(find_resume_record(partial), nullptr);
  engine_startup();
  ResumeRecord* loaded = find_resume_record(partial);
  ASSERT_NE(loaded, nullptr);
  // Names that differ only in case are two files here, never one record.
  testpeers::WriteFile(folder.Path() + "/HALF.bin", "another file");
  EXPECT_EQ(find_resume_record(SpecOf(folder.Path() + "/HALF.bin")), nullptr);
  EXPECT_EQ(loaded->url, record.url);
  EXPECT_EQ(loaded->bytes_done, 14u);
  EXPECT_EQ(loaded->in_progress, 0);
  EXPECT_EQ(loaded->key, key);
  engine_quit();
  // The list goes at quit; the stored record stays for the next run.
  EXPECT_EQ(find_resume_record(partial), nullptr);
  engine_startup();
  EXPECT_NE(find_resume_record(partial), nullptr);
  remove_resume_record(partial);
  engine_quit();
  engine_startup();
  EXPECT_EQ(find_resume_record(partial), nullptr);
  engine_quit();
}

TEST(EngineLifetime, ShortcutDocumentsPromisedToDragsGoAtQuit) {
  ::DragRef drag = nullptr;
  ASSERT_EQ(noErr, NewDrag(&drag));
  std::vector<ItemAccessSpec> specs = {ItemAccessSpec(
      RemoteItemSpec("ftp://anna@h.example/promised-at-quit.txt", MakeEncodingList(kCFStringEncodingUTF8)),
      SessionOptions())};
  AddItemAccessSpecsToDragItem(specs, drag, 1, false, false);
  std::unique_ptr<QMimeData> data(QuoltNewMimeDataFromDrag(drag));
  DisposeDrag(drag);
  ASSERT_TRUE(data->hasUrls());
  std::string path = data->urls()[0].toLocalFile().toStdString();
  std::string folder = path.substr(0, path.rfind('/'));
  std::string name = path.substr(path.rfind('/') + 1);
  ASSERT_TRUE(testpeers::Exists(path));
  ASSERT_GE(Traces(folder, name), 1);

  engine_quit();
  EXPECT_FALSE(testpeers::Exists(path));
  EXPECT_EQ(Traces(folder, name), 0);
}
