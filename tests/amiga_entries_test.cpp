#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "host/stream.h"
#include "pelkan/archive.h"
#include "pelkan/component.h"
#include "pelkan/name_encoding.h"
#include "support/archive_builder.h"
#include "support/file_bytes.h"
#include "support/listing.h"
#include "support/temp_dir.h"

using namespace pelkan;

namespace {

namespace fs = std::filesystem;

const std::string Hello = "hello world\n";
// Amiga archivers keep a file's comment behind a 0 byte in the name field.
const std::string NameWithComment("hello.txt\0a file comment", 24);

TStringList ListOfArchive(const std::vector<uint8_t>& Archive, bool Extended = true) {
  TPelkan Pelkan(nullptr);
  Pelkan.SetReadExtendedFormats(Extended);
  TMemoryStream Stream(Archive);
  TStringList List;
  Pelkan.ScanCompressedStream(Stream, List);
  return List;
}

// Extracts every entry of Archive below Dir + "out/" with the component, extended formats
// read, and returns what it made.
TStringList ExpandAll(const std::string& Dir, const std::vector<uint8_t>& Archive) {
  WriteBytes(Dir + "in.lzh", Archive);
  TPelkan Pelkan(nullptr);
  Pelkan.SetReadExtendedFormats(true);
  Pelkan.SetArchiveName(Dir + "in.lzh");
  Pelkan.SetTargetPath(Dir + "out/");
  Pelkan.SetMakeDirectories(true);
  Pelkan.SetExceptionOnFileError(true);
  Pelkan.Expand();
  TStringList Made;
  Made.Assign(Pelkan.ProcessedFiles());
  return Made;
}

struct TCommentCase {
  const char* What;
  std::vector<uint8_t> Archive;
  std::string Comment;
};

std::vector<TCommentCase> CommentCases() {
  return {
      {"level 0", BuildArchive({{NameWithComment, Hello}}), "a file comment"},
      {"level 1", BuildArchive({{NameWithComment, Hello, "-lh0-", 1}}), "a file comment"},
      {"level 2, 0x71 as Amiga archivers write it",
       WideArchive({{"hello.txt", Hello, "-lh0-", false, {{0x71, "This is a comment on the file."}}}}),
       "This is a comment on the file."},
      {"level 3, 0x3F",
       WideArchive({{"hello.txt", Hello, "-lh0-", true, {{0x3F, "a \x1b comment"}}}}),
       "a \x1b comment"},
  };
}

}  // namespace

// The name ends at the first 0 byte; what follows is the comment, which never becomes part
// of a path: listing, extracting and the archive API all go by the cut name.
TEST(AmigaEntries, CommentsAreKeptApartFromTheName) {
  for (const TCommentCase& Case : CommentCases()) {
    SCOPED_TRACE(Case.What);
    const TStringList List = ListOfArchive(Case.Archive);
    ASSERT_EQ(List.Count(), 1);
    EXPECT_EQ(List[0], "hello.txt");
    EXPECT_EQ(InfoOf(List, 0).Comment, Case.Comment);
    EXPECT_EQ(InfoOf(List, 0).Kind, ekFile);

    const TTempDir Dir;
    const TStringList Made = ExpandAll(Dir.Path(), Case.Archive);
    ASSERT_EQ(Made.Count(), 1);
    EXPECT_EQ(ReadTestFile(Dir.Path() + "out/hello.txt"), Hello);
    EXPECT_EQ(std::distance(fs::directory_iterator(Dir.Path() + "out"), fs::directory_iterator()),
              1);

    TArchiveReader Reader = TArchiveReader::Open(Case.Archive);
    ASSERT_EQ(Reader.Entries().size(), 1u);
    EXPECT_EQ(Reader.Entries()[0].Name, "hello.txt");
    EXPECT_EQ(Reader.Entries()[0].StoredName, "hello.txt");
    EXPECT_EQ(Reader.Entries()[0].Comment, Case.Comment);
    EXPECT_TRUE(Reader.Test().Succeeded());
    const std::vector<uint8_t> Data = Reader.ReadBytes("hello.txt");
    EXPECT_EQ(std::string(Data.begin(), Data.end()), Hello);
  }
}

