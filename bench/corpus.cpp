/*
 * Turns directory trees into one fixed-size, repeatable byte stream for the benchmarks.
 * BuildCorpus walks its roots in turn through AppendTree, which recurses depth first over sorted
 * entries and hands each regular file to AppendFile. All three share one output vector and one
 * target Size, and each of them stops adding once the vector reaches that size.
 */
#include "corpus.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace pelkan::bench {

namespace {

namespace fs = std::filesystem;

void AppendBytes(std::vector<uint8_t>& Out, const std::string& Bytes) {
  Out.insert(Out.end(), Bytes.begin(), Bytes.end());
}

// Appends one file, header first, without reading past what the stream still needs.
// An unreadable file is left out whole.
void AppendFile(const fs::path& Path, uintmax_t FileSize, size_t Size, std::vector<uint8_t>& Out) {
  std::ifstream File(Path, std::ios::binary);
  if (!File) return;
  const size_t Start = Out.size();
  AppendBytes(Out, Path.string());
  Out.push_back(0);
  AppendBytes(Out, std::to_string(FileSize));
  Out.push_back(0);
  // The header alone may go past Size. Room is then 0, none of the file's bytes are read, and
  // BuildCorpus cuts off the excess.
  const size_t Room = Out.size() >= Size ? 0 : Size - Out.size();
  const auto Wanted = static_cast<size_t>(std::min<uintmax_t>(FileSize, Room));
  const size_t At = Out.size();
  Out.resize(At + Wanted);
  File.read(reinterpret_cast<char*>(Out.data() + At), static_cast<std::streamsize>(Wanted));
  // A short read rolls back the header too, so no file appears half written.
  if (static_cast<size_t>(File.gcount()) != Wanted) Out.resize(Start);
}

void AppendTree(const fs::path& Dir, size_t Size, std::vector<uint8_t>& Out) {
  std::error_code Error;
  std::vector<fs::directory_entry> Entries;
  for (fs::directory_iterator It(Dir, fs::directory_options::skip_permission_denied, Error), End;
       !Error && It != End; It.increment(Error))
    Entries.push_back(*It);
  // Entries compare by path, so the walk's order does not depend on the order the directory lists
  // them in.
  std::sort(Entries.begin(), Entries.end());
  for (const fs::directory_entry& Entry : Entries) {
    if (Out.size() >= Size) return;
    // Checked first because is_directory follows links, and a link to a parent would walk a tree
    // again.
    if (Entry.is_symlink(Error)) continue;
    if (Entry.is_directory(Error)) {
      AppendTree(Entry.path(), Size, Out);
    } else if (Entry.is_regular_file(Error)) {
      const uintmax_t FileSize = Entry.file_size(Error);
      if (!Error) AppendFile(Entry.path(), FileSize, Size, Out);
    }
  }
}

}  // namespace

TCorpus BuildCorpus(const std::string& Name, const std::vector<std::string>& Roots,
                    size_t Size) {
  TCorpus Corpus{Name, "", {}};
  std::vector<uint8_t>& Out = Corpus.Data;
  Out.reserve(Size);
  for (const std::string& Root : Roots) {
    if (Out.size() >= Size) break;
    const size_t Before = Out.size();
    AppendTree(Root, Size, Out);
    if (Out.size() > Before) Corpus.Sources += (Corpus.Sources.empty() ? "" : ", ") + Root;
  }
  if (Out.empty()) throw std::runtime_error("no readable files for the " + Name + " corpus");
  const size_t Filled = Out.size();
  if (Filled < Size) Corpus.Sources += " (repeated)";
  Out.resize(Size);
  // Copies from earlier bytes, which works for any Filled: with Filled 3 holding abc and Size 8,
  // the stream becomes abcabcab.
  for (size_t I = Filled; I < Size; ++I) Out[I] = Out[I - Filled];
  return Corpus;
}

std::vector<TCorpus> StandardCorpora() {
  std::vector<TCorpus> Corpora;
  Corpora.push_back(BuildCorpus("text", {"/usr/include", "/usr/share"}, CorpusSize));
  Corpora.push_back(BuildCorpus("binary", {"/usr/bin", "/usr/lib"}, CorpusSize));
  return Corpora;
}

}  // namespace pelkan::bench
