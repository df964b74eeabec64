// GDI+, through its flat interface: decoding an image from a stream and drawing it on a
// device context. The host process starts GDI+; the plug-in only uses it.
#pragma once

#include "windows.h"

#define WINGDIPAPI

namespace Gdiplus {

enum Status {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  WrongState = 8,
  Aborted = 9,
  FileNotFound = 10,
  ValueOverflow = 11,
  AccessDenied = 12,
  UnknownImageFormat = 13,
};
typedef Status GpStatus;

class GpImage {};
class GpBitmap : public GpImage {};
class GpGraphics {};

namespace DllExports {
extern "C" {
/// Decodes an image from a stream, without colour management.
GpStatus WINGDIPAPI GdipCreateBitmapFromStream(IStream* stream, GpBitmap** bitmap);
GpStatus WINGDIPAPI GdipCreateFromHDC(HDC hdc, GpGraphics** graphics);
GpStatus WINGDIPAPI GdipGetImageWidth(GpImage* image, UINT* width);
GpStatus WINGDIPAPI GdipGetImageHeight(GpImage* image, UINT* height);
GpStatus WINGDIPAPI GdipDrawImageRectI(GpGraphics* graphics, GpImage* image, INT x, INT y, INT width,
                                       INT height);
GpStatus WINGDIPAPI GdipDeleteGraphics(GpGraphics* graphics);
GpStatus WINGDIPAPI GdipDisposeImage(GpImage* image);
}
}  // namespace DllExports

}  // namespace Gdiplus
