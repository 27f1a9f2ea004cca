#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pelkan {

enum class TSeekOrigin : uint8_t { soBeginning, soCurrent, soEnd };

// Open modes of TFileStream: one access mode or'ed with one share mode, or fmCreate.
inline constexpr uint16_t fmCreate = 0xFFFF;
inline constexpr uint16_t fmOpenRead = 0x0000;
inline constexpr uint16_t fmOpenWrite = 0x0001;
inline constexpr uint16_t fmOpenReadWrite = 0x0002;
inline constexpr uint16_t fmShareCompat = 0x0000;
inline constexpr uint16_t fmShareExclusive = 0x0010;
inline constexpr uint16_t fmShareDenyWrite = 0x0020;
inline constexpr uint16_t fmShareDenyRead = 0x0030;
inline constexpr uint16_t fmShareDenyNone = 0x0040;

// A seekable sequence of bytes. Read returns what it could; ReadBuffer and WriteBuffer
// move everything or raise EReadError / EWriteError.
class TStream {
public:
  virtual ~TStream() = default;
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  virtual int32_t Read(void* Buffer, int32_t Count) = 0;
  virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
  virtual void SetSize(int64_t NewSize) = 0;

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t Pos) { Seek(Pos, TSeekOrigin::soBeginning); }
  virtual int64_t Size();

  void ReadBuffer(void* Buffer, int32_t Count);
  void WriteBuffer(const void* Buffer, int32_t Count);
  // Copies Count bytes from Source's position; Count 0 copies all of Source from its start.
  int64_t CopyFrom(TStream& Source, int64_t Count);
};

// A file opened with an access mode and a share mode. Share modes are advisory flock
// locks: exclusive modes take LOCK_EX, the others LOCK_SH, both non-blocking, so a file
// held exclusively by another stream (in this process or another) fails to open.
class TFileStream : public TStream {
public:
  TFileStream(const std::string& FileName, uint16_t Mode);
  // Creates (or empties) FileName for reading and writing with the given share mode. With
  // FollowLink false a symbolic link at FileName fails the opening instead of being
  // written through.
  TFileStream(const std::string& FileName, uint16_t Mode, uint16_t CreateShare,
              bool FollowLink = true);
  ~TFileStream() override;

  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override;
  // Sets the file length; failures raise EInOutError.
  void SetSize(int64_t NewSize) override;

  const std::string& FileName() const { return FFileName; }
  // For the file's metadata: reading, writing or seeking through it would leave the
  // stream's position behind.
  int Handle() const { return FHandle; }

private:
  void Open(uint16_t Mode, uint16_t CreateShare, bool FollowLink);

  std::string FFileName;
  int FHandle = -1;
  // Where the file's offset stands, kept here so that asking for it, or seeking to where
  // it already is, costs no system call: headers are read in many small steps.
  int64_t FPosition = 0;
};

// Reads bytes that stay their owner's, who keeps them as they are for the stream's life;
// writing raises EWriteError.
class TReadOnlyMemoryStream : public TStream {
public:
  explicit TReadOnlyMemoryStream(std::span<const uint8_t> Data) : FData(Data) {}

  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;

private:
  std::span<const uint8_t> FData;
  int64_t FPosition = 0;
};

// Takes whatever is written and keeps only its length: the output of a decode that is only
// checked. Reads give nothing; the position is always the count written.
class TNullStream : public TStream {
public:
  int32_t Read(void* /*Buffer*/, int32_t /*Count*/) override { return 0; }
  int32_t Write(const void* /*Buffer*/, int32_t Count) override {
    FCount += Count;
    return Count;
  }
  int64_t Seek(int64_t /*Offset*/, TSeekOrigin /*Origin*/) override { return FCount; }
  void SetSize(int64_t NewSize) override { FCount = NewSize; }
  int64_t Count() const { return FCount; }

private:
  int64_t FCount = 0;
};

class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<uint8_t> Data) : FData(std::move(Data)) {}

  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;

  void Clear();
  const std::vector<uint8_t>& Bytes() const { return FData; }
  // Hands the bytes over without a copy, leaving the stream empty.
  std::vector<uint8_t> TakeBytes();
  void LoadFromFile(const std::string& FileName);
  void SaveToFile(const std::string& FileName);

private:
  std::vector<uint8_t> FData;
  int64_t FPosition = 0;
};

}  // namespace pelkan
