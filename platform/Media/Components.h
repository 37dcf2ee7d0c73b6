// The Component Manager's registry of media importers, answered from what
// Qt reads here: a graphics importer ('grip') for each image format of
// QImageReader, a movie importer ('eat ') for each file format that Qt
// Multimedia can decode (sound as well as video, as the old movie importers
// took both). Each format is registered twice: under its extensions' subtype
// codes with movieImportSubTypeIsFileExtension set, and under the classic
// file type codes of its MIME type without it. Qt Multimedia is asked for
// its formats only by a question that could find a movie importer.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

#include <string>

typedef struct QuoltComponentRecord* Component;

struct ComponentDescription {
  OSType componentType;
  OSType componentSubType;
  OSType componentManufacturer;
  UInt32 componentFlags;
  UInt32 componentFlagsMask;
};

enum : OSType {
  MovieImportType = FOUR_CHAR_CODE("eat "),
  GraphicsImporterComponentType = FOUR_CHAR_CODE("grip"),
};

enum : UInt32 {
  canMovieImportFiles = 1L << 1,
  movieImportSubTypeIsFileExtension = 1L << 12,
};

// The component after aComponent (null: the first) that matches: type,
// subtype and manufacturer when not 0, and the flags under the mask. Null
// when none is left.
Component FindNextComponent(Component aComponent, ComponentDescription* looking);
long CountComponents(ComponentDescription* looking);
// The description and the name (the format's MIME type) of a component;
// paramErr for null.
OSErr GetComponentDescription(Component component, ComponentDescription* description, std::string* name);