// Without extended formats the component lists the name field as it always did.
TEST(AmigaEntries, ClassicReadingKeepsTheWholeNameField) {
  const TStringList List = ListOfArchive(BuildArchive({{NameWithComment, Hello}}), false);
  ASSERT_EQ(List.Count(), 1);
  EXPECT_EQ(List[0], NameWithComment);
  EXPECT_EQ(InfoOf(List, 0).Comment, "");
}

// Deleting another entry writes a level-0 or level-1 header anew: its comment stays (a
// level-0 header comes back byte for byte).
TEST(AmigaEntries, RewritingKeepsTheCommentInTheNameField) {
  for (const uint8_t Level : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(Level));
    const TTempDir Dir;
    const std::vector<uint8_t> Kept = BuildArchive({{NameWithComment, Hello, "-lh0-", Level}}, false);
    std::vector<uint8_t> Archive = Kept;
    const std::vector<uint8_t> Other = BuildArchive({{"other.txt", "x", "-lh0-", Level}});
    Archive.insert(Archive.end(), Other.begin(), Other.end());
    WriteBytes(Dir.Path() + "a.lzh", Archive);
    TPelkan Pelkan(nullptr);
    Pelkan.SetReadExtendedFormats(true);
    Pelkan.SetArchiveName(Dir.Path() + "a.lzh");
    Pelkan.SetFilesToProcess(ListOf({"other.txt"}));
    Pelkan.Delete();
    const std::vector<uint8_t> Rewritten = ReadBytes(Dir.Path() + "a.lzh");
    const TStringList List = ListOfArchive(Rewritten);
    ASSERT_EQ(List.Count(), 1);
    EXPECT_EQ(List[0], "hello.txt");
    EXPECT_EQ(InfoOf(List, 0).Comment, "a file comment");
    std::vector<uint8_t> Expected = Kept;
    Expected.push_back(0);
    if (Level == 0) {
      EXPECT_EQ(Rewritten, Expected);
    }
  }
}

// A comment given to the archive writer is read back at every level it writes: at level 2
// in extended header 0x3F, at levels 0 and 1 behind a 0 byte in the name field.
TEST(AmigaEntries, WrittenCommentsReadBack) {
  for (const TPelkanArchiveType Level : {caLHARC, caLHA, caLHA2}) {
    SCOPED_TRACE(static_cast<int>(Level));
    std::ostringstream Out;
    TArchiveWriter Writer = TArchiveWriter::Create(Out, {.Method = colh5, .HeaderLevel = Level});
    const TArchiveEntry Written =
        Writer.AddBytes("docs/hello.txt", Hello, {.Comment = "a file comment"});
    EXPECT_EQ(Written.Comment, "a file comment");
    EXPECT_EQ(Written.Name, "docs/hello.txt");
    Writer.AddBytes("plain.txt", Hello);
    Writer.Finish();
    const std::string Bytes = Out.str();
    const std::string Stored = Level == caLHA2 ? std::string("\x3F" "a file comment")
                                               : std::string("hello.txt\0a file comment", 24);
    EXPECT_NE(Bytes.find(Stored), std::string::npos);

    TArchiveReader Reader = TArchiveReader::Open(std::span(
        reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size()));
    ASSERT_EQ(Reader.Entries().size(), 2u);
    EXPECT_EQ(Reader.Entries()[0].Name, "docs/hello.txt");
    EXPECT_EQ(Reader.Entries()[0].Comment, "a file comment");
    EXPECT_EQ(Reader.Entries()[1].Comment, "");
    const std::vector<uint8_t> Data = Reader.ReadBytes("docs/hello.txt");
    EXPECT_EQ(std::string(Data.begin(), Data.end()), Hello);
  }
}

