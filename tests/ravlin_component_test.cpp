#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/dialogs.h"
#include "host/filesystem.h"
#include "pelkan/component.h"
#include "ravlin/component.h"
#include "support/component_access.h"
#include "support/failures.h"
#include "support/file_bytes.h"
#include "support/ravlin_fixture.h"
#include "support/sample_files.h"
#include "support/temp_dir.h"
#include "support/tree.h"

using namespace pelkan;

namespace {

const std::string Retry = "\x0A\x0D" "Correct and press OK or Cancel to Abort.";

}  // namespace

TEST(RavlinComponent, DefaultsAndSetterRules) {
  TComponent Form(nullptr);
  auto& Ravlin = Form.CreateComponent<TRavlin>();
  EXPECT_EQ(Ravlin.ClassName(), "TRavlin");
  EXPECT_EQ(Ravlin.SegBaseName(), "SegData");
  EXPECT_EQ(Ravlin.SegDir(), "a:/");
  EXPECT_EQ(Ravlin.SegExt(), "");
  EXPECT_EQ(Ravlin.SegSize(), 1440000);
  EXPECT_FALSE(Ravlin.AllowDuplicates());
  EXPECT_FALSE(Ravlin.OnSegChange() || Ravlin.OnSegExpand() || Ravlin.OnSegPrompt());
  ASSERT_EQ(Ravlin.SegMessages().Count(), 14);
  EXPECT_EQ(Ravlin.GetSegMessage(smTitle), "Mount Segment # ");
  EXPECT_EQ(Ravlin.GetSegMessage(smSegArcHeaderMsg), "Segment Archive Header invalid");

  for (const auto& [In, Stored] : std::vector<std::pair<int32_t, int32_t>>{
           {0, 8192}, {-5, 8192}, {8191, 8192}, {8192, 8192}, {10000000, 10000000}}) {
    Ravlin.SetSegSize(In);
    EXPECT_EQ(Ravlin.SegSize(), Stored) << In;
  }
  Ravlin.SetSegExt("lzhx");
  EXPECT_EQ(Ravlin.SegExt(), "lzh");
  Ravlin.SetSegExt("");
  EXPECT_EQ(Ravlin.SegExt(), "");
  Ravlin.SetSegBaseName("");
  EXPECT_EQ(Ravlin.SegBaseName(), "SegData");
  Ravlin.SetSegDir("b/");
  Ravlin.SetSegDir("");
  EXPECT_EQ(Ravlin.SegDir(), "a:/");
}

TEST(RavlinComponent, ShortMessageListGivesEmptyTexts) {
  TRavlin Ravlin(nullptr);
  TStringList Messages;
  for (const char* Line : {"Title ", "Wrong", "Dir?"}) Messages.Add(Line);
  Ravlin.SetSegMessages(Messages);
  Messages.Add("later");
  EXPECT_EQ(Ravlin.SegMessages().Count(), 3);
  EXPECT_EQ(Ravlin.GetSegMessage(smPrompt), "Dir?");
  EXPECT_EQ(Ravlin.GetSegMessage(smFreeSpaceMsg), "");
  // The default dialogs cancel the prompt: the exception carries the (empty) abort text.
  EXPECT_EQ(MessageOf<EPelkanOperationAborted>([&] { Ravlin.Scan(); }), "");
  EXPECT_EQ(Ravlin.AbortRequested, 1);
}

TEST(RavlinComponent, SegmentNames) {
  TRavlin Ravlin(nullptr);
  struct TCase {
    uint16_t Number;
    std::string Ext, Path;
  };
  for (const TCase& C : {TCase{1, "", "a:/SegData.001"}, TCase{12, "", "a:/SegData.012"},
                         TCase{1000, "", "a:/SegData.1000"}, TCase{7, "lzh", "a:/SegData.lzh"}}) {
    Ravlin.SetSegExt(C.Ext);
    TPelkanTestAccess::SetSegmentNumber(Ravlin, C.Number);
    Ravlin.SetSegmentPath();
    EXPECT_EQ(Ravlin.SegmentPath(), C.Path);
    EXPECT_EQ(Ravlin.SegmentName(), C.Path.substr(3));
  }
}

