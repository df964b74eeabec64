// The scene file as an object sees it while saving and loading: nested chunks.
#pragma once

#include "maxtypes.h"
#include "maxheap.h"

class ISave : public MaxHeapOperators {
 public:
  virtual ~ISave() = default;
  virtual void BeginChunk(USHORT id) = 0;
  virtual void EndChunk() = 0;
  virtual IOResult Write(const void* buf, ULONG nbytes, ULONG* nwrit) = 0;
};

class ILoad : public MaxHeapOperators {
 public:
  virtual ~ILoad() = default;
  /// Opens the next chunk at this level; IO_END when there is none.
  virtual IOResult OpenChunk() = 0;
  virtual USHORT CurChunkID() = 0;
  /// Length of the open chunk's content in bytes.
  virtual std::uint64_t CurChunkLength() = 0;
  virtual IOResult Read(void* buf, ULONG nbytes, ULONG* nread) = 0;
  /// Closes the open chunk; what was not read of it is skipped.
  virtual IOResult CloseChunk() = 0;
};
