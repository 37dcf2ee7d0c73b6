/*
 * Keeps the open resource files in one chain and hands out their resources as handles. Opening
 * reads a fork, from a sidecar or from the application's own file, and ResourceFork::Parse turns
 * it into a list; a handle is made when a resource is first asked for. Adding, changing and
 * removing alter only memory and leave marks, which UpdateResFile looks for before it builds and
 * writes the fork; CloseResFile runs it as well. The chain, the current file and the last status
 * are shared by these calls with no lock, so two must not run at once.
 */
#include "platform/ResourceManager/Resources.h"

#include "platform/CoreFoundation/CoreFoundation.h"
#include "platform/Files/AppleDouble.h"
#include "platform/MemoryManager/MacMemory.h"
#include "platform/ResourceManager/ResourceFork.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <list>
#include <vector>

namespace {

OSErr last_resource_status = noErr;

// The bytes live in one place at a time: in resource.data while handle is null, in the handle's
// block otherwise. Load, DetachResource and ReleaseResource move them across, and Parts relies on
// this to know where to look.
struct LoadedResource {
  ResourceFork::Resource resource;  // data moves into the handle once loaded
  Handle handle = nullptr;
};

struct ResourceFile {
  short ref_num = 0;
  std::string path;
  bool is_application = false;  // the fork is the file itself, not a sidecar
  bool writable = false;
  // Set when a resource is added or removed. A removed resource is gone from the list and could
  // not carry a mark of its own.
  bool map_changed = false;
  // A list, so that the iterators FindHandle gives out survive changes to other entries.
  std::list<LoadedResource> resources;
};

// Opened last first: the search order of GetResource.
std::list<ResourceFile>& OpenFiles() {
  // Never destroyed: the application's file stays open to the end.
  static auto* files = new std::list<ResourceFile>;
  return *files;
}
// The reference number where searches begin; -1 when there is no current file.
short current_file = -1;
short next_ref_num = 2;  // 0 and 1 stand for the system's files elsewhere
bool application_file_tried = false;

// Also used to record a final status that may be noErr, as UpdateResFile does.
OSErr Fail(OSErr status) {
  last_resource_status = status;
  return status;
}

ResourceFile* FindFile(short ref_num) {
  for (ResourceFile& file : OpenFiles())
    if (file.ref_num == ref_num) return &file;
  return nullptr;
}

bool FindHandle(Handle handle, ResourceFile** out_file, std::list<LoadedResource>::iterator* out_res) {
  // Resources not loaded yet have a null handle too, so without this check null would match the
  // first of them.
  if (handle == nullptr) return false;
  for (ResourceFile& file : OpenFiles())
    for (auto it = file.resources.begin(); it != file.resources.end(); ++it)
      if (it->handle == handle) {
        *out_file = &file;
        *out_res = it;
        return true;
      }
  return false;
}

OSErr ReadWholeFile(const std::string& path, std::vector<UInt8>& bytes) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? OSErr(fnfErr) : OSErr(ioErr);
  struct stat info {};
  // Asked of the open descriptor, so the answer is about the very file that is read next.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > 32L * 1024 * 1024) {
    close(fd);
    return mapReadErr;
  }
  bytes.resize(size_t(info.st_size));
  size_t done = 0;
  // A read may return fewer bytes than asked for, or be interrupted by a signal, so it goes on
  // until the buffer is full or nothing more comes.
  while (done < bytes.size()) {
    ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  close(fd);
  // Drops the zeros that resize put beyond the last byte read, so Parse checks its offsets against
  // real content.
  bytes.resize(done);
  return noErr;
}

OSErr ReadFork(const std::string& path, bool is_application, std::vector<UInt8>& fork) {
  if (is_application) return ReadWholeFile(path, fork);
  // The path names the file itself, not its sidecar: a missing file must give fnfErr, while one
  // without a fork gives an empty fork.
  if (access(path.c_str(), F_OK) != 0) return fnfErr;
  AppleDouble::Sidecar sidecar;
  OSErr status = AppleDouble::Read(path, sidecar);
  // The sidecar code says ioErr for a damaged or oversized sidecar: to the
  // Resource Manager that is a damaged map.
  if (status == ioErr) return mapReadErr;
  if (status != noErr) return status;
  if (sidecar.resource_fork)
    fork.assign(sidecar.resource_fork->begin(), sidecar.resource_fork->end());
  else
    fork.clear();
  return noErr;
}

