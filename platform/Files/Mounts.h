// Where the volumes are mounted, as Linux's mount table has it. A volume's
// name is the last part of its mount point, which two mounts can share
// (/media/a/data and /media/b/data); the mount point and what is mounted
// there tell them apart.
#pragma once

#include "platform/Files/Files.h"

#include <string>
#include <vector>

struct QuoltMount {
  std::string source;  // the table's first field: "/dev/sdb1", "tmpfs", a server's share
  std::string point;   // the mount point, its escapes undone
};

// The mounted file systems, in the table's order.
std::vector<QuoltMount> QuoltMountTable();
// The volume's mount point (its root folder); empty for an unknown volume.
std::string QuoltVolumeMountPoint(FSVolumeRefNum volume);
// What is mounted at the volume's root (the last mount there); empty when
// the table does not list its root.
std::string QuoltVolumeMountSource(FSVolumeRefNum volume);
