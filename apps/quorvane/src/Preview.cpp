/*
 * Turns the float layers of a frame into 8-bit PNG files and one labelled contact sheet.
 * writePreviews chooses a mapping for each image from its attributes and pixel values, applies it,
 * writes the PNG, and keeps both picture and mapping so that the sheet shows the same bytes and
 * the ranges they stand for. The two name functions are also called by OutputNames, which checks
 * the names before anything renders, so names must be built through them in both places. Labels
 * are a bonus: with no usable font the sheet is still drawn, without text.
 */
#include "Preview.h"

#include "Errors.h"
#include "OutputFile.h"
#include "QuorvaneVersion.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <spng.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace quorvane::cli {

namespace fs = std::filesystem;
namespace mr = quorvane::mentalray;

namespace {

// The pointer leads into `image` and is good only as long as that attribute lives. An attribute of
// the right name that holds no string is passed over and the search goes on; null means none was
// found.
const std::string* attribute(const mr::Image& image, const std::string& name) {
  for (const mr::ExrAttribute& a : image.attributes)
    if (a.name == name)
      if (const auto* s = std::get_if<std::string>(&a.value)) return s;
  return nullptr;
}

// Takes null so that a result of attribute() can be passed straight in: a missing attribute
// matches no prefix.
bool startsWith(const std::string* s, const char* prefix) {
  return s != nullptr && s->rfind(prefix, 0) == 0;
}

// Works byte by byte, so "a.b" and "a b" both become "a_b", and a slash or dot in a layer name
// cannot add a folder or an extension. Layers that end up with one name are refused by
// OutputNames.
std::string fileSafe(const std::string& name) {
  std::string safe;
  for (char c : name)
    safe.push_back(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ? c : '_');
  return safe;
}

/// An 8-bit RGBA picture.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  // The cast comes before the product so that a large picture does not overflow int. The caller
  // keeps x and y inside the picture.
  std::uint8_t* at(int x, int y) { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
};

// Rounds to nearest: 0.5 gives 127.5 and so 128. Infinity ends at 255 or 0 by its sign, so lround
// sees only values between 0 and 1.
std::uint8_t toByte(float v) {
  if (!(v > 0)) return 0;  // NaN as well
  if (v >= 1) return 255;
  return static_cast<std::uint8_t>(std::lround(v * 255.0f));
}

// Colour becomes base + (v - offset) * scale, while alpha is just clamped. With a normal's offset
// -1 and scale 0.5, a component of 0 gives 0.5 and the byte 128, taking base as 0. The image must
// hold four floats for each pixel.
Picture mapped(const mr::Image& image, const PreviewMapping& m) {
  Picture p;
  p.width = image.width;
  p.height = image.height;
  p.rgba.resize(static_cast<std::size_t>(p.width) * p.height * 4);
  for (std::size_t i = 0; i < static_cast<std::size_t>(p.width) * p.height; ++i) {
    const float* v = &image.rgba[i * 4];
    for (int c = 0; c < 3; ++c) p.rgba[i * 4 + c] = toByte(m.base[c] + (v[c] - m.offset[c]) * m.scale[c]);
    p.rgba[i * 4 + 3] = toByte(v[3]);
  }
  return p;
}

void writePng(const fs::path& file, const Picture& picture,
              const std::vector<std::pair<std::string, std::string>>& texts) {
  // Encoded in memory, then written as one output file (see OutputFile.h).
  OutputFile out(file, "the preview");
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  // From here `err` carries the first failure: each later step runs only while it is 0, so the
  // reason reported at the end is that of the step that failed.
  int err = ctx ? spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1) : 1;
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(picture.width);
  ihdr.height = static_cast<std::uint32_t>(picture.height);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  if (err == 0) err = spng_set_ihdr(ctx.get(), &ihdr);
  std::vector<spng_text> chunks(texts.size());
  std::vector<std::string> bodies;
  // The chunks point into these strings. Without the reserve, a growing vector would move them,
  // and the pointers to short strings, stored inside the string object, would dangle before the
  // encoder reads them.
  bodies.reserve(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::memset(&chunks[i], 0, sizeof(spng_text));
    std::snprintf(chunks[i].keyword, sizeof chunks[i].keyword, "%s", texts[i].first.c_str());
    chunks[i].type = SPNG_TEXT;
    bodies.push_back(texts[i].second);
    chunks[i].length = bodies.back().size();
    chunks[i].text = bodies.back().data();
  }
  if (err == 0 && !chunks.empty())
    err = spng_set_text(ctx.get(), chunks.data(), static_cast<std::uint32_t>(chunks.size()));
  if (err == 0)
    err = spng_encode_image(ctx.get(), picture.rgba.data(), picture.rgba.size(), SPNG_FMT_PNG,
                            SPNG_ENCODE_FINALIZE);
  std::size_t size = 0;
  // The encoder hands its buffer over to the caller, who releases it with free, apart from the
  // context.
  std::unique_ptr<void, decltype(&std::free)> png(
      err == 0 ? spng_get_png_buffer(ctx.get(), &size, &err) : nullptr, std::free);
  // fail() does not return, so the write below has a valid buffer. The exception destroys `out`
  // uncommitted, which leaves an earlier preview of that name as it was.
  if (err != 0 || png == nullptr) out.fail(spng_strerror(err != 0 ? err : SPNG_EMEM));
  out.write(png.get(), size);
  out.commit();
}