// Replaces the resource fork in the sidecar, keeping its other entries. A
// damaged sidecar fails with ioErr and stays as it is: what it holds may
// still be worth more to its owner than the fork written now.
OSErr WriteFork(const std::string& path, const std::vector<UInt8>& fork) {
  AppleDouble::Sidecar sidecar;
  OSErr status = AppleDouble::Read(path, sidecar);
  if (status != noErr) return status;
  sidecar.resource_fork = std::string(fork.begin(), fork.end());
  return AppleDouble::Write(path, sidecar);
}

short OpenFork(const std::string& path, bool is_application, SInt8 permission) {
  // A file that is open already becomes current again and keeps the writable flag of its first
  // opening; reading it twice would lose changes not yet written.
  for (ResourceFile& file : OpenFiles())
    if (file.path == path) {
      current_file = file.ref_num;
      last_resource_status = noErr;
      return file.ref_num;
    }
  std::vector<UInt8> fork;
  OSErr status = ReadFork(path, is_application, fork);
  std::vector<ResourceFork::Resource> parsed;
  if (status == noErr) status = ResourceFork::Parse(fork, parsed);
  if (status != noErr) {
    Fail(status);
    return -1;
  }
  // Nothing below reports a failure, so a reference number is used up only by a fork that parsed.
  ResourceFile file;
  file.ref_num = next_ref_num++;
  file.path = path;
  file.is_application = is_application;
  // The application's file is read-only whatever was asked, and AddResource, ChangedResource and
  // RemoveResource all refuse it through this flag.
  file.writable = !is_application && (permission == fsCurPerm || (permission & fsWrPerm) != 0);
  for (auto& r : parsed) file.resources.push_back(LoadedResource{std::move(r), nullptr});
  // The application's file stays at the bottom of the chain.
  if (is_application)
    OpenFiles().push_back(std::move(file));
  else
    OpenFiles().push_front(std::move(file));
  current_file = is_application ? OpenFiles().back().ref_num : OpenFiles().front().ref_num;
  last_resource_status = noErr;
  return current_file;
}

void EnsureApplicationFile() {
  if (application_file_tried) return;
  // Set before the attempt, so a bundle without the file is not tried again at every call.
  application_file_tried = true;
  // OpenFork makes the file it opens current. That is undone when another file was current before;
  // otherwise the application's file stays current.
  short saved = current_file;
  const char* bundle = QuoltBundleGetPath(CFBundleGetMainBundle());
  if (bundle != nullptr) OpenFork(std::string(bundle) + "/Quolt.rsrc", true, fsRdPerm);
  if (saved != -1) current_file = saved;
}

Handle Load(LoadedResource& r) {
  if (r.handle == nullptr) {
    // Copies the bytes into a new block. When that fails they are still in resource.data, and a
    // later call can try again.
    if (PtrToHand(r.resource.data.data(), &r.handle, long(r.resource.data.size())) != noErr) {
      Fail(memFullErr);
      return nullptr;
    }
    // The handle holds the only copy from here on, and later calls return the same handle.
    r.resource.data.clear();
  }
  last_resource_status = noErr;
  return r.handle;
}

Handle FindIn(ResourceFile& file, ResType type, short id) {
  for (LoadedResource& r : file.resources)
    if (r.resource.type == type && r.resource.id == id) return Load(r);
  return nullptr;
}

