// Movable global memory, a stream on it, and the conversion of multibyte text.
#include <windows.h>

#include <atomic>
#include <cstring>
#include <new>

namespace {

/// A block of global memory: its bytes and the count of locks on it.
struct GlobalBlock {
  unsigned char* bytes;
  // The size asked for, which may be 0 although one byte is then allocated.
  SIZE_T size;
  int locks;
};

// A handle is simply the block's address, so it must come from GlobalAlloc and not have been
// freed.
GlobalBlock* blockOf(HGLOBAL h) {
  return static_cast<GlobalBlock*>(h);
}

/// A read-write stream over a block of global memory.
class HGlobalStream final : public IStream {
 public:
  HGlobalStream(HGLOBAL memory, BOOL deleteOnRelease) : memory_(memory), deleteOnRelease_(deleteOnRelease) {}

  // Offers no other interface: the output is nulled and the call fails.
  HRESULT QueryInterface(REFIID, void** object) override {
    if (object != nullptr) *object = nullptr;
    return E_FAIL;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // Kept in a local because the members are gone after `delete this`; for the same reason the
    // memory is freed first.
    const ULONG left = --refs_;
    if (left == 0) {
      if (deleteOnRelease_) GlobalFree(memory_);
      delete this;
    }
    return left;
  }
  HRESULT Read(void* into, ULONG count, ULONG* read) override {
    GlobalBlock* b = blockOf(memory_);
    // Guards the unsigned subtraction. With size 10 and position 8, a request for 4 copies 2; at
    // the end it copies 0 and still returns S_OK, so callers must look at the count.
    const SIZE_T left = b->size > position_ ? b->size - position_ : 0;
    const SIZE_T n = count < left ? count : left;
    if (n > 0) std::memcpy(into, b->bytes + position_, n);
    position_ += n;
    if (read != nullptr) *read = static_cast<ULONG>(n);
    return S_OK;
  }
  HRESULT Write(const void*, ULONG, ULONG* written) override {
    if (written != nullptr) *written = 0;
    return E_FAIL;
  }

 private:
  HGLOBAL memory_;
  BOOL deleteOnRelease_;
  SIZE_T position_ = 0;
  // Starts at 1, the reference that the creator receives.
  std::atomic<ULONG> refs_{1};
};

}  // namespace

extern "C" {

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  auto* block = new (std::nothrow) GlobalBlock{nullptr, bytes, 0};
  if (block == nullptr) return nullptr;
  // At least one byte, so that locking an empty block still yields a pointer of its own.
  block->bytes = new (std::nothrow) unsigned char[bytes > 0 ? bytes : 1];
  if (block->bytes == nullptr) {
    delete block;
    return nullptr;
  }
  if ((flags & GMEM_ZEROINIT) != 0) std::memset(block->bytes, 0, bytes);
  return block;
}

// Locking only counts: the bytes keep their address for the block's whole life.
LPVOID GlobalLock(HGLOBAL h) {
  if (h == nullptr) return nullptr;
  ++blockOf(h)->locks;
  return blockOf(h)->bytes;
}

// TRUE while locks remain: after two locks the first unlock returns TRUE and the second FALSE.
BOOL GlobalUnlock(HGLOBAL h) {
  if (h == nullptr) return FALSE;
  GlobalBlock* b = blockOf(h);
  if (b->locks > 0) --b->locks;
  return b->locks > 0 ? TRUE : FALSE;
}

SIZE_T GlobalSize(HGLOBAL h) {
  return h == nullptr ? 0 : blockOf(h)->size;
}

// Frees at once, whatever the lock count. Memory given to a stream with deleteOnRelease is freed
// by the stream's last Release and must not be freed here as well.
HGLOBAL GlobalFree(HGLOBAL h) {
  if (h == nullptr) return nullptr;
  GlobalBlock* b = blockOf(h);
  delete[] b->bytes;
  delete b;
  return nullptr;
}

// The stream uses the block itself, not a copy. If creation fails, the memory stays with the
// caller even when deleteOnRelease is set.
HRESULT CreateStreamOnHGlobal(HGLOBAL memory, BOOL deleteOnRelease, LPSTREAM* stream) {
  if (stream == nullptr) return E_INVALIDARG;
  *stream = nullptr;
  // A stream of its own memory is not needed by anything here.
  if (memory == nullptr) return E_INVALIDARG;
  auto* s = new (std::nothrow) HGlobalStream(memory, deleteOnRelease);
  if (s == nullptr) return E_OUTOFMEMORY;
  *stream = s;
  return S_OK;
}

// Decodes UTF-8 for both accepted code pages and returns the number of characters, or 0 with the
// last error set. With outMax 0 it only counts, so a caller can size its buffer first.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCCH text, int bytes, LPWSTR out, int outMax) {
  if (text == nullptr || bytes == 0 || outMax < 0 || (codePage != CP_UTF8 && codePage != CP_ACP)) {
    SetLastError(87);
    return 0;
  }
  // A negative count means terminated text, and the terminator is converted and counted too: "ab"
  // gives 3.
  const std::size_t length = bytes < 0 ? std::strlen(text) + 1 : static_cast<std::size_t>(bytes);
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  int produced = 0;
  for (std::size_t i = 0; i < length;) {
    unsigned c = s[i];
    // The lead byte tells how many bytes follow; -1 marks a byte that can't start a sequence. E2
    // 82 AC has two: 0x2, then 0x82, then 0x20AC.
    int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
    unsigned code = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    // A sequence cut off by the end is bad before its missing bytes would be read.
    bool bad = extra < 0 || i + static_cast<std::size_t>(extra) >= length + (extra == 0 ? 1 : 0);
    for (int k = 1; !bad && k <= extra; ++k) {
      const unsigned cc = s[i + static_cast<std::size_t>(k)];
      if ((cc & 0xC0) != 0x80) bad = true;
      code = code << 6 | (cc & 0x3F);
    }
    if (bad) {
      if ((flags & MB_ERR_INVALID_CHARS) != 0) {
        SetLastError(1113);  // no mapping for the character
        return 0;
      }
      code = 0xFFFD;
      // Only the lead byte is consumed, and decoding resumes right after it: a final E2 82 gives
      // two replacement characters.
      extra = 0;
    }
    i += static_cast<std::size_t>(extra) + 1;
    if (outMax > 0) {
      if (produced >= outMax) {
        SetLastError(122);  // insufficient buffer
        return 0;
      }
      out[produced] = static_cast<WCHAR>(code);
    }
    ++produced;
  }
  return produced;
}

}  // extern "C"
