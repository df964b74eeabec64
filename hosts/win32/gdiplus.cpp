// The GDI+ calls the plug-in makes: a PNG decoded from a stream (through libspng) into an
// RGBA bitmap, and that bitmap drawn onto a window's surface.
#include <gdiplus.h>

#include <spng.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

// Turns a stream into a Bitmap and blends it pixel by pixel into the memory behind a device
// context. A caller makes the image and a Graphics separately, and GdipDrawImageRectI brings the
// two together. Both go out as base-class pointers and are cast back without a check, so only
// handles made by these functions may be passed in, each released through its own call.
extern "C" std::uint32_t* Win32SurfaceOf(HDC dc, int* width, int* height);

namespace {

struct Bitmap final : Gdiplus::GpBitmap {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;  ///< R, G, B, A bytes, rows from the top
};

struct Graphics final : Gdiplus::GpGraphics {
  HDC dc;
};

/// Reads the whole stream.
bool readAll(IStream* stream, std::vector<unsigned char>& out) {
  unsigned char chunk[16384];
  for (;;) {
    ULONG got = 0;
    if (FAILED(stream->Read(chunk, sizeof chunk, &got))) return false;
    out.insert(out.end(), chunk, chunk + got);
    if (got < sizeof chunk) return true;
  }
}

// Lays src over dst. Alpha is the top byte, and adding 127 before dividing by 255 rounds to
// nearest: src 200 at alpha 128 over dst 100 gives (25600 + 12700 + 127) / 255 = 150.
std::uint32_t blend(std::uint32_t dst, std::uint32_t src) {
  const unsigned a = src >> 24;
  if (a == 255) return src;
  if (a == 0) return dst;
  std::uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const unsigned s = (src >> shift) & 0xFF, d = (dst >> shift) & 0xFF;
    out |= ((s * a + d * (255 - a) + 127) / 255) << shift;
  }
  // Alpha accumulates: 128 over 128 gives 128 + 63 = 191, and over an opaque pixel it stays 255.
  const unsigned da = dst >> 24;
  return out | (std::min(255u, a + da * (255 - a) / 255) << 24);
}

}  // namespace

namespace Gdiplus::DllExports {
extern "C" {

// The output is null on every failure past the argument check. On success the caller owns the
// image and gives it back through GdipDisposeImage.
GpStatus WINGDIPAPI GdipCreateBitmapFromStream(IStream* stream, GpBitmap** bitmap) {
  if (stream == nullptr || bitmap == nullptr) return InvalidParameter;
  *bitmap = nullptr;
  std::vector<unsigned char> bytes;
  if (!readAll(stream, bytes)) return GenericError;
  spng_ctx* ctx = spng_ctx_new(0);
  if (ctx == nullptr) return OutOfMemory;
  GpStatus status = Ok;
  // From here on failures only set `status`, so that the context and a half-made image are
  // released in one place below.
  auto* image = new (std::nothrow) Bitmap;
  std::size_t size = 0;
  spng_ihdr ihdr{};
  if (image == nullptr) {
    status = OutOfMemory;
  } else if (spng_set_png_buffer(ctx, bytes.data(), bytes.size()) != 0 || spng_get_ihdr(ctx, &ihdr) != 0 ||
             spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) != 0) {
    status = UnknownImageFormat;
  } else {
    image->width = static_cast<int>(ihdr.width);
    image->height = static_cast<int>(ihdr.height);
    // `size` is in bytes, four to a pixel: a 2 x 3 image has 24 bytes and 6 elements.
    image->pixels.resize(size / 4);
    if (spng_decode_image(ctx, image->pixels.data(), size, SPNG_FMT_RGBA8, 0) != 0)
      status = UnknownImageFormat;
  }
  // The context reads from `bytes` while decoding, so the vector has to live until here.
  spng_ctx_free(ctx);
  if (status != Ok) {
    delete image;
    return status;
  }
  *bitmap = image;
  return Ok;
}

GpStatus WINGDIPAPI GdipCreateFromHDC(HDC hdc, GpGraphics** graphics) {
  if (hdc == nullptr || graphics == nullptr) return InvalidParameter;
  int w = 0, h = 0;
  // The surface is only probed, to refuse a context without one; drawing looks it up again, so no
  // pixel pointer is kept between calls.
  if (Win32SurfaceOf(hdc, &w, &h) == nullptr) return InvalidParameter;
  auto* g = new (std::nothrow) Graphics;
  if (g == nullptr) return OutOfMemory;
  g->dc = hdc;
  *graphics = g;
  return Ok;
}

GpStatus WINGDIPAPI GdipGetImageWidth(GpImage* image, UINT* width) {
  if (image == nullptr || width == nullptr) return InvalidParameter;
  *width = static_cast<UINT>(static_cast<Bitmap*>(image)->width);
  return Ok;
}

GpStatus WINGDIPAPI GdipGetImageHeight(GpImage* image, UINT* height) {
  if (image == nullptr || height == nullptr) return InvalidParameter;
  *height = static_cast<UINT>(static_cast<Bitmap*>(image)->height);
  return Ok;
}

// Clips to the surface and blends each pixel. An empty rectangle draws nothing and never reaches
// the divisions by its width and height.
GpStatus WINGDIPAPI GdipDrawImageRectI(GpGraphics* graphics, GpImage* image, INT x, INT y, INT width,
                                       INT height) {
  if (graphics == nullptr || image == nullptr || width < 0 || height < 0) return InvalidParameter;
  const auto* bitmap = static_cast<Bitmap*>(image);
  int sw = 0, sh = 0;
  std::uint32_t* surface = Win32SurfaceOf(static_cast<Graphics*>(graphics)->dc, &sw, &sh);
  if (surface == nullptr) return InvalidParameter;
  if (bitmap->width == 0 || bitmap->height == 0) return Ok;
  // Nearest-neighbour scaling onto the rectangle; at the image's own size a plain copy.
  for (int row = 0; row < height; ++row) {
    const int ty = y + row;
    // Skipped rows still count in `row`, so an image that starts above the surface is cut off and
    // not shifted.
    if (ty < 0 || ty >= sh) continue;
    // Widened so that the product can't overflow. As row < height, the result stays below the
    // image's height: 2 image rows over 4 target rows are picked as 0, 0, 1, 1.
    const int sy = static_cast<int>(static_cast<long long>(row) * bitmap->height / height);
    for (int col = 0; col < width; ++col) {
      const int tx = x + col;
      if (tx < 0 || tx >= sw) continue;
      const int sx = static_cast<int>(static_cast<long long>(col) * bitmap->width / width);
      std::uint32_t& d =
          surface[static_cast<std::size_t>(ty) * static_cast<std::size_t>(sw) + static_cast<std::size_t>(tx)];
      d = blend(d, bitmap->pixels[static_cast<std::size_t>(sy) * static_cast<std::size_t>(bitmap->width) +
                                  static_cast<std::size_t>(sx)]);
    }
  }
  return Ok;
}

GpStatus WINGDIPAPI GdipDeleteGraphics(GpGraphics* graphics) {
  if (graphics == nullptr) return InvalidParameter;
  delete static_cast<Graphics*>(graphics);
  return Ok;
}

GpStatus WINGDIPAPI GdipDisposeImage(GpImage* image) {
  if (image == nullptr) return InvalidParameter;
  // Deleted as the derived type, so that the pixel vector goes with it.
  delete static_cast<Bitmap*>(image);
  return Ok;
}

}  // extern "C"
}  // namespace Gdiplus::DllExports
