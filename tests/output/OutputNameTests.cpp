// The names of the files a render writes, from names that came with a setup or a scene file:
// element bitmaps stay under the output's folder, --split, preview and bitmap names that are one
// file are refused before anything renders, and layer names stand unambiguously in the header.
#include "CliRunner.h"

#include <quorvane/mentalray/Renderer.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfStringAttribute.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

namespace quorvane::e2e {
namespace {

namespace fs = std::filesystem;

/// A JSON string of any bytes: quotes, backslashes and control characters escaped.
std::string jsonString(const std::string& s) {
  // Bytes of 0x20 and above, including those above 0x7F, are copied through unchanged, so text
  // that is not UTF-8 would not give valid JSON. Such names travel by the `patch` of Place::render
  // instead.
  std::string q = "\"";
  for (const char c : s) {
    // JSON needs a backslash before these two. The name it's "quoted" becomes "it's \"quoted\""
    // with its outer quotes.
    if (c == '"' || c == '\\') {
      q.push_back('\\');
      q.push_back(c);
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      q += hex;
    } else {
      q.push_back(c);
    }
  }
  return q + "\"";
}

/// One element of a setup: its class, and its name and bitmap when given.
struct Element {
  // Not explicit, so the tests can write an element as a brace list: {"wpp"} has neither name nor
  // bitmap, {"uvw", std::nullopt, "u.exr"} skips the name but sets the bitmap.
  Element(std::string c, std::optional<std::string> n = std::nullopt,
          std::optional<std::string> b = std::nullopt)
      : cls(std::move(c)), name(std::move(n)), bitmap(std::move(b)) {}
  std::string cls;
  std::optional<std::string> name, bitmap;
};

// A name or bitmap that is not given leaves its key out altogether, so the render falls back on
// its own name for the element. The class is inserted without escaping and must be a plain word.
// {{"wpp"}, {"uvw", std::nullopt, "u.exr"}} gives {"elements": [{"class": "wpp"}, {"class": "uvw",
// "bitmap": "u.exr"}]}.
std::string setupJson(const std::vector<Element>& elements) {
  std::string s = R"({"elements": [)";
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const Element& e = elements[i];
    s += (i ? ", " : "") + std::string(R"({"class": ")") + e.cls + "\"";
    if (e.name) s += R"(, "name": )" + jsonString(*e.name);
    if (e.bitmap) s += R"(, "bitmap": )" + jsonString(*e.bitmap);
    s += "}";
  }
  return s + "]}";
}

/// What a tree holds: every entry's path, kind and, for files, bytes.
std::map<std::string, std::string> snapshot(const fs::path& root, const fs::path& skip) {
  // Keyed by path relative to the root and sorted, so two snapshots compare equal whatever order
  // the folder is listed in. An iteration error ends the walk instead of throwing.
  std::map<std::string, std::string> entries;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // The comparison is by spelling, so `skip` has to be built from the same root path. Recursion
    // must be switched off before the iterator moves on, or the skipped folder's contents would
    // still be recorded.
    if (it->path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    // The status of the link itself, not of its target: a link is recorded by where it points, so
    // retargeting it or replacing it with a file changes the snapshot.
    const fs::file_status s = it->symlink_status();
    std::string& e = entries[it->path().lexically_relative(root).string()];
    if (fs::is_symlink(s))
      e = "link " + fs::read_symlink(it->path()).string();
    else if (fs::is_regular_file(s))
      e = "file " + readText(it->path());
    else
      e = "other";
  }
  return entries;
}

/// The names of the files a render may write into a folder (EXR and PNG), recursively.
std::vector<std::string> written(const fs::path& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Links are neither followed nor counted. That keeps outside/keep.exr, reachable as
    // out/link/keep.exr, off the list, and a file written through out/alias appears once, under
    // sub. The extension is matched in lower case.
    const std::string ext = it->path().extension().string();
    if (fs::is_regular_file(it->symlink_status()) && (ext == ".exr" || ext == ".png"))
      files.push_back(it->path().lexically_relative(folder).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

/// A render's place: the output folder "out" holding the scene and the setup, a folder beside
/// it with a file of its own, "out/link" leading there and "out/sub" a plain folder.
class Place {
 public:
  // Link targets are relative to the folder that holds the link, so "../outside" leads from out to
  // its sibling, while "alias" is a second way into out/sub and stays inside.
  Place() {
    fs::create_directories(out() / "sub");
    fs::create_directories(outside());
    fs::copy_file(examplesDir() / "shapes.gltf", scene());
    writeText(outside() / "keep.exr", "not an image");
    fs::create_directory_symlink("../outside", out() / "link");
    fs::create_directory_symlink("sub", out() / "alias");
    // Taken last, once everything beside the output folder exists; a file added there afterwards
    // would count as a change made by a render.
    before_ = snapshot(dir_.path(), out());
    inputs_ = {{"scene.gltf", readText(scene())}};
  }
  fs::path out() const { return dir_ / "out"; }
  fs::path outside() const { return dir_ / "outside"; }
  fs::path scene() const { return out() / "scene.gltf"; }
  // Read by render() at the time of the call, so a test that needs another name sets it first.
  std::string output = "p.exr";  ///< in the output folder

  enum class Source { Setup, SceneFile };

  /// Renders the elements from a setup or from a scene file saved from it, with `more`
  /// options. `patch` replaces same-length placeholders in the saved scene file (bytes a
  /// setup, which is JSON, cannot carry).
  CliResult render(Source source, const std::vector<Element>& elements, std::vector<std::string> more,
                   const std::vector<std::pair<std::string, std::string>>& patch = {}) {
    // Written for both sources, since the scene file is made from it by `setup save`. Every call
    // overwrites it, so one Place can render several times.
    const fs::path setup = out() / "setup.json";
    writeText(setup, setupJson(elements));
    std::vector<std::string> args = {
        "render", scene().string(), "-o", (out() / output).string(), "--width", "16", "--height", "16", "-q"};
    if (source == Source::Setup) {
      args.insert(args.end(), {"--setup", setup.string()});
    } else {
      const fs::path file = out() / "elements.qscene";
      const CliResult saved = runCli({"setup", "save", "--setup", setup.string(), "-o", file.string()});
      EXPECT_EQ(saved.exitCode, 0) << saved.err;
      std::string bytes = readText(file);
      // Only the first occurrence is replaced, so a placeholder has to be text that does not turn
      // up earlier in the saved file. Equal length keeps every later byte at its offset.
      for (const auto& [from, to] : patch) {
        const std::size_t at = bytes.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        // The expectation above does not stop the test, and replace() at npos would throw.
        if (at != std::string::npos) bytes.replace(at, from.size(), to);
      }
      writeText(file, bytes);
      args.insert(args.end(), {"--scene-file", file.string()});
    }
    // Recorded after any patching and before the render runs, so that a render which alters its
    // own input is noticed by expectOutsideUnchanged().
    inputs_[source == Source::Setup ? "setup.json" : "elements.qscene"] =
        readText(source == Source::Setup ? setup : out() / "elements.qscene");
    args.insert(args.end(), more.begin(), more.end());
    return runCli(args);
  }

  /// Nothing outside the output folder changed, nor the inputs in it.
  void expectOutsideUnchanged(const std::string& what) const {
    EXPECT_EQ(snapshot(dir_.path(), out()), before_) << what;
    // Compared inside EXPECT_TRUE so that a difference reports the file's name instead of printing
    // both contents.
    for (const auto& [name, bytes] : inputs_)
      EXPECT_TRUE(readText(out() / name) == bytes) << what << ": " << name;
  }

 private:
  TempDir dir_;
  // Everything beside the output folder as it was when the Place was made.
  std::map<std::string, std::string> before_;
  // Expected bytes by file name in the output folder; render() adds the setup or scene file it
  // used.
  std::map<std::string, std::string> inputs_;
};

const char* sourceName(Place::Source s) {
  return s == Place::Source::Setup ? "setup" : "scene file";
}

TEST(Bitmaps, HostileBitmapsAreRefusedOrStayInTheOutputFolder) {
  // 300 letters and the four of ".exr" make the 304 bytes that the message quotes.
  const std::string longName = std::string(300, 'x') + ".exr";
  struct Case {
    std::string bitmap;
    std::string message;  ///< empty: written, as `file` in the output folder
    std::string file;
  };
  // Messages are matched as substrings. @OUTSIDE@ and @INPUT@ stand for values known only once a
  // Place and a source are chosen. "link/../../escape.exr" leaves the output folder whether ".."
  // is resolved by spelling or through the link, and the accepted names with shell characters must
  // come out as files of exactly that name.
  const std::vector<Case> cases = {
      {"../escape.exr", "'../escape.exr': leads outside the output's folder", ""},
      {"sub/../../escape.exr", "'sub/../../escape.exr': leads outside", ""},
      {"link/keep.exr", "'link/keep.exr': leads outside", ""},
      {"link/../../escape.exr", "leads outside", ""},
      {"@OUTSIDE@/keep.exr", "is an absolute path outside the output's folder", ""},
      {"/keep.exr", "'/keep.exr': is an absolute path outside", ""},
      {"a\nb.exr", "'a\\nb.exr': holds a control character", ""},
      {"tab\there.exr", "'tab\\there.exr': holds a control character", ""},
      {"sub/", "'sub/': names a folder", ""},
      {"sub/..", "names a folder", ""},
      {"missing/u.exr", "'missing/u.exr': the folder", ""},
      {longName, "has 304 bytes", ""},
      {"scene.gltf", "scene.gltf", ""},
      {"@INPUT@", "is an input of the render", ""},
      {"it's \"quoted\".exr", "", "it's \"quoted\".exr"},
      {"$(touch pwned).exr", "", "$(touch pwned).exr"},
      {"`touch pwned`.exr", "", "`touch pwned`.exr"},
      {"a;b.exr", "", "a;b.exr"},
      {" blank .exr", "", " blank .exr"},
      {"sub/../inside.exr", "", "inside.exr"},
      {"sub/u.exr", "", "sub/u.exr"},
  };
  for (const Place::Source source : {Place::Source::Setup, Place::Source::SceneFile}) {
    for (const Case& c : cases) {
      // A new Place for each case, because written() lists the whole output folder and would also
      // find files of earlier cases.
      Place place;
      std::string bitmap = c.bitmap;
      if (const auto at = bitmap.find("@OUTSIDE@"); at != std::string::npos)
        bitmap.replace(at, 9, place.outside().string());
      // The file this very render reads, which depends on the source.
      if (bitmap == "@INPUT@") bitmap = source == Place::Source::Setup ? "setup.json" : "elements.qscene";
      const std::string what = std::string(sourceName(source)) + " bitmap " + c.bitmap;
      // The first element has no bitmap and takes its --split name: "p", an underscore and
      // "Quorvane World Position" without its blanks. It shows that an ordinary output appears
      // beside an accepted bitmap and is held back with a refused one.
      const CliResult r = place.render(source, {{"wpp"}, {"uvw", std::nullopt, bitmap}}, {"--split"});
      place.expectOutsideUnchanged(what);
      if (c.message.empty()) {
        ASSERT_EQ(r.exitCode, 0) << what << "\n" << r.err;
        // Sorted like written(), as the bitmap may come on either side: " blank .exr" sorts before
        // "p_QuorvaneWorldPosition.exr", "sub/u.exr" after it.
        std::vector<std::string> files = {c.file, "p_QuorvaneWorldPosition.exr"};
        std::sort(files.begin(), files.end());
        EXPECT_EQ(written(place.out()), files) << what;
      } else {
        EXPECT_EQ(r.exitCode, 1) << what;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << what << "\n" << r.err;
        // The one newline is the message's own end, so a newline within a bitmap name has to be
        // shown escaped.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << ": one line\n" << r.err;
        EXPECT_TRUE(written(place.out()).empty()) << what << ": nothing rendered";
      }
    }
  }
}

TEST(Bitmaps, BytesThatAreNotUtf8ComeFromSceneFilesAndStayInTheOutputFolder) {
  // Each placeholder has the length of its replacement: six bytes for the name, eight for the
  // bitmap. The name's literal is split because \xFF followed directly by "ab" would be read as
  // one longer hex escape.
  Place place;
  // "caf\xE9" and a lone continuation byte: a Latin-1 name of an old scene, and garbage.
  const CliResult r = place.render(Place::Source::SceneFile, {{"wpp", "name@@", "caf@.exr"}}, {"--split"},
                                   {{"name@@",
                                     "n\x80\xFF"
                                     "ab\xC3"},
                                    {"caf@.exr", "caf\xE9.exr"}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  place.expectOutsideUnchanged("non-UTF-8 bitmap");
  EXPECT_EQ(written(place.out()), std::vector<std::string>{"caf\xE9.exr"});
  // Refused, its bytes are shown as escapes in a readable message.
  Place refused;
  // Eight letters make room for the eight bytes of "../", 0xFF and ".exr".
  const CliResult bad = refused.render(Place::Source::SceneFile, {{"wpp", std::nullopt, "PPPPPPPP"}},
                                       {"--split"}, {{"PPPPPPPP", "../\xFF.exr"}});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.err.find("'../\\xff.exr': leads outside"), std::string::npos) << bad.err;
  refused.expectOutsideUnchanged("non-UTF-8 bitmap outside");
}

TEST(Bitmaps, TheCommandLineMovesTheRootOrAllowsAbsolutePaths) {
  {
    Place place;
    const fs::path root = place.outside() / "root";
    // The subfolder is made beforehand, since a bitmap in a missing folder is refused. The root
    // lies outside the output folder, so this block changes the outside on purpose and does not
    // call expectOutsideUnchanged().
    fs::create_directories(root / "maps");
    const CliResult r = place.render(Place::Source::Setup, {{"uvw", std::nullopt, "maps/u.exr"}},
                                     {"--split", "--bitmap-root", root.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(root / "maps" / "u.exr"));
    const CliResult out = place.render(Place::Source::Setup, {{"uvw", std::nullopt, "../u.exr"}},
                                       {"--split", "--bitmap-root", root.string()});
    EXPECT_EQ(out.exitCode, 1);
    EXPECT_NE(out.err.find("leads outside the --bitmap-root folder"), std::string::npos) << out.err;
    // Where "../u.exr" would land when taken from the root.
    EXPECT_FALSE(fs::exists(place.outside() / "u.exr"));
  }
  {
    Place place;
    const fs::path target = place.outside() / "abs.exr";
    const CliResult r = place.render(Place::Source::SceneFile, {{"uvw", std::nullopt, target.string()}},
                                     {"--split", "--allow-absolute-bitmaps"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Reading the layer back shows that the file holds this element's image and was not merely
    // created.
    EXPECT_EQ(readExr(target).layerNames, std::vector<std::string>{"Quorvane UVW Pass"});
    // The flag lets absolute paths through; a relative one still stays under the folder.
    const CliResult up = place.render(Place::Source::SceneFile, {{"uvw", std::nullopt, "../up.exr"}},
                                      {"--split", "--allow-absolute-bitmaps"});
    EXPECT_EQ(up.exitCode, 1);
    EXPECT_FALSE(fs::exists(place.outside().parent_path() / "up.exr"));
  }
  Place place;
  // The first two sets lack --split, the last two name a root that is missing or is a file. No
  // render here may write anything, so one Place serves them all and is checked once after the
  // loop.
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{"--bitmap-root", place.outside().string()},
       "--bitmap-root: the elements' bitmaps are written only with --split"},
      {{"--allow-absolute-bitmaps"},
       "--allow-absolute-bitmaps: the elements' bitmaps are written only with --split"},
      {{"--split", "--bitmap-root", (place.outside() / "none").string()}, "the folder does not exist"},
      {{"--split", "--bitmap-root", (place.outside() / "keep.exr").string()}, "is not a folder"},
  };
  for (const auto& [options, message] : refused) {
    const CliResult r = place.render(Place::Source::Setup, {{"uvw", std::nullopt, "u.exr"}}, options);
    // Any failure code will do for a bad option, while a refused bitmap must give exactly 1.
    EXPECT_NE(r.exitCode, 0) << message;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  }
  place.expectOutsideUnchanged("refused options");
  EXPECT_TRUE(written(place.out()).empty());
}

TEST(ElementNames, HostileNamesNameFilesInTheOutputAndPreviewFolders) {
  // Two of these are folder references if used as they stand. The test fixes where the files go
  // and how many there are, not how each name is spelled; names that fell together would be
  // refused or lower the count.
  const std::vector<std::string> names = {"new\nline",     "it's \"quoted\"", "$(touch pwned)",
                                          "`touch pwned`", "semi;colon",      "..",
                                          "../..",         " Padded  "};
  std::vector<Element> elements;
  for (const std::string& n : names) elements.push_back({"wpp", n});
  for (const Place::Source source : {Place::Source::Setup, Place::Source::SceneFile}) {
    Place place;
    const CliResult r =
        place.render(source, elements, {"--split", "--preview", (place.out() / "preview").string()});
    ASSERT_EQ(r.exitCode, 0) << sourceName(source) << "\n" << r.err;
    place.expectOutsideUnchanged(sourceName(source));
    const std::vector<std::string> files = written(place.out());
    std::size_t exrs = 0, pngs = 0;
    for (const std::string& f : files) {
      const fs::path p(f);
      if (p.extension() == ".exr") {
        // Split files lie directly in the output folder, and previews directly in "preview", so
        // neither a slash nor ".." in a name may choose a folder.
        EXPECT_FALSE(p.has_parent_path()) << f;
        ++exrs;
      } else {
        EXPECT_EQ(p.parent_path(), "preview") << f;
        ++pngs;
      }
    }
    EXPECT_EQ(exrs, names.size()) << ::testing::PrintToString(files);
    // One preview for each element and the contact sheet: nine for the eight names.
    EXPECT_EQ(pngs, names.size() + 1) << ::testing::PrintToString(files);
    // Had a shell run the names, `touch` would leave this file in its current folder, so both the
    // output folder and the test's own working folder are checked.
    EXPECT_FALSE(fs::exists(place.out() / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
  }
  // From a scene file, bytes that are not UTF-8 too.
  Place place;
  const CliResult r = place.render(Place::Source::SceneFile, {{"wpp", "name@@"}},
                                   {"--split", "--preview", (place.out() / "preview").string()},
                                   {{"name@@",
                                     "n\x80\xFF"
                                     "ab\xC3"}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  place.expectOutsideUnchanged("non-UTF-8 name");
  // The split file, the preview and the contact sheet.
  EXPECT_EQ(written(place.out()).size(), 3u) << ::testing::PrintToString(written(place.out()));
}

TEST(ElementNames, TwoElementsThatWriteOneFileAreRefusedBeforeAnythingRenders) {
  struct Case {
    std::string what;
    std::vector<Element> elements;
    std::vector<std::string> options;
    std::vector<std::string> messages;  ///< each in the message
  };
  const std::vector<std::string> split = {"--split"};
  const std::vector<std::string> preview = {"--preview", "@OUT@/preview"};
  // Split names drop blanks, so "A B" and "AB" meet in p_AB.exr, while previews turn a blank into
  // '_', so "x/y" and "x y" meet in x_y.png. In the last case frame 11 of "x.exr" gets four
  // digits, x0011.exr, and frame 1 of "x001#.exr" puts 1 for '#', the same name; the range 1..12
  // holds both frames.
  const std::vector<Case> cases = {
      {"blanks", {{"wpp", "A B"}, {"normal", "AB"}}, split, {"element 'A B' and element 'AB'", "p_AB.exr'"}},
      {"slash",
       {{"wpp", "A/B"}, {"normal", "A_B"}},
       split,
       {"element 'A/B' and element 'A_B'", "p_A_B.exr'"}},
      {"slash in previews",
       {{"wpp", "x/y"}, {"normal", "x y"}},
       preview,
       {"the preview of element 'x/y' and the preview of element 'x y'", "x_y.png'"}},
      {"the contact sheet",
       {{"wpp", "contact_sheet"}},
       preview,
       {"the preview of element 'contact_sheet' and the contact sheet", "contact_sheet.png'"}},
      {"a bitmap on a split name",
       {{"normal"}, {"uvw", std::nullopt, "p_QuorvaneNormal.exr"}},
       split,
       {"element 'Quorvane Normal' and element 'Quorvane UVW Pass' (bitmap 'p_QuorvaneNormal.exr')"}},
      {"two bitmaps, one file",
       {{"normal", std::nullopt, "sub/../u.exr"}, {"uvw", std::nullopt, "u.exr"}},
       split,
       {"(bitmap 'sub/../u.exr') and element 'Quorvane UVW Pass' (bitmap 'u.exr')", "u.exr'"}},
      {"a bitmap through a linked folder",
       {{"normal", std::nullopt, "alias/k.exr"}, {"uvw", std::nullopt, "sub/k.exr"}},
       split,
       {"(bitmap 'alias/k.exr') and element 'Quorvane UVW Pass' (bitmap 'sub/k.exr')", "sub/k.exr'"}},
      {"frames of two bitmaps",
       {{"normal", std::nullopt, "x.exr"}, {"uvw", std::nullopt, "x001#.exr"}},
       {"--split", "-f", "1..12"},
       {"(bitmap 'x.exr') and element 'Quorvane UVW Pass' (bitmap 'x001#.exr')", "x0011.exr'",
        "frame 11 of the one, frame 1 of the other"}},
  };
  for (const Case& c : cases) {
    Place place;
    // A copy, since @OUT@ is replaced by the folder of this case's Place.
    std::vector<std::string> options = c.options;
    for (std::string& o : options)
      if (const auto at = o.find("@OUT@"); at != std::string::npos) o.replace(at, 5, place.out().string());
    // A range names its frames with '#'.
    if (std::find(options.begin(), options.end(), "-f") != options.end()) place.output = "p.#.exr";
    const CliResult r = place.render(Place::Source::Setup, c.elements, options);
    EXPECT_EQ(r.exitCode, 1) << c.what;
    for (const std::string& m : c.messages)
      EXPECT_NE(r.err.find(m), std::string::npos) << c.what << "\n" << r.err;
    EXPECT_TRUE(written(place.out()).empty())
        << c.what << ": " << ::testing::PrintToString(written(place.out()));
    place.expectOutsideUnchanged(c.what);
  }
}

/// The lines of `info` under `layer "NAME":`, up to the next layer.
std::string infoBlock(const std::string& info, const std::string& layer) {
  // The closing quote and colon keep "Pos" from matching the heading of "Pos/Extra".
  const std::string head = "layer \"" + layer + "\":";
  const std::size_t at = info.find(head);
  // Empty text would satisfy a check that something is absent, so callers also look for something
  // that must be there.
  if (at == std::string::npos) return "";
  const std::size_t end = info.find("\nlayer \"", at + head.size());
  return info.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST(LayerAttributes, ASlashOrPercentInALayerNameIsEncodedAndInfoReadsItBack) {
  TempDir dir;
  const fs::path setup = dir / "setup.json";
  // Without encoding, quorvane/Pos/Extra/space could be the "space" of layer "Pos/Extra" or an
  // "Extra/space" of layer "Pos". The two get different coordinate spaces so that a mix-up shows
  // in the values.
  writeText(setup, R"({"elements": [
      {"class": "wpp", "name": "Pos", "settings": {"coordinateSpace": "world"}},
      {"class": "wpp", "name": "Pos/Extra", "settings": {"coordinateSpace": "camera"}},
      {"class": "normal", "name": "50%"}], "width": 8, "height": 8})");
  const fs::path out = dir / "a.exr";
  const CliResult r = runCli({"render", (examplesDir() / "shapes.gltf").string(), "--setup", setup.string(),
                              "-o", out.string(), "-q"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  {
    Imf::InputFile in(out.c_str());
    const Imf::Header& h = in.header();
    const auto text = [&](const std::string& name) {
      const auto* a = h.findTypedAttribute<Imf::StringAttribute>(name);
      return a != nullptr ? a->value() : "(missing)";
    };
    EXPECT_EQ(text("quorvane/Pos/space"), "world");
    EXPECT_EQ(text("quorvane/Pos%2FExtra/space"), "camera");
    EXPECT_EQ(text("quorvane/Pos%2FExtra/sampling"), "nearest sample to the pixel centre");
    EXPECT_EQ(text("quorvane/50%25/kind"), "normal");
    // rfind with position 0 tests for a prefix: it gives 0 for a name that starts so and npos for
    // others.
    for (auto a = h.begin(); a != h.end(); ++a)
      EXPECT_EQ(std::string(a.name()).rfind("quorvane/Pos/Extra", 0), std::string::npos) << a.name();
    // Encoding concerns the attribute names; the channels keep the slash.
    EXPECT_NE(h.channels().findChannel("Pos/Extra.R"), nullptr);
  }
  const CliResult info = runCli({"info", out.string()});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  const std::string pos = infoBlock(info.out, "Pos"), extra = infoBlock(info.out, "Pos/Extra"),
                    percent = infoBlock(info.out, "50%");
  EXPECT_NE(pos.find("string  world"), std::string::npos) << info.out;
  EXPECT_EQ(pos.find("Extra"), std::string::npos) << pos;
  EXPECT_EQ(pos.find("camera"), std::string::npos) << pos;
  EXPECT_NE(extra.find("string  camera"), std::string::npos) << info.out;
  EXPECT_NE(extra.find("sampling"), std::string::npos) << extra;
  EXPECT_NE(percent.find("string  normal"), std::string::npos) << info.out;
  EXPECT_EQ(info.out.find("%2F"), std::string::npos) << info.out;
}

TEST(LayerAttributes, OrdinaryNamesAreWrittenAsBeforeAndOlderFilesStillRead) {
  namespace mr = quorvane::mentalray;
  // Each row is checked in both directions. Encoding '%' as well as '/' keeps them reversible:
  // "%2F/" is stored as "%252F%2F", so a layer that really contains "%2F" does not come back as a
  // slash.
  const std::pair<const char*, const char*> cases[] = {
      {"Quorvane World Position", "Quorvane World Position"},
      {"Beauty_Normal-2 (left)", "Beauty_Normal-2 (left)"},
      {"a/b", "a%2Fb"},
      {"50%", "50%25"},
      {"%2F/", "%252F%2F"},
  };
  for (const auto& [layer, stored] : cases) {
    EXPECT_EQ(mr::exrAttributeLayer(layer), stored);
    EXPECT_EQ(mr::exrLayerOfAttribute(stored), std::optional<std::string>(layer)) << stored;
  }
  // Neither is something the encoder writes: the first has a bare '%', the second an escape other
  // than the two for '%' and '/'.
  EXPECT_EQ(mr::exrLayerOfAttribute("50%"), std::nullopt);
  EXPECT_EQ(mr::exrLayerOfAttribute("a%20b"), std::nullopt);

  // A file written before layer parts were encoded: a '%' of its own in the layer's part.
  TempDir dir;
  const fs::path old = dir / "old.exr";
  {
    Imf::Header header(1, 1);
    for (const char* c : {"50%.R", "50%.G", "50%.B", "50%.A"})
      header.channels().insert(c, Imf::Channel(Imf::FLOAT));
    header.insert("quorvane/50%/kind", Imf::StringAttribute("normal"));
    float pixel[4] = {0, 0, 0, 0};
    Imf::FrameBuffer fb;
    // Four floats side by side, one for each channel. The strides are the size of the whole group,
    // though a single pixel uses just the first position.
    for (int c = 0; c < 4; ++c)
      fb.insert(std::string("50%.") + "RGBA"[c],
                Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(pixel + c), sizeof pixel, sizeof pixel));
    // The block ends the file's lifetime before `info` opens it; the destructor completes the file
    // on disk.
    Imf::OutputFile file(old.c_str(), header);
    file.setFrameBuffer(fb);
    file.writePixels(1);
  }
  const CliResult info = runCli({"info", old.string()});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  // The part "50%" cannot be decoded, yet the attribute must still be listed under the layer of
  // that name, taken as it stands.
  EXPECT_NE(infoBlock(info.out, "50%").find("kind  string  normal"), std::string::npos) << info.out;
}

}  // namespace
}  // namespace quorvane::e2e
