// Reading scene archives through the main storage: the input stream over a storage file that the
// protocol-buffer parser reads, and the environment's ambient colour with the names it leaves out.
#pragma once

#include <d3d9types.h>
#include <google/protobuf/io/zero_copy_stream.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ScenePack {
class Environment;
}
namespace Storage {
class IStorageFile;
}

// Reads the file in blocks of one reused 10 MiB buffer. The file is not owned: the caller closes it.
class StorageFileInputStream : public google::protobuf::io::ZeroCopyInputStream {
 public:
  static constexpr uint32_t kBufferSize = 10485760;

  explicit StorageFileInputStream(Storage::IStorageFile* pFile);
  StorageFileInputStream(const StorageFileInputStream&) = delete;
  StorageFileInputStream& operator=(const StorageFileInputStream&) = delete;
  ~StorageFileInputStream() override = default;

  // A read that delivers fewer bytes than asked hands out what came and ends the stream there.
  bool Next(const void** data, int* size) override;
  void BackUp(int count) override;
  // Fails without moving when count passes the end; exactly the remaining bytes succeed.
  bool Skip(int count) override;
  int64_t ByteCount() const override { return m_nByteCount; }

  uint32_t GetRemaining() const { return m_nRemaining; }
  // Whether the file delivered fewer bytes than its size promised.
  bool ReadShort() const { return m_bReadShort; }

 private:
  Storage::IStorageFile* m_pFile;
  std::unique_ptr<unsigned char[]> m_Storage;  // the buffer with room to align it, left unfilled
  unsigned char* m_pBuffer;                    // 32-byte aligned, kBufferSize bytes
  uint32_t m_nByteCount = 0;
  uint32_t m_nRemaining;
  bool m_bReadShort = false;
};

// The environment's ambient colour (alpha always 1) and the objects that keep their own ambient.
struct AmbientSettings {
  explicit AmbientSettings(const ScenePack::Environment& environment);

  // True when there is a colour and the whole name is listed (case-sensitive).
  bool IsExcluded(const std::string& name) const;
  // Each channel clamped to [0, 1] and rounded to a byte; ARGB.
  D3DCOLOR GetPackedColor() const;

  bool m_bHasColor = false;
  float m_Color[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  std::vector<std::string> m_ExcludedNames;
};
