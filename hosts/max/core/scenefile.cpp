// The scene file of the application host: header, render-element list, and each element's
// class, references and own chunks.
#include <quorvane/max/Chunks.h>
#include <quorvane/max/Core.h>
#include <quorvane/max/SceneFile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorvane::max {

namespace {

namespace fs = std::filesystem;

enum SceneChunk : USHORT {
  kElementList = 0x2000,
  kElement = 0x2010,
  kElementClass = 0x2011,     ///< super class, class id part A, part B
  kReference = 0x2012,        ///< one reference: its index, its target's class and chunks
  kReferenceIndex = 0x2013,   ///< the reference's index
  kTargetClass = 0x2014,      ///< super class, part A, part B, and the block's identifier
  kTargetData = 0x2015,       ///< the target's own chunks
  kElementData = 0x2016,      ///< the element's own chunks, written by its Save
  kRenderSettings = 0x2100,   ///< the scene's render settings, after the element list
  kSettingWidth = 0x2101,     ///< image width in pixels, one 32-bit integer
  kSettingHeight = 0x2102,    ///< image height in pixels, one 32-bit integer
  kSettingSamples = 0x2103,   ///< samples per pixel, one 32-bit integer
  kSettingRenderer = 0x2104,  ///< the renderer's name, the chunk's bytes without terminator
};

constexpr std::uint64_t kHeaderSize = sizeof kSceneMagic + 4;

/// The largest scene file read: a saved element takes a few hundred bytes, so this is far above
/// any real list, and a device or a runaway file cannot take the machine's memory.
constexpr std::uint64_t kMaxSceneFileBytes = 64ull << 20;

std::string quoted(const char* s) {
  return std::string("\"") + (s != nullptr ? s : "") + "\"";
}

std::string hex32(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(v));
  return text;
}

std::string classText(std::uint32_t a, std::uint32_t b) {
  // Appended piece by piece: GCC 12 misreads "literal" + std::string as an overlapping copy.
  std::string text = "(";
  text += hex32(a);
  text += ", ";
  text += hex32(b);
  text += ")";
  return text;
}

bool readExactly(ILoad& load, void* out, std::size_t size) {
  ULONG n = 0;
  return load.Read(out, static_cast<ULONG>(size), &n) == IO_OK && n == size;
}

bool writeExactly(ISave& save, const void* data, std::size_t size) {
  ULONG n = 0;
  return save.Write(data, static_cast<ULONG>(size), &n) == IO_OK && n == size;
}

/// Reads one whole chunk of three (or four) 32-bit numbers; false when it is short.
bool readWords(ILoad& load, std::uint32_t* words, int count) {
  return readExactly(load, words, sizeof(std::uint32_t) * static_cast<std::size_t>(count));
}

/// Deletes what readScene made before it failed.
void release(std::vector<SceneElement>& list) {
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (it->element != nullptr) it->element->DeleteThis();
  list.clear();
}

struct ElementReader {
  ChunkReader& reader;
  const ClassLookup& lookup;
  std::string where;  ///< "FILE: element N"

  [[noreturn]] void fail(const std::string& what) const { throw SceneFileError(where + ": " + what); }

