// The files a render writes as other tools see them: headers, codecs, half layers, regions and
// their merge, previews, and the requests that are refused before anything is written.
#include "CliRunner.h"

#include <quorvane/max/ElementSettings.h>

#include <ImfChannelList.h>
#include <ImfFloatAttribute.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfIntAttribute.h>
#include <ImfStringAttribute.h>
#include <gtest/gtest.h>
#include <spng.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <tuple>

namespace quorvane::e2e {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> exampleArgs(const fs::path& out, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"render",   (examplesDir() / "shapes.gltf").string(),
                                   "-o",       out.string(),
                                   "--width",  "48",
                                   "--height", "32",
                                   "-q"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

std::string stringAttribute(const Imf::Header& h, const std::string& name) {
  const auto* a = h.findTypedAttribute<Imf::StringAttribute>(name);
  return a != nullptr ? a->value() : "(missing)";
}

TEST(Header, EveryLayerCarriesItsKindsSettingsAsApplied) {
  TempDir dir;
  const fs::path out = dir / "all.exr";
  ASSERT_EQ(runCli(exampleArgs(out)).exitCode, 0);
  Imf::InputFile in(out.c_str());
  const Imf::Header& h = in.header();
  EXPECT_EQ(stringAttribute(h, "software"), "Quorvane 1.10.00");
  EXPECT_NE(h.find("capDate"), h.end());
  EXPECT_NE(h.find("framesPerSecond"), h.end());
  EXPECT_NE(h.find("worldToCamera"), h.end());
  // Each layer names its kind, and its settings read back from the translated bag are the kind's
  // defaults: a wrong bag index shows here as another value.
  const std::pair<const char*, const char*> layers[] = {
      {"Quorvane World Position", "wpp"},  {"Quorvane Normal", "normal"},
      {"Quorvane UVW Pass", "uvw"},        {"Quorvane Velocity", "velocity"},
      {"Quorvane Curvature", "curvature"}, {"Quorvane Thickness", "thickness"}};
  for (const auto& [layer, kind] : layers) {
    const std::string prefix = std::string("quorvane/") + layer + "/";
    ASSERT_EQ(stringAttribute(h, prefix + "kind"), kind) << layer;
    const quorvane::max::ElementSettingsInfo* info = nullptr;
    for (const auto& k : quorvane::max::elementSettingsKinds())
      if (k.shortName == kind) info = &k;
    ASSERT_NE(info, nullptr);
    for (const auto& s : info->settings) {
      const std::string key = prefix + "settings/" + std::string(s.name);
      ASSERT_NE(h.find(key), h.end()) << key;
      if (s.type == quorvane::max::SettingType::List) {
        EXPECT_EQ(stringAttribute(h, key), s.listValues[static_cast<std::size_t>(s.defaults[0])]) << key;
      } else if (s.type == quorvane::max::SettingType::Bool) {
        EXPECT_EQ(stringAttribute(h, key), s.defaults[0] != 0 ? "true" : "false") << key;
      } else if (s.type == quorvane::max::SettingType::Int) {
        EXPECT_EQ(h.typedAttribute<Imf::IntAttribute>(key).value(), static_cast<int>(s.defaults[0])) << key;
      } else if (s.components == 1) {
        EXPECT_EQ(h.typedAttribute<Imf::FloatAttribute>(key).value(), static_cast<float>(s.defaults[0]))
            << key;
      }
    }
  }
  EXPECT_EQ(stringAttribute(h, "quorvane/Quorvane World Position/units"), "scene units (1 unit = 1 m)");
  EXPECT_EQ(stringAttribute(h, "quorvane/Quorvane Thickness/metric"), "normalised by maxDepth");
}

TEST(Header, InfoPrintsTheLayersAndTheirDescriptionsBack) {
  TempDir dir;
  const fs::path out = dir / "info.exr";
  ASSERT_EQ(runCli(exampleArgs(out, {"--elements", "velocity,curvature"})).exitCode, 0);
  const CliResult r = runCli({"info", out.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const char* want :
       {"layer \"Quorvane Velocity\": A:float B:float G:float R:float", "software        Quorvane",
        "units       pixels per frame", "convention  +x right, +y up", "R           convexity",
        "settings    axisBlue = zero", "zip compression"})
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
  const CliResult missing = runCli({"info", (dir / "none.exr").string()});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("none.exr: file not found"), std::string::npos) << missing.err;
}

TEST(Header, ASecondPartyReaderSeesTheLayersAndAttributes) {
  const std::string oiiotool = QUORVANE_OIIOTOOL;
  if (oiiotool.empty()) GTEST_SKIP() << "oiiotool is not installed";
  TempDir dir;
  const fs::path out = dir / "oiio.exr";
  ASSERT_EQ(runCli(exampleArgs(out, {"--elements", "wpp,normal"})).exitCode, 0);
  const std::string listing = (dir / "listing.txt").string();
  const std::string command = "'" + oiiotool + "' --info -v '" + out.string() + "' > '" + listing + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << readText(listing);
  const std::string text = readText(listing);
  for (const char* want :
       {"Quorvane Normal.R", "Quorvane World Position.A", "quorvane/Quorvane Normal/space: \"world\"",
        "quorvane/Quorvane World Position/settings/radius: 50", "framesPerSecond",
        "software: \"Quorvane 1.10.00\""})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
}

TEST(Codecs, CompressionAndHalfLayersAreAsAsked) {
  TempDir dir;
  const fs::path out = dir / "piz.exr";
  ASSERT_EQ(runCli(exampleArgs(out, {"--compression", "piz", "--half"})).exitCode, 0);
  Imf::InputFile in(out.c_str());
  EXPECT_EQ(in.header().compression(), Imf::PIZ_COMPRESSION);
  const Imf::ChannelList& channels = in.header().channels();
  for (const char* layer : {"Quorvane Normal", "Quorvane Curvature"})
    EXPECT_EQ(channels.findChannel(std::string(layer) + ".R")->type, Imf::HALF) << layer;
  for (const char* layer :
       {"Quorvane World Position", "Quorvane Velocity", "Quorvane UVW Pass", "Quorvane Thickness"})
    EXPECT_EQ(channels.findChannel(std::string(layer) + ".R")->type, Imf::FLOAT) << layer;
  // The half layer holds the float render rounded to half precision.
  const fs::path full = dir / "full.exr";
  ASSERT_EQ(runCli(exampleArgs(full)).exitCode, 0);
  const ExrFile halves = readExr(out), floats = readExr(full);
  const Layer& h = halves.layers.at("Quorvane Normal");
  const Layer& f = floats.layers.at("Quorvane Normal");
  for (std::size_t i = 0; i < h.pixels.size(); ++i)
    for (int c = 0; c < 4; ++c) ASSERT_NEAR(h.pixels[i][c], f.pixels[i][c], 1e-3f) << i;
}

TEST(Regions, FourQuartersMergedEqualTheFullRenderBitForBit) {
  TempDir dir;
  const fs::path full = dir / "full.exr";
  // Half and float layers both: a merge keeps each channel's own type.
  ASSERT_EQ(runCli(exampleArgs(full, {"--samples", "4", "--half"})).exitCode, 0);
  const char* const quarters[] = {"0,0,20,16", "20,0,48,16", "0,16,20,32", "20,16,48,32"};
  std::vector<std::string> merge = {"merge", (dir / "merged.exr").string()};
  for (int q = 0; q < 4; ++q) {
    const fs::path part = dir / std::string("q").append(std::to_string(q)).append(".exr");
    const CliResult r = runCli(exampleArgs(part, {"--samples", "4", "--half", "--region", quarters[q]}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    merge.push_back(part.string());
  }
  {
    // A crop keeps its place: data window the crop, display window the frame.
    Imf::InputFile in((dir / "q1.exr").c_str());
    EXPECT_EQ(in.header().dataWindow(), Imath::Box2i(Imath::V2i(20, 0), Imath::V2i(47, 15)));
    EXPECT_EQ(in.header().displayWindow(), Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(47, 31)));
  }
  const CliResult m = runCli(merge);
  ASSERT_EQ(m.exitCode, 0) << m.err;
  {
    Imf::InputFile in((dir / "merged.exr").c_str());
    EXPECT_EQ(in.header().channels().findChannel("Quorvane Normal.R")->type, Imf::HALF);
    EXPECT_EQ(in.header().dataWindow(), in.header().displayWindow());
  }
  const ExrFile a = readExr(full), b = readExr(dir / "merged.exr");
  ASSERT_EQ(a.layerNames, b.layerNames);
  for (const std::string& name : a.layerNames)
    EXPECT_TRUE(a.layers.at(name).pixels == b.layers.at(name).pixels) << name;
}

TEST(Regions, MergeRefusesOverlappingMissingAndMismatchedParts) {
  TempDir dir;
  for (const auto& [name, region, extra] :
       std::vector<std::tuple<std::string, std::string, std::string>>{{"left", "0,0,24,32", ""},
                                                                      {"right", "24,0,48,32", ""},
                                                                      {"wide", "20,0,48,32", ""},
                                                                      {"normal", "24,0,48,32", "normal"}}) {
    std::vector<std::string> args = exampleArgs(dir / (name + ".exr"), {"--region", region});
    if (!extra.empty()) args.insert(args.end(), {"--elements", extra});
    ASSERT_EQ(runCli(args).exitCode, 0) << name;
  }
  auto part = [&](const char* n) { return (dir / (std::string(n) + ".exr")).string(); };
  const std::string out = (dir / "out.exr").string();
  const std::pair<std::vector<std::string>, std::string> refusals[] = {
      {{"merge", out, part("left"), part("wide")}, "overlaps"},
      {{"merge", out, part("left")}, "a part is missing"},
      {{"merge", out, part("left"), part("normal")}, "other layers"},
  };
  for (const auto& [args, why] : refusals) {
    const CliResult r = runCli(args);
    EXPECT_EQ(r.exitCode, 1) << why;
    EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out)) << why;
  }
  EXPECT_EQ(runCli({"merge", out, part("left"), part("right")}).exitCode, 0);
}

TEST(Refusals, BadRequestsGiveOneMessageAndNoOutput) {
  struct Case {
    std::vector<std::string> options;
    const char* output;
    int exitCode;
    const char* message;
  };
  const Case cases[] = {
      {{"--compression", "dwaa"}, "a.exr", 2, "dwaa is a lossy codec"},
      {{"--compression", "b44"}, "a.exr", 2, "lossy codec"},
      {{"-f", "5..2"}, "a.####.exr", 2, "is reversed"},
      {{"-f", "1..x"}, "a.####.exr", 2, "expected FIRST..LAST"},
      {{"-f", ""}, "a.####.exr", 2, "expected FIRST..LAST"},
      {{"-f", "1..4:0"}, "a.####.exr", 2, "step must be 1 or more"},
      {{"-f", "1..4"}, "a.exr", 2, "needs '#' frame padding"},
      {{}, "a.####.exr", 2, "'#' frame padding needs a frame range"},
      {{"-f", "1..2", "--frame", "1"}, "a.##.exr", 2, "give one of them"},
      {{"--region", "0,0,4000,10"}, "a.exr", 1, "is not a part of the 48x32 image"},
      {{"--region", "10,10,10,20"}, "a.exr", 2, "is empty"},
      {{"--region", "1,2,3"}, "a.exr", 2, "expected x0,y0,x1,y1"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const CliResult r = runCli(exampleArgs(dir / c.output, c.options));
    EXPECT_EQ(r.exitCode, c.exitCode) << c.message << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(fs::is_empty(dir.path())) << c.message;
  }
}

/// The text chunks of a PNG, keyword to text.
std::map<std::string, std::string> pngTexts(const fs::path& file) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) return {};
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), spng_ctx_free);
  spng_set_png_file(ctx.get(), f);
  std::map<std::string, std::string> texts;
  std::uint32_t n = 0;
  if (spng_get_text(ctx.get(), nullptr, &n) == 0 && n > 0) {
    std::vector<spng_text> chunks(n);
    if (spng_get_text(ctx.get(), chunks.data(), &n) == 0)
      for (const auto& t : chunks) texts[t.keyword] = std::string(t.text, t.length);
  }
  ctx.reset();
  std::fclose(f);
  return texts;
}

TEST(Previews, APngPerLayerWithItsMappingAndAContactSheet) {
  TempDir dir;
  const CliResult r = runCli(exampleArgs(dir / "p.exr", {"--preview", (dir / "preview").string()}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const char* png :
       {"Quorvane_World_Position.png", "Quorvane_Normal.png", "Quorvane_UVW_Pass.png",
        "Quorvane_Velocity.png", "Quorvane_Curvature.png", "Quorvane_Thickness.png", "contact_sheet.png"})
    EXPECT_TRUE(fs::is_regular_file(dir / "preview" / png)) << png;
  // Raw positions are normalised over the frame; data in 0..1 is shown as it is.
  const auto wpp = pngTexts(dir / "preview" / "Quorvane_World_Position.png");
  EXPECT_NE(wpp.count("Comment") ? wpp.at("Comment").find("normalised over the frame") : std::string::npos,
            std::string::npos);
  const auto uvw = pngTexts(dir / "preview" / "Quorvane_UVW_Pass.png");
  EXPECT_NE(uvw.count("Comment") ? uvw.at("Comment").find("as they are, clamped") : std::string::npos,
            std::string::npos);
}

}  // namespace
}  // namespace quorvane::e2e
