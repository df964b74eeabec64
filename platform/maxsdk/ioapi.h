// The scene file as an object sees it while saving and loading: nested chunks, each framed by
// the host with its identifier and its length.
#pragma once

#include "maxheap.h"
#include "maxtypes.h"

class ISave : public MaxHeapOperators {
 public:
  virtual ~ISave() = default;
  /// Opens a chunk inside the one open now (or at the object's own level).
  virtual void BeginChunk(USHORT id) = 0;
  /// Closes the chunk opened last; the host records its length.
  virtual void EndChunk() = 0;
  /// Writes `nbytes` bytes into the open chunk. A write of 0 bytes (buf may then be null) is
  /// IO_OK. IO_ERROR when the bytes could not all be written; *nwrit tells how many were.
  virtual IOResult Write(const void* buf, ULONG nbytes, ULONG* nwrit) = 0;
};

class ILoad : public MaxHeapOperators {
 public:
  virtual ~ILoad() = default;
  /// Opens the next chunk at this level; IO_END at the end of the enclosing chunk, IO_ERROR
  /// when the next chunk's frame is damaged.
  virtual IOResult OpenChunk() = 0;
  virtual USHORT CurChunkID() = 0;
  /// Length of the open chunk's content in bytes.
  virtual std::uint64_t CurChunkLength() = 0;
  /// Reads up to `nbytes` bytes of the open chunk; *nread tells how many came. A read that
  /// would pass the chunk's end delivers what is left and answers IO_ERROR.
  virtual IOResult Read(void* buf, ULONG nbytes, ULONG* nread) = 0;
  /// Closes the open chunk; what was not read of it is skipped.
  virtual IOResult CloseChunk() = 0;
};
