// The files a render writes as other tools see them: headers, codecs, half layers, regions and
// their merge, previews, and the requests that are refused before anything is written.
#include "CliRunner.h"
#include "Preview.h"
#include "QuorvaneVersion.h"

#include <quorvane/max/ElementSettings.h>

#include <ImfChannelList.h>
#include <ImfFloatAttribute.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfIntAttribute.h>
#include <ImfMatrixAttribute.h>
#include <ImfStringAttribute.h>
#include <ImfVecAttribute.h>
#include <gtest/gtest.h>
#include <spng.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

namespace quorvane::e2e {
namespace {

namespace fs = std::filesystem;
namespace mr = quorvane::mentalray;

// Renders the example scene at 48x32, small enough to do many times over; the regions and the
// error texts below rest on this size. Further options go to the end, and -q keeps the render
// quiet.
std::vector<std::string> exampleArgs(const fs::path& out, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"render",   (examplesDir() / "shapes.gltf").string(),
                                   "-o",       out.string(),
                                   "--width",  "48",
                                   "--height", "32",
                                   "-q"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Gives "(missing)" instead of throwing, so a failed comparison shows what was wrong. An attribute
// that exists with another type counts as missing too, which makes each use a check of the type as
// well.
std::string stringAttribute(const Imf::Header& h, const std::string& name) {
  const auto* a = h.findTypedAttribute<Imf::StringAttribute>(name);
  return a != nullptr ? a->value() : "(missing)";
}

// Renders all elements with their defaults and compares each layer's attributes with the table of
// settings that the plug-in itself uses, so a setting added to that table is checked here without
// a change to the test.
TEST(Header, EveryLayerCarriesItsKindsSettingsAsApplied) {
  TempDir dir;
  const fs::path out = dir / "all.exr";
  ASSERT_EQ(runCli(exampleArgs(out)).exitCode, 0);
  Imf::InputFile in(out.c_str());
  const Imf::Header& h = in.header();
  EXPECT_EQ(stringAttribute(h, "software"), std::string("Quorvane ").append(kQuorvaneVersionText));
  // The presence of these three is all that is checked here, since the date, for one, differs from
  // run to run.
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
    // The kind's entry is found by its short name. The assertion below stops the test if there is
    // none, as the loop over the settings would otherwise follow a null pointer.
    const quorvane::max::ElementSettingsInfo* info = nullptr;
    for (const auto& k : quorvane::max::elementSettingsKinds())
      if (k.shortName == kind) info = &k;
    ASSERT_NE(info, nullptr);
    for (const auto& s : info->settings) {
      const std::string key = prefix + "settings/" + std::string(s.name);
      // Holds for settings of all types. Those of several components are checked for presence
      // alone, because the branches below compare lists, switches, integers and single numbers.
      ASSERT_NE(h.find(key), h.end()) << key;
      if (s.type == quorvane::max::SettingType::List) {
        // The default of a list is an index, while the header holds the text of the entry, so that
        // it can be read without knowing the list.
        EXPECT_EQ(stringAttribute(h, key), s.listValues[static_cast<std::size_t>(s.defaults[0])]) << key;
      } else if (s.type == quorvane::max::SettingType::Bool) {
        // A switch is stored as an integer attribute of 0 or 1. Reading it as a typed attribute
        // throws if it was stored as text.
        EXPECT_EQ(h.typedAttribute<Imf::IntAttribute>(key).value(), s.defaults[0] != 0 ? 1 : 0) << key;
      } else if (s.type == quorvane::max::SettingType::Int) {
        EXPECT_EQ(h.typedAttribute<Imf::IntAttribute>(key).value(), static_cast<int>(s.defaults[0])) << key;
      } else if (s.components == 1) {
        // The table's default is narrowed to float before the comparison, as the attribute holds a
        // float; otherwise a value such as 0.1 would differ by its rounding.
        EXPECT_EQ(h.typedAttribute<Imf::FloatAttribute>(key).value(), static_cast<float>(s.defaults[0]))
            << key;
      }
    }
  }
  EXPECT_EQ(stringAttribute(h, "quorvane/Quorvane World Position/units"), "scene units (1 unit = 1 m)");
  EXPECT_EQ(stringAttribute(h, "quorvane/Quorvane Thickness/metric"), "normalised by maxDepth");
  // Numbers are typed: a script reads them without parsing text.
  EXPECT_EQ(h.typedAttribute<Imf::V3fAttribute>("quorvane/Quorvane Normal/background").value(),
            Imath::V3f(0, 0, 0));
  EXPECT_EQ(h.typedAttribute<Imf::FloatAttribute>("quorvane/Quorvane Curvature/B").value(), 0.0f);
  EXPECT_EQ(h.typedAttribute<Imf::FloatAttribute>("quorvane/Quorvane World Position/metresPerUnit").value(),
            1.0f);
  // No frame was asked for, so the header names frame 0.
  EXPECT_EQ(h.typedAttribute<Imf::FloatAttribute>("quorvane/frame").value(), 0.0f);
  EXPECT_NE(h.findTypedAttribute<Imf::FloatAttribute>("utcOffset"), nullptr);
  EXPECT_NE(h.findTypedAttribute<Imf::M44fAttribute>("worldToNDC"), nullptr);
}

// Two elements are enough to show both the file's own attributes and the indented blocks of the
// layers.
TEST(Header, InfoPrintsTheLayersAndTheirDescriptionsBack) {
  TempDir dir;
  const fs::path out = dir / "info.exr";
  ASSERT_EQ(runCli(exampleArgs(out, {"--elements", "velocity,curvature"})).exitCode, 0);
  // The blanks inside the wanted texts below are part of the check: they hold the column widths,
  // which differ between the file's attributes and each layer's block because each follows its own
  // longest name.
  const CliResult r = runCli({"info", out.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Every attribute with its type, the columns of each block aligned whatever the longest name.
  for (const char* want :
       {"layer \"Quorvane Velocity\": A:float B:float G:float R:float", "software         string    Quorvane",
        "framesPerSecond  rational  30/1", "utcOffset        float", "worldToCamera    m44f      [",
        "units                     string  pixels per frame", "R                      string  convexity",
        "B                         float   0\n", "background                v3f     (0, 0, 0)",
        "settings/axisBlue      string  zero", "settings/clampColorSpace  int     0", "zips compression"})
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
  const CliResult missing = runCli({"info", (dir / "none.exr").string()});
  // A file that cannot be read is a failure at run time and ends with 1, with the name of the file
  // in the message.
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("none.exr: file not found"), std::string::npos) << missing.err;
}

// The other header tests read with the same OpenEXR library that wrote the file. This one asks
// OpenImageIO's tool, which shows whether the names and types mean the same to another program.
TEST(Header, ASecondPartyReaderSeesTheLayersAndAttributes) {
  // The path is set when the tests are built, and an empty one means the tool was not found then.
  const std::string oiiotool = QUORVANE_OIIOTOOL;
  if (oiiotool.empty()) GTEST_SKIP() << "oiiotool is not installed";
  TempDir dir;
  const fs::path out = dir / "oiio.exr";
  ASSERT_EQ(runCli(exampleArgs(out, {"--elements", "wpp,normal"})).exitCode, 0);
  const std::string listing = (dir / "listing.txt").string();
  const std::string command = "'" + oiiotool + "' --info -v '" + out.string() + "' > '" + listing + "' 2>&1";
  // Both output streams went into the listing, so the tool's own error text is shown if it fails.
  ASSERT_EQ(std::system(command.c_str()), 0) << readText(listing);
  const std::string text = readText(listing);
  // Kept in a variable because the list below holds a pointer into its text.
  const std::string software = std::string("software: \"Quorvane ").append(kQuorvaneVersionText).append("\"");
  for (const char* want :
       {"Quorvane Normal.R", "Quorvane World Position.A", "quorvane/Quorvane Normal/space: \"world\"",
        "quorvane/Quorvane World Position/settings/radius: 50\n", "framesPerSecond", software.c_str(),
        // Numbers come through as numbers (unquoted), vectors as their components.
        "quorvane/Quorvane Normal/settings/clampColorSpace: 0\n",
        "quorvane/Quorvane Normal/background: 0, 0, 0\n", "quorvane/frame: 0\n"})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
}

/// The "quorvane/<layer>/..." attributes of a header, by their names after the layer, as text.
std::map<std::string, std::string> layerAttributes(const Imf::Header& h, const std::string& layer) {
  // The text kept for each attribute is its type name, not its value. Two maps are therefore equal
  // when the layers carry the same attributes with the same types, whatever they hold.
  std::map<std::string, std::string> out;
  // The slash at the end keeps a layer from collecting the attributes of another whose name merely
  // starts the same way.
  const std::string prefix = "quorvane/" + layer + "/";
  for (auto a = h.begin(); a != h.end(); ++a)
    if (std::string(a.name()).rfind(prefix, 0) == 0)
      out[std::string(a.name()).substr(prefix.size())] = a.attribute().typeName();
  return out;
}

// Takes names through the three namings without a render, then the channel names, then the names
// each naming has to refuse.
TEST(LayerNaming, EachNamingWritesTheLayersItsCompositorReads) {
  using N = mr::ExrLayerNaming;
  struct Case {
    const char* element;
    const char* elementLayer;
    const char* nuke;
    const char* blender;
  };
  // Element naming turns dots into underscores, since a dot parts layer from channel in OpenEXR.
  // Nuke's also drops blanks and puts an underscore before a leading digit, so "2 pass" becomes
  // "_2pass". Blender's takes the last dot as the border between view layer and pass:
  // "Shot.Left.Position" is the pass Position of Shot.Left, while a name with no view layer gets
  // "ViewLayer".
  const Case cases[] = {
      {"Quorvane UVW Pass", "Quorvane UVW Pass", "QuorvaneUVWPass", "ViewLayer.Quorvane UVW Pass"},
      {"Beauty.Normal", "Beauty_Normal", "Beauty_Normal", "Beauty.Normal"},
      {"Shot.Left.Position", "Shot_Left_Position", "Shot_Left_Position", "Shot.Left.Position"},
      {".Depth", "_Depth", "_Depth", "ViewLayer.Depth"},
      {"2 pass", "2 pass", "_2pass", "ViewLayer.2 pass"},
      {"Tiefe \xC3\xA4/x", "Tiefe \xC3\xA4/x", "Tiefe__x", "ViewLayer.Tiefe \xC3\xA4/x"},
  };
  for (const Case& c : cases) {
    // Called without a naming, the function must give the same as with Element, which the next
    // line checks.
    EXPECT_EQ(mr::exrLayerName(c.element), c.elementLayer);
    EXPECT_EQ(mr::exrLayerName(c.element, N::Element), c.elementLayer);
    EXPECT_EQ(mr::exrLayerName(c.element, N::Nuke), c.nuke);
    EXPECT_EQ(mr::exrLayerName(c.element, N::Blender), c.blender);
    // Each name above must also pass the check, so that a name the conversion can handle is not
    // refused.
    for (const N n : {N::Element, N::Nuke, N::Blender}) EXPECT_NO_THROW(mr::checkExrLayerName(c.element, n));
  }
  // The two images differ in the vector flag alone. With Blender's naming it changes the channels
  // to X, Y, Z and W; with Nuke's the fourth channel stays A.
  mr::Image vector, colour;
  vector.vector = true;
  const auto axes = mr::exrChannelNames(vector, N::Blender);
  EXPECT_EQ(std::string(axes[0]) + axes[1] + axes[2] + axes[3], "XYZW");
  EXPECT_STREQ(mr::exrChannelNames(vector, N::Nuke)[3], "A");
  EXPECT_STREQ(mr::exrChannelNames(colour, N::Blender)[0], "R");

  // The limit of 63 bytes holds for view layer and pass separately, which is why one entry breaks
  // it with the pass and another with the view layer. "Beauty." has nothing after its last dot,
  // and the two blanks leave nothing once Nuke's naming has dropped them.
  const std::tuple<std::string, N, const char*> refused[] = {
      {"", N::Element, "empty name"},
      {"Beauty.", N::Blender, "names no Blender pass"},
      {std::string(64, 'p'), N::Blender,
       "Blender keeps 63 bytes of a view layer or pass name; its pass has 64"},
      {std::string(64, 'v') + ".Normal", N::Blender, "its view layer has 64"},
      {"...", N::Blender, "names no Blender pass"},
      {"  ", N::Nuke, "keeps no character"},
      {std::string(300, 'n'), N::Nuke, "an OpenEXR layer name holds"},
  };
  for (const auto& [name, naming, why] : refused) {
    try {
      mr::checkExrLayerName(name, naming);
      // Reached when nothing was thrown. It records a failure and the loop goes on with the next
      // name.
      ADD_FAILURE() << "accepted " << name;
    } catch (const mr::RenderError& e) {
      EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
    }
  }
}

// Two elements on one layer would write the same channels. The answer is a pair of indices, the
// earlier element first, or nothing when all layers differ.
TEST(LayerNaming, TheFirstTwoElementsOnOneLayerAreFoundUnderEachNaming) {
  using N = mr::ExrLayerNaming;
  using Pair = std::optional<std::pair<std::size_t, std::size_t>>;
  // In the second case the layers are x, A_B, y, A_B and x. Going through them in order, index 3
  // is the first to meet a taken layer, that of index 1, so the pair is 1 and 3 although the two x
  // also clash. For Blender "Pos.1" and "ViewLayer.Pos.1" stay apart, as their view layers are Pos
  // and ViewLayer.Pos.
  const std::tuple<std::vector<std::string>, N, Pair> cases[] = {
      {{"A.B", "A_B"}, N::Element, Pair({0, 1})},
      // The later of the pair is the first name whose layer is taken, whichever name took it.
      {{"x", "A.B", "y", "A_B", "x"}, N::Element, Pair({1, 3})},
      {{"A B", "AB"}, N::Element, std::nullopt},
      {{"A B", "AB"}, N::Nuke, Pair({0, 1})},
      {{"Pos.1", "Pos_1"}, N::Blender, std::nullopt},
      {{"Pos.1", "ViewLayer.Pos.1"}, N::Blender, std::nullopt},
      {{"Depth", "ViewLayer.Depth"}, N::Blender, Pair({0, 1})},
      {{}, N::Element, std::nullopt},
  };
  for (const auto& [names, naming, shared] : cases) {
    std::string list;
    for (const std::string& name : names) list.append(" '").append(name).append("'");
    EXPECT_EQ(mr::exrSharedLayer(names, naming), shared) << static_cast<int>(naming) << list;
  }
}

// Renders the same two elements once into one file and once split, so that the combined file tells
// what each single one has to hold.
TEST(SplitFiles, EachFileIsItsElementInPlainChannelsWithTheLayersAttributes) {
  TempDir dir;
  ASSERT_EQ(runCli(exampleArgs(dir / "all.exr", {"--elements", "normal,thickness"})).exitCode, 0);
  const CliResult r = runCli(exampleArgs(dir / "p.exr", {"--elements", "normal,thickness", "--split"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The help names the files as they are written.
  EXPECT_NE(runCli({"render", "--help"}).out.find("passes.####.exr: passes_QuorvaneWorldPosition.####.exr"),
            std::string::npos);
  const auto all = readChannels(dir / "all.exr");
  Imf::InputFile combined((dir / "all.exr").c_str());
  // The file name is the output's stem, an underscore and the element's name without its blanks.
  for (const auto& [file, layer] : {std::pair{"p_QuorvaneNormal.exr", "Quorvane Normal"},
                                    std::pair{"p_QuorvaneThickness.exr", "Quorvane Thickness"}}) {
    SCOPED_TRACE(file);
    const auto channels = readChannels(dir / file);
    std::vector<std::string> names;
    for (const auto& [name, values] : channels) names.push_back(name);
    // The channels are plain R, G, B and A with no layer before them, so a program that knows
    // nothing of layers can show the file.
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "G", "R"}));
    for (const char* c : {"R", "G", "B", "A"})
      EXPECT_TRUE(channels.at(c) == all.at(std::string(layer) + "." + c)) << c;
    Imf::InputFile in((dir / file).c_str());
    // The attributes keep the layer's name in their keys although the channels have lost it, which
    // is how the split file still says what it holds.
    EXPECT_EQ(layerAttributes(in.header(), layer), layerAttributes(combined.header(), layer));
    // Two empty maps would be equal as well, so the comparison above proves something only
    // together with this line.
    EXPECT_FALSE(layerAttributes(in.header(), layer).empty());
    const CliResult info = runCli({"info", (dir / file).string()});
    EXPECT_NE(info.out.find(std::string("layer \"") + layer + "\" (the file's plain channels): A:float"),
              std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("  kind "), std::string::npos) << "the attributes belong to the element\n"
                                                           << info.out;
  }
}

// Asks for half precision on all six elements and checks which of them really change.
TEST(Codecs, CompressionAndHalfLayersAreAsAsked) {
  TempDir dir;
  const fs::path out = dir / "piz.exr";
  ASSERT_EQ(runCli(exampleArgs(out, {"--compression", "piz", "--half"})).exitCode, 0);
  Imf::InputFile in(out.c_str());
  EXPECT_EQ(in.header().compression(), Imf::PIZ_COMPRESSION);
  const Imf::ChannelList& channels = in.header().channels();
  // Normals and curvature are stored as half. The four layers of the next loop stay float although
  // --half was given.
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
  // A half keeps 10 bits after the leading one, so between 0.5 and 1 its values lie about 0.0005
  // apart and rounding moves a normal's component by at most half of that. The tolerance of 0.001
  // leaves room for this and would still show a wrong pixel.
  for (std::size_t i = 0; i < h.pixels.size(); ++i)
    for (int c = 0; c < 4; ++c) ASSERT_NEAR(h.pixels[i][c], f.pixels[i][c], 1e-3f) << i;
}

// Renders the image whole and in four parts, merges the parts and compares the pixels exactly.
// This works only if a sample depends on its place in the whole frame and not on its place in the
// region.
TEST(Regions, FourQuartersMergedEqualTheFullRenderBitForBit) {
  TempDir dir;
  const fs::path full = dir / "full.exr";
  // Half and float layers both: a merge keeps each channel's own type.
  ASSERT_EQ(runCli(exampleArgs(full, {"--samples", "4", "--half"})).exitCode, 0);
  // Each region is x0,y0,x1,y1 with the end left out. The cuts at x = 20 and y = 16 cover 48x32
  // without gap or overlap, and the unequal widths of 20 and 28 would show parts that were
  // swapped.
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
    // OpenEXR's windows include their last pixel, so the region 20,0,48,16 becomes a box from (20,
    // 0) to (47, 15).
    EXPECT_EQ(in.header().dataWindow(), Imath::Box2i(Imath::V2i(20, 0), Imath::V2i(47, 15)));
    EXPECT_EQ(in.header().displayWindow(), Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(47, 31)));
  }
  const CliResult m = runCli(merge);
  ASSERT_EQ(m.exitCode, 0) << m.err;
  {
    Imf::InputFile in((dir / "merged.exr").c_str());
    EXPECT_EQ(in.header().channels().findChannel("Quorvane Normal.R")->type, Imf::HALF);
    // Equal windows mean that the parts filled the frame and the merged file is no longer a crop.
    EXPECT_EQ(in.header().dataWindow(), in.header().displayWindow());
  }
  const ExrFile a = readExr(full), b = readExr(dir / "merged.exr");
  // The names are compared first, because the loop below looks up the layers of the full render in
  // the merged one.
  ASSERT_EQ(a.layerNames, b.layerNames);
  for (const std::string& name : a.layerNames)
    EXPECT_TRUE(a.layers.at(name).pixels == b.layers.at(name).pixels) << name;
}

// The namings change layer names and, for Blender, channel names, and the merge has to put the
// parts together without relying on the default ones.
TEST(Regions, MergeJoinsThePartsOfEveryLayerNaming) {
  for (const char* naming : {"nuke", "blender"}) {
    SCOPED_TRACE(naming);
    TempDir dir;
    const std::vector<std::string> common = {"--layer-names", naming, "--elements", "wpp,uvw"};
    auto with = [&](std::vector<std::string> more) {
      more.insert(more.end(), common.begin(), common.end());
      return more;
    };
    ASSERT_EQ(runCli(exampleArgs(dir / "full.exr", with({}))).exitCode, 0);
    ASSERT_EQ(runCli(exampleArgs(dir / "l.exr", with({"--region", "0,0,20,32"}))).exitCode, 0);
    ASSERT_EQ(runCli(exampleArgs(dir / "r.exr", with({"--region", "20,0,48,32"}))).exitCode, 0);
    const CliResult m =
        runCli({"merge", (dir / "m.exr").string(), (dir / "l.exr").string(), (dir / "r.exr").string()});
    ASSERT_EQ(m.exitCode, 0) << m.err;
    const auto full = readChannels(dir / "full.exr"), merged = readChannels(dir / "m.exr");
    // Two elements of four channels each. The number is checked so that equal files with too few
    // channels do not pass.
    EXPECT_EQ(full.size(), 8u);
    EXPECT_TRUE(full == merged);
  }
}

TEST(Regions, MergeRefusesOverlappingMissingAndMismatchedParts) {
  TempDir dir;
  // Left and right fit together at x = 24. "wide" starts at 20 and so covers the columns 20 to 23
  // of the left part again, while "normal" has the right place but a single layer.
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
    // A refused merge must not leave a partial image. All refusals use the same output name, so
    // the file must still be absent after each.
    EXPECT_FALSE(fs::exists(out)) << why;
  }
  // The matching pair is accepted in the end, which shows that the refusals came from the
  // combinations and not from the left part itself.
  EXPECT_EQ(runCli({"merge", out, part("left"), part("right")}).exitCode, 0);
}

