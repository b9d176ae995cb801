// The handle pictures of @NAME@, by which handles are down: read by
// @NAME@.cpp and by @NAME@.rc, so that the script numbers its pictures from
// these and the handles' picture count is the one here.
#ifndef @MACRO@_BITMAPS_H
#define @MACRO@_BITMAPS_H

#include "bitmap_numbering.h"

#define @MACRO@_ACROSS 0      // both handles across
#define @MACRO@_LEFT_DOWN 1   // left handle down
#define @MACRO@_RIGHT_DOWN 2  // right handle down
#define @MACRO@_BOTH_DOWN 3   // both handles down
#define @MACRO@_PICTURES 4

#endif
