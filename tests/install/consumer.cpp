// Packs a file with the installed library and reads it back. Argument: a directory to
// work in.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "host/stream.h"
#include "pelkan/component.h"
#include "ravlin/component.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string Directory = std::string(argv[1]) + "/";
  const std::string Text(5000, 'x');
  std::ofstream(Directory + "in.txt", std::ios::binary) << Text;
  try {
    pelkan::TPelkan Archiver(nullptr);
    Archiver.SetArchiveName(Directory + "test.lzh");
    Archiver.SetCompressionMethod(pelkan::colh5);
    pelkan::TStringList Files;
    Files.Add(Directory + "in.txt");
    Archiver.SetFilesToProcess(Files);
    Archiver.Compress();
    pelkan::TMemoryStream Out;
    Archiver.ExpandStreamFromArchive(Archiver.ArchiveName(), Out, "in.txt");
    const std::string Back(Out.Bytes().begin(), Out.Bytes().end());
    const pelkan::TRavlin Segmented(nullptr);
    if (Back != Text || Segmented.SegSize() != 1440000) {
      std::cerr << "consumer: the entry did not come back\n";
      return 1;
    }
  } catch (const pelkan::Exception& E) {
    std::cerr << "consumer: " << E.what() << '\n';
    return 1;
  }
  std::cout << "consumer ok\n";
  return 0;
}