  void restoreReference(IRenderElement& element, ClassDesc2* cd) {
    std::uint32_t index = 0;
    bool haveIndex = false;
    IParamBlock2* block = nullptr;
    try {
      IOResult r;
      while ((r = reader.OpenChunk()) == IO_OK) {
        const USHORT id = reader.CurChunkID();
        if (id == kReferenceIndex) {
          if (!readWords(reader, &index, 1)) fail("a reference's index is cut short");
          haveIndex = true;
        } else if (id == kTargetClass) {
          std::uint32_t words[4] = {};
          if (!readWords(reader, words, 4)) fail("a reference's class is cut short");
          if (words[0] != kParameterBlock2ClassID)
            fail("reference " + std::to_string(index) + " is of super class " + hex32(words[0]) +
                 ", which this host cannot make");
          ParamBlockDesc2* desc =
              cd != nullptr ? cd->GetParamBlockDescByID(static_cast<BlockID>(words[3])) : nullptr;
          if (desc == nullptr) fail("the class has no parameter block " + std::to_string(words[3]));
          if (block != nullptr) fail("a reference holds two targets");
          block = CreateParameterBlock2(desc, &element);
          if (block == nullptr) fail("out of memory for a parameter block");
        } else if (id == kTargetData) {
          if (block == nullptr) fail("a reference's data comes before its class");
          if (block->Load(&reader) != IO_OK) fail("its parameter block cannot be read (IO_ERROR)");
        }
        if (reader.CloseChunk() != IO_OK) fail("a damaged chunk");
      }
      if (r != IO_END) fail("a damaged chunk in a reference");
      if (!haveIndex || block == nullptr) fail("a reference without its index or its target");
      if (element.NumRefs() < 0 || index >= static_cast<std::uint32_t>(element.NumRefs()))
        fail("reference " + std::to_string(index) + ": the element has " + std::to_string(element.NumRefs()));
    } catch (...) {
      if (block != nullptr) block->DeleteThis();
      throw;
    }
    if (element.ReplaceReference(static_cast<int>(index), block) != REF_SUCCEED) {
      block->DeleteThis();
      fail("reference " + std::to_string(index) + " cannot be restored");
    }
  }

  /// Reads the element chunk that is open now into `out`.
  void read(SceneElement& out) {
    const std::span<const std::uint8_t> whole = reader.rest();
    if (reader.OpenChunk() != IO_OK || reader.CurChunkID() != kElementClass)
      fail("the element does not start with its class");
    std::uint32_t words[3] = {};
    if (!readWords(reader, words, 3)) fail("its class identifier is cut short");
    reader.CloseChunk();
    out.superClassId = words[0];
    out.classIdA = words[1];
    out.classIdB = words[2];

    ClassDesc* cd = lookup(words[0], Class_ID(words[1], words[2]));
    if (cd == nullptr) {
      out.kept.assign(whole.begin(), whole.end());  // no larger than the file
      return;
    }
    where += " (" + std::string(cd->ClassName() != nullptr ? cd->ClassName() : "") + ")";
    auto* object = static_cast<Animatable*>(cd->Create(TRUE));
    if (object == nullptr) fail("the class descriptor made no object");
    auto* element =
        static_cast<IRenderElement*>(object->GetInterface(static_cast<ULONG>(IREND_ELEM_INTERFACE)));
    if (element == nullptr) {
      object->DeleteThis();
      fail("the class " + classText(words[1], words[2]) + " does not make render elements");
    }
    out.element = element;  // released by the caller's clean-up from here on

    bool loaded = false;
    IOResult r;
    while ((r = reader.OpenChunk()) == IO_OK) {
      const USHORT id = reader.CurChunkID();
      if (id == kReference) {
        restoreReference(*element, dynamic_cast<ClassDesc2*>(cd));
      } else if (id == kElementData) {
        if (loaded) fail("the element's settings come twice");
        if (element->Load(&reader) != IO_OK)
          fail("its settings cannot be read (the element's Load gave IO_ERROR)");
        loaded = true;
      }
      if (reader.CloseChunk() != IO_OK) fail("a damaged chunk");
    }
    if (r != IO_END) fail("a damaged chunk (a length that passes the end of what holds it)");
  }
};