// The resources as they are now, their bytes left where they lie: a loaded
// one's are its handle's block.
std::vector<ResourceFork::Part> Parts(const ResourceFile& file) {
  std::vector<ResourceFork::Part> parts;
  parts.reserve(file.resources.size());
  for (const LoadedResource& r : file.resources) {
    ResourceFork::Part& part = parts.emplace_back();
    part.type = r.resource.type;
    part.id = r.resource.id;
    part.name = r.resource.name;
    part.has_name = r.resource.has_name;
    // Cleared in the part only. The live resource keeps its mark until the write has succeeded.
    part.attributes = r.resource.attributes & ~resChanged;
    if (r.handle != nullptr) {
      // This points straight into the block, so the parts are good only until a handle is resized
      // or disposed of. UpdateResFile uses them at once.
      part.data = reinterpret_cast<const UInt8*>(*r.handle);
      // The size is asked for now, so a handle that has grown since loading is written whole.
      part.size = size_t(GetHandleSize(r.handle));
    } else {
      part.data = r.resource.data.data();
      part.size = r.resource.data.size();
    }
  }
  return parts;
}

}  // namespace

OSErr ResError() { return last_resource_status; }

void QuoltSetResError(OSErr status) { last_resource_status = status; }

short QuoltOpenResFile(const std::string& path, SInt8 permission) {
  EnsureApplicationFile();
  return OpenFork(path, false, permission);
}

void QuoltCreateResFile(const std::string& path) {
  std::vector<UInt8> fork;
  if (access(path.c_str(), F_OK) != 0) {
    // O_EXCL makes this fail if the file has appeared since the check above, and ENOENT can then
    // only concern the folder.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      Fail(errno == ENOENT ? OSErr(dirNFErr) : OSErr(ioErr));
      return;
    }
    close(fd);
  } else {
    OSErr status = ReadFork(path, false, fork);
    if (status != noErr) {
      Fail(status);
      return;
    }
    // A fork that merely lists no resources counts as present too: the one built below has 256 +
    // 28 + 2 = 286 bytes.
    if (!fork.empty()) {
      Fail(dupFNErr);
      return;
    }
  }
  // The vector type is spelled out because empty braces would fit both Build overloads. With no
  // parts no size limit can be exceeded, so the result is not looked at.
  ResourceFork::Build(std::vector<ResourceFork::Part>{}, fork);
  Fail(WriteFork(path, fork));
}

short FSpOpenResFile(const FSSpec* spec, SInt8 permission) {
  FSRef ref;
  OSErr status = FSpMakeFSRef(spec, &ref);
  if (status != noErr) {
    Fail(status);
    return -1;
  }
  return QuoltOpenResFile(ref.path, permission);
}

void FSpCreateResFile(const FSSpec* spec, OSType creator, OSType fileType, SInt16) {
  FSRef ref;
  OSErr status = FSpMakeFSRef(spec, &ref);
  // Only a missing file is made here and given its type and creator; one that exists goes straight
  // to QuoltCreateResFile with both unchanged.
  if (status == fnfErr) {
    HParamBlockRec block;
    block.ioVRefNum = spec->vRefNum;
    block.ioDirID = spec->parID;
    block.ioNamePtr = const_cast<StringPtr>(spec->name);
    status = PBHCreateSync(&block);
    FInfo info{};
    // The present info is read first so that setting two fields leaves the others as they were.
    if (status == noErr && (status = FSpGetFInfo(spec, &info)) == noErr) {
      info.fdType = fileType;
      info.fdCreator = creator;
      status = FSpSetFInfo(spec, &info);
    }
    // The first attempt failed, so the reference is made again now that the file exists.
    if (status == noErr) status = FSpMakeFSRef(spec, &ref);
  }
  if (status != noErr) {
    Fail(status);
    return;
  }
  QuoltCreateResFile(ref.path);
}

void UpdateResFile(short ref_num) {
  ResourceFile* file = FindFile(ref_num);
  if (file == nullptr) {
    Fail(resFNotFound);
    return;
  }
  // This is settled before the writable check, so updating or closing an unchanged read-only file
  // succeeds.
  bool changed = file->map_changed;
  for (const LoadedResource& r : file->resources) changed = changed || (r.resource.attributes & resChanged) != 0;
  if (!changed) {
    last_resource_status = noErr;
    return;
  }
  if (!file->writable) {
    Fail(wrPermErr);
    return;
  }
  std::vector<UInt8> fork;
  if (!ResourceFork::Build(Parts(*file), fork)) {
    Fail(addResFailed);
    return;
  }
  OSErr status = WriteFork(file->path, fork);
  if (status == noErr) {
    // Marks are cleared only after a successful write, so a failed one can be repeated with
    // nothing forgotten.
    file->map_changed = false;
    for (LoadedResource& r : file->resources) r.resource.attributes &= ~resChanged;
  }
  Fail(status);
}

