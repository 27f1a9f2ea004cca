#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/dialogs.h"
#include "support/failures.h"
#include "support/fault_injection.h"
#include "support/file_bytes.h"
#include "support/ravlin_fixture.h"
#include "support/sample_files.h"
#include "support/tree.h"

using namespace pelkan;

namespace {

const std::string SegmentNotCreated = "pelkan::ERavlinError: Unable to open selected segment.";

// Answers Yes to every confirmation, and calls OnQuestion with each question first.
class TConfirmingDialogs : public TNonInteractiveDialogs {
public:
  TModalResult MessageBox(const std::string& /*Caption*/, const std::string& Text) override {
    if (OnQuestion) OnQuestion(Text);
    return TModalResult::mrYes;
  }
  std::function<void(const std::string&)> OnQuestion;
};

// The payload without what differs from run to run: the creation time of the set header
// and the scan archive, whose one entry carries the time its scan list was written.
std::string TimelessPayload(const std::string& Directory) {
  const std::string Payload = SetPayload(Directory);
  const auto ScanSize = static_cast<size_t>(LE32At(Payload, 21));
  return Payload.substr(0, 5) + Payload.substr(13, 4) + Payload.substr(25 + ScanSize);
}

// A segmented Compress that a full disk stops at some point: the failure passes as
// specified, every temporary file goes, the component is as before, and a second Compress
// with room enough writes the set a clean run writes.
class SegmentFaults : public RavlinTest {
protected:
  void SetUp() override {
    RavlinTest::SetUp();
    WriteSources(
        {{"a.txt", Prose(6000, 1)}, {"dir/b.bin", Noise(9000, 2)}, {"c.txt", Prose(2000, 3)}});
    Ravlin.SetCompressionMethod(colh5);
    Ravlin.SetDialogs(Dialogs);
    Ravlin.SetOnShowProgress([this](int32_t&) { ++Progress; });
    ProcessAllSources(Ravlin);
    Ravlin.Compress();
    CleanPayload = TimelessPayload(Segs);
    for (const std::string& Name : FilesIn(Segs))
      SegmentSizes.push_back(ReadTestFile(Segs + Name).size());
    const std::string Payload = SetPayload(Segs);
    ScanArchiveSize = static_cast<uint64_t>(LE32At(Payload, 21));
    ArchiveSize = static_cast<uint64_t>(LE32At(Payload, 29 + ScanArchiveSize));
    std::filesystem::remove_all(Segs);
  }

  // Runs Compress with writes failing past Limit from the moment Arm is called on; Arm is
  // handed to Install, which calls it from one of the component's events. The events are
  // put back afterwards.
  std::string FailingCompress(uint64_t Limit,
                              const std::function<void(const std::function<void()>&)>& Install) {
    std::optional<TFileSizeLimit> Full;
    Install([&] {
      if (!Full) Full.emplace(Limit);
    });
    ProcessAllSources(Ravlin);
    std::string Failure = FailureOf([&] { Ravlin.Compress(); });
    Full.reset();
    Dialogs->OnQuestion = nullptr;
    Ravlin.SetOnSegPrompt(
        [this](std::string&, const std::string&, uint16_t Number) { Prompts.push_back(Number); });
    return Failure;
  }

  void ExpectCleanFailure(uint64_t Limit, const std::string& Failure, const std::string& Expected) {
    SCOPED_TRACE("file size limit " + std::to_string(Limit));
    EXPECT_EQ(Failure, Expected);
    EXPECT_TRUE(FilesIn(Tmp).empty());
    EXPECT_EQ(Ravlin.ArchiveName(), "");
    EXPECT_EQ(Ravlin.TargetPath(), Src);
    const int32_t Before = Progress;
    int32_t Percent = 0;
    Ravlin.OnShowProgress()(Percent);
    EXPECT_EQ(Progress, Before + 1) << "the user's progress handler is not back";

    ProcessAllSources(Ravlin);
    Ravlin.Compress();
    EXPECT_TRUE(TimelessPayload(Segs) == CleanPayload) << "the set differs from a clean run's";
    std::filesystem::remove_all(Segs);
  }

  std::shared_ptr<TConfirmingDialogs> Dialogs = std::make_shared<TConfirmingDialogs>();
  int32_t Progress = 0;
  std::string CleanPayload;
  std::vector<uint64_t> SegmentSizes;
  uint64_t ScanArchiveSize = 0;
  uint64_t ArchiveSize = 0;
};

// The archive of the files, built in a temporary file by the parent's Compress. Its writes
// are tried exhaustively by the single-archive tests; here every 97th limit will do.
TEST_F(SegmentFaults, WhileTheArchiveIsBuilt) {
  for (const uint64_t Limit : FileSizeLimits(0, ArchiveSize, 97, 64)) {
    const std::string Failure = FailingCompress(Limit, [](const auto& Arm) { Arm(); });
    ExpectCleanFailure(Limit, Failure, DiskFullWhileAdding);
    if (HasFailure()) return;
  }
}

// The scan archive, built by the parent's Compress after the listing was written: armed
// when that Compress asks to add the scan list.
TEST_F(SegmentFaults, WhileTheScanArchiveIsBuilt) {
  Ravlin.SetConfirm(true);
  for (const uint64_t Limit : FileSizeLimits(0, ScanArchiveSize, 1)) {
    const std::string Failure = FailingCompress(Limit, [&](const auto& Arm) {
      Dialogs->OnQuestion = [Arm](const std::string& Text) {
        if (Text.find(".$t$") != std::string::npos) Arm();
      };
    });
    ExpectCleanFailure(Limit, Failure, DiskFullWhileAdding);
    if (HasFailure()) return;
  }
}

// Each segment in turn, armed when it is prompted for: its ID header cannot be written
// below 6 bytes, and a short write of the payload passes as the host's write error.
TEST_F(SegmentFaults, WhileASegmentIsWritten) {
  ASSERT_EQ(SegmentSizes.size(), 2u);
  for (uint16_t Segment = 1; Segment <= SegmentSizes.size(); ++Segment) {
    SCOPED_TRACE("segment " + std::to_string(Segment));
    // Every byte of the small writes: the ID header, and in segment 1 the set header, the
    // scan header, the scan archive and the archive header; then the body copy in steps.
    const uint64_t Dense = Segment == 1 ? 6 + 33 + ScanArchiveSize + 1 : 7;
    for (const uint64_t Limit : FileSizeLimits(0, SegmentSizes[Segment - 1], 97, Dense)) {
      const std::string Failure = FailingCompress(Limit, [&](const auto& Arm) {
        Ravlin.SetOnSegPrompt([&, Arm](std::string&, const std::string&, uint16_t Number) {
          if (Number == Segment) Arm();
        });
      });
      ExpectCleanFailure(Limit, Failure, Limit < 6 ? SegmentNotCreated : WriteFailed);
      if (HasFailure()) return;
    }
  }
}

}  // namespace