/// Draws text with FreeType into the picture, white, from (x, baseline).
class Labeller {
 public:
  // Any failure here leaves face_ null, which draw() takes as "draw nothing"; a build without
  // QUORVANE_LABEL_FONT ends the same way.
  Labeller() {
#ifdef QUORVANE_LABEL_FONT
    if (FT_Init_FreeType(&library_) != 0) return;
    if (FT_New_Face(library_, QUORVANE_LABEL_FONT, 0, &face_) != 0) {
      face_ = nullptr;
      return;
    }
#endif
  }
  ~Labeller() {
    // The face goes first: closing the library also frees its faces, so the other order would
    // release this one twice.
    if (face_ != nullptr) FT_Done_Face(face_);
    if (library_ != nullptr) FT_Done_FreeType(library_);
  }
  Labeller(const Labeller&) = delete;
  Labeller& operator=(const Labeller&) = delete;

  /// Draws `text` (UTF-8) character by character, at `pixels` high, up to column maxX.
  void draw(Picture& p, int x, int baseline, const std::string& text, int maxX, int pixels = 13) {
    if (face_ == nullptr || FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(pixels)) != 0) return;
    for (const char32_t ch : utf8CodePoints(text)) {
      if (FT_Load_Char(face_, static_cast<FT_ULong>(ch), FT_LOAD_RENDER) != 0) continue;
      const FT_GlyphSlot g = face_->glyph;
      // Stops before the first glyph that would cross maxX, so a long label is cut at a whole
      // character and does not run into the next cell.
      if (x + g->bitmap_left + static_cast<int>(g->bitmap.width) > maxX) break;
      for (unsigned row = 0; row < g->bitmap.rows; ++row)
        for (unsigned col = 0; col < g->bitmap.width; ++col) {
          // bitmap_top counts upwards from the baseline while picture rows count downwards, hence
          // the subtraction.
          const int px = x + g->bitmap_left + static_cast<int>(col),
                    py = baseline - g->bitmap_top + static_cast<int>(row);
          if (px < 0 || py < 0 || px >= p.width || py >= p.height) continue;
          const unsigned cover = g->bitmap.buffer[row * static_cast<unsigned>(g->bitmap.pitch) + col];
          std::uint8_t* d = p.at(px, py);
          // Blends towards white by the glyph's coverage: a background of 32 under coverage 128
          // becomes (32 * 127 + 255 * 128) / 255 = 143.
          for (int c = 0; c < 3; ++c)
            d[c] = static_cast<std::uint8_t>((d[c] * (255 - cover) + 255 * cover) / 255);
        }
      // The advance is in 64ths of a pixel; the shift keeps the whole pixels.
      x += static_cast<int>(g->advance.x >> 6);
    }
  }

 private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

