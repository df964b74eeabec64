// The element's chunks in the scene file: the pass module's typed settings, group by group,
// framed by the version and the product word. Written once against the module's counts and
// accessors, so the same two routines serve every kind. The parameter block is not saved
// here: it is reference 0, which the host saves itself.
#include <bit>
#include <cstdint>
#include <cstring>

#include "BaseRenderElement.h"

namespace {

static_assert(std::endian::native == std::endian::little,
              "the chunks hold little-endian numbers, written straight from the settings");

enum ChunkID : USHORT {
  kVersionChunk = 0,      ///< the version as one integer
  kProductChunk = 1,      ///< a 64-bit length, then the product word
  kIntChunk = 2,          ///< the integer settings
  kFloatChunk = 3,        ///< the float settings
  kBoolChunk = 4,         ///< the boolean settings, one byte each
  kVersionTextChunk = 5,  ///< a 64-bit length, then the version in decimal
};

constexpr char kProductWord[] = "Quorvane";

/// A non-negative number in decimal, worked out at compile time.
struct DecimalText {
  char digits[12] = {};
  std::uint64_t length = 0;
};
constexpr DecimalText decimalOf(int value) {
  DecimalText t;
  char reversed[12] = {};
  int n = 0;
  do {
    reversed[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (int i = 0; i < n; ++i) t.digits[i] = reversed[n - 1 - i];
  t.length = static_cast<std::uint64_t>(n);
  return t;
}
/// The version chunk's text: the version number in decimal.
constexpr DecimalText kVersionText = decimalOf(kQuorvaneVersion);
static_assert(kQuorvaneVersion >= 0);

/// Largest piece handed to one Read: ILoad takes a 32-bit count on Windows.
constexpr std::uint64_t kMaxReadPiece = 0x40000000u;

/// One write of the whole item; false unless every byte went.
bool writeAll(ISave& save, const void* data, std::uint64_t size) {
  if (size > kMaxReadPiece) return false;
  ULONG written = 0;
  const auto n = static_cast<ULONG>(size);
  return save.Write(data, n, &written) == IO_OK && written == n;
}

bool writeText(ISave& save, const char* text, std::uint64_t length) {
  return writeAll(save, &length, sizeof length) && writeAll(save, text, length);
}

/// Reads exactly `size` bytes into `out`, in pieces that a 32-bit count can carry.
bool readAll(ILoad& load, void* out, std::uint64_t size) {
  auto* bytes = static_cast<std::uint8_t*>(out);
  while (size > 0) {
    const std::uint64_t piece = size < kMaxReadPiece ? size : kMaxReadPiece;
    ULONG got = 0;
    if (load.Read(bytes, static_cast<ULONG>(piece), &got) != IO_OK || got != piece) return false;
    bytes += piece;
    size -= piece;
  }
  return true;
}

/// Reads `size` bytes and drops them.
bool skipAll(ILoad& load, std::uint64_t size) {
  std::uint8_t scratch[256];
  while (size > 0) {
    const std::uint64_t piece = size < sizeof scratch ? size : sizeof scratch;
    if (!readAll(load, scratch, piece)) return false;
    size -= piece;
  }
  return true;
}

/// A text chunk's length field, accepted only when the chunk holds that many bytes after it.
bool readTextLength(ILoad& load, std::uint64_t& length) {
  const std::uint64_t chunk = load.CurChunkLength();
  if (!readAll(load, &length, sizeof length)) return false;
  return chunk >= sizeof length && length <= chunk - sizeof length;
}

/// The number of settings in a group, or -1 when the module cannot show them as an array.
template <class T>
int groupCount(int count, const T* first) {
  if (count < 0 || count > kBagSize) return -1;
  if (count > 0 && first == nullptr) return -1;
  return count;
}

bool keepVersionText() {
  Interface9* core = GetCOREInterface9();
  return core != nullptr && core->GetKeepPluginVersionText() == 1;
}

/// Reads one chunk's content into the module; false on a failed or short read.
bool loadChunk(ILoad& load, SharedModuleBase& module) {
  switch (load.CurChunkID()) {
    case kVersionChunk: {
      std::int32_t version = 0;  // not checked: a file of another version reads the same way
      return readAll(load, &version, sizeof version);
    }
    case kProductChunk: {
      std::uint64_t length = 0;
      return readTextLength(load, length) && skipAll(load, length);
    }
    case kIntChunk: {
      std::int32_t* ints = module.intSettings();
      const int n = groupCount(module.intCount(), ints);
      return n >= 0 && readAll(load, ints, sizeof(std::int32_t) * static_cast<std::uint64_t>(n));
    }
    case kFloatChunk: {
      float* floats = module.floatSettings();
      const int n = groupCount(module.floatCount(), floats);
      return n >= 0 && readAll(load, floats, sizeof(float) * static_cast<std::uint64_t>(n));
    }
    case kBoolChunk: {
      // A damaged file may hold any byte here; only 0 is false.
      bool* bools = module.boolSettings();
      const int n = groupCount(module.boolCount(), bools);
      std::uint8_t bytes[kBagSize];
      if (n < 0 || !readAll(load, bytes, static_cast<std::uint64_t>(n))) return false;
      for (int i = 0; i < n; ++i) bools[i] = bytes[i] != 0;
      return true;
    }
    case kVersionTextChunk: {
      if (!keepVersionText()) return true;
      std::uint64_t length = 0;
      if (!readTextLength(load, length)) return false;
      try {
        module.blob.assign(static_cast<std::size_t>(length) + 1, 0);
      } catch (...) {
        return false;
      }
      return readAll(load, module.blob.data(), length);
    }
    default:
      return true;  // another version's chunk: skipped
  }
}

}  // namespace

IOResult BaseRenderElement::Save(ISave* isave) {
  if (isave == nullptr) return IO_ERROR;
  SharedModuleBase& module = passModuleBase();
  std::int32_t* ints = module.intSettings();
  float* floats = module.floatSettings();
  bool* bools = module.boolSettings();
  const int intCount = groupCount(module.intCount(), ints);
  const int floatCount = groupCount(module.floatCount(), floats);
  const int boolCount = groupCount(module.boolCount(), bools);
  if (intCount < 0 || floatCount < 0 || boolCount < 0) return IO_ERROR;

  const std::int32_t version = kQuorvaneVersion;
  for (USHORT id = kVersionChunk; id <= kVersionTextChunk; ++id) {
    isave->BeginChunk(id);
    bool ok = false;
    switch (id) {
      case kVersionChunk:
        ok = writeAll(*isave, &version, sizeof version);
        break;
      case kProductChunk:
        ok = writeText(*isave, kProductWord, sizeof kProductWord - 1);
        break;
      case kIntChunk:
        ok = writeAll(*isave, ints, sizeof(std::int32_t) * static_cast<std::uint64_t>(intCount));
        break;
      case kFloatChunk:
        ok = writeAll(*isave, floats, sizeof(float) * static_cast<std::uint64_t>(floatCount));
        break;
      case kBoolChunk: {
        std::uint8_t bytes[kBagSize];
        for (int i = 0; i < boolCount; ++i) bytes[i] = bools[i] ? 1 : 0;
        ok = writeAll(*isave, bytes, static_cast<std::uint64_t>(boolCount));
        break;
      }
      case kVersionTextChunk:
        ok = writeText(*isave, kVersionText.digits, kVersionText.length);
        break;
      default:
        break;
    }
    isave->EndChunk();
    if (!ok) return IO_ERROR;
  }
  return IO_OK;
}

IOResult BaseRenderElement::Load(ILoad* iload) {
  if (iload == nullptr) return IO_ERROR;
  SharedModuleBase& module = passModuleBase();
  for (;;) {
    const IOResult opened = iload->OpenChunk();
    if (opened == IO_END) return IO_OK;
    if (opened != IO_OK) return IO_ERROR;
    const bool ok = loadChunk(*iload, module);
    const IOResult closed = iload->CloseChunk();
    if (!ok || closed != IO_OK) return IO_ERROR;
  }
}
