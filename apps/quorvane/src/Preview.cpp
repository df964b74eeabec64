#include "Preview.h"

#include "Errors.h"
#include "OutputFile.h"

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

const std::string* attribute(const mr::Image& image, const std::string& name) {
  for (const mr::ExrAttribute& a : image.attributes)
    if (a.name == name)
      if (const auto* s = std::get_if<std::string>(&a.value)) return s;
  return nullptr;
}

bool startsWith(const std::string* s, const char* prefix) {
  return s != nullptr && s->rfind(prefix, 0) == 0;
}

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
  std::uint8_t* at(int x, int y) { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
};

std::uint8_t toByte(float v) {
  if (!(v > 0)) return 0;  // NaN as well
  if (v >= 1) return 255;
  return static_cast<std::uint8_t>(std::lround(v * 255.0f));
}

Picture mapped(const mr::Image& image, const PreviewMapping& m) {
  Picture p;
  p.width = image.width;
  p.height = image.height;
  p.rgba.resize(static_cast<std::size_t>(p.width) * p.height * 4);
  for (std::size_t i = 0; i < static_cast<std::size_t>(p.width) * p.height; ++i) {
    const float* v = &image.rgba[i * 4];
    for (int c = 0; c < 3; ++c) p.rgba[i * 4 + c] = toByte((v[c] - m.offset[c]) * m.scale[c]);
    p.rgba[i * 4 + 3] = toByte(v[3]);
  }
  return p;
}

void writePng(const fs::path& file, const Picture& picture,
              const std::vector<std::pair<std::string, std::string>>& texts) {
  // Encoded in memory, then written as one output file (see OutputFile.h).
  OutputFile out(file, "the preview");
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  int err = ctx ? spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1) : 1;
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(picture.width);
  ihdr.height = static_cast<std::uint32_t>(picture.height);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  if (err == 0) err = spng_set_ihdr(ctx.get(), &ihdr);
  std::vector<spng_text> chunks(texts.size());
  std::vector<std::string> bodies;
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
  std::unique_ptr<void, decltype(&std::free)> png(
      err == 0 ? spng_get_png_buffer(ctx.get(), &size, &err) : nullptr, std::free);
  if (err != 0 || png == nullptr) out.fail(spng_strerror(err != 0 ? err : SPNG_EMEM));
  out.write(png.get(), size);
  out.commit();
}

/// Draws text with FreeType into the picture, white, from (x, baseline).
class Labeller {
 public:
  Labeller() {
#ifdef QUORVANE_LABEL_FONT
    if (FT_Init_FreeType(&library_) != 0) return;
    if (FT_New_Face(library_, QUORVANE_LABEL_FONT, 0, &face_) != 0) {
      face_ = nullptr;
      return;
    }
    FT_Set_Pixel_Sizes(face_, 0, 13);
#endif
  }
  ~Labeller() {
    if (face_ != nullptr) FT_Done_Face(face_);
    if (library_ != nullptr) FT_Done_FreeType(library_);
  }
  Labeller(const Labeller&) = delete;
  Labeller& operator=(const Labeller&) = delete;

  void draw(Picture& p, int x, int baseline, const std::string& text, int maxX) {
    if (face_ == nullptr) return;
    for (const char ch : text) {
      if (FT_Load_Char(face_, static_cast<unsigned char>(ch), FT_LOAD_RENDER) != 0) continue;
      const FT_GlyphSlot g = face_->glyph;
      if (x + g->bitmap_left + static_cast<int>(g->bitmap.width) > maxX) break;
      for (unsigned row = 0; row < g->bitmap.rows; ++row)
        for (unsigned col = 0; col < g->bitmap.width; ++col) {
          const int px = x + g->bitmap_left + static_cast<int>(col),
                    py = baseline - g->bitmap_top + static_cast<int>(row);
          if (px < 0 || py < 0 || px >= p.width || py >= p.height) continue;
          const unsigned cover = g->bitmap.buffer[row * static_cast<unsigned>(g->bitmap.pitch) + col];
          std::uint8_t* d = p.at(px, py);
          for (int c = 0; c < 3; ++c)
            d[c] = static_cast<std::uint8_t>((d[c] * (255 - cover) + 255 * cover) / 255);
        }
      x += static_cast<int>(g->advance.x >> 6);
    }
  }

