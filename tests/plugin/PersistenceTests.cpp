// The element's chunks in the scene file: the exact bytes it writes, and what it makes of
// files in other orders, with missing, surplus, unknown or damaged chunks. Chunks are framed
// here by hand (identifier, 64-bit length, content) so that the format itself is checked.
#include <quorvane/max/Chunks.h>

#include <cstring>

#include "BaseRenderElement.h"
#include "PluginTestSupport.h"

namespace {

/// The element's module, looked at for the one thing no operation shows: the blob that
/// chunk 5 fills. The plug-in's classes carry no run-time type information outside the
/// library, so the cast is left unchecked.
__attribute__((no_sanitize("vptr"))) SharedModuleBase& moduleOf(MaxRenderElement& e) {
  return static_cast<BaseRenderElement&>(e).passModuleBase();
}

using Bytes = std::vector<std::uint8_t>;
using quorvane::max::ChunkReader;
using quorvane::max::ChunkWriter;

constexpr int kWpp = 0, kThickness = 5, kCurvature = 4;

template <class T>
Bytes bytesOf(std::initializer_list<T> values) {
  Bytes out(values.size() * sizeof(T));
  std::memcpy(out.data(), std::data(values), out.size());
  return out;
}

Bytes text(const char* s) {
  const std::uint64_t n = std::strlen(s);
  Bytes out(sizeof n + n);
  std::memcpy(out.data(), &n, sizeof n);
  std::memcpy(out.data() + sizeof n, s, n);
  return out;
}

/// The version chunks as the element writes them: the number, and the number in decimal.
Bytes versionNumber() {
  return bytesOf<std::int32_t>({kQuorvaneVersion});
}
Bytes versionText() {
  return text(std::to_string(kQuorvaneVersion).c_str());
}

Bytes chunk(std::uint16_t id, const Bytes& content) {
  Bytes out = bytesOf<std::uint16_t>({id});
  const Bytes length = bytesOf<std::uint64_t>({content.size()});
  out.insert(out.end(), length.begin(), length.end());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes saved(MaxRenderElement& e) {
  Bytes out;
  ChunkWriter writer(out);
  EXPECT_EQ(e.Save(&writer), IO_OK);
  EXPECT_EQ(writer.openChunks(), 0u);
  return out;
}

IOResult load(MaxRenderElement& e, const Bytes& file) {
  ChunkReader reader(file);
  return e.Load(&reader);
}

/// The element's parameters as the translator writes them into a shader instance.
std::unique_ptr<TestShader> translated(MaxRenderElement& e) {
  auto shader = std::make_unique<TestShader>("s", shaderDeclaration());
  NullTranslation translation;
  Interval valid = FOREVER;
  translationOf(e)->TranslateParameters(translation, shader.get(), 0, valid);
  return shader;
}

/// The six chunks an element writes, with the given groups.
Bytes elementFile(const Bytes& ints, const Bytes& floats, const Bytes& bools) {
  return join({chunk(0, versionNumber()), chunk(1, text("Quorvane")), chunk(2, ints), chunk(3, floats),
               chunk(4, bools), chunk(5, versionText())});
}

struct KindGroups {
  int intCount, floatCount, boolCount;
};
constexpr KindGroups kGroups[] = {{4, 4, 1}, {4, 0, 1}, {4, 0, 0}, {4, 1, 1}, {3, 1, 0}, {1, 1, 1}};

/// Groups of values that differ from every kind's defaults.
Bytes changedInts(int n) {
  Bytes out;
  for (int i = 0; i < n; ++i) {
    const Bytes v = bytesOf<std::int32_t>({-7 - 3 * i});
    out.insert(out.end(), v.begin(), v.end());
  }
  return out;
}
Bytes changedFloats(int n) {
  Bytes out;
  for (int i = 0; i < n; ++i) {
    const Bytes v = bytesOf<float>({-123.25f + static_cast<float>(i)});
    out.insert(out.end(), v.begin(), v.end());
  }
  return out;
}

TEST(ElementChunks, CurvatureDefaultsWriteTheSixChunksExactly) {
  ElementPtr e = createElement(kCurvature);
  const Bytes want = elementFile(bytesOf<std::int32_t>({0, 1, 3}), bytesOf<float>({1.0f}), {});
  EXPECT_EQ(saved(*e), want);
  EXPECT_EQ(want.size(), 6 * 10 + 4 + 16 + 12 + 4 + 0 + 13u);
}

class ChunksByKind : public ::testing::TestWithParam<int> {};

TEST_P(ChunksByKind, EverySettingChangedSurvivesLoadAndSave) {
  const KindGroups g = kGroups[GetParam()];
  Bytes bools;
  ElementPtr fresh = createElement(GetParam());
  // Every boolean the other way round from its default.
  const Bytes defaults = saved(*fresh);
  ChunkReader reader(defaults);
  while (reader.OpenChunk() == IO_OK) {
    if (reader.CurChunkID() == 4)
      for (std::uint8_t b : reader.rest()) bools.push_back(b ? 0 : 1);
    reader.CloseChunk();
  }
  ASSERT_EQ(bools.size(), static_cast<std::size_t>(g.boolCount));
  const Bytes file = elementFile(changedInts(g.intCount), changedFloats(g.floatCount), bools);

  ElementPtr e = createElement(GetParam());
  ASSERT_EQ(load(*e, file), IO_OK);
  EXPECT_EQ(saved(*e), file);
  EXPECT_NE(saved(*e), defaults);

  // The loaded settings are what the element hands to the shader.
  const auto shader = translated(*e);
  for (int i = 0; i < g.intCount; ++i) EXPECT_EQ(shader->intAt("i_data", 1 + i), -7 - 3 * i);
  for (int i = 0; i < g.floatCount; ++i)
    EXPECT_EQ(shader->floatAt("f_data", 1 + g.intCount + i), -123.25f + static_cast<float>(i));
  for (int i = 0; i < g.boolCount; ++i)
    EXPECT_EQ(shader->intAt("b_data", 1 + g.intCount + g.floatCount + i), bools[static_cast<std::size_t>(i)]);
}

TEST_P(ChunksByKind, ChunksInReverseOrderLoadTheSameSettings) {
  const KindGroups g = kGroups[GetParam()];
  const Bytes ints = changedInts(g.intCount), floats = changedFloats(g.floatCount);
  const Bytes reversed = join({chunk(5, versionText()), chunk(4, Bytes(g.boolCount, 1)), chunk(3, floats),
                               chunk(2, ints), chunk(1, text("Quorvane")), chunk(0, versionNumber())});
  ElementPtr e = createElement(GetParam());
  ASSERT_EQ(load(*e, reversed), IO_OK);
  EXPECT_EQ(saved(*e), elementFile(ints, floats, Bytes(g.boolCount, 1)));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ChunksByKind, ::testing::Range(0, 6), kindTestName);

TEST(ElementChunks, OnlyChunkTwoLoadsTheIntegersAndKeepsTheOtherDefaults) {
  ElementPtr e = createElement(kThickness);
  ASSERT_EQ(load(*e, chunk(2, bytesOf<std::int32_t>({64}))), IO_OK);
  EXPECT_EQ(saved(*e), elementFile(bytesOf<std::int32_t>({64}), bytesOf<float>({10.0f}), {1}));
}

TEST(ElementChunks, AnEmptyElementPartLoadsAndKeepsTheDefaults) {
  ElementPtr e = createElement(kCurvature);
  ElementPtr defaults = createElement(kCurvature);
  ASSERT_EQ(load(*e, {}), IO_OK);
  EXPECT_EQ(saved(*e), saved(*defaults));
}

TEST(ElementChunks, ShortOrSurplusGroupChunks) {
  // World Position needs 16 bytes of integers: 8 is a failed read.
  ElementPtr wpp = createElement(kWpp);
  EXPECT_EQ(load(*wpp, chunk(2, bytesOf<std::int32_t>({5, 5}))), IO_ERROR);

  // Thickness needs 4 bytes of floats: of 12, the first 4 are maxDepth and the rest is ignored.
  ElementPtr thickness = createElement(kThickness);
  ASSERT_EQ(load(*thickness, join({chunk(3, bytesOf<float>({2.5f, 99.0f, 98.0f})),
                                   chunk(2, bytesOf<std::int32_t>({8}))})),
            IO_OK);
  EXPECT_EQ(saved(*thickness), elementFile(bytesOf<std::int32_t>({8}), bytesOf<float>({2.5f}), {1}));
}

TEST(ElementChunks, AnUnknownChunkIsSkipped) {
  ElementPtr e = createElement(kThickness);
  const Bytes file = join({chunk(2, bytesOf<std::int32_t>({3})), chunk(9, text("from another version")),
                           chunk(3, bytesOf<float>({0.5f}))});
  ASSERT_EQ(load(*e, file), IO_OK);
  EXPECT_EQ(saved(*e), elementFile(bytesOf<std::int32_t>({3}), bytesOf<float>({0.5f}), {1}));
}

TEST(ElementChunks, ABooleanByteOtherThanZeroOrOneReadsAsTrue) {
  ElementPtr e = createElement(kWpp);
  ASSERT_EQ(load(*e, chunk(4, {2})), IO_OK);
  EXPECT_EQ(translated(*e)->intAt("b_data", 9), 1);
  EXPECT_EQ(saved(*e), elementFile(bytesOf<std::int32_t>({0, 2, 4, 0}), bytesOf<float>({0, 0, 0, 50}), {1}));
}

TEST(ElementChunks, ATextLengthBeyondItsChunkIsAFailedReadThatAllocatesNothing) {
  struct Case {
    const char* what;
    Bytes file;
  };
  const std::uint64_t huge = 0x7FFFFFFFFFFFFFF0ull;
  const Case cases[] = {
      {"product, huge", chunk(1, bytesOf<std::uint64_t>({huge}))},
      {"version text, huge", chunk(5, bytesOf<std::uint64_t>({huge}))},
      {"version text, one past",
       chunk(5, join({bytesOf<std::uint64_t>({6}), Bytes{'1', '1', '0', '0', '0'}}))},
      {"version text, no room for the length", chunk(5, Bytes{5, 0, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ElementPtr e = createElement(kCurvature);
    EXPECT_EQ(load(*e, c.file), IO_ERROR);
    EXPECT_TRUE(moduleOf(*e).blob.empty());
  }
}

TEST(ElementChunks, TheVersionTextGoesToTheBlobOnlyWhenTheHostKeepsIt) {
  ElementPtr e = createElement(kCurvature);
  ASSERT_EQ(load(*e, chunk(5, versionText())), IO_OK);
  const std::vector<std::uint8_t> want = {'1', '1', '0', '0', '0', 0};
  EXPECT_EQ(moduleOf(*e).blob, want);

  quorvane::max::setKeepPluginVersionText(false);
  ElementPtr skipped = createElement(kCurvature);
  EXPECT_EQ(load(*skipped, chunk(5, versionText())), IO_OK);
  quorvane::max::setKeepPluginVersionText(true);
  EXPECT_TRUE(moduleOf(*skipped).blob.empty());
}

/// A scene file that takes a fixed number of writes and refuses the rest.
class FailingSave : public ISave {
 public:
  explicit FailingSave(int writesAllowed, bool shortWrite) : allowed(writesAllowed), partial(shortWrite) {}
  void BeginChunk(USHORT) override { ++depth; }
  void EndChunk() override { --depth; }
  IOResult Write(const void*, ULONG nbytes, ULONG* nwrit) override {
    if (writes++ < allowed) {
      *nwrit = nbytes;
      return IO_OK;
    }
    // Either an error, or success that took fewer bytes than asked.
    *nwrit = nbytes > 0 ? nbytes - 1 : 0;
    return partial && nbytes > 0 ? IO_OK : IO_ERROR;
  }
  int allowed;
  bool partial;
  int writes = 0;
  int depth = 0;
};

TEST(ElementChunks, AFailedWriteClosesTheOpenChunkAndFails) {
  // Curvature writes 8 items: version, length and word, ints, floats, bools (empty), length and text.
  for (bool partial : {false, true})
    for (int allowed = 0; allowed < 8; ++allowed) {
      SCOPED_TRACE(testing::Message() << "writes allowed " << allowed << (partial ? " short" : " error"));
      ElementPtr e = createElement(kCurvature);
      FailingSave save(allowed, partial);
      EXPECT_EQ(e->Save(&save), IO_ERROR);
      EXPECT_EQ(save.writes, allowed + 1);  // nothing more is written after the failure
      EXPECT_EQ(save.depth, 0);
    }
}

}  // namespace