/// Reads the render-settings chunk that is open now. Settings of identifiers this host does not
/// know are passed by, as a later format may add some.
SceneRenderSettings readRenderSettings(ChunkReader& reader, const std::string& source) {
  const std::string where = source + ": the render settings: ";
  SceneRenderSettings settings;
  IOResult r;
  while ((r = reader.OpenChunk()) == IO_OK) {
    const USHORT id = reader.CurChunkID();
    const std::uint64_t length = reader.CurChunkLength();
    std::optional<std::int32_t>* number = id == kSettingWidth     ? &settings.width
                                          : id == kSettingHeight  ? &settings.height
                                          : id == kSettingSamples ? &settings.samples
                                                                  : nullptr;
    if (number != nullptr) {
      std::int32_t value = 0;
      if (length != sizeof value || !readExactly(reader, &value, sizeof value))
        throw SceneFileError(where + "a number of " + std::to_string(length) + " bytes (expected 4)");
      *number = value;
    } else if (id == kSettingRenderer) {
      if (length > kMaxRendererNameBytes)
        throw SceneFileError(where + "a renderer name of " + std::to_string(length) + " bytes (at most " +
                             std::to_string(kMaxRendererNameBytes) + ")");
      std::string name(static_cast<std::size_t>(length), '\0');
      if (!readExactly(reader, name.data(), name.size()))
        throw SceneFileError(where + "the renderer name is cut short");
      settings.renderer = std::move(name);
    }
    if (reader.CloseChunk() != IO_OK) throw SceneFileError(where + "a damaged chunk");
  }
  if (r != IO_END) throw SceneFileError(where + "damaged or cut short");
  return settings;
}

bool writeSetting(ISave& writer, USHORT id, const void* data, std::size_t size) {
  writer.BeginChunk(id);
  const bool ok = size == 0 || writeExactly(writer, data, size);
  writer.EndChunk();
  return ok;
}

/// Writes the render-settings chunk, one small chunk per setting the scene sets.
bool writeRenderSettings(ISave& writer, const SceneRenderSettings& settings) {
  writer.BeginChunk(kRenderSettings);
  bool ok = true;
  const std::pair<USHORT, const std::optional<std::int32_t>*> numbers[] = {
      {kSettingWidth, &settings.width},
      {kSettingHeight, &settings.height},
      {kSettingSamples, &settings.samples}};
  for (const auto& [id, value] : numbers)
    if (ok && *value) ok = writeSetting(writer, id, &**value, sizeof(std::int32_t));
  if (ok && settings.renderer)
    ok = writeSetting(writer, kSettingRenderer, settings.renderer->data(), settings.renderer->size());
  writer.EndChunk();
  return ok;
}

std::string reason(int error) {
  return error != 0 ? std::strerror(error) : "write failed";
}

const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

/// Whether `file` may be replaced by a saved scene: nothing there, a regular file, or a link
/// (the link is replaced, never what it leads to) to nothing or to a regular file.
void checkSaveTarget(const fs::path& file, const std::string& source) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return;
  bool link = false;
  if (S_ISLNK(st.st_mode)) {
    if (::stat(file.c_str(), &st) != 0) return;  // a dangling link
    link = true;
  }
  if (S_ISDIR(st.st_mode))
    throw SceneFileError(source + (link ? ": is a link to a directory" : ": is a directory"));
  if (!S_ISREG(st.st_mode))
    throw SceneFileError(source + ": exists and is not a regular file (" + (link ? "a link to " : "") +
                         kindOf(st.st_mode) + "); name a file to save the scene in");
}

}  // namespace