void CloseResFile(short ref_num) {
  ResourceFile* file = FindFile(ref_num);
  if (file == nullptr) {
    Fail(resFNotFound);
    return;
  }
  if (file->is_application) {
    last_resource_status = noErr;
    return;
  }
  UpdateResFile(ref_num);
  // The file closes even when the update failed, and the caller learns of it from this status, put
  // back at the end.
  OSErr status = last_resource_status;
  for (LoadedResource& r : file->resources) DisposeHandle(r.handle);
  // After this, file points at a destroyed entry and must not be used.
  OpenFiles().remove_if([ref_num](const ResourceFile& f) { return f.ref_num == ref_num; });
  // The current file falls back to the one opened last among those left, and in the end to the
  // application's file.
  if (current_file == ref_num) current_file = OpenFiles().empty() ? -1 : OpenFiles().front().ref_num;
  last_resource_status = status;
}

short CurResFile() {
  EnsureApplicationFile();
  return current_file;
}

void UseResFile(short ref_num) {
  if (FindFile(ref_num) == nullptr) {
    Fail(resFNotFound);
    return;
  }
  current_file = ref_num;
  last_resource_status = noErr;
}

short QuoltApplicationResFile() {
  EnsureApplicationFile();
  for (ResourceFile& file : OpenFiles())
    if (file.is_application) return file.ref_num;
  return -1;
}

Handle GetResource(ResType type, short id) {
  EnsureApplicationFile();
  // Files opened after the current one are skipped. With A opened, then B, the chain is B, A,
  // application; after UseResFile(A) the search covers A and the application's file.
  bool searching = false;
  for (ResourceFile& file : OpenFiles()) {
    if (file.ref_num == current_file) searching = true;
    if (!searching) continue;
    if (Handle h = FindIn(file, type, id)) return h;
  }
  Fail(resNotFound);
  return nullptr;
}

Handle Get1Resource(ResType type, short id) {
  EnsureApplicationFile();
  ResourceFile* file = FindFile(current_file);
  if (file != nullptr)
    if (Handle h = FindIn(*file, type, id)) return h;
  Fail(resNotFound);
  return nullptr;
}

Handle GetNamedResource(ResType type, const unsigned char* name) {
  EnsureApplicationFile();
  // A Pascal string: name[0] is the length, the characters follow. The comparison below is by
  // exact bytes, and has_name keeps an empty wanted name from matching resources without one.
  std::string wanted(reinterpret_cast<const char*>(name + 1), name[0]);
  bool searching = false;
  for (ResourceFile& file : OpenFiles()) {
    if (file.ref_num == current_file) searching = true;
    if (!searching) continue;
    for (LoadedResource& r : file.resources)
      if (r.resource.type == type && r.resource.has_name && r.resource.name == wanted) return Load(r);
  }
  Fail(resNotFound);
  return nullptr;
}

short Count1Resources(ResType type) {
  ResourceFile* file = FindFile(CurResFile());
  short count = 0;
  if (file != nullptr)
    for (const LoadedResource& r : file->resources)
      if (r.resource.type == type) ++count;
  last_resource_status = noErr;
  return count;
}

Handle Get1IndResource(ResType type, short index) {
  ResourceFile* file = FindFile(CurResFile());
  // Counts matching resources from 1. For types X, Y, X and index 2, n goes 1, 1, 2 and the third
  // is loaded. An index past the last match gives resNotFound.
  short n = 0;
  if (file != nullptr)
    for (LoadedResource& r : file->resources)
      if (r.resource.type == type && ++n == index) return Load(r);
  Fail(resNotFound);
  return nullptr;
}

