// Scalar, vector, colour, tag and boolean types of the mental ray shader interface.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef float miScalar;       ///< renderer scalar: 32-bit float
typedef double miGeoScalar;   ///< geometry scalar: ray lengths and distances
typedef int miInteger;        ///< 32-bit signed integer
typedef unsigned int miUint;  ///< 32-bit unsigned integer
typedef int miBoolean;        ///< 32-bit boolean: 0 false, anything else true
typedef unsigned int miTag;   ///< handle of a database element; 0 is the null tag

#define miFALSE 0
#define miTRUE 1
#define miNULLTAG 0u

/// Three 32-bit floats; a point, a direction or a normal depending on use.
typedef struct miVector {
  miScalar x, y, z;
} miVector;

/// Four 32-bit floats.
typedef struct miColor {
  miScalar r, g, b, a;
} miColor;

}  // extern "C"

static_assert(sizeof(miVector) == 12, "miVector is three packed floats");
static_assert(sizeof(miColor) == 16, "miColor is four packed floats");
static_assert(sizeof(miBoolean) == 4, "miBoolean is 32 bits");