TEST(RavlinComponent, TemporaryFilesAndPathHelpers) {
  TTempDir Dir;
  TRavlin Ravlin(nullptr);
  Ravlin.SetSegBaseName("RavlinHelperTest");
  EXPECT_EQ(Ravlin.MakeTmpFile(".$a$"), GetCurrentDir() + "/RavlinHelperTest.$a$");
  EXPECT_EQ(Ravlin.TempArchivePath(), GetCurrentDir() + "/");

  Ravlin.SetTempArchivePath(Dir.Path());
  WriteTestFile(Dir.Path() + "RavlinHelperTest.$t$", "left over");
  EXPECT_EQ(TRavlin::GetFileSize(Dir.Path() + "RavlinHelperTest.$t$"), 9);
  EXPECT_EQ(Ravlin.MakeTmpFile(".$t$"), Dir.Path() + "RavlinHelperTest.$t$");
  EXPECT_FALSE(FileExists(Dir.Path() + "RavlinHelperTest.$t$"));
  EXPECT_EQ(TRavlin::GetFileSize(Dir.Path() + "RavlinHelperTest.$t$"), 0);
  EXPECT_EQ(TRavlin::GetFileSize(""), 0);

  std::string Name;
  TRavlin::RemoveFile(Name);
  Name = Dir.Path() + "missing";
  TRavlin::RemoveFile(Name);
  EXPECT_EQ(Name, "");
  Name = Dir.Path() + "present";
  WriteTestFile(Name, "x");
  TRavlin::RemoveFile(Name);
  EXPECT_TRUE(Name.empty());
  EXPECT_FALSE(FileExists(Dir.Path() + "present"));

  EXPECT_EQ(TRavlin::AppendSlash("dir/"), "dir/");
  EXPECT_EQ(TRavlin::AppendSlash("a:"), "a:/");
  EXPECT_EQ(TRavlin::AppendSlash(""), "");
}

TEST(RavlinComponent, EventHandlersAreSuspendedAndRestored) {
  TRavlin Ravlin(nullptr);
  int Progress = 0;
  Ravlin.SetOnShowProgress([&](int32_t& Percent) {
    ++Progress;
    Percent = -1;
  });
  Ravlin.DisableEventHandlers();
  int32_t Percent = 50;
  std::string Name = "kept";
  Ravlin.OnShowProgress()(Percent);
  Ravlin.OnCheckFile()("orig", Name, 0, cmLHACompress);
  Ravlin.OnAfterProcessed()("orig", Name, 0, cmLHACompress);
  EXPECT_EQ(Progress, 0);
  EXPECT_EQ(Percent, 50);
  EXPECT_EQ(Name, "kept");
  Ravlin.EnableEventHandlers();
  Ravlin.OnShowProgress()(Percent);
  EXPECT_EQ(Progress, 1);
  EXPECT_FALSE(Ravlin.OnCheckFile() || Ravlin.OnAfterProcessed());
}

TEST(RavlinComponent, FormFileRoundTripAndRegistration) {
  TRavlin Original(nullptr);
  Original.SetName("Ravlin1");
  Original.SetSegBaseName("Backup");
  Original.SetSegDir("media/one");
  Original.SetSegExt("lzh");
  Original.SetSegSize(720000);
  Original.SetTargetPath("out");
  Original.SetCompressionMethod(colh5);
  TStringList Messages;
  Messages.Add("Disk # ");
  Messages.Add("it's the wrong one");
  Original.SetSegMessages(Messages);

  const std::string Text = WriteComponentText(Original);
  EXPECT_NE(Text.find("  SegSize = 720000\n"), std::string::npos) << Text;
  TRavlin Copy(nullptr);
  Copy.SetName("Ravlin1");
  ReadComponentText(Copy, Text);
  const auto OriginalProps = Original.PublishedProperties();
  const auto CopyProps = Copy.PublishedProperties();
  ASSERT_EQ(OriginalProps.size(), TPelkan(nullptr).PublishedProperties().size() + 5);
  ASSERT_EQ(OriginalProps.size(), CopyProps.size());
  for (size_t I = 0; I < OriginalProps.size(); ++I)
    EXPECT_EQ(OriginalProps[I].Get(), CopyProps[I].Get()) << OriginalProps[I].Name;
  EXPECT_EQ(Copy.SegMessages().Lines(), Messages.Lines());

  TComponentPalette Palette;
  Register(Palette);
  ravlin::Register(Palette);
  EXPECT_EQ(Palette.Pages(), std::vector<std::string>{"Compress"});
  EXPECT_EQ(Palette.ClassesOnPage("Compress"), (std::vector<std::string>{"TPelkan", "TRavlin"}));
  TComponent Form(nullptr);
  TComponent& Created = Palette.CreateComponent("TRavlin", Form);
  ASSERT_NE(dynamic_cast<TRavlin*>(&Created), nullptr);
  EXPECT_EQ(Created.Owner(), &Form);
}

