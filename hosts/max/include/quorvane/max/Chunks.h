// The host's chunked file format behind ISave and ILoad. Every chunk is framed by a 16-bit
// identifier and a 64-bit length of its content, both little-endian; a chunk's content is
// either data or further chunks. The writer writes to a file or to memory and patches each
// chunk's length when the chunk is closed; the reader reads from bytes already in memory.
#pragma once

#include <max.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quorvane::max {

/// Bytes of a chunk's frame: identifier, then length.
inline constexpr std::uint64_t kChunkHeaderSize = 10;

/// ISave over a file descriptor or a memory buffer. The first failure sticks: it is answered
/// by that call and every later Write, and failed() stays true.
class ChunkWriter : public ISave {
 public:
  /// Writes into `memory`, appending.
  explicit ChunkWriter(std::vector<std::uint8_t>& memory);
  /// Writes into an open file at its current end; the caller keeps owning `fd`.
  explicit ChunkWriter(int fd);
  ~ChunkWriter() override;

  void BeginChunk(USHORT id) override;
  void EndChunk() override;
  IOResult Write(const void* buf, ULONG nbytes, ULONG* nwrit) override;

  /// Writes bytes that are not part of any chunk's framing work (the file's header, or a
  /// chunk's content kept as it was read). Same failure rules as Write.
  bool writeRaw(const void* data, std::size_t size);
  bool failed() const { return failed_; }
  /// The system's reason of the first failure (errno), 0 for none or for a misuse.
  int error() const { return errno_; }
  /// Chunks opened and not yet closed.
  std::size_t openChunks() const { return open_.size(); }
  std::uint64_t bytesWritten() const { return position_; }

 private:
  bool put(const void* data, std::size_t size);
  bool patch(std::uint64_t offset, const void* data, std::size_t size);

  std::vector<std::uint8_t>* memory_ = nullptr;
  int fd_ = -1;
  std::uint64_t base_ = 0;           ///< offset in the file where this writer began
  std::uint64_t position_ = 0;       ///< bytes written by this writer
  std::vector<std::uint64_t> open_;  ///< position of each open chunk's frame
  bool failed_ = false;
  int errno_ = 0;
};

/// ILoad over bytes in memory (the caller keeps them alive). Nothing it does allocates more
/// than the depth of the chunks opened; a chunk whose length passes the end of the chunk
/// around it (or of the bytes) is a damaged frame.
class ChunkReader : public ILoad {
 public:
  explicit ChunkReader(std::span<const std::uint8_t> bytes);
  ~ChunkReader() override;

  IOResult OpenChunk() override;
  USHORT CurChunkID() override;
  std::uint64_t CurChunkLength() override;
  IOResult Read(void* buf, ULONG nbytes, ULONG* nread) override;
  IOResult CloseChunk() override;

  /// The content of the open chunk that has not been read yet, without consuming it.
  std::span<const std::uint8_t> rest() const;
  /// Offset of the next byte to read, from the start of the bytes.
  std::uint64_t position() const { return position_; }
  std::size_t openChunks() const { return open_.size(); }

 private:
  struct Frame {
    USHORT id;
    std::uint64_t begin, end;  ///< the content
  };
  std::uint64_t levelEnd() const;

  std::span<const std::uint8_t> bytes_;
  std::uint64_t position_ = 0;
  std::vector<Frame> open_;
};

/// Sets what GetCOREInterface9()->GetKeepPluginVersionText() answers (1 unless set).
void setKeepPluginVersionText(bool keep);

}  // namespace quorvane::max
