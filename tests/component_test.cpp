#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/dialogs.h"
#include "pelkan/component.h"
#include "support/component_access.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

using namespace pelkan;

TEST(Component, DefaultsAfterConstruction) {
  TPelkan Pelkan(nullptr);
  const std::vector<std::pair<const char*, bool>> Switches = {
      {"MakeDirectories", Pelkan.MakeDirectories()},
      {"SafeMode", Pelkan.SafeMode()},
      {"VerifyMode", Pelkan.VerifyMode()},
      {"AllowDuplicates", Pelkan.AllowDuplicates()},
      {"StorePath", Pelkan.StorePath()},
      {"ForceUpperCase", Pelkan.ForceUpperCase()},
      {"ExceptionOnFileError", Pelkan.ExceptionOnFileError()},
      {"Confirm", Pelkan.Confirm()},
      {"CheckSpaceBeforeExpand", Pelkan.CheckSpaceBeforeExpand()},
      {"DorvexArchive", Pelkan.DorvexArchive()},
      {"ReadExtendedFormats", Pelkan.ReadExtendedFormats()},
      {"UnixMetadata", Pelkan.UnixMetadata()},
      {"VerifyWithoutFiles", Pelkan.VerifyWithoutFiles()},
      {"ReplaceReadOnly", Pelkan.ReplaceReadOnly()},
      {"PackInParallel", Pelkan.PackInParallel()},
      {"AbsoluteNames", Pelkan.AbsoluteNames()},
  };
  for (const auto& [Name, Value] : Switches) EXPECT_FALSE(Value) << Name << " is on";
  EXPECT_EQ(Pelkan.ArchiveType(), caLHARC);
  EXPECT_EQ(Pelkan.CompressionMethod(), colh0);
  EXPECT_EQ(Pelkan.TargetPath(), "");
  EXPECT_EQ(Pelkan.ArchiveName(), "");
  EXPECT_EQ(Pelkan.TempArchivePath(), "");
  EXPECT_EQ(Pelkan.Password(), "");
  EXPECT_EQ(Pelkan.FilesToProcess().Count(), 0);
  EXPECT_EQ(Pelkan.ConfirmMessages().Lines(),
            (std::vector<std::string>{"Please confirm", "Compress %s as %s?", "Expand %s to %s?",
                                      "Delete %s from the archive?",
                                      "Verify archive integrity of %s?"}));
  EXPECT_EQ(Pelkan.FileInformationIndex(), 0);
  EXPECT_EQ(Pelkan.PackedPercent(), 0);
  EXPECT_EQ(Pelkan.ElapsedTicks(), 0);
  EXPECT_EQ(Pelkan.AbortRequested, 0);
  EXPECT_EQ(Pelkan.GetCompressedPercentage(), 100);
  EXPECT_FALSE(Pelkan.OnCheckFile());
  EXPECT_FALSE(Pelkan.OnAfterProcessed());
  EXPECT_FALSE(Pelkan.OnShowProgress());
  EXPECT_FALSE(Pelkan.OnEntryError());
  EXPECT_FALSE(Pelkan.OnDecodedElsewhere());
  EXPECT_EQ(Pelkan.ClassName(), "TPelkan");
}

TEST(Component, PathSettersAppendTheDelimiter) {
  struct Case {
    std::string In, Out;
  };
  TPelkan Pelkan(nullptr);
  for (const Case& C : {Case{"", ""}, Case{"work", "work/"}, Case{"work/", "work/"},
                        Case{"/", "/"}, Case{"a/b", "a/b/"}}) {
    Pelkan.SetTargetPath(C.In);
    Pelkan.SetTempArchivePath(C.In);
    EXPECT_EQ(Pelkan.TargetPath(), C.Out);
    EXPECT_EQ(Pelkan.TempArchivePath(), C.Out);
  }
}