std::vector<SceneElement> readScene(std::span<const std::uint8_t> bytes, const ClassLookup& lookup,
                                    const std::string& source, SceneRenderSettings* settings) {
  if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kSceneMagic, sizeof kSceneMagic) != 0)
    throw SceneFileError(source + ": not a Quorvane scene file");
  std::uint32_t version = 0;
  for (int i = 3; i >= 0; --i)
    version = version << 8 | bytes[sizeof kSceneMagic + static_cast<std::size_t>(i)];
  if (version != kSceneFormatVersion)
    throw SceneFileError(source + ": scene format version " + std::to_string(version) +
                         " (this program reads " + std::to_string(kSceneFormatVersion) + ")");

  ChunkReader reader(bytes.subspan(kHeaderSize));
  std::vector<SceneElement> list;
  SceneRenderSettings read;
  try {
    bool sawList = false, sawSettings = false;
    IOResult r;
    while ((r = reader.OpenChunk()) == IO_OK) {
      if (reader.CurChunkID() == kElementList) {
        if (sawList) throw SceneFileError(source + ": two render-element lists");
        sawList = true;
        IOResult e;
        while ((e = reader.OpenChunk()) == IO_OK) {
          if (reader.CurChunkID() == kElement) {
            ElementReader element{reader, lookup, source + ": element " + std::to_string(list.size() + 1)};
            list.emplace_back();
            element.read(list.back());
          }
          if (reader.CloseChunk() != IO_OK) throw SceneFileError(source + ": damaged element list");
        }
        if (e != IO_END)
          throw SceneFileError(source + ": element " + std::to_string(list.size() + 1) +
                               ": damaged or cut short");
      } else if (reader.CurChunkID() == kRenderSettings) {
        if (sawSettings) throw SceneFileError(source + ": two render-settings chunks");
        sawSettings = true;
        read = readRenderSettings(reader, source);
      }
      if (reader.CloseChunk() != IO_OK) throw SceneFileError(source + ": damaged file");
    }
    if (r != IO_END) throw SceneFileError(source + ": damaged or cut short");
    if (!sawList) throw SceneFileError(source + ": the file holds no render-element list");
  } catch (...) {
    release(list);
    throw;
  }
  if (settings != nullptr) *settings = std::move(read);
  return list;
}

namespace {

/// The whole of a scene file, refusing anything but a regular file and one above the limit.
std::vector<std::uint8_t> readSceneBytes(const fs::path& file) {
  const std::string source = file.string();
  const std::string tooLarge = ": the scene file is larger than the " +
                               std::to_string(kMaxSceneFileBytes >> 20) + " MiB a scene file may hold";
  // Looked at before it is opened (opening a device or a FIFO can itself do something, or wait),
  // and opened without waiting for a writer.
  struct stat info {};
  if (::stat(file.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
    throw SceneFileError(source + ": not a regular file (" + kindOf(info.st_mode) + ")");
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw SceneFileError(source + ": cannot open the scene file: " + std::strerror(errno));
  std::vector<std::uint8_t> bytes;
  int error = 0;
  if (::fstat(fd, &info) != 0) {
    error = errno;
  } else if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    throw SceneFileError(source + ": not a regular file (" + kindOf(info.st_mode) + ")");
  } else if (static_cast<std::uint64_t>(info.st_size) > kMaxSceneFileBytes) {
    ::close(fd);
    throw SceneFileError(source + tooLarge);
  } else {
    // Read to its end, which may lie past the size it had (a file still growing), up to the limit.
    bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t got = 0;
    for (;;) {
      if (got == bytes.size()) {
        if (got > kMaxSceneFileBytes) break;
        bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kMaxSceneFileBytes + 1, got * 2)));
      }
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error = errno;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (error == 0 && got > kMaxSceneFileBytes) {
      ::close(fd);
      throw SceneFileError(source + tooLarge);
    }
    bytes.resize(got);  // a file that shrank while being read is read as it is now
  }
  ::close(fd);
  if (error != 0) throw SceneFileError(source + ": cannot read the scene file: " + std::strerror(error));
  return bytes;
}

}  // namespace

std::vector<SceneElement> loadSceneFile(const fs::path& file, const ClassLookup& lookup,
                                        SceneRenderSettings* settings) {
  return readScene(readSceneBytes(file), lookup, file.string(), settings);
}

