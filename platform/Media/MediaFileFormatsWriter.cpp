// Writes the header of the MIME types of every file format Qt Multimedia
// knows, whether or not its backend decodes them, to the file named by its
// argument: the program looks them up without loading Qt Multimedia.
#include <QMediaFormat>
#include <QMimeType>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) return 1;
  std::fprintf(out,
               "// Written by the build (quolt-media-file-formats) from its Qt Multimedia.\n"
               "#pragma once\n\n"
               "inline constexpr const char* kMediaFileFormatMimeTypes[] = {\n");
  for (int f = 0; f <= int(QMediaFormat::LastFileFormat); ++f) {
    const QMimeType type = QMediaFormat(QMediaFormat::FileFormat(f)).mimeType();
    if (type.isValid()) std::fprintf(out, "    \"%s\",\n", qPrintable(type.name()));
  }
  std::fprintf(out, "};\n");
  return std::fclose(out) == 0 ? 0 : 1;
}