TEST(Component, ListPropertiesAreCopies) {
  TPelkan Pelkan(nullptr);
  TObject Marker;
  TStringList Files;
  Files.AddObject("a.txt", &Marker);
  Files.Add("*.c");
  Pelkan.SetFilesToProcess(Files);
  Files.Add("later");
  Files.SetStrings(0, "changed");
  EXPECT_EQ(Pelkan.FilesToProcess().Lines(), (std::vector<std::string>{"a.txt", "*.c"}));
  EXPECT_EQ(Pelkan.FilesToProcess().Objects(0), &Marker);

  TStringList Messages;
  Messages.Add("Caption");
  Pelkan.SetConfirmMessages(Messages);
  EXPECT_EQ(Pelkan.ConfirmMessages().Lines(), std::vector<std::string>{"Caption"});

  // A list may be given as it is written.
  Pelkan.SetFilesToProcess({"one.txt", "two\\three.txt"});
  EXPECT_EQ(Pelkan.FilesToProcess().Lines(),
            (std::vector<std::string>{"one.txt", "two\\three.txt"}));
  EXPECT_EQ(Pelkan.FilesToProcess().Objects(1), nullptr);
}

TEST(Component, FormFileRoundTripsEveryWritableProperty) {
  TTempDir Dir;
  TPelkan Original(nullptr);
  Original.SetName("Pelkan1");
  Original.SetTargetPath("out dir");
  Original.SetMakeDirectories(true);
  Original.SetSafeMode(true);
  Original.SetArchiveType(caLHA2);
  Original.SetStorePath(true);
  Original.SetExceptionOnFileError(true);
  Original.SetArchiveName("it's an \"archive\".lzh");
  Original.SetCompressionMethod(colh7);
  Original.SetPassword(std::string("p\x01\xff\n'", 5));
  TStringList Files;
  Files.Add("*.txt");
  Files.Add("");
  Files.Add("sub/it's.c");
  Original.SetFilesToProcess(Files);
  TStringList NoMessages;
  Original.SetConfirmMessages(NoMessages);
  Original.SetConfirm(true);
  Original.SetTempArchivePath("/tmp");
  Original.SetCheckSpaceBeforeExpand(true);
  Original.SetReadExtendedFormats(true);
  Original.SetUnixMetadata(true);

  const std::string Form = Dir.Path() + "form.txt";
  WriteComponentResFile(Form, Original);
  TPelkan Copy(nullptr);
  Copy.SetName("Pelkan1");
  ReadComponentResFile(Form, Copy);

  const auto OriginalProps = Original.PublishedProperties();
  const auto CopyProps = Copy.PublishedProperties();
  ASSERT_EQ(OriginalProps.size(), CopyProps.size());
  for (size_t I = 0; I < OriginalProps.size(); ++I) {
    EXPECT_EQ(OriginalProps[I].Name, CopyProps[I].Name);
    EXPECT_EQ(OriginalProps[I].Get(), CopyProps[I].Get()) << OriginalProps[I].Name;
  }
  // The read-only index is not stored.
  EXPECT_EQ(ReadTestFile(Form).find("FileInformationIndex"), std::string::npos);
}

TEST(Component, FormFileRejectsWhatItCannotRead) {
  TPelkan Pelkan(nullptr);
  for (const std::string Text : {
           "object P: TOther\nend\n",
           "object P: TPelkan\n  Nonsense = True\nend\n",
           "object P: TPelkan\n  FileInformationIndex = 3\nend\n",
           "object P: TPelkan\n  SafeMode = Yes\nend\n",
           "object P: TPelkan\n  ArchiveType = caZIP\nend\n",
           "object P: TPelkan\n  ArchiveName = 'open\nend\n",
           "object P: TPelkan\n  FilesToProcess.Strings = (\n    'a'\n",
           "object P: TPelkan\n  SafeMode = True\n",
       }) {
    EXPECT_THROW(ReadComponentText(Pelkan, Text), EReadError) << Text;
  }
}

TEST(Component, OwnedComponentsDieWithTheirOwner) {
  struct TWatched : TComponent {
    TWatched(TComponent* Owner, int& Deaths) : TComponent(Owner), FDeaths(Deaths) {}
    ~TWatched() override { ++FDeaths; }
    int& FDeaths;
  };
  int Deaths = 0;
  {
    TComponent Form(nullptr);
    auto& First = Form.CreateComponent<TWatched>(Deaths);
    auto& Pelkan = Form.CreateComponent<TPelkan>();
    First.CreateComponent<TWatched>(Deaths);
    EXPECT_EQ(Pelkan.Owner(), &Form);
    EXPECT_EQ(Form.ComponentCount(), 2);
    auto Released = Form.RemoveComponent(First);
    EXPECT_EQ(Released->Owner(), nullptr);
    EXPECT_EQ(Deaths, 0);
    Released.reset();
    EXPECT_EQ(Deaths, 2);
    Form.CreateComponent<TWatched>(Deaths);
  }
  EXPECT_EQ(Deaths, 3);
}