bool writeScene(ISave& writer, std::span<const SceneElement> elements, std::string& what,
                const SceneRenderSettings& settings) {
  auto* chunks = dynamic_cast<ChunkWriter*>(&writer);
  std::uint8_t header[kHeaderSize];
  std::memcpy(header, kSceneMagic, sizeof kSceneMagic);
  for (int i = 0; i < 4; ++i)
    header[sizeof kSceneMagic + static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(kSceneFormatVersion >> (8 * i));
  what = "the header";
  if (chunks != nullptr ? !chunks->writeRaw(header, sizeof header)
                        : !writeExactly(writer, header, sizeof header))
    return false;

  writer.BeginChunk(kElementList);
  bool ok = true;
  for (std::size_t i = 0; ok && i < elements.size(); ++i) {
    const SceneElement& e = elements[i];
    what = "element " + std::to_string(i + 1);
    writer.BeginChunk(kElement);
    if (e.element == nullptr) {
      ok = e.kept.empty() || writeExactly(writer, e.kept.data(), e.kept.size());
      writer.EndChunk();
      continue;
    }
    what += ' ';
    what += quoted(e.element->ElementName());
    const Class_ID id = e.element->ClassID();
    const std::uint32_t words[3] = {static_cast<std::uint32_t>(e.element->SuperClassID()),
                                    static_cast<std::uint32_t>(id.PartA()),
                                    static_cast<std::uint32_t>(id.PartB())};
    writer.BeginChunk(kElementClass);
    ok = writeExactly(writer, words, sizeof words);
    writer.EndChunk();

    for (int r = 0; ok && r < e.element->NumRefs(); ++r) {
      auto* block = dynamic_cast<IParamBlock2*>(e.element->GetReference(r));
      if (block == nullptr) continue;  // only parameter blocks are kept by this host
      writer.BeginChunk(kReference);
      const std::uint32_t index = static_cast<std::uint32_t>(r);
      writer.BeginChunk(kReferenceIndex);
      ok = writeExactly(writer, &index, sizeof index);
      writer.EndChunk();
      const std::uint32_t target[4] = {static_cast<std::uint32_t>(block->SuperClassID()),
                                       static_cast<std::uint32_t>(block->ClassID().PartA()),
                                       static_cast<std::uint32_t>(block->ClassID().PartB()),
                                       static_cast<std::uint32_t>(static_cast<std::uint16_t>(block->ID()))};
      if (ok) {
        writer.BeginChunk(kTargetClass);
        ok = writeExactly(writer, target, sizeof target);
        writer.EndChunk();
      }
      if (ok) {
        writer.BeginChunk(kTargetData);
        ok = block->Save(&writer) == IO_OK;
        writer.EndChunk();
      }
      writer.EndChunk();
    }
    if (ok) {
      writer.BeginChunk(kElementData);
      ok = e.element->Save(&writer) == IO_OK;
      writer.EndChunk();
    }
    writer.EndChunk();
  }
  writer.EndChunk();
  if (ok && !settings.empty()) {
    what = "the render settings";
    ok = writeRenderSettings(writer, settings);
  }
  if (chunks != nullptr && chunks->failed()) ok = false;
  return ok;
}

void saveSceneFile(const fs::path& file, std::span<const SceneElement> elements,
                   const SceneRenderSettings& settings) {
  const std::string source = file.string();
  std::error_code ec;
  checkSaveTarget(file, source);
  const fs::path folder = fs::absolute(file, ec).parent_path();
  // A new file of a random name (mkstemp's O_EXCL never follows a link planted there).
  std::string hidden = file.filename().string().substr(0, 128);
  hidden.insert(hidden.begin(), '.');
  hidden += ".XXXXXX";
  std::string pattern = (folder / hidden).string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw SceneFileError(source + ": cannot save the scene: " + std::strerror(errno));
  const std::string temp = pattern;

  std::string what;
  ChunkWriter writer(fd);
  bool ok = writeScene(writer, elements, what, settings);
  int error = writer.error();
  if (ok && ::fchmod(fd, 0644) != 0) {
    ok = false;
    error = errno;
    what = "setting its permissions";
  }
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    error = errno;
    what = "flushing it to disk";
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
    what = "closing it";
  }
  if (ok) {
    // What is at the name now, not when the saving began.
    try {
      checkSaveTarget(file, source);
    } catch (...) {
      ::unlink(temp.c_str());
      throw;
    }
  }
  if (ok && ::rename(temp.c_str(), file.c_str()) != 0) {
    ok = false;
    error = errno;
    what = "moving it into place";
  }
  if (!ok) {
    ::unlink(temp.c_str());
    throw SceneFileError(source + ": cannot save the scene (" + what + "): " + reason(error) +
                         "; the file on disk is unchanged");
  }
}

}  // namespace quorvane::max
