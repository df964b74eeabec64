// The chunked file behind ISave and ILoad, and the core interface that plug-ins query.
#include <quorvane/max/Chunks.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvane::max {

namespace {

#ifdef _WIN32
/// The C run time has no positioned write: seek there, write, and go back to where the file
/// was, which is where the next chunk goes.
ssize_t pwrite(int fd, const void* data, std::size_t size, off_t at) {
  const auto back = ::_lseeki64(fd, 0, SEEK_CUR);
  if (back < 0 || ::_lseeki64(fd, at, SEEK_SET) < 0) return -1;
  const int n = ::_write(fd, data, static_cast<unsigned>(size));
  // The seek back may overwrite errno, which writeAll reads to tell an interruption from a real
  // error.
  const int error = errno;
  ::_lseeki64(fd, back, SEEK_SET);
  errno = error;
  return n;
}
#else
using ::pwrite;
#endif

// Shifting rather than copying memory gives the same file on hosts of either byte order: 0x1234 in
// two bytes becomes 34 12.
void toLittleEndian(std::uint64_t v, std::uint8_t* out, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

/// Hands all `size` bytes to `write` (a write(2)-like call given the bytes left and how many
/// went before them), again after an interruption; 0 when done, else the error.
template <class Write>
int writeAll(const void* data, std::size_t size, Write write) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(bytes + done, size - done, done);
    if (n < 0 && errno == EINTR) continue;
    // A call that takes nothing sets no error of its own, so it is reported as a full disk;
    // looping on it might never end.
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// Goes from the last byte to the first, so 34 12 builds 0x12 and then 0x1234.
std::uint64_t fromLittleEndian(const std::uint8_t* in, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | in[i];
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// Writer

ChunkWriter::ChunkWriter(std::vector<std::uint8_t>& memory) : memory_(&memory) {}

// Appends after what the file already holds: base_ keeps the old end, and patch adds it to offsets
// that count from this writer's first byte. A descriptor that cannot seek fails here, since
// lengths are filled in later.
ChunkWriter::ChunkWriter(int fd) : fd_(fd) {
  const off_t at = ::lseek(fd, 0, SEEK_END);
  if (at < 0) {
    failed_ = true;
    errno_ = errno;
  } else {
    base_ = static_cast<std::uint64_t>(at);
  }
}

ChunkWriter::~ChunkWriter() = default;

// A failure is final: once failed_ is set, later calls write nothing. position_ moves only when
// the whole block is through.
bool ChunkWriter::put(const void* data, std::size_t size) {
  if (failed_) return false;
  if (size == 0) return true;
  if (memory_ != nullptr) {
    try {
      const auto* bytes = static_cast<const std::uint8_t*>(data);
      memory_->insert(memory_->end(), bytes, bytes + size);
    } catch (...) {
      failed_ = true;
      errno_ = ENOMEM;
      return false;
    }
    position_ += size;
    return true;
  }
  // Unbuffered on purpose: a full disk or a file-size limit shows at the write that meets it.
  const int error = writeAll(
      data, size, [this](const std::uint8_t* p, std::size_t n, std::size_t) { return ::write(fd_, p, n); });
  if (error != 0) {
    failed_ = true;
    errno_ = error;
    return false;
  }
  position_ += size;
  return true;
}

bool ChunkWriter::patch(std::uint64_t offset, const void* data, std::size_t size) {
  if (failed_) return false;
  if (memory_ != nullptr) {
    // Offsets count from the writer's first byte, not the vector's. With 100 bytes there
    // beforehand and 20 written, 120 - 20 gives the start, 100. This holds only while nothing else
    // resizes the vector.
    std::memcpy(memory_->data() + (memory_->size() - position_) + offset, data, size);
    return true;
  }
  // A positioned write leaves the file offset at the end, where the next put continues.
  const std::uint64_t at = base_ + offset;
  const int error = writeAll(data, size, [this, at](const std::uint8_t* p, std::size_t n, std::size_t done) {
    return pwrite(fd_, p, n, static_cast<off_t>(at + done));
  });
  if (error != 0) {
    failed_ = true;
    errno_ = error;
    return false;
  }
  return true;
}

void ChunkWriter::BeginChunk(USHORT id) {
  std::uint8_t frame[kChunkHeaderSize];
  toLittleEndian(id, frame, 2);
  toLittleEndian(0, frame + 2, 8);  // the length follows at EndChunk
  // The start is taken before put moves position_; EndChunk needs it to find the length field.
  const std::uint64_t at = position_;
  if (!put(frame, sizeof frame)) return;
  try {
    open_.push_back(at);
  } catch (...) {
    failed_ = true;
    errno_ = ENOMEM;
  }
}

void ChunkWriter::EndChunk() {
  if (open_.empty()) {
    // More closes than opens: the file would not say what its writer meant.
    failed_ = true;
    return;
  }
  const std::uint64_t at = open_.back();
  open_.pop_back();
  std::uint8_t length[8];
  // The chunk's own header is not counted, but nested chunks are, headers included: a chunk
  // holding just 5 bytes of data stores 5.
  toLittleEndian(position_ - at - kChunkHeaderSize, length, 8);
  patch(at + 2, length, sizeof length);
}

IOResult ChunkWriter::Write(const void* buf, ULONG nbytes, ULONG* nwrit) {
  if (nwrit != nullptr) *nwrit = 0;
  if (nbytes == 0) return failed_ ? IO_ERROR : IO_OK;
  if (buf == nullptr) {
    failed_ = true;
    return IO_ERROR;
  }
  const std::uint64_t before = position_;
  const bool ok = put(buf, nbytes);
  // Zero or the full count: a block that fails midway leaves position_ alone, even if part of it
  // reached the file.
  if (nwrit != nullptr) *nwrit = static_cast<ULONG>(position_ - before);
  return ok ? IO_OK : IO_ERROR;
}

bool ChunkWriter::writeRaw(const void* data, std::size_t size) {
  return put(data, size);
}

// ---------------------------------------------------------------------------
// Reader

ChunkReader::ChunkReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

ChunkReader::~ChunkReader() = default;

std::uint64_t ChunkReader::levelEnd() const {
  return open_.empty() ? bytes_.size() : open_.back().end;
}

IOResult ChunkReader::OpenChunk() {
  const std::uint64_t end = levelEnd();
  if (position_ >= end) return IO_END;
  if (end - position_ < kChunkHeaderSize) return IO_ERROR;  // a frame cut short
  const std::uint8_t* frame = bytes_.data() + position_;
  const auto id = static_cast<USHORT>(fromLittleEndian(frame, 2));
  const std::uint64_t length = fromLittleEndian(frame + 2, 8);
  const std::uint64_t begin = position_ + kChunkHeaderSize;
  // Compared with the room left rather than as begin + length, which a huge length could wrap past
  // zero.
  if (length > end - begin) return IO_ERROR;  // longer than what holds it
  try {
    // position_ moves only after this succeeds, so a failed open leaves the reader on the same
    // header.
    open_.push_back({id, begin, begin + length});
  } catch (...) {
    return IO_ERROR;
  }
  position_ = begin;
  return IO_OK;
}

USHORT ChunkReader::CurChunkID() {
  return open_.empty() ? 0 : open_.back().id;
}

std::uint64_t ChunkReader::CurChunkLength() {
  return open_.empty() ? 0 : open_.back().end - open_.back().begin;
}

// Never reads past the innermost open chunk. Asking for 100 bytes with 40 left copies those 40,
// moves past them, sets nread to 40 and returns IO_ERROR.
IOResult ChunkReader::Read(void* buf, ULONG nbytes, ULONG* nread) {
  if (nread != nullptr) *nread = 0;
  if (nbytes == 0) return IO_OK;
  if (buf == nullptr) return IO_ERROR;
  const std::uint64_t end = levelEnd();
  const std::uint64_t left = position_ < end ? end - position_ : 0;
  const std::uint64_t n = nbytes < left ? nbytes : left;
  if (n > 0) std::memcpy(buf, bytes_.data() + position_, static_cast<std::size_t>(n));
  position_ += n;
  if (nread != nullptr) *nread = static_cast<ULONG>(n);
  return n == nbytes ? IO_OK : IO_ERROR;
}

IOResult ChunkReader::CloseChunk() {
  if (open_.empty()) return IO_ERROR;
  // Jumps to the end whatever was read, so a caller can skip a chunk it does not know, nested ones
  // included.
  position_ = open_.back().end;
  open_.pop_back();
  return IO_OK;
}

std::span<const std::uint8_t> ChunkReader::rest() const {
  const std::uint64_t end = levelEnd();
  if (position_ >= end) return {};
  return bytes_.subspan(static_cast<std::size_t>(position_), static_cast<std::size_t>(end - position_));
}

}  // namespace quorvane::max