// The name field of levels 0 and 1 holds the name and the comment together.
TEST(AmigaEntries, CommentTooLongForTheNameFieldIsALimit) {
  std::ostringstream Out;
  TArchiveWriter Writer = TArchiveWriter::Create(Out, {.HeaderLevel = caLHARC});
  try {
    Writer.AddBytes("a.txt", Hello, {.Comment = std::string(228, 'c')});
    FAIL() << "a comment past the name field was written";
  } catch (const EArchiveError& Error) {
    EXPECT_EQ(Error.Code(), TArchiveErrorCode::Unsupported);
    EXPECT_NE(Error.Reason().find("comment too long"), std::string::npos) << Error.what();
  }
  EXPECT_EQ(Writer.AddBytes("a.txt", Hello, {.Comment = std::string(227, 'c')}).Comment.size(), 227u);
}

// Shift_JIS read from the start of a name: a lead byte (0x81-0x9F, 0xE0-0xEF) takes the
// next byte when it is a trail byte (0x40-0x7E, 0x80-0xFC).
TEST(AmigaEntries, ShiftJisTrailBytes) {
  const struct {
    std::string Name;
    bool Trail;
  } Cases[] = {
      {"\x95\x5C", true},               // 表
      {"\x8F\x5C", true},               // 十
      {"dir\\\x97\x5C", true},          // dir\予
      {"\x95\x5C\\", false},            // 表\ : the delimiter follows the character
      {"\x81\x20\\", false},            // 0x20 is no trail byte: 0x81 stands alone
      {"\x95\x5C\x5C\x5C", false},      // 表, then two delimiters
      {"\x95\x95\x5C", false},          // 0x95 0x95 is a character, then a delimiter
      {"\xF0\x5C", false},              // 0xF0 is no lead byte here
      {"plain\\", false},
      {"", false},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(EndsInShiftJisTrailByte(Case.Name), Case.Trail);
  }
}

// An empty entry whose name ends in a delimiter is a directory, whatever its method, as
// Amiga archivers store one; a name whose last byte only belongs to a Shift_JIS character
// is not. Extracting makes the directory.
TEST(AmigaEntries, EmptyEntriesNamedWithADelimiterAreDirectories) {
  const struct {
    TTestEntry Entry;
    TPelkanEntryKind Kind;
  } Cases[] = {
      {{"02_EmptyDir\\", ""}, ekDirectory},
      {{"sub/", "", "-lh5-", 1}, ekDirectory},
      {{"\x8F\x5C\x5C", ""}, ekDirectory},  // 十\ .
      {{"\x95\x5C", ""}, ekFile},           // 表
      {{"\x97\x5C", "", "-lh5-"}, ekFile},  // 予
      {{"full\\", "data"}, ekFile},
      {{"plain.txt", ""}, ekFile},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Entry.Name);
    const std::vector<uint8_t> Archive = BuildArchive({Case.Entry});
    const TStringList List = ListOfArchive(Archive);
    ASSERT_EQ(List.Count(), 1);
    EXPECT_EQ(InfoOf(List, 0).Kind, Case.Kind);
    EXPECT_EQ(InfoOf(ListOfArchive(Archive, false), 0).Kind, ekFile);
    EXPECT_EQ(TArchiveReader::Open(Archive).Entries()[0].Kind, Case.Kind);
  }

  const std::vector<uint8_t> Archive = BuildArchive(
      {{"02_EmptyDir\\", ""}, {"sub/", "", "-lh5-", 1}, {"02_EmptyDir\\f.txt", Hello}});
  const TTempDir Dir;
  ExpandAll(Dir.Path(), Archive);
  EXPECT_TRUE(fs::is_directory(Dir.Path() + "out/02_EmptyDir"));
  EXPECT_TRUE(fs::is_directory(Dir.Path() + "out/sub"));
  EXPECT_EQ(ReadTestFile(Dir.Path() + "out/02_EmptyDir/f.txt"), Hello);

  TArchiveReader Reader = TArchiveReader::Open(Archive);
  const TOperationResult Result = Reader.Extract(Dir.Path() + "api");
  EXPECT_TRUE(Result.Succeeded());
  EXPECT_TRUE(fs::is_directory(Dir.Path() + "api/02_EmptyDir"));
  EXPECT_TRUE(fs::is_directory(Dir.Path() + "api/sub"));
  EXPECT_EQ(ReadTestFile(Dir.Path() + "api/02_EmptyDir/f.txt"), Hello);
}
