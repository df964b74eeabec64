// Basic types of the 3ds Max SDK: identifiers, time, intervals, strings, geometry.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "windows.h"

typedef char MCHAR;
#define _M(x) x

typedef int TimeValue;
#define TIME_NegInfinity TimeValue(0x80000000)
#define TIME_PosInfinity TimeValue(0x7fffffff)

typedef ULONG SClass_ID;
typedef short BlockID;
typedef short ParamID;
typedef int StringResID;

/// Super class of render elements.
#define RENDER_ELEMENT_CLASS_ID 0x00001150

/// Identifier of a plug-in class: two 32-bit words.
class Class_ID {
 public:
  constexpr Class_ID() : a(0xFFFFFFFFul), b(0xFFFFFFFFul) {}
  constexpr Class_ID(ULONG aa, ULONG bb) : a(aa), b(bb) {}
  constexpr ULONG PartA() const { return a; }
  constexpr ULONG PartB() const { return b; }
  constexpr bool operator==(const Class_ID& o) const { return a == o.a && b == o.b; }
  constexpr bool operator!=(const Class_ID& o) const { return !(*this == o); }

 private:
  ULONG a, b;
};

/// Identifier of an interface: two 32-bit words.
class Interface_ID {
 public:
  constexpr Interface_ID() : a(0), b(0) {}
  constexpr Interface_ID(ULONG aa, ULONG bb) : a(aa), b(bb) {}
  constexpr ULONG PartA() const { return a; }
  constexpr ULONG PartB() const { return b; }
  constexpr bool operator==(const Interface_ID& o) const { return a == o.a && b == o.b; }
  constexpr bool operator!=(const Interface_ID& o) const { return !(*this == o); }

 private:
  ULONG a, b;
};

/// A range of time, both ends included.
class Interval {
 public:
  constexpr Interval() : start(TIME_NegInfinity), end(TIME_NegInfinity) {}  // empty
  constexpr Interval(TimeValue s, TimeValue e) : start(s), end(e) {}
  constexpr TimeValue Start() const { return start; }
  constexpr TimeValue End() const { return end; }
  void SetInfinite() {
    start = TIME_NegInfinity;
    end = TIME_PosInfinity;
  }
  constexpr bool operator==(const Interval& o) const { return start == o.start && end == o.end; }

 private:
  TimeValue start, end;
};
#define FOREVER Interval(TIME_NegInfinity, TIME_PosInfinity)

/// An owned 8-bit multibyte string.
class CStr {
 public:
  CStr() = default;
  CStr(const char* s) : text(s ? s : "") {}
  const char* data() const { return text.c_str(); }
  operator const char*() const { return text.c_str(); }
  int Length() const { return static_cast<int>(text.size()); }
  CStr& operator=(const char* s) {
    text = s ? s : "";
    return *this;
  }
  bool operator==(const char* s) const { return text == (s ? s : ""); }

 private:
  std::string text;
};
typedef CStr MSTR;
typedef CStr TSTR;

class Point3 {
 public:
  float x = 0, y = 0, z = 0;
  constexpr Point3() = default;
  constexpr Point3(float X, float Y, float Z) : x(X), y(Y), z(Z) {}
  constexpr float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
  constexpr float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
};

class Color {
 public:
  float r = 0, g = 0, b = 0;
  constexpr Color() = default;
  constexpr Color(float R, float G, float B) : r(R), g(G), b(B) {}
};

/// A colour with alpha.
class AColor {
 public:
  float r = 0, g = 0, b = 0, a = 0;
  constexpr AColor() = default;
  constexpr AColor(float R, float G, float B, float A = 1.0f) : r(R), g(G), b(B), a(A) {}
};

/// An affine transform: three rows of rotation and scale, one row of translation
/// (points are row vectors: p' = p * M).
class Matrix3 {
 public:
  Point3 row[4] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
  Point3 PointTransform(const Point3& p) const {
    return {p.x * row[0].x + p.y * row[1].x + p.z * row[2].x + row[3].x,
            p.x * row[0].y + p.y * row[1].y + p.z * row[2].y + row[3].y,
            p.x * row[0].z + p.y * row[1].z + p.z * row[2].z + row[3].z};
  }
  Point3 VectorTransform(const Point3& v) const {
    return {v.x * row[0].x + v.y * row[1].x + v.z * row[2].x,
            v.x * row[0].y + v.y * row[1].y + v.z * row[2].y,
            v.x * row[0].z + v.y * row[1].z + v.z * row[2].z};
  }
};

/// Results of the scene-file interfaces.
enum IOResult { IO_OK = 0, IO_END = 1, IO_ERROR = 2 };

/// Results of reference notifications.
enum RefResult { REF_FAIL = 0, REF_SUCCEED = 1, REF_DONTCARE = 2, REF_STOP = 3 };
typedef unsigned int RefMessage;
typedef ULONG PartID;
