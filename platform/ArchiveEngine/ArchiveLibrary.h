// libarchive, loaded the first time an archive is read or made. Most
// sessions never expand a download nor archive an upload, and the library
// with what it pulls in (libxml2 and the compressors) holds most of a
// megabyte of every process that links it, so the program does not link it.
#pragma once

#include <archive.h>
#include <archive_entry.h>

// The library's functions the engine calls, by their names without "archive_".
// clang-format off
#define QUOLT_ARCHIVE_FUNCTIONS(X) \
  X(entry_copy_hardlink) X(entry_copy_pathname) X(entry_copy_stat) X(entry_copy_symlink) X(entry_filetype) \
  X(entry_free) X(entry_hardlink) X(entry_new) X(entry_pathname) X(entry_perm) X(entry_set_filetype) \
  X(entry_set_perm) X(entry_set_size) X(entry_size) X(entry_size_is_set) X(entry_symlink) X(filter_code) \
  X(filter_count) X(format) X(read_data_block) X(read_free) X(read_new) X(read_next_header) \
  X(read_open_filename) X(read_open_memory) X(read_support_filter_all) X(read_support_format_gnutar) X(read_support_format_lha) \
  X(read_support_format_rar) X(read_support_format_rar5) X(read_support_format_raw) \
  X(read_support_format_tar) X(read_support_format_zip) X(write_add_filter_gzip) X(write_close) X(write_data) \
  X(write_data_block) X(write_disk_new) X(write_disk_set_options) X(write_finish_entry) X(write_free) \
  X(write_header) X(write_new) X(write_open_fd) X(write_set_format_pax_restricted) X(write_set_format_raw) \
  X(write_set_format_zip)
// clang-format on

struct ArchiveLibrary {
#define QUOLT_ARCHIVE_POINTER(name) decltype(&::archive_##name) name;
  QUOLT_ARCHIVE_FUNCTIONS(QUOLT_ARCHIVE_POINTER)
#undef QUOLT_ARCHIVE_POINTER
};

// The library's entry points, loaded once, from any thread; null where the
// library or one of its functions is missing (the loader's reason is written
// to standard error, once), for which the engine knows no format.
const ArchiveLibrary* LoadedArchiveLibrary();