// The three vectors run in parallel, one entry per layer, and must not be empty: the first picture
// gives the cell its shape, and zero columns would divide by zero.
Picture contactSheet(const std::vector<mr::Image>& images, const std::vector<Picture>& pictures,
                     const std::vector<PreviewMapping>& mappings) {
  const int columns = std::min<int>(3, static_cast<int>(pictures.size()));
  // Rounds up, so seven pictures in three columns take (7 + 2) / 3 = 3 rows.
  const int rows = (static_cast<int>(pictures.size()) + columns - 1) / columns;
  const int cellWidth = 240;  // large enough for the labels, whatever the render size
  // The first picture's proportions serve all cells: 1920 x 1080 gives 1080 * 240 / 1920 = 135
  // rows, and a picture of another shape is stretched to fit. The outer max keeps a very wide,
  // flat picture at one row instead of none.
  const int cellHeight =
      std::max(1, pictures.front().height * cellWidth / std::max(1, pictures.front().width));
  const int gap = 4, label = 18, range = 15;
  Picture sheet;
  sheet.width = columns * (cellWidth + gap) + gap;
  sheet.height = rows * (cellHeight + label + range + gap) + gap;
  sheet.rgba.assign(static_cast<std::size_t>(sheet.width) * sheet.height * 4, 0);
  for (std::size_t i = 0; i < sheet.rgba.size(); i += 4)
    sheet.rgba[i] = sheet.rgba[i + 1] = sheet.rgba[i + 2] = 32, sheet.rgba[i + 3] = 255;
  Labeller labels;
  for (std::size_t k = 0; k < pictures.size(); ++k) {
    const Picture& p = pictures[k];
    const int cx = gap + static_cast<int>(k % columns) * (cellWidth + gap);
    const int cy = gap + static_cast<int>(k / columns) * (cellHeight + label + range + gap);
    labels.draw(sheet, cx + 2, cy + 13, images[k].name, cx + cellWidth);
    // Under the tile, the values its black and white stand for.
    labels.draw(sheet, cx + 2, cy + label + cellHeight + 11, mappings[k].range, cx + cellWidth, 10);
    // Nearest-neighbour scaling; transparent pixels show a dark checker board.
    for (int y = 0; y < cellHeight; ++y)
      for (int x = 0; x < cellWidth; ++x) {
        const int sx = std::min(p.width - 1, x * p.width / cellWidth),
                  sy = std::min(p.height - 1, y * p.height / cellHeight);
        const std::uint8_t* s = &p.rgba[(static_cast<std::size_t>(sy) * p.width + sx) * 4];
        const int back = ((x / 8 + y / 8) % 2) ? 56 : 44;
        std::uint8_t* d = sheet.at(cx + x, cy + label + y);
        // Mixes by the picture's alpha but leaves the sheet's own alpha at 255, so the sheet stays
        // opaque where the layer is transparent.
        for (int c = 0; c < 3; ++c)
          d[c] = static_cast<std::uint8_t>((s[c] * s[3] + back * (255 - s[3])) / 255);
      }
  }
  return sheet;
}

// Frame 7 gives ".0007", -7 gives ".-0007" and 2.5 gives ".2.5". The minus is written apart from
// the digits because "%04d" would count it as one of the four places. OutputNames relies on whole
// frames of one sign differing in their digits alone.
std::string frameSuffix(std::optional<double> frame) {
  if (!frame) return "";
  char text[32];
  const double f = *frame;
  if (f == std::floor(f))
    std::snprintf(text, sizeof text, f < 0 ? ".-%04d" : ".%04d", static_cast<int>(std::fabs(f)));
  else
    std::snprintf(text, sizeof text, ".%g", f);
  return text;
}

const std::string kSoftware = std::string("Quorvane ").append(kQuorvaneVersionText);

}  // namespace

std::string previewFileName(const std::string& layer, std::optional<double> frame) {
  return fileSafe(layer) + frameSuffix(frame) + ".png";
}

