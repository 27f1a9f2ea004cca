#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/dialogs.h"
#include "host/filesystem.h"
#include "pelkan/component.h"
#include "support/file_bytes.h"
#include "support/listing.h"
#include "support/sample_files.h"
#include "support/temp_dir.h"

using namespace pelkan;

namespace {

std::vector<std::string> Sorted(const TStringList& List) {
  std::vector<std::string> Lines = List.Lines();
  std::sort(Lines.begin(), Lines.end());
  return Lines;
}

}  // namespace

TEST(Selection, MatchFileNameTable) {
  struct Case {
    const char* Name;
    const char* Pattern;
    bool Match;
  };
  const Case Cases[] = {
      {"readme.txt", "*.*", true},     {"readme", "*.*", true},
      {"readme", "*", true},           {"readme", "*.", true},
      {"readme.txt", "*.", false},     {"README.TXT", "readme", true},
      {"readme", "readme", true},      {"readme", "readme.*", true},
      {"abc", "ab", false},            {"a.txt", "a?.txt", false},
      {"ab.txt", "a?.txt", true},      {"axyz.txt", "a*b.txt", true},
      {"abc.txt", "*abc.txt", false},  {"x.tar.gz", "x.*", false},
      {"x.tar.gz", "x.tar.*", true},   {"data", "*.t*", false},
      {"data.doc", "*.*txt", true},    {".profile", "*.profile", true},
      {"a.txt", ".txt", false},        {"*abc.txt", "*abc.txt", true},
      {"dir\\a.txt", "dir/a.*", true}, {"dir.x\\readme", "dir.x\\*.txt", false},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(TPelkan::MatchFileName(C.Name, C.Pattern), C.Match) << C.Name << " ~ " << C.Pattern;
}

TEST(Selection, FileInListComparesDirectoriesLiterally) {
  const TStringList List = ListOf({"*.txt", "Dir\\*.c"});
  EXPECT_TRUE(TPelkan::FileInList(List, "a.TXT"));
  EXPECT_FALSE(TPelkan::FileInList(List, "dir\\a.txt"));
  EXPECT_TRUE(TPelkan::FileInList(List, "DIR\\x.c"));
  EXPECT_FALSE(TPelkan::FileInList(List, "dir\\sub\\x.c"));
  EXPECT_TRUE(TPelkan::FileInList(ListOf({"/tmp/arc/*.*"}), "/tmp/arc/a.lzh"));
  EXPECT_FALSE(TPelkan::FileInList(TStringList(), "a.txt"));
}

TEST(Selection, DirectorySearchesHonourMasksSwitchAndAttributes) {
  TTempDir Dir;
  const std::string Root = Dir.Path();
  std::filesystem::create_directories(Root + "sub/.hidden");
  WriteTestFile(Root + "a.txt", "a");
  WriteTestFile(Root + "b.doc", "b");
  WriteTestFile(Root + ".dot.txt", "c");
  WriteTestFile(Root + "sub/c.txt", "d");
  WriteTestFile(Root + "sub/.hidden/d.txt", "e");
  std::filesystem::create_directory_symlink(Root, Root + "sub/loop");

  TStringList List = ListOf({"stale"});
  TPelkan::GetMatchingFiles(List, Root + "*.txt");
  EXPECT_EQ(Sorted(List), (std::vector<std::string>{Root + ".dot.txt", Root + "a.txt"}));

  // Names beginning with a dot are hidden files like any other: taken, and entered.
  TPelkan::GetMatchingFiles(List, Root + "*.txt/S");
  EXPECT_EQ(Sorted(List), (std::vector<std::string>{Root + ".dot.txt", Root + "a.txt",
                                                    Root + "sub/.hidden/d.txt",
                                                    Root + "sub/c.txt"}));
  // Directories are never returned by a file specification, but are with IncludeAll.
  TPelkan::GetMatchingFiles(List, Root + "*");
  EXPECT_EQ(Sorted(List),
            (std::vector<std::string>{Root + ".dot.txt", Root + "a.txt", Root + "b.doc"}));
  TPelkan::GetAllFilesInDir(&List, Root, "*", true);
  EXPECT_EQ(Sorted(List), (std::vector<std::string>{Root + ".dot.txt", Root + "a.txt",
                                                    Root + "b.doc", Root + "sub"}));
  // "/S" alone is a name, not a switch; an empty specification leaves the list alone.
  TPelkan::GetAllFilesInDir(&List, Root, "/S", false);
  EXPECT_TRUE(List.Empty());
  List.Add("kept");
  TPelkan::GetMatchingFiles(List, "");
  EXPECT_EQ(List.Lines(), std::vector<std::string>{"kept"});
  TPelkan::GetMatchingFiles(List, Root + "missing/*.*");
  EXPECT_TRUE(List.Empty());
  TPelkan::GetAllFilesInDir(nullptr, Root, "*", true);
}

// FIFOs and sockets are never listed (opening or reading one may never end); those that
// match are handed back as skipped.
TEST(Selection, DirectorySearchesLeaveOutFifosAndSockets) {
  TTempDir Dir;
  const std::string Root = Dir.Path();
  std::filesystem::create_directory(Root + "sub");
  WriteTestFile(Root + "a.txt", "a");
  WriteTestFile(Root + "sub/b.txt", "b");
  ASSERT_EQ(::mkfifo((Root + "pipe.txt").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((Root + "pipe.dat").c_str(), 0600), 0);
  const std::string Socket = Root + "sub/sock.txt";
  MakeSocketFile(Socket);

  TStringList List;
  TStringList Skipped;
  TPelkan::GetMatchingFiles(List, Root + "*.txt/S", &Skipped);
  EXPECT_EQ(Sorted(List), (std::vector<std::string>{Root + "a.txt", Root + "sub/b.txt"}));
  EXPECT_EQ(Sorted(Skipped), (std::vector<std::string>{Root + "pipe.txt", Socket}));
  TPelkan::GetAllFilesInDir(&List, Root, "*", true);
  EXPECT_EQ(Sorted(List), (std::vector<std::string>{Root + "a.txt", Root + "sub"}));
}

// A search for a tree (adding with Unix metadata) lists links as themselves, whatever they
// point to, and never enters one; directories that match come before their contents; FIFOs
// are still skipped.
TEST(Selection, TreeSearchesListDirectoriesAndLinks) {
  TTempDir Dir;
  const std::string Root = Dir.Path();
  std::filesystem::create_directories(Root + "sub/empty");
  WriteTestFile(Root + "a.txt", "a");
  WriteTestFile(Root + "sub/b.txt", "b");
  std::filesystem::create_directory_symlink(Root, Root + "sub/loop");
  std::filesystem::create_symlink("missing", Root + "dangling.txt");
  std::filesystem::create_symlink("a.txt", Root + "sub/link.doc");
  ASSERT_EQ(::mkfifo((Root + "pipe.txt").c_str(), 0600), 0);

  TStringList List;
  TStringList Skipped;
  TPelkan::GetMatchingFiles(List, Root + "*/S", &Skipped, true);
  EXPECT_EQ(Sorted(List), (std::vector<std::string>{
                              Root + "a.txt", Root + "dangling.txt", Root + "sub",
                              Root + "sub/b.txt", Root + "sub/empty", Root + "sub/link.doc",
                              Root + "sub/loop"}));
  EXPECT_EQ(Skipped.Lines(), std::vector<std::string>{Root + "pipe.txt"});
  const std::vector<std::string> Lines = List.Lines();
  const auto At = [&](const std::string& Path) {
    return std::find(Lines.begin(), Lines.end(), Path) - Lines.begin();
  };
  EXPECT_LT(At(Root + "sub"), At(Root + "sub/b.txt"));
  EXPECT_LT(At(Root + "sub"), At(Root + "sub/empty"));

  // The mask chooses directories and links too; the search still goes below them all.
  TPelkan::GetMatchingFiles(List, Root + "*.txt/S", nullptr, true);
  EXPECT_EQ(Sorted(List), (std::vector<std::string>{Root + "a.txt", Root + "dangling.txt",
                                                    Root + "sub/b.txt"}));
}

TEST(Selection, SearchTakesInWhatTheLineWouldAdd) {
  struct Case {
    const char* Line;
    const char* Path;
    bool Taken;
  };
  const Case Cases[] = {
      {"dir/*.*", "dir/arc.$$$", true},      {"dir/*.*/S", "dir/arc.$$$", true},
      {"dir/*.*/s", "dir/sub/arc.$$$", true}, {"dir/*.*", "dir/sub/arc.$$$", false},
      {"dir/*.txt/S", "dir/arc.$$$", false}, {"dir2/*.*/S", "dir/arc.$$$", false},
      {"dir/arc.$$$", "dir/arc.$$$", true},  {"DIR\\ARC.$$$", "dir/arc.$$$", true},
      {"dir/arc", "dir/arc.$$$", false},     {"di/*.*/S", "dir/arc.$$$", false},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(TPelkan::SearchTakesIn(ListOf({C.Line}), C.Path), C.Taken)
        << C.Line << " " << C.Path;
}

TEST(Selection, StoredNamesFollowPathCaseAndDriveRules) {
  TPelkan Pelkan(nullptr);
  EXPECT_EQ(Pelkan.FixStoredFilename("C:"), "C:");
  EXPECT_EQ(Pelkan.FixStoredFilename("C:a.txt"), "A.TXT");  // caLHARC upper-cases
  Pelkan.SetArchiveType(caLHA);
  EXPECT_EQ(Pelkan.FixStoredFilename("C:\\data\\a.txt"), "\\data\\a.txt");
  Pelkan.SetForceUpperCase(true);
  EXPECT_EQ(Pelkan.FixStoredFilename("a.txt"), "A.TXT");
  Pelkan.SetForceUpperCase(false);

  struct Case {
    bool StorePath;
    const char* Target;
    const char* Path;
    const char* Stored;
  };
  for (const Case& C : {Case{false, "", "/home/u/a.txt", "a.txt"},
                        Case{true, "", "sub/dir/a.txt", "sub\\dir\\a.txt"},
                        Case{true, "/Home/U", "/home/u/sub/a.txt", "sub\\a.txt"},
                        // Outside TargetPath the root goes, as tar's names lose it.
                        Case{true, "/other", "/home/u/a.txt", "home\\u\\a.txt"}}) {
    Pelkan.SetStorePath(C.StorePath);
    Pelkan.SetTargetPath(C.Target);
    EXPECT_EQ(Pelkan.StoredFileName(C.Path), C.Stored) << C.Path;
  }
  EXPECT_EQ(TPelkan::PathFromStoredName("a\\b/c"), "a/b/c");
}

TEST(Selection, UnsafeStoredNames) {
  for (const std::string& Name : std::vector<std::string>{"..\\x", "a\\..\\..\\x", "../x", "a/..", "..", std::string("a\0b", 3)})
    EXPECT_TRUE(TPelkan::UnsafeStoredName(Name)) << Name;
  for (const std::string Name : {"a\\b.txt", "..a\\b", "a..\\b", "\\abs\\x", "...", "x.."})
    EXPECT_FALSE(TPelkan::UnsafeStoredName(Name)) << Name;
}

// Names made from paths are relative, with nothing that extracting would drop or refuse:
// a name outside TargetPath, or given relative, is taken from its root on, as tar does.
TEST(Selection, StoredNamesFromPathsAreStorable) {
  struct Case {
    const char* Target;
    const char* Path;
    const char* Stored;
  };
  TPelkan Pelkan(nullptr);
  Pelkan.SetArchiveType(caLHA);
  Pelkan.SetStorePath(true);
  for (const Case& C : {Case{"", "/home/u/a.txt", "home\\u\\a.txt"},
                        Case{"", "./sub/./a.txt", "sub\\a.txt"},
                        Case{"", "../../up/a.txt", "up\\a.txt"},
                        Case{"", "sub/../a.txt", "a.txt"},
                        Case{"/t", "/t/../x/a.txt", "x\\a.txt"},
                        Case{"/t", "/t/sub/a.txt", "sub\\a.txt"},
                        Case{"", "C:\\data\\a.txt", "data\\a.txt"}}) {
    Pelkan.SetTargetPath(C.Target);
    const std::string Stored = Pelkan.StoredFileName(C.Path);
    EXPECT_EQ(Stored, C.Stored) << C.Path;
    EXPECT_TRUE(TPelkan::StorableName(Stored)) << C.Path;
  }
}

// The one reading of stored names that writing and extracting share: "\" and "/" both
// delimit, a drive or a leading delimiter is a root, "." parts stand for nothing.
TEST(Selection, StoredNameRules) {
  struct Case {
    std::string Name;
    bool Storable;
    bool UnsafeFile;       // refused as a file's name
    bool TargetItself;     // a directory of this name is the target directory
    const char* Below;     // below "t/"
    const char* Absolute;  // with absolute names kept
    const char* Flat;      // without directories
  };
  const std::vector<Case> Cases = {
      {"a\\b.txt", true, false, false, "t/a/b.txt", "t/a/b.txt", "t/b.txt"},
      {"a/b.txt", true, false, false, "t/a/b.txt", "t/a/b.txt", "t/b.txt"},
      {"..a\\b..", true, false, false, "t/..a/b..", "t/..a/b..", "t/b.."},
      // Refused before they are placed anywhere.
      {"..\\..\\x.txt", false, true, false, nullptr, nullptr, nullptr},
      {"a\\..\\..\\y.txt", false, true, false, nullptr, nullptr, nullptr},
      {"a/..", false, true, false, nullptr, nullptr, nullptr},
      {"\\etc\\x.txt", false, false, false, "t/etc/x.txt", "/etc/x.txt", "t/x.txt"},
      {"//etc/x.txt", false, false, false, "t/etc/x.txt", "/etc/x.txt", "t/x.txt"},
      {"C:\\x.txt", false, false, false, "t/x.txt", "/x.txt", "t/x.txt"},
      {"c:x.txt", false, false, false, "t/x.txt", "t/x.txt", "t/x.txt"},
      {"z:/a/b", false, false, false, "t/a/b", "/a/b", "t/b"},
      {"1:x", true, false, false, "t/1:x", "t/1:x", "t/1:x"},
      {".\\a\\.\\b", false, false, false, "t/a/b", "t/a/b", "t/b"},
      {"a\\\\b\\", false, false, false, "t/a/b", "t/a/b", "t/b"},
      {"x\\.", false, false, false, "t/x", "t/x", "t/x"},
      {".", false, true, true, "t/", "t/", "t/"},
      {".\\", false, true, true, "t/", "t/", "t/"},
      {"\\", false, true, true, "t/", "/", "t/"},
      {"C:\\.", false, true, true, "t/", "/", "t/"},
      {"", false, true, true, "t/", "t/", "t/"},
      {std::string("a\0b", 3), false, true, false, nullptr, nullptr, nullptr},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE("'" + C.Name + "'");
    EXPECT_EQ(TPelkan::StorableName(C.Name), C.Storable);
    EXPECT_EQ(TPelkan::UnsafeStoredName(C.Name), C.UnsafeFile);
    EXPECT_EQ(TPelkan::NamesTargetItself(C.Name), C.TargetItself);
    // A directory or link that stands for the target is passed by, not refused.
    EXPECT_EQ(TPelkan::UnsafeStoredName(C.Name, ekDirectory), C.UnsafeFile && !C.TargetItself);
    if (C.Below == nullptr) continue;
    EXPECT_EQ(TPelkan::TargetOfStoredName("t/", C.Name), C.Below);
    EXPECT_EQ(TPelkan::TargetOfStoredName("t/", C.Name, npAbsolute), C.Absolute);
    EXPECT_EQ(TPelkan::TargetOfStoredName("t/", C.Name, npFlat), C.Flat);
  }
}

TEST(Selection, ConfirmationAsksWithTheModeQuestion) {
  TPelkan Pelkan(nullptr);
  auto Dialogs = std::make_shared<TScriptedDialogs>();
  Pelkan.SetDialogs(Dialogs);
  std::string Name = "A.TXT";
  Pelkan.CheckConfirm("a.txt", Name, cmLHACompress);
  EXPECT_TRUE(Dialogs->Calls.empty());  // Confirm is off

  Pelkan.SetConfirm(true);
  Dialogs->AddAnswer(TModalResult::mrYes);
  Dialogs->AddAnswer(TModalResult::mrNo);
  Dialogs->AddAnswer(TModalResult::mrCancel);
  Pelkan.CheckConfirm("a.txt", Name, cmLHACompress);
  EXPECT_EQ(Name, "A.TXT");
  Pelkan.CheckConfirm("E", Name, cmLHADelete);
  EXPECT_EQ(Name, "");
  Name = "out/e";
  Pelkan.SetVerifyMode(true);
  Pelkan.CheckConfirm("E", Name, cmLHAExpand);
  EXPECT_EQ(Name, "*");
  ASSERT_EQ(Dialogs->Calls.size(), 3u);
  EXPECT_EQ(Dialogs->Calls[0].Caption, "Please confirm");
  EXPECT_EQ(Dialogs->Calls[0].Text, "Compress a.txt as A.TXT?");
  EXPECT_EQ(Dialogs->Calls[1].Text, "Delete E from the archive?");
  EXPECT_EQ(Dialogs->Calls[2].Text, "Verify archive integrity of E?");

  // Skipped and stopped items are not asked about; missing lines switch a mode off.
  Name = "*";
  Pelkan.CheckConfirm("x", Name, cmLHACompress);
  Pelkan.SetConfirmMessages(ListOf({"Caption", "Add %s as %s?", "Expand %s to %s?"}));
  Name = "n";
  Pelkan.CheckConfirm("x", Name, cmLHAExpand);  // verify question missing
  EXPECT_EQ(Dialogs->Calls.size(), 3u);
  EXPECT_EQ(Name, "n");

  Pelkan.SetConfirmMessages(ListOf({"Caption", "Add %d?"}));
  EXPECT_THROW(Pelkan.CheckConfirm("x", Name, cmLHACompress), Exception);
}

TEST(Selection, FreeFileListReleasesTheListingObjects) {
  TStringList List;
  List.AddOwnedObject("a", std::make_unique<TPelkanFileInfo>());
  List.Add("no object");
  TPelkan::FreeFileList(&List);
  EXPECT_TRUE(List.Empty());
  TPelkan::FreeFileList(nullptr);
}