// The built-in prompt and the warnings, answered by a script: a missing segment, then a
// file carrying another number, then the right one.
TEST_F(RavlinTest, PromptAndWarningCycle) {
  WriteSources({{"a.bin", Noise(12000, 8)}});
  CompressSources();
  ASSERT_EQ(FilesIn(Segs), (std::vector<std::string>{"SegData.001", "SegData.002"}));
  const std::string Second = Dir.Path() + "second";
  const std::string Wrong = Dir.Path() + "wrong";
  std::filesystem::create_directories(Second);
  std::filesystem::create_directories(Wrong);
  std::filesystem::rename(Segs + "SegData.002", Second + "/SegData.002");
  std::filesystem::copy_file(Segs + "SegData.001", Wrong + "/SegData.002");

  Ravlin.SetOnSegPrompt(nullptr);
  std::vector<std::string> Changes;
  Ravlin.SetOnSegChange([&](const std::string& Path) { Changes.push_back(Path); });
  auto Dialogs = std::make_shared<TScriptedDialogs>();
  Dialogs->SetCursor(TCursor::crHourGlass);
  Ravlin.SetDialogs(Dialogs);
  for (const std::optional<std::string>& Input :
       std::vector<std::optional<std::string>>{Segs, "", Dir.Path() + "nowhere", Wrong, Second})
    Dialogs->AddInput(Input);
  Dialogs->AddAnswer(TModalResult::mrOk);
  Dialogs->AddAnswer(TModalResult::mrOk);
  Ravlin.Expand();

  EXPECT_EQ(ReadTestFile(Out + "a.bin"), Noise(12000, 8));
  using K = TDialogCall::TKind;
  const std::vector<std::pair<K, std::string>> Expected = {
      {K::Input, "Mount Segment # 1"}, {K::Repaint, ""},
      {K::Input, "Mount Segment # 2"}, {K::Input, "Mount Segment # 2"},
      {K::Repaint, ""},
      {K::Warning, "Unable to locate selected segment file." + Retry},
      {K::Input, "Mount Segment # 2"}, {K::Repaint, ""},
      {K::Warning, "Incorrect segment mounted!" + Retry},
      {K::Input, "Mount Segment # 2"}, {K::Repaint, ""}};
  ASSERT_EQ(Dialogs->Calls.size(), Expected.size());
  for (size_t I = 0; I < Expected.size(); ++I) {
    const TDialogCall& Call = Dialogs->Calls[I];
    EXPECT_EQ(Call.Kind, Expected[I].first) << I;
    EXPECT_EQ(Call.Kind == K::Warning ? Call.Text : Call.Caption, Expected[I].second) << I;
    if (Call.Kind == K::Input) {
      EXPECT_EQ(Call.Text, "Segment directory:");
    }
  }
  EXPECT_EQ(Changes, (std::vector<std::string>{Segs + "SegData.001", Dir.Path() + "nowhere/SegData.002",
                                               Wrong + "/SegData.002", Second + "/SegData.002"}));
  EXPECT_EQ(Ravlin.SegDir(), Second);
  EXPECT_EQ(Dialogs->Cursor(), TCursor::crHourGlass);
  EXPECT_TRUE(FilesIn(Tmp).empty());
}

TEST_F(RavlinTest, CancelAtThePromptOrAWarningStops) {
  WriteSources({{"a.bin", "data"}});
  CompressSources();
  Ravlin.SetOnSegPrompt(nullptr);
  struct TCase {
    std::string Name;
    std::vector<std::optional<std::string>> Inputs;
    bool WarningShown;
  };
  for (const TCase& C : {TCase{"prompt", {std::nullopt}, false},
                         TCase{"warning", {Dir.Path() + "nowhere"}, true}}) {
    SCOPED_TRACE(C.Name);
    auto Dialogs = std::make_shared<TScriptedDialogs>();
    for (const auto& Input : C.Inputs) Dialogs->AddInput(Input);
    Dialogs->AddAnswer(TModalResult::mrCancel);
    Ravlin.SetDialogs(Dialogs);
    EXPECT_EQ(MessageOf<EPelkanOperationAborted>([&] { Ravlin.Expand(); }), "Operation cancelled");
    EXPECT_EQ(Ravlin.AbortRequested, 1);
    EXPECT_EQ(Dialogs->Calls.back().Kind == TDialogCall::TKind::Warning, C.WarningShown);
    EXPECT_TRUE(FilesIn(Out).empty());
    EXPECT_TRUE(FilesIn(Tmp).empty());
  }
}

// On this host "a:/" is a directory below the current one, and a segment directory left
// empty by the prompt handler is the current directory itself.
TEST_F(RavlinTest, RelativeSegmentDirectories) {
  WriteSources({{"a.bin", Noise(10000, 9)}});
  const std::string Cwd = Dir.Path() + "cwd/";
  std::filesystem::create_directories(Cwd);
  const TCurrentDir Current(Cwd);
  for (const std::string& SegDir : {std::string("a:/"), std::string()}) {
    SCOPED_TRACE(SegDir);
    Ravlin.SetOnSegPrompt(
        [&](std::string& Directory, const std::string&, uint16_t) { Directory = SegDir; });
    Ravlin.SetTargetPath(Src);
    CompressSources();
    EXPECT_EQ(Ravlin.SegmentPath(), SegDir + "SegData.002");
    EXPECT_EQ(TRavlin::GetFileSize(Cwd + SegDir + "SegData.001"), 8192);
    std::filesystem::remove_all(Out);
    Ravlin.SetMakeDirectories(true);
    Ravlin.Expand();
    EXPECT_EQ(ReadTestFile(Out + "a.bin"), Noise(10000, 9));
  }
}