 private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

Picture contactSheet(const std::vector<mr::Image>& images, const std::vector<Picture>& pictures) {
  const int columns = std::min<int>(3, static_cast<int>(pictures.size()));
  const int rows = (static_cast<int>(pictures.size()) + columns - 1) / columns;
  const int cellWidth = 240;  // large enough for the labels, whatever the render size
  const int cellHeight =
      std::max(1, pictures.front().height * cellWidth / std::max(1, pictures.front().width));
  const int gap = 4, label = 18;
  Picture sheet;
  sheet.width = columns * (cellWidth + gap) + gap;
  sheet.height = rows * (cellHeight + label + gap) + gap;
  sheet.rgba.assign(static_cast<std::size_t>(sheet.width) * sheet.height * 4, 0);
  for (std::size_t i = 0; i < sheet.rgba.size(); i += 4)
    sheet.rgba[i] = sheet.rgba[i + 1] = sheet.rgba[i + 2] = 32, sheet.rgba[i + 3] = 255;
  Labeller labels;
  for (std::size_t k = 0; k < pictures.size(); ++k) {
    const Picture& p = pictures[k];
    const int cx = gap + static_cast<int>(k % columns) * (cellWidth + gap);
    const int cy = gap + static_cast<int>(k / columns) * (cellHeight + label + gap);
    labels.draw(sheet, cx + 2, cy + 13, images[k].name, cx + cellWidth);
    // Nearest-neighbour scaling; transparent pixels show a dark checker board.
    for (int y = 0; y < cellHeight; ++y)
      for (int x = 0; x < cellWidth; ++x) {
        const int sx = std::min(p.width - 1, x * p.width / cellWidth),
                  sy = std::min(p.height - 1, y * p.height / cellHeight);
        const std::uint8_t* s = &p.rgba[(static_cast<std::size_t>(sy) * p.width + sx) * 4];
        const int back = ((x / 8 + y / 8) % 2) ? 56 : 44;
        std::uint8_t* d = sheet.at(cx + x, cy + label + y);
        for (int c = 0; c < 3; ++c)
          d[c] = static_cast<std::uint8_t>((s[c] * s[3] + back * (255 - s[3])) / 255);
      }
  }
  return sheet;
}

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

char const* const kSoftware = "Quorvane 1.10.00";

}  // namespace

std::string previewFileName(const std::string& layer, std::optional<double> frame) {
  return fileSafe(layer) + frameSuffix(frame) + ".png";
}

std::string contactSheetFileName(std::optional<double> frame) {
  return "contact_sheet" + frameSuffix(frame) + ".png";
}

PreviewMapping previewMapping(const mr::Image& image) {
  PreviewMapping m;
  const std::string* kind = attribute(image, "kind");
  const std::string* encoding = attribute(image, "encoding");
  const bool raw = startsWith(encoding, "raw");
  const bool wide = kind != nullptr && (*kind == "wpp" || *kind == "velocity" || *kind == "thickness");
  if (!(raw && wide)) {
    m.text = "values as they are, clamped to 0..1; 8 bits, no transfer curve";
    return m;
  }
  m.normalised = true;
  float lo[3], hi[3];
  for (int c = 0; c < 3; ++c) lo[c] = std::numeric_limits<float>::max(), hi[c] = -lo[c];
  for (std::size_t i = 0; i < image.rgba.size() / 4; ++i) {
    const float* v = &image.rgba[i * 4];
    if (!(v[3] > 0)) continue;  // the background says nothing of the surfaces' range
    for (int c = 0; c < 3; ++c)
      if (std::isfinite(v[c])) lo[c] = std::min(lo[c], v[c]), hi[c] = std::max(hi[c], v[c]);
  }
  m.text = "normalised over the frame per channel, v' = (v - min) / (max - min), clamped:";
  static const char names[3] = {'R', 'G', 'B'};
  for (int c = 0; c < 3; ++c) {
    if (lo[c] > hi[c]) lo[c] = hi[c] = 0;
    m.offset[c] = lo[c];
    m.scale[c] = hi[c] > lo[c] ? 1.0f / (hi[c] - lo[c]) : 1.0f;
    char text[96];
    std::snprintf(text, sizeof text, " %c min %g max %g;", names[c], lo[c], hi[c]);
    m.text += text;
  }
  m.text += " 8 bits, no transfer curve";
  return m;
}

void writePreviews(const fs::path& dir, const std::vector<mr::Image>& images, std::optional<double> frame) {
  if (images.empty()) return;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!fs::is_directory(dir, ec)) throw CommandError(dir.string() + ": cannot create the preview folder");
  std::vector<Picture> pictures;
  for (const mr::Image& image : images) {
    const PreviewMapping m = previewMapping(image);
    pictures.push_back(mapped(image, m));
    writePng(dir / previewFileName(mr::exrLayerName(image.name), frame), pictures.back(),
             {{"Title", image.name}, {"Comment", m.text}, {"Software", kSoftware}});
  }
  std::string names;
  for (const mr::Image& image : images) names += (names.empty() ? "" : ", ") + image.name;
  writePng(dir / contactSheetFileName(frame), contactSheet(images, pictures),
           {{"Title", "contact sheet"}, {"Comment", "layers: " + names}, {"Software", kSoftware}});
}

}  // namespace quorvane::cli
