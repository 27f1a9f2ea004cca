/*
 * Builds and configures the TPelkan archive component. The constructor creates the compression
 * engine and fills ConfirmMessages with the default lines. The path setters end each path with a
 * delimiter, and SetPackingLevel refuses invalid levels. PublishedProperties gives the host's
 * property system each property's getter and setter, with value names for the enum properties.
 * Register puts a factory for the component on the "Compress" palette page.
 */
#include "pelkan/component.h"
#include "pelkan/engine/engine.h"

#include <stdexcept>
#include <string>

#include "host/filesystem.h"

namespace pelkan {

// Fails the build if any of these enums stops being exactly one byte wide.
static_assert(sizeof(TPelkanProcessMode) == 1 && sizeof(TPelkanMethod) == 1 &&
              sizeof(TPelkanArchiveType) == 1 && sizeof(TConfirmMessageType) == 1 &&
              sizeof(DorvexArchiveType) == 1);

TPelkan::TPelkan(TComponent* AOwner)
    : TComponent(AOwner), FEngine(std::make_unique<TPelkanThreadSafety>()) {
  // Lines are added in TConfirmMessageType order, so line cfCaption is the caption and line
  // cfDelete the delete question.
  for (const char* Line : DefaultConfirmMessages) FConfirmMessages.Add(Line);
}

// Empties FFileInfoList when the component is destroyed, using the same step that FreeFileInfo
// exposes to callers.
TPelkan::~TPelkan() { FreeFileInfo(); }

void TPelkan::FreeFileInfo() { FFileInfoList.Clear(); }

void TPelkan::SetTargetPath(const std::string& Value) {
  // Appends the host delimiter when missing, so a file name can be concatenated directly onto the
  // stored path.
  FTargetPath = IncludeTrailingPathDelimiter(Value);
}

void TPelkan::SetTempArchivePath(const std::string& Value) {
  FTempArchivePath = IncludeTrailingPathDelimiter(Value);
}

void TPelkan::SetPackingLevel(int32_t Value) {
  // Only 0 (ClassicPacking) or 1 to 9 pass; a value such as 10 throws, and the previous level
  // stays.
  if (!ValidPackingLevel(Value))
    throw std::invalid_argument("no packing level " + std::to_string(Value));
  FPackingLevel = Value;
}

std::vector<TPropertyInfo> TPelkan::PublishedProperties() {
  using P = TPelkan;
  // The value-name lists follow each enum's declaration order; FileInformationIndex has a null
  // setter, so it is read-only.
  return {
      Property("TargetPath", this, &P::TargetPath, &P::SetTargetPath),
      Property("MakeDirectories", this, &P::MakeDirectories, &P::SetMakeDirectories),
      Property("SafeMode", this, &P::SafeMode, &P::SetSafeMode),
      Property("VerifyMode", this, &P::VerifyMode, &P::SetVerifyMode),
      Property("ArchiveType", this, &P::ArchiveType, &P::SetArchiveType, {"caLHARC", "caLHA", "caLHA2"}),
      Property("AllowDuplicates", this, &P::AllowDuplicates, &P::SetAllowDuplicates),
      Property("StorePath", this, &P::StorePath, &P::SetStorePath),
      Property("ForceUpperCase", this, &P::ForceUpperCase, &P::SetForceUpperCase),
      Property("ExceptionOnFileError", this, &P::ExceptionOnFileError,
               &P::SetExceptionOnFileError),
      Property("ArchiveName", this, &P::ArchiveName, &P::SetArchiveName),
      Property("CompressionMethod", this, &P::CompressionMethod, &P::SetCompressionMethod,
               {"colh0", "colh1", "colh5", "coZub", "colh4", "colh6", "colh7", "colzs", "colz4",
                "colz5", "colhd", "copm0"}),
      Property("FilesToProcess", this, &P::FilesToProcess, &P::SetFilesToProcess),
      Property("ConfirmMessages", this, &P::ConfirmMessages, &P::SetConfirmMessages),
      Property("Confirm", this, &P::Confirm, &P::SetConfirm),
      Property("TempArchivePath", this, &P::TempArchivePath, &P::SetTempArchivePath),
      Property("CheckSpaceBeforeExpand", this, &P::CheckSpaceBeforeExpand,
               &P::SetCheckSpaceBeforeExpand),
      Property("Password", this, &P::Password, &P::SetPassword),
      Property("FileInformationIndex", this, &P::FileInformationIndex, nullptr),
      Property("ReadExtendedFormats", this, &P::ReadExtendedFormats, &P::SetReadExtendedFormats),
      Property("UnixMetadata", this, &P::UnixMetadata, &P::SetUnixMetadata),
      Property("MacBinary", this, &P::MacBinary, &P::SetMacBinary,
               {"mbKeepImage", "mbDataFork", "mbDataForkOnly"}),
  };
}

void Register(TComponentPalette& Palette) {
  Palette.RegisterComponents(
      "Compress", {{"TPelkan", [](TComponent* Owner) -> std::unique_ptr<TComponent> {
                      return std::make_unique<TPelkan>(Owner);
                    }}});
}

}  // namespace pelkan
