/*
 * Paints a stack of dialog rollouts into one RGBA image in memory and saves it as a PNG. The entry
 * point at the end sizes a canvas from all the rollouts, then for each one lays down a title bar,
 * the pixels the rollout painted itself and, last, its controls, drawn as simple shapes. Later
 * drawing covers earlier drawing, so that order decides what stays visible. A single font object
 * serves both to measure and to draw text, and nothing reaches the disk until the whole image has
 * been encoded.
 */
#include "RolloutPicture.h"

#include "Errors.h"
#include "OutputFile.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <spng.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;

// Window styles the drawing tells apart (the Win32 values).
constexpr std::uint32_t kTypeMask = 0x0F, kGroupBox = 0x07, kAutoCheckBox = 0x03;

constexpr int kMargin = 4;        ///< around every rollout
constexpr int kTitleHeight = 18;  ///< the rollout's title bar
constexpr int kTextPixels = 10;   ///< near the dialog font's 8 points at 96 dots per inch

struct Rgba {
  std::uint8_t r, g, b, a;
};
constexpr Rgba kPanel{197, 197, 197, 255}, kFace{240, 240, 240, 255}, kTitle{160, 160, 168, 255},
    kInk{0, 0, 0, 255}, kGreyInk{128, 128, 128, 255}, kField{255, 255, 255, 255}, kButton{225, 225, 225, 255},
    kEdge{100, 100, 100, 255}, kGroupEdge{150, 150, 150, 255};

// Pixels are kept row by row from the top left, at y * width + x, and start as opaque panel grey.
// Drawing outside the image is dropped pixel by pixel, so callers may pass shapes that overhang
// its edges.
class Canvas {
 public:
  Canvas(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, kPanel) {}
  void put(int x, int y, Rgba c) {
    if (x >= 0 && y >= 0 && x < width && y < height) pixels[static_cast<std::size_t>(y) * width + x] = c;
  }
  // Coverage runs from 0 to 255, and adding 127 before the division rounds to nearest: black at
  // coverage 128 over 240 gives (0 + 240 * 127 + 127) / 255 = 120. The result is made opaque
  // whatever alpha was there.
  void blend(int x, int y, Rgba c, int coverage) {
    if (x < 0 || y < 0 || x >= width || y >= height || coverage <= 0) return;
    Rgba& d = pixels[static_cast<std::size_t>(y) * width + x];
    auto mix = [&](std::uint8_t s, std::uint8_t t) {
      return static_cast<std::uint8_t>((s * coverage + t * (255 - coverage) + 127) / 255);
    };
    d = {mix(c.r, d.r), mix(c.g, d.g), mix(c.b, d.b), 255};
  }
  void fill(int x, int y, int w, int h, Rgba c) {
    for (int j = y; j < y + h; ++j)
      for (int i = x; i < x + w; ++i) put(i, j, c);
  }
  void frame(int x, int y, int w, int h, Rgba c) {
    for (int i = x; i < x + w; ++i) put(i, y, c), put(i, y + h - 1, c);
    for (int j = y; j < y + h; ++j) put(x, j, c), put(x + w - 1, j, c);
  }
  int width, height;
  std::vector<Rgba> pixels;
};

/// The font: a condensed sans-serif face, near the dialog font's widths, as fontconfig finds it.
class Font {
 public:
  // A throw from a constructor skips the destructor, so the library is released by hand when the
  // face fails to load.
  Font() {
    const std::string file = findFile();
    if (FT_Init_FreeType(&library_) != 0) throw CommandError("cannot start FreeType");
    if (FT_New_Face(library_, file.c_str(), 0, &face_) != 0) {
      FT_Done_FreeType(library_);
      throw CommandError(file + ": cannot read the font");
    }
    FT_Set_Pixel_Sizes(face_, 0, kTextPixels);
  }
  ~Font() {
    // The face goes first, because closing the library also destroys the faces it still holds.
    FT_Done_Face(face_);
    FT_Done_FreeType(library_);
  }
  // A copy would release the same FreeType handles a second time.
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // Advances are in 64ths of a pixel, hence the shift by 6. A character that fails to load adds no
  // width, just as draw() skips it, so the two agree.
  int measure(const std::string& text) {
    int w = 0;
    for (unsigned char ch : text)
      if (FT_Load_Char(face_, ch, FT_LOAD_DEFAULT) == 0) w += static_cast<int>(face_->glyph->advance.x >> 6);
    return w;
  }
  /// Draws `text` with its baseline at y, from x; clipped at `right`.
  void draw(Canvas& canvas, int x, int baseline, const std::string& text, Rgba colour, int right) {
    for (unsigned char ch : text) {
      if (FT_Load_Char(face_, ch, FT_LOAD_RENDER) != 0) continue;
      const FT_GlyphSlot g = face_->glyph;
      // Clipping is by whole glyphs: text ends before the first one whose advance would pass
      // `right`.
      if (x + static_cast<int>(g->advance.x >> 6) > right) break;
      for (unsigned row = 0; row < g->bitmap.rows; ++row)
        for (unsigned col = 0; col < g->bitmap.width; ++col)
          canvas.blend(x + g->bitmap_left + static_cast<int>(col),
                       baseline - g->bitmap_top + static_cast<int>(row), colour,
                       g->bitmap.buffer[row * static_cast<unsigned>(g->bitmap.pitch) + col]);
      x += static_cast<int>(g->advance.x >> 6);
    }
  }
  /// The baseline that centres a line of text in a box from `top` of height `h`.
  int centredBaseline(int top, int h) const {
    const int ascent = static_cast<int>(face_->size->metrics.ascender >> 6);
    // FreeType gives the descender as a negative number below the baseline, so it is negated. With
    // ascent 10, descent 3 and a box of 16, the baseline lands at top + 1 + 10.
    const int descent = static_cast<int>(-face_->size->metrics.descender >> 6);
    return top + (h - ascent - descent) / 2 + ascent;
  }