TEST(Component, DialogsComeFromTheComponentItsOwnerOrTheDefault) {
  TComponent Form(nullptr);
  auto& Pelkan = Form.CreateComponent<TPelkan>();
  EXPECT_EQ(Pelkan.Dialogs().MessageBox("c", "t"), TModalResult::mrCancel);
  auto Scripted = std::make_shared<TScriptedDialogs>();
  Scripted->AddAnswer(TModalResult::mrYes);
  Form.SetDialogs(Scripted);
  EXPECT_EQ(Pelkan.Dialogs().MessageBox("c", "t"), TModalResult::mrYes);
  EXPECT_EQ(Scripted->Calls.size(), 1u);
}

TEST(Component, FreeFileInfoEmptiesTheInfoListOnly) {
  TPelkan Pelkan(nullptr);
  auto* Info = TPelkanTestAccess::FileInfoList(Pelkan).Add(std::make_unique<TPelkanFileInfo>());
  TPelkanTestAccess::FileList(Pelkan).AddObject("a.txt", Info);
  Pelkan.FreeFileInfo();
  EXPECT_EQ(Pelkan.FileInfoList().Count(), 0);
  EXPECT_EQ(Pelkan.FileList().Count(), 1);
}

TEST(Component, RegistersOnTheCompressPage) {
  TComponentPalette Palette;
  Register(Palette);
  EXPECT_EQ(Palette.Pages(), std::vector<std::string>{"Compress"});
  EXPECT_EQ(Palette.ClassesOnPage("Compress"), std::vector<std::string>{"TPelkan"});
  TComponent Form(nullptr);
  TComponent& Owned = Palette.CreateComponent("TPelkan", Form);
  EXPECT_EQ(Owned.ClassName(), "TPelkan");
  EXPECT_EQ(Owned.Owner(), &Form);
  EXPECT_EQ(Form.Components(0), &Owned);
  EXPECT_EQ(Palette.CreateComponent("TPelkan")->Owner(), nullptr);
  EXPECT_THROW(Palette.CreateComponent("TNothing"), Exception);
}

// Every failure is sorted by its class, a derived class before its base: data that ends
// early is damaged data, a name too long for a header is a limit rather than damage.
TEST(Component, FailuresAreSortedByWhatTheyMean) {
  struct TCase {
    std::function<void()> Raise;
    TFailureKind Kind;
  };
  const TCase Cases[] = {
      {[] { throw EPelkanOperationAborted("x"); }, TFailureKind::Cancelled},
      {[] { throw EpelkanEncrypted("x"); }, TFailureKind::Password},
      {[] { throw EPelkanBadCRC("x"); }, TFailureKind::DamagedData},
      {[] { throw EPelkanUnexpectedEnd("x"); }, TFailureKind::DamagedData},
      {[] { throw ELZHBadDecodeTable("x"); }, TFailureKind::DamagedData},
      {[] { throw EPelkanUnrecognizedCompressionMethod("x"); }, TFailureKind::UnsupportedMethod},
      {[] { throw EPelkanInvalidHeader("x"); }, TFailureKind::DamagedHeader},
      {[] { throw EPelkanBadChecksum("x"); }, TFailureKind::DamagedHeader},
      {[] { throw EPelkanInvalidHeaderLevel("x"); }, TFailureKind::UnsupportedHeader},
      {[] { throw EPelkanFormatLimit("x"); }, TFailureKind::FormatLimit},
      {[] { throw EPelkanUnsafeName("x"); }, TFailureKind::RefusedName},
      {[] { throw EFCreateError("x"); }, TFailureKind::System},
      {[] { throw EPelkanInsufficientDiskSpace("x"); }, TFailureKind::System},
  };
  for (size_t I = 0; I < std::size(Cases); ++I) {
    SCOPED_TRACE(I);
    try {
      Cases[I].Raise();
      ADD_FAILURE() << "nothing raised";
    } catch (const Exception& Error) {
      EXPECT_EQ(FailureKindOf(Error), Cases[I].Kind);
    }
  }
}
