// The classic file layer of the older modules: plain functions over volume,
// folder and Pascal name (or FSSpec) that return Mac OS statuses and never
// throw. Names and comments are in the system text encoding, UTF-8 here.
#pragma once

#include "platform/AppleEvents/AEDataModel.h"
#include "platform/Files/Files.h"

#include <cstdio>

// ---- Parameter-block wrappers ----
OSErr get_vol_parms(ConstStr255Param volName, FSVolumeRefNum vRefNum, GetVolParmsInfoBuffer* volParmsInfo,
                    SInt32* infoSize);
OSErr create_file_minimal(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param fileName);
OSErr server_copy_file(FSVolumeRefNum srcVRefNum, SInt32 srcDirID, ConstStr255Param srcName, FSVolumeRefNum dstVRefNum,
                       SInt32 dstDirID, ConstStr255Param dstPathname, ConstStr255Param copyName);
OSErr get_volume_info(ConstStr255Param volName, FSVolumeRefNum vRefNum, HParmBlkPtr pb);
OSErr get_volume_info_ext(ConstStr255Param volName, FSVolumeRefNum vRefNum, XVolumeParamPtr pb);
OSErr get_catalog_info(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param name, CInfoPBPtr pb);
OSErr read_uncached(FSIORefNum refNum, SInt32* count, void* buffer);
OSErr write_uncached(FSIORefNum refNum, SInt32* count, const void* buffer);
OSErr get_open_file_location(FSIORefNum refNum, FSVolumeRefNum* vRefNum, SInt32* parID, StringPtr fileName);
OSErr get_fork_sizes(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param name, SInt64* dataSize, SInt64* rsrcSize);
OSErr has_forks(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param name, bool* hasDataFork, bool* hasResourceFork);
OSErr spec_make(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param name, FSSpec* spec);
OSErr spec_open_data_fork(const FSSpec* spec, SInt8 permission, FSIORefNum* refNum);
OSErr spec_open_resource_fork(const FSSpec* spec, SInt8 permission, FSIORefNum* refNum);
OSErr spec_delete(const FSSpec* spec);
// The opened resource file's reference number, -1 on failure (ResError tells why).
short spec_open_res_file(const FSSpec* spec, SInt8 permission);
OSErr spec_get_finder_info(const FSSpec* spec, FInfo* info);
OSErr spec_get_fork_sizes(const FSSpec* spec, SInt64* dataSize, SInt64* rsrcSize);
OSErr spec_get_folder_finder_info(const FSSpec* spec, DInfo* info);

// ---- Volume tests ----
bool has_open_deny(const GetVolParmsInfoBuffer* volParms);
bool has_copy_file(const GetVolParmsInfoBuffer* volParms);
bool has_desktop_manager(const GetVolParmsInfoBuffer* volParms);
bool is_drop_box_access(SInt8 userAccess);
OSErr real_volume_ref(ConstStr255Param volName, FSVolumeRefNum vRefNum, FSVolumeRefNum* realVRefNum);
OSErr check_volume_lock(ConstStr255Param volName, FSVolumeRefNum vRefNum);

// ---- Finder comments ----
constexpr size_t kMaxCommentToWrite = 200;
OSErr open_desktop_database(ConstStr255Param volName, FSVolumeRefNum vRefNum, SInt16* dtRefNum, bool* newDTDatabase);
OSErr set_comment(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param name, ConstStr255Param comment);
OSErr get_comment(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param name, StringPtr comment);
OSErr get_comment_id(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param name, SInt16* commentID);
OSErr get_old_desktop_comment(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param name, StringPtr comment);
OSErr copy_comment(FSVolumeRefNum srcVRefNum, SInt32 srcDirID, ConstStr255Param srcName, FSVolumeRefNum dstVRefNum,
                   SInt32 dstDirID, ConstStr255Param dstName);

// ---- Folder operations ----
typedef void (*IterateFilterProcPtr)(const CInfoPBRec* cpbPtr, bool* quitFlag, void* yourDataPtr);

OSErr get_directory_id(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param name, SInt32* theDirID,
                       bool* isDirectory);
OSErr get_folder_finder_info(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param name, DInfo* info);
OSErr get_destination_folder(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param name, SInt32* theDirID,
                             bool* isDirectory, bool* isDropBox);
OSErr name_from_path(ConstStr255Param pathname, StringPtr name);
OSErr delete_directory_contents(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param name);
OSErr delete_directory(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param name);
OSErr iterate_directory(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param name, UInt16 maxLevels,
                        IterateFilterProcPtr iterateFilter, void* yourDataPtr);
OSErr spec_iterate_directory(const FSSpec* spec, UInt16 maxLevels, IterateFilterProcPtr iterateFilter,
                             void* yourDataPtr);

// ---- Opening and copying ----
enum : SInt16 { dmRd = 1, dmWr = 2, dmRdDenyRd = 0x10, dmRdDenyWr = 0x20, dmWrDenyRd = 0x10, dmWrDenyWr = 0x20 };
OSErr open_data_fork_deny(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param name, SInt16 denyModes,
                          FSIORefNum* refNum);
OSErr open_resource_fork_deny(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param name, SInt16 denyModes,
                              FSIORefNum* refNum);
OSErr copy_fork_contents(FSIORefNum srcRefNum, FSIORefNum dstRefNum, void* copyBufferPtr, SInt32 copyBufferSize);
OSErr copy_file_attributes(FSVolumeRefNum srcVRefNum, SInt32 srcDirID, ConstStr255Param srcName,
                           FSVolumeRefNum dstVRefNum, SInt32 dstDirID, ConstStr255Param dstName, bool copyLock);
OSErr check_free_space(FSVolumeRefNum srcVRefNum, SInt32 srcDirID, ConstStr255Param srcName, FSVolumeRefNum dstVRefNum,
                       bool* spaceOK);
// Copies a file with its forks, Finder information and comment into a
// folder. The copy is written under a temporary name and renamed when whole.
OSErr file_copy(FSVolumeRefNum srcVRefNum, SInt32 srcDirID, ConstStr255Param srcName, FSVolumeRefNum dstVRefNum,
                SInt32 dstDirID, ConstStr255Param dstPathname, ConstStr255Param copyName, void* copyBufferPtr,
                SInt32 copyBufferSize, bool preflight);
OSErr spec_copy_file(const FSSpec* srcSpec, const FSSpec* dstSpec, ConstStr255Param copyName, void* copyBufferPtr,
                     SInt32 copyBufferSize, bool preflight);

// ---- Full paths, Unicode names and stdio streams ----
// A POSIX path, or a colon-separated path from a volume's name.
OSErr location_from_full_path(SInt16 fullPathLength, const void* fullPath, FSSpec* spec);
TextEncoding system_text_encoding();
OSErr pascal_to_unicode_name(ConstStr255Param pascalName, HFSUniStr255* unicodeName);
FILE* spec_fopen(const FSSpec* spec, const char* mode);
FILE* ref_fopen(const FSRef* ref, const char* mode);

// ---- Files in Apple events ----
// An 'alis' descriptor holding a new alias of the file; paramErr when no
// alias could be made of it.
OSErr make_alias_descriptor(const FSSpec* spec, AEDesc* result);
// The object specifier of the file in the container: class 'alis', key form
// 'indx', the file's alias descriptor as its key.
OSErr make_file_object_specifier(const FSSpec* spec, AEDesc* container, AEDesc* result);