// A layer named "contact_sheet" would produce this same name; OutputNames refuses that pair.
std::string contactSheetFileName(std::optional<double> frame) {
  return "contact_sheet" + frameSuffix(frame) + ".png";
}

// A bad byte yields one U+FFFD and a step of one byte, so decoding picks up again at the next good
// character: a cut-off E2 82 at the end gives two marks. The pair C3 A9 gives (3 << 6) | 0x29 =
// 0xE9.
std::u32string utf8CodePoints(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char b = byte(i);
    int length = 0;
    char32_t c = 0, least = 0;
    if (b < 0x80) {
      length = 1, c = b;
    } else if (b >= 0xC2 && b < 0xE0) {
      length = 2, c = b & 0x1Fu, least = 0x80;
    } else if (b >= 0xE0 && b < 0xF0) {
      length = 3, c = b & 0x0Fu, least = 0x800;
    } else if (b >= 0xF0 && b < 0xF5) {
      length = 4, c = b & 0x07u, least = 0x10000;
    }
    // The length is checked before any following byte is read, which keeps the loop inside the
    // text. A length still at 0 means the byte cannot start a character.
    bool good = length > 0 && i + static_cast<std::size_t>(length) <= text.size();
    for (int k = 1; good && k < length; ++k) {
      good = (byte(i + static_cast<std::size_t>(k)) & 0xC0u) == 0x80;
      c = (c << 6) | (byte(i + static_cast<std::size_t>(k)) & 0x3Fu);
    }
    // Overlong forms, surrogates and values beyond Unicode are no characters either.
    good = good && c >= least && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    out.push_back(good ? c : U'\uFFFD');
    i += good ? static_cast<std::size_t>(length) : 1;
  }
  return out;
}

namespace {

std::string number(float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", static_cast<double>(v));
  return text;
}

/// The values of channel c over the pixels that show a surface (alpha above 0), finite ones only.
std::vector<float> coveredValues(const mr::Image& image, int c) {
  std::vector<float> values;
  for (std::size_t i = 0; i < image.rgba.size() / 4; ++i) {
    const float* v = &image.rgba[i * 4];
    if (v[3] > 0 && std::isfinite(v[c])) values.push_back(v[c]);
  }
  return values;
}

/// The p-th fraction (0..1) of the values, by rank; 0 for none.
float percentile(std::vector<float>& values, double p) {
  // Picks a value that occurs, without interpolating: of 101 values, 0.99 gives the one at index
  // 99 in sorted order. The vector is reordered on the way, which does not disturb a second call
  // on it.
  if (values.empty()) return 0;
  const auto rank = static_cast<std::ptrdiff_t>(std::lround(p * static_cast<double>(values.size() - 1)));
  std::nth_element(values.begin(), values.begin() + rank, values.end());
  return values[static_cast<std::size_t>(rank)];
}

const char kChannelLetters[3] = {'R', 'G', 'B'};

}  // namespace