// With a fixed extension every segment has the same name: confirming the directory of the
// segment just written is refused like a wrong medium, while a changed medium is fine.
TEST_F(RavlinTest, FixedExtensionRefusesToOverwriteItsOwnSegment) {
  WriteSources({{"a.bin", Noise(20000, 10)}});  // three segments
  Ravlin.SetSegExt("lzh");
  const std::string One = Dir.Path() + "one/";
  const std::string Two = Dir.Path() + "two/";
  const std::string Removed = Dir.Path() + "removed.lzh";
  for (const bool Cancel : {false, true}) {
    SCOPED_TRACE(Cancel ? "cancel" : "retry");
    std::filesystem::remove_all(One);
    std::filesystem::remove_all(Two);
    // Segment 1 in One; segment 2 first in One again, then in Two; before segment 3 the
    // medium in One is changed (its file taken away), so One may be used again.
    std::vector<std::string> Answers = {One, One, Two, One};
    std::vector<uint16_t> Asked;
    Ravlin.SetOnSegPrompt([&](std::string& Directory, const std::string& Name, uint16_t Number) {
      EXPECT_EQ(Name, "SegData.lzh");
      Asked.push_back(Number);
      if (Asked.size() == 4) std::filesystem::rename(One + "SegData.lzh", Removed);
      Directory = Answers.at(Asked.size() - 1);
    });
    auto Dialogs = std::make_shared<TScriptedDialogs>();
    Dialogs->AddAnswer(Cancel ? TModalResult::mrCancel : TModalResult::mrOk);
    Ravlin.SetDialogs(Dialogs);
    Ravlin.SetTargetPath(Src);
    ProcessAllSources(Ravlin);
    if (Cancel) {
      EXPECT_EQ(MessageOf<EPelkanOperationAborted>([&] { Ravlin.Compress(); }),
                "Operation cancelled");
      EXPECT_EQ(ReadTestFile(One + "SegData.lzh").substr(0, 6), std::string("SSID\x01\x00", 6));
      EXPECT_EQ(TRavlin::GetFileSize(One + "SegData.lzh"), 8192);
      continue;
    }
    Ravlin.Compress();
    EXPECT_EQ(Asked, (std::vector<uint16_t>{1, 2, 2, 3}));
    ASSERT_EQ(Dialogs->Calls.size(), 1u);
    EXPECT_EQ(Dialogs->Calls[0].Text, "Incorrect segment mounted!" + Retry);
    EXPECT_EQ(ReadTestFile(Removed).substr(0, 6), std::string("SSID\x01\x00", 6));
    EXPECT_EQ(ReadTestFile(Two + "SegData.lzh").substr(0, 6), std::string("SSID\x02\x00", 6));
    EXPECT_EQ(ReadTestFile(One + "SegData.lzh").substr(0, 6), std::string("SSID\x03\x00", 6));

    // Reading needs each medium in turn.
    std::filesystem::rename(One + "SegData.lzh", Dir.Path() + "three.lzh");
    std::filesystem::rename(Removed, One + "SegData.lzh");
    Ravlin.SetOnSegPrompt([&](std::string& Directory, const std::string&, uint16_t Number) {
      if (Number == 3) {
        std::filesystem::rename(One + "SegData.lzh", Removed);
        std::filesystem::rename(Dir.Path() + "three.lzh", One + "SegData.lzh");
      }
      Directory = Number == 2 ? Two : One;
    });
    Ravlin.SetTargetPath(Out);
    Ravlin.Expand();
    EXPECT_EQ(ReadTestFile(Out + "a.bin"), Noise(20000, 10));
  }
}

// Verifying a set checks every entry, whether or not its target directory exists.
TEST_F(RavlinTest, VerifyChecksEntriesWhoseTargetDirectoryIsMissing) {
  WriteSources({{"a.txt", "alpha"}, {"sub/b.txt", "bravo"}});
  CompressSources();
  Ravlin.SetTargetPath(Dir.Path() + "missing/");
  Ravlin.Verify();
  std::vector<std::string> Checked = Ravlin.ProcessedFiles().Lines();
  std::sort(Checked.begin(), Checked.end());
  EXPECT_EQ(Checked, (std::vector<std::string>{Dir.Path() + "missing/a.txt",
                                               Dir.Path() + "missing/sub/b.txt"}));
  EXPECT_FALSE(std::filesystem::exists(Dir.Path() + "missing"));
}