 private:
  static std::string findFile() {
    std::string file;
    if (FcInit()) {
      FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("DejaVu Sans Condensed"));
      FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
      FcDefaultSubstitute(pattern);
      FcResult result = FcResultNoMatch;
      // The match is the nearest installed font, which may be of another family than the one asked
      // for.
      if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
        FcChar8* path = nullptr;
        // The path string belongs to `match`, so it is copied into `file` before the pattern is
        // destroyed.
        if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path != nullptr)
          file = reinterpret_cast<const char*>(path);
        FcPatternDestroy(match);
      }
      FcPatternDestroy(pattern);
      FcFini();  // the file name is all that is needed: fontconfig's caches go
    }
    std::error_code ec;
    // The error_code form of exists() reports a failed lookup as false instead of throwing, which
    // leads on to the fixed path and then to the font error.
    if (file.empty() || !fs::exists(file, ec))
      file = "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed.ttf";
    if (!fs::exists(file, ec))
      throw CommandError("no font found for the rollout picture (install fonts-dejavu-core)");
    return file;
  }

  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

// The control's position is relative to the rollout's origin (ox, oy). Group boxes and check boxes
// share the class BUTTON and differ only in the low style bits, so they must be tested before the
// plain button branch.
void drawControl(Canvas& canvas, Font& font, int ox, int oy, const max::ControlView& c) {
  const int x = ox + c.x, y = oy + c.y, right = x + c.width;
  const Rgba ink = c.enabled ? kInk : kGreyInk;
  if (c.className == "BUTTON" && (c.style & kTypeMask) == kGroupBox) {
    // The top edge runs through the middle of the label while the bottom stays put: at y 20 and
    // height 40 the frame starts at 25, is 35 high and still ends on row 59.
    const int line = y + kTextPixels / 2;
    canvas.frame(x, line, c.width, c.height - (line - y), kGroupEdge);
    if (!c.text.empty()) {
      const int w = font.measure(c.text);
      // Blanks the edge behind the label so that the line does not cross the text.
      canvas.fill(x + 6, y, w + 4, kTextPixels + 1, kFace);
      font.draw(canvas, x + 8, y + kTextPixels - 2, c.text, ink, right);
    }
  } else if (c.className == "BUTTON" && (c.style & kTypeMask) == kAutoCheckBox) {
    const int box = std::min(c.height, 11);
    const int top = y + (c.height - box) / 2;
    canvas.fill(x, top, box, box, kField);
    canvas.frame(x, top, box, box, kEdge);
    if (c.checked)
      for (int i = 2; i < box - 2; ++i)
        canvas.put(x + i, top + i, kInk), canvas.put(x + box - 1 - i, top + i, kInk);
    font.draw(canvas, x + box + 4, font.centredBaseline(y, c.height), c.text, ink, right);
  } else if (c.className == "BUTTON" || c.className == "CustButton") {
    canvas.fill(x, y, c.width, c.height, kButton);
    canvas.frame(x, y, c.width, c.height, kEdge);
    const int w = font.measure(c.text);
    font.draw(canvas, x + std::max(2, (c.width - w) / 2), font.centredBaseline(y, c.height), c.text, ink,
              right);
  } else if (c.className == "COMBOBOX") {
    // Closed, the list shows one line of its height; the rest is the opened list's room.
    const int h = std::min(c.height, 21);
    canvas.fill(x, y, c.width, h, kField);
    canvas.frame(x, y, c.width, h, kEdge);
    const int arrow = h;
    canvas.fill(x + c.width - arrow, y + 1, arrow - 1, h - 2, kButton);
    // Rows of 7, 5, 3 and 1 pixels form an arrow pointing down.
    for (int i = 0; i < 4; ++i)
      for (int k = -3 + i; k <= 3 - i; ++k)
        canvas.put(x + c.width - arrow / 2 + k - 1, y + h / 2 - 1 + i, kInk);
    font.draw(canvas, x + 3, font.centredBaseline(y, h), c.text, ink, x + c.width - arrow);
  } else if (c.className == "CustEdit" || c.className == "EDIT") {
    canvas.fill(x, y, c.width, c.height, kField);
    canvas.frame(x, y, c.width, c.height, kEdge);
    font.draw(canvas, x + 2, font.centredBaseline(y, c.height), c.text, ink, right - 1);
  } else if (c.className == "SpinnerControl") {
    canvas.fill(x, y, c.width, c.height, kButton);
    canvas.frame(x, y, c.width, c.height, kEdge);
    const int mid = y + c.height / 2;
    // Two mirrored arrows, each widening from 1 to 5 pixels towards the middle, with their tips 4
    // pixels from it.
    for (int i = 0; i < 3; ++i)
      for (int k = -i; k <= i; ++k) {
        canvas.put(x + c.width / 2 + k, mid - 4 + i, kInk);
        canvas.put(x + c.width / 2 + k, mid + 4 - i, kInk);
      }
  } else {  // static text
    font.draw(canvas, x, y + kTextPixels - 2, c.text, ink, right + 2);
  }
}