// Each case is one wrong request, checked for its exit code, for a message of a single line and
// for an output folder that stays empty.
TEST(Refusals, BadRequestsGiveOneMessageAndNoOutput) {
  struct Case {
    std::vector<std::string> options;
    const char* output;
    int exitCode;
    const char* message;
  };
  // Most cases end with 2, as the request itself makes no sense. The region 0,0,4000,10 is well
  // formed and fails against the size of the image, which ends with 1. A range needs '#' in the
  // name and '#' needs a range, so both halves of that rule have a case.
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
    // A fresh folder for each case, so that a file found in it belongs to this request.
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
  // The context frees itself on leaving the function, but it reads from `f`, which it does not
  // own; the file is closed by hand below.
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), spng_ctx_free);
  spng_set_png_file(ctx.get(), f);
  std::map<std::string, std::string> texts;
  std::uint32_t n = 0;
  // libspng is asked twice: the call without a buffer gives the number of chunks, the second fills
  // a list of that size. A PNG without text, or one that cannot be read, leaves the map empty.
  if (spng_get_text(ctx.get(), nullptr, &n) == 0 && n > 0) {
    std::vector<spng_text> chunks(n);
    if (spng_get_text(ctx.get(), chunks.data(), &n) == 0)
      for (const auto& t : chunks) texts[t.keyword] = std::string(t.text, t.length);
  }
  // The context goes before the file it was given is closed, so it never holds a closed file.
  ctx.reset();
  std::fclose(f);
  return texts;
}

