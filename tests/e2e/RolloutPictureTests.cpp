// `quorvane rollout`: an element's rollouts drawn as the panel shows them.
#include "CliRunner.h"

#include <gtest/gtest.h>
#include <spng.h>

namespace quorvane::e2e {
namespace {

namespace fs = std::filesystem;

struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;  ///< R, G, B, A bytes
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

Picture decode(const fs::path& file) {
  const std::string bytes = readText(file);
  Picture p;
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, bytes.data(), bytes.size());
  spng_ihdr ihdr{};
  std::size_t size = 0;
  if (spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0) {
    p.width = static_cast<int>(ihdr.width);
    p.height = static_cast<int>(ihdr.height);
    p.pixels.resize(size / 4);
    if (spng_decode_image(ctx, p.pixels.data(), size, SPNG_FMT_RGBA8, 0) != 0) p = {};
  }
  spng_ctx_free(ctx);
  return p;
}

TEST(RolloutPicture, ShowsBothRolloutsWithTheBannerPixelForPixel) {
  TempDir dir;
  const fs::path out = dir / "panel.png";
  const CliResult r = runCli({"rollout", "thickness", "-o", out.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Picture panel = decode(out);
  const Picture banner = decode(fs::path(QUORVANE_BANNER_PNG));
  ASSERT_EQ(banner.width, 320);
  ASSERT_EQ(banner.height, 128);
  // Template 127 is 216 x 110 dialog units, 324 x 179 pixels at the dialog font's base units;
  // the settings rollout is 217 x 224 units below it. Each has a margin and a title bar.
  EXPECT_EQ(panel.width, 326 + 8);
  EXPECT_EQ(panel.height, 4 + 18 + 179 + 4 + 18 + 364 + 4);
  // The element rollout starts at (4, 22); its banner sits at (2, 48) inside it.
  int wrong = 0;
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 320; ++x) wrong += panel.at(4 + 2 + x, 22 + 48 + y) != banner.at(x, y) ? 1 : 0;
  EXPECT_EQ(wrong, 0);
}

TEST(RolloutPicture, ShowsTheSettingsOfASetupsElement) {
  TempDir dir;
  const fs::path setup = dir / "setup.json";
  writeText(setup,
            R"({"elements": [{"class": "normal", "name": "Camera.N", "settings": {"coordinateSpace": 2}}]})");
  const CliResult a =
      runCli({"rollout", "Camera_N", "--setup", setup.string(), "-o", (dir / "a.png").string()});
  ASSERT_EQ(a.exitCode, 0) << a.err;
  const CliResult b = runCli({"rollout", "normal", "-o", (dir / "b.png").string()});
  ASSERT_EQ(b.exitCode, 0) << b.err;
  const Picture pa = decode(dir / "a.png"), pb = decode(dir / "b.png");
  ASSERT_EQ(pa.pixels.size(), pb.pixels.size());
  EXPECT_NE(pa.pixels, pb.pixels);  // "Camera" in place of "World"
}

TEST(RolloutPicture, BadRequestsWriteNothing) {
  TempDir dir;
  const fs::path out = dir / "panel.png";
  writeText(out, "earlier");
  const struct {
    std::vector<std::string> args;
    int exitCode;
    const char* message;
  } cases[] = {
      {{"rollout", "nothing", "-o", out.string()}, 2, "nothing"},
      {{"rollout", "wpp", "--set", "wpp.radius=-3", "-o", out.string()}, 1, "radius"},
      {{"rollout", "wpp", "-o", (dir / "no" / "such" / "panel.png").string()}, 1, "does not exist"},
  };
  for (const auto& c : cases) {
    const CliResult r = runCli(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(readText(out), "earlier");
}

}  // namespace
}  // namespace quorvane::e2e