// The first branch that fits decides. A normal, wpp or velocity image whose encoding does not
// start with "raw", or an image without a kind, falls through to the last one, which leaves the
// numbers of the mapping at their defaults.
PreviewMapping previewMapping(const mr::Image& image) {
  PreviewMapping m;
  const std::string* kindText = attribute(image, "kind");
  const std::string kind = kindText != nullptr ? *kindText : "";
  const bool raw = startsWith(attribute(image, "encoding"), "raw");
  const std::string* metric = attribute(image, "metric");
  if (kind == "normal" && raw) {
    for (int c = 0; c < 3; ++c) m.offset[c] = -1, m.scale[c] = 0.5f;
    m.text = "unit normal components as (n + 1) / 2, clamped to 0..1; 8 bits, no transfer curve";
    m.range = "(n + 1) / 2: -1 black, 0 grey, 1 white";
    return m;
  }
  if (raw && (kind == "wpp" || kind == "velocity")) {
    // A robust range: a few stray pixels (silhouette samples, far points) do not flatten the rest.
    m.normalised = true;
    m.text =
        "per channel from the 1st to the 99th percentile over the pixels with a surface, clamped "
        "(a channel constant there mid-grey):";
    for (int c = 0; c < 3; ++c) {
      std::vector<float> values = coveredValues(image, c);
      const float lo = percentile(values, 0.01), hi = percentile(values, 0.99);
      // The tolerance grows with the values, because float rounding does: near 5000 a spread up to
      // about 0.05 counts as constant, while below 1 the limit stays at 0.00001. A channel without
      // covered pixels has both ends at 0 and counts as constant too.
      const float magnitude = std::max({1.0f, std::fabs(lo), std::fabs(hi)});
      std::string part = std::string(1, kChannelLetters[c]).append(" ");
      if (!(hi - lo > 1e-5f * magnitude)) {
        // Constant within rounding: stretching it would show the rounding as speckles.
        m.offset[c] = 0, m.scale[c] = 0, m.base[c] = 0.5f;
        part.append(number(lo)).append(" constant");
      } else {
        // Sends lo to 0 and hi to 1; the percent or so of values beyond either end is clamped
        // later by toByte.
        m.offset[c] = lo, m.scale[c] = 1.0f / (hi - lo);
        part.append(number(lo)).append("..").append(number(hi));
      }
      m.text.append(" ").append(part).append(";");
      m.range.append(c > 0 ? "  " : "").append(part);
    }
    m.text += " 8 bits, no transfer curve";
    return m;
  }
  if (kind == "thickness" && metric != nullptr) {
    // Thickness keeps its zero: black is no thickness, white the 99th percentile, in the metric.
    m.normalised = true;
    std::vector<float> values = coveredValues(image, 0);
    // Thickness is read from the first channel, and its scale is then used for all three.
    const float hi = percentile(values, 0.99);
    const std::string units = *metric == "scene units" ? " scene units" : " of maxDepth";
    for (int c = 0; c < 3; ++c) m.scale[c] = hi > 0 ? 1.0f / hi : 1.0f;
    // Mirrors the fallback of the scale above, so the label names the value that really shows as
    // white even when no thickness was found.
    const float white = hi > 0 ? hi : 1.0f;
    m.text = "thickness from 0 (black) to its 99th percentile over the pixels with a surface, " +
             number(white) + units + " (white), clamped; 8 bits, no transfer curve";
    m.range = "0.." + number(white) + units;
    return m;
  }
  m.text = "values as they are, clamped to 0..1; 8 bits, no transfer curve";
  m.range = "0..1 as it is";
  return m;
}

void writePreviews(const fs::path& dir, const std::vector<mr::Image>& images, std::optional<double> frame) {
  // Leaves before the folder is made, and keeps an empty list away from contactSheet.
  if (images.empty()) return;
  std::error_code ec;
  fs::create_directories(dir, ec);
  // The outcome is judged by whether a folder is there now, so one that existed already is fine
  // and a file of that name is an error.
  if (!fs::is_directory(dir, ec)) throw CommandError(dir.string() + ": cannot create the preview folder");
  std::vector<Picture> pictures;
  std::vector<PreviewMapping> mappings;
  for (const mr::Image& image : images) {
    mappings.push_back(previewMapping(image));
    const PreviewMapping& m = mappings.back();
    pictures.push_back(mapped(image, m));
    // Each PNG is in place before the next image is mapped, so a failure later on keeps the
    // previews already written.
    writePng(dir / previewFileName(mr::exrLayerName(image.name), frame), pictures.back(),
             {{"Title", image.name}, {"Comment", m.text}, {"Software", kSoftware}});
  }
  std::string names;
  for (std::size_t k = 0; k < images.size(); ++k)
    names.append(k > 0 ? "; " : "").append(images[k].name).append(" (").append(mappings[k].range).append(")");
  writePng(dir / contactSheetFileName(frame), contactSheet(images, pictures, mappings),
           {{"Title", "contact sheet"}, {"Comment", "layers: " + names}, {"Software", kSoftware}});
}

}  // namespace quorvane::cli