// The file names are the layers' names with underscores for blanks, and the sheet of all layers
// lies beside them.
TEST(Previews, APngPerLayerWithItsMappingAndAContactSheet) {
  TempDir dir;
  const CliResult r = runCli(exampleArgs(dir / "p.exr", {"--preview", (dir / "preview").string()}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const char* png :
       {"Quorvane_World_Position.png", "Quorvane_Normal.png", "Quorvane_UVW_Pass.png",
        "Quorvane_Velocity.png", "Quorvane_Curvature.png", "Quorvane_Thickness.png", "contact_sheet.png"})
    EXPECT_TRUE(fs::is_regular_file(dir / "preview" / png)) << png;
  // Each layer by its own encoding, the mapping in the PNG's text.
  const std::pair<const char*, const char*> comments[] = {
      {"Quorvane_World_Position.png", "1st to the 99th percentile"},
      {"Quorvane_Normal.png", "(n + 1) / 2"},
      {"Quorvane_Thickness.png", "of maxDepth (white)"},
      {"Quorvane_UVW_Pass.png", "as they are, clamped"},
      {"contact_sheet.png", "Quorvane Normal ((n + 1) / 2"}};  // the ranges written under the tiles
  for (const auto& [png, want] : comments) {
    const auto texts = pngTexts(dir / "preview" / png);
    // Without a comment the left side becomes npos, so the check fails with "(no comment)" instead
    // of throwing from at().
    EXPECT_NE(texts.count("Comment") ? texts.at("Comment").find(want) : std::string::npos, std::string::npos)
        << png << ": " << (texts.count("Comment") ? texts.at("Comment") : "(no comment)");
  }
}

/// A layer of one row with the kind and encoding the mapping reads, every pixel covered.
mr::Image layerOf(const char* kind, const char* encoding, const std::vector<std::array<float, 3>>& values,
                  const char* metric = nullptr) {
  // Builds by hand what a render would deliver, so that the mapping can be tested with chosen
  // values. The alpha of 1 marks each pixel as covered.
  mr::Image image;
  image.name = kind;
  image.width = static_cast<int>(values.size());
  image.height = 1;
  for (const auto& v : values) image.rgba.insert(image.rgba.end(), {v[0], v[1], v[2], 1.0f});
  image.attributes = {{"kind", std::string(kind)}, {"encoding", std::string(encoding)}};
  // The metric is left out unless it is given, and the thickness case is the one that gives it.
  if (metric != nullptr) image.attributes.push_back({"metric", std::string(metric)});
  return image;
}

/// What channel c of a value maps to.
float shown(const cli::PreviewMapping& m, int c, float v) {
  // Applies a mapping as offset, scale and base for each channel and then clamps to 0..1, so a
  // value beyond the range ends as pure black or white.
  return std::clamp(m.base[c] + (v - m.offset[c]) * m.scale[c], 0.0f, 1.0f);
}

TEST(Previews, EachEncodingIsMappedByItsOwnRange) {
  // Normals: -1 black, 1 white, so a face turned away is not black.
  const cli::PreviewMapping normal = cli::previewMapping(layerOf("normal", "raw -1..1", {{-1, 0, 1}}));
  EXPECT_FLOAT_EQ(shown(normal, 0, -1), 0.0f);
  EXPECT_FLOAT_EQ(shown(normal, 1, 0), 0.5f);
  EXPECT_FLOAT_EQ(shown(normal, 2, 1), 1.0f);

  // Positions: 1st to 99th percentile, so one far pixel in 200 does not flatten the rest; a
  // channel constant but for rounding is mid-grey, not stretched into speckles.
  std::vector<std::array<float, 3>> positions;
  // Red runs twice from 0 to 99, green switches between 5 and the barely larger 5.000001, and blue
  // is always 2.
  for (int i = 0; i < 200; ++i)
    positions.push_back({static_cast<float>(i % 100), 5.0f + (i % 2 ? 1e-6f : 0.0f), 2.0f});
  // The one far pixel. With the plain largest value as white, all the other reds would fall below
  // 0.0001 and look black.
  positions[7][0] = 1e6f;
  const cli::PreviewMapping wpp =
      cli::previewMapping(layerOf("wpp", "raw world-space coordinates", positions));
  EXPECT_NEAR(shown(wpp, 0, 1), 0.0f, 0.01f);
  EXPECT_FLOAT_EQ(shown(wpp, 0, 99), 1.0f);
  // The range is 1 to 99, so 50 lies at 49 / 98, the middle.
  EXPECT_NEAR(shown(wpp, 0, 50), 0.5f, 0.02f);
  // The two greens differ by rounding alone and must give the same grey.
  for (const float v : {5.0f, 5.000001f}) EXPECT_FLOAT_EQ(shown(wpp, 1, v), 0.5f);
  EXPECT_FLOAT_EQ(shown(wpp, 2, 2), 0.5f);
  EXPECT_NE(wpp.range.find("G 5 constant"), std::string::npos) << wpp.range;
  EXPECT_NE(wpp.range.find("R 1..99"), std::string::npos) << wpp.range;

  // Thickness keeps its zero and reaches white at its 99th percentile, in its metric.
  std::vector<std::array<float, 3>> thin;
  // The values run from 0 to 0.1 in steps of 0.001, so the 99th percentile is about 0.099 and 0.05
  // lands at about 0.505.
  for (int i = 0; i <= 100; ++i) thin.push_back({i * 0.001f, i * 0.001f, i * 0.001f});
  const cli::PreviewMapping thickness =
      cli::previewMapping(layerOf("thickness", "normalised", thin, "normalised by maxDepth"));
  EXPECT_FLOAT_EQ(shown(thickness, 0, 0), 0.0f);
  EXPECT_NEAR(shown(thickness, 0, 0.05f), 0.5f, 0.01f) << "thin values are not black";
  EXPECT_NE(thickness.range.find("of maxDepth"), std::string::npos) << thickness.range;

  // Data already in 0..1 (mapped positions, UVW, curvature) is shown as it is.
  const cli::PreviewMapping uvw = cli::previewMapping(layerOf("uvw", "raw; 1 - c", {{0.25f, 2, -1}}));
  EXPECT_FLOAT_EQ(shown(uvw, 0, 0.25f), 0.25f);
  EXPECT_EQ(uvw.range, "0..1 as it is");
}

// An element's name may hold any bytes, and the labels still have to be drawn. The decoder
// therefore never fails but puts U+FFFD where the bytes make no character.
TEST(Previews, LabelsAreDecodedAsUtf8Characters) {
  // Each byte that cannot be used gives one U+FFFD of its own: two for the overlong form, three
  // for the surrogate and two for the character cut short. Decoding goes on behind a bad byte, so
  // the b after \xFF survives. That literal is written in two pieces because b is a hex digit and
  // would otherwise join the escape.
  const std::pair<std::string, std::u32string> cases[] = {
      {"Normal", U"Normal"},
      {"Tiefe \xC3\xA4", U"Tiefe \u00E4"},
      {"\xE6\xB7\xB1\xE5\xBA\xA6", U"\u6DF1\u5EA6"},
      {"\xF0\x9F\x8E\xA5", U"\U0001F3A5"},
      {"a\xFF"
       "b",
       U"a\uFFFDb"},                            // a byte that begins nothing
      {"\xC0\xAF", U"\uFFFD\uFFFD"},            // an overlong '/'
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},  // a surrogate
      {"x\xE6\xB7", U"x\uFFFD\uFFFD"},          // cut short
  };
  for (const auto& [bytes, characters] : cases)
    EXPECT_TRUE(cli::utf8CodePoints(bytes) == characters) << bytes;
}

}  // namespace
}  // namespace quorvane::e2e
