// Saving and loading the render-element list as a scene file, and an element's own chunks.
#include <quorvane/max/Chunks.h>

#include "AppInternal.h"

namespace quorvane::max {

namespace {

/// Chunks of an element's typed settings groups.
constexpr USHORT kIntChunk = 2, kFloatChunk = 3, kBoolChunk = 4;

// Reinterprets a chunk's raw bytes as a list of T in the machine's own byte order. The division
// rounds down, so trailing bytes that don't fill a whole T are dropped: 10 bytes read as 32-bit
// integers give 2 values.
template <class T>
std::vector<T> valuesOf(std::span<const std::uint8_t> bytes) {
  std::vector<T> values(bytes.size() / sizeof(T));
  // Copied rather than cast, since the chunk's bytes need not be aligned for T.
  if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
  return values;
}

}  // namespace

// Merges two lists into one file order: the live elements, and the kept entries for which
// loadScene got no element. Each kept entry goes back before the live element it preceded.
void Application::saveScene(const std::filesystem::path& file) const {
  const Impl& d = *impl_;
  std::vector<SceneElement> list;
  list.reserve(d.elements.size() + d.kept.size());
  // A position counts the live elements ahead of the entry. With rest set, entries placed beyond
  // the present end are taken too: with one live element left, an entry at position 2 is still
  // written, after it.
  auto keepBefore = [&](int position, bool rest) {
    for (const Impl::Kept& k : d.kept)
      if (k.position == position || (rest && k.position > position)) list.push_back(k.element);
  };
  for (std::size_t i = 0; i < d.elements.size(); ++i) {
    keepBefore(static_cast<int>(i), false);
    SceneElement e;
    e.element = d.elements[i].element;
    list.push_back(std::move(e));
  }
  keepBefore(static_cast<int>(d.elements.size()), true);
  try {
    saveSceneFile(file, list, d.renderSettings);
  } catch (const SceneFileError& e) {
    throw HostError(e.what());
  }
}

void Application::loadScene(const std::filesystem::path& file) {
  Impl& d = *impl_;
  auto indexOf = [&](SClass_ID super, Class_ID id) -> int {
    for (std::size_t i = 0; i < d.descriptors.size(); ++i) {
      ClassDesc* cd = d.descriptors[i];
      if (cd != nullptr && cd->SuperClassID() == super && cd->ClassID() == id) return static_cast<int>(i);
    }
    return -1;
  };
  // A class without a descriptor gives null here.
  const ClassLookup lookup = [&](SClass_ID super, Class_ID id) -> ClassDesc* {
    const int i = indexOf(super, id);
    return i < 0 ? nullptr : d.descriptors[static_cast<std::size_t>(i)];
  };
  std::vector<SceneElement> loaded;
  SceneRenderSettings settings;
  try {
    loaded = loadSceneFile(file, lookup, &settings);
  } catch (const SceneFileError& e) {
    throw HostError(e.what());
  }

  // Only now, with everything read, does the old list go.
  for (auto it = d.elements.rbegin(); it != d.elements.rend(); ++it) it->element->DeleteThis();
  d.elements.clear();
  d.kept.clear();
  d.renderSettings = std::move(settings);
  for (SceneElement& e : loaded) {
    if (e.element == nullptr) {
      // The count so far is the entry's position. For a file holding A, an entry without an
      // element, then B, it is 1, and saveScene puts the entry back between the two.
      d.kept.push_back({static_cast<int>(d.elements.size()), std::move(e)});
      continue;
    }
    const int classIndex = indexOf(e.superClassId, Class_ID(e.classIdA, e.classIdB));
    d.elements.push_back({e.element, classIndex < 0 ? 0 : classIndex});
    e.element = nullptr;
  }
}

const SceneRenderSettings& Application::renderSettings() const {
  return impl_->renderSettings;
}

void Application::setRenderSettings(const SceneRenderSettings& settings) {
  impl_->renderSettings = settings;
}

std::vector<Application::KeptElement> Application::keptElements() const {
  std::vector<KeptElement> list;
  for (const Impl::Kept& k : impl_->kept)
    list.push_back({k.element.superClassId, k.element.classIdA, k.element.classIdB, k.position});
  return list;
}

// Runs the element's own Save into memory. A chunk left open counts as failure even when Save
// returns IO_OK.
std::vector<std::uint8_t> Application::elementChunks(int index) const {
  IRenderElement* element = impl_->entry(index).element;
  std::vector<std::uint8_t> bytes;
  ChunkWriter writer(bytes);
  if (element->Save(&writer) != IO_OK || writer.failed() || writer.openChunks() != 0)
    throw HostError("render element " + inQuotes(element->ElementName()) + ": its Save failed");
  return bytes;
}

// Unlike elementChunks, a failure is returned as false, not thrown.
bool Application::loadElementChunks(int index, const std::vector<std::uint8_t>& chunks) {
  ChunkReader reader(chunks);
  return impl_->entry(index).element->Load(&reader) == IO_OK;
}

// Reads the groups from what the element saves, not from its live parameters. A group it doesn't
// save stays empty, and a repeated chunk id replaces the earlier values.
Application::SettingGroups Application::elementSettingGroups(int index) const {
  const std::vector<std::uint8_t> bytes = elementChunks(index);
  ChunkReader reader(bytes);
  SettingGroups groups;
  while (reader.OpenChunk() == IO_OK) {
    switch (reader.CurChunkID()) {
      case kIntChunk:
        groups.ints = valuesOf<std::int32_t>(reader.rest());
        break;
      case kFloatChunk:
        groups.floats = valuesOf<float>(reader.rest());
        break;
      case kBoolChunk:
        groups.bools = valuesOf<std::uint8_t>(reader.rest());
        break;
      default:
        break;
    }
    // Chunks with other ids are closed as well, so that the next OpenChunk moves on to the
    // following one.
    reader.CloseChunk();
  }
  return groups;
}

}  // namespace quorvane::max