std::vector<unsigned char> encodePng(const Canvas& canvas) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  if (!ctx) throw CommandError("cannot encode the picture");
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(canvas.width);
  ihdr.height = static_cast<std::uint32_t>(canvas.height);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(ctx.get(), &ihdr);
  // The length is in bytes, four per pixel: Rgba's members lie in the order of an 8-bit RGBA PNG,
  // so the pixels go in without conversion.
  if (spng_encode_image(ctx.get(), canvas.pixels.data(), canvas.pixels.size() * 4, SPNG_FMT_PNG,
                        SPNG_ENCODE_FINALIZE) != 0)
    throw CommandError("cannot encode the picture");
  std::size_t size = 0;
  int error = 0;
  // The caller owns the returned buffer and must release it with free(), so the bytes are copied
  // out first.
  void* buffer = spng_get_png_buffer(ctx.get(), &size, &error);
  if (buffer == nullptr || error != 0) throw CommandError("cannot encode the picture");
  std::vector<unsigned char> bytes(static_cast<unsigned char*>(buffer),
                                   static_cast<unsigned char*>(buffer) + size);
  std::free(buffer);
  return bytes;
}

}  // namespace

void writeRolloutPicture(const std::vector<max::RolloutView>& rollouts, const fs::path& png) {
  // The height starts with the top margin and each rollout adds its title, body and the margin
  // below: bodies of 100 and 50 give 4 + 122 + 72 = 198.
  int width = 0, height = kMargin;
  for (const auto& r : rollouts) {
    width = std::max(width, r.width + 2 * kMargin);
    height += kTitleHeight + r.height + kMargin;
  }
  // A PNG cannot have a zero side; with no rollouts the width would be 0, and the picture becomes
  // 1 by 4.
  Canvas canvas(std::max(width, 1), std::max(height, 1));
  Font font;
  int top = kMargin;
  for (const auto& r : rollouts) {
    // The bar is two pixels shorter than its slot, leaving a strip of panel colour above the body.
    canvas.fill(kMargin, top, r.width, kTitleHeight - 2, kTitle);
    const int w = font.measure(r.title);
    font.draw(canvas, kMargin + (r.width - w) / 2, font.centredBaseline(top, kTitleHeight - 2), r.title, kInk,
              kMargin + r.width);
    top += kTitleHeight;
    // What the rollout painted, then its controls over it.
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x) {
        // Red is in the lowest byte and alpha in the highest, so 0xFF102030 becomes red 0x30,
        // green 0x20, blue 0x10. A rollout without pixels gets the panel grey, 0xC5 being 197;
        // otherwise `pixels` must hold width * height entries.
        const std::uint32_t p =
            r.pixels.empty() ? 0xFFC5C5C5u : r.pixels[static_cast<std::size_t>(y) * r.width + x];
        canvas.put(kMargin + x, top + y,
                   {static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 8),
                    static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 24)});
      }
    for (const auto& c : r.controls) drawControl(canvas, font, kMargin, top, c);
    top += r.height + kMargin;
  }
  const std::vector<unsigned char> bytes = encodePng(canvas);
  // Moved over the target only once complete: a failure leaves an earlier picture whole.
  writeOutputFile(png, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                  "the picture");
}

}  // namespace quorvane::cli