void GetResInfo(Handle resource, short* id, ResType* type, unsigned char* name) {
  ResourceFile* file = nullptr;
  std::list<LoadedResource>::iterator it;
  if (!FindHandle(resource, &file, &it)) {
    Fail(resNotFound);
    return;
  }
  if (id != nullptr) *id = it->resource.id;
  if (type != nullptr) *type = it->resource.type;
  // The buffer must have room for the length byte and up to 255 characters. A resource without a
  // name gives length 0.
  if (name != nullptr) {
    name[0] = UInt8(it->resource.name.size());
    std::memcpy(name + 1, it->resource.name.data(), it->resource.name.size());
  }
  last_resource_status = noErr;
}

StringHandle GetString(short id) { return GetResource(FOUR_CHAR_CODE("STR "), id); }

void AddResource(Handle data, ResType type, short id, const unsigned char* name) {
  ResourceFile* file = FindFile(CurResFile());
  ResourceFile* owner = nullptr;
  std::list<LoadedResource>::iterator it;
  // A handle already in a map is refused: two entries would both dispose of it. It also means the
  // entry replaced below can never hold this same handle. After a failure the caller still owns
  // data.
  if (file == nullptr || data == nullptr || FindHandle(data, &owner, &it) || !file->writable) {
    Fail(addResFailed);
    return;
  }
  LoadedResource r;
  r.resource.type = type;
  r.resource.id = id;
  if (name != nullptr) {
    r.resource.name.assign(reinterpret_cast<const char*>(name + 1), name[0]);
    r.resource.has_name = true;
  }
  r.resource.attributes = resChanged;
  r.handle = data;
  // A resource of the same type and ID is replaced: one of each stays.
  file->resources.remove_if([&](LoadedResource& old) {
    if (old.resource.type != type || old.resource.id != id) return false;
    // Anyone still holding the replaced resource's handle must stop using it here.
    DisposeHandle(old.handle);
    return true;
  });
  file->resources.push_back(std::move(r));
  file->map_changed = true;
  last_resource_status = noErr;
}

void ChangedResource(Handle resource) {
  ResourceFile* file = nullptr;
  std::list<LoadedResource>::iterator it;
  if (!FindHandle(resource, &file, &it)) {
    Fail(resNotFound);
    return;
  }
  if (!file->writable) {
    Fail(resAttrErr);
    return;
  }
  // Only a mark: the bytes are taken from the handle when UpdateResFile runs, so edits made after
  // this call are written too.
  it->resource.attributes |= resChanged;
  last_resource_status = noErr;
}

void RemoveResource(Handle resource) {
  ResourceFile* file = nullptr;
  std::list<LoadedResource>::iterator it;
  if (!FindHandle(resource, &file, &it) || !file->writable) {
    Fail(rmvResFailed);
    return;
  }
  file->resources.erase(it);  // the caller owns the handle now
  file->map_changed = true;
  last_resource_status = noErr;
}

void DetachResource(Handle resource) {
  ResourceFile* file = nullptr;
  std::list<LoadedResource>::iterator it;
  if (!FindHandle(resource, &file, &it)) {
    Fail(resNotFound);
    return;
  }
  // The map keeps the bytes; the caller keeps the handle.
  it->resource.data.assign(*resource, *resource + GetHandleSize(resource));
  // The next GetResource makes a fresh handle from the bytes kept above. A changed mark stays, so
  // UpdateResFile still writes them.
  it->handle = nullptr;
  last_resource_status = noErr;
}

void ReleaseResource(Handle resource) {
  ResourceFile* file = nullptr;
  std::list<LoadedResource>::iterator it;
  if (!FindHandle(resource, &file, &it)) {
    Fail(resNotFound);
    return;
  }
  if (it->resource.attributes & resChanged) {
    Fail(resAttrErr);  // a changed resource stays until it is written
    return;
  }
  // Copied back before the block is freed, since resource.data was emptied on loading and the next
  // Load needs the bytes.
  it->resource.data.assign(*resource, *resource + GetHandleSize(resource));
  DisposeHandle(resource);
  it->handle = nullptr;
  last_resource_status = noErr;
}
