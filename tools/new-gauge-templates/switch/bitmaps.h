// The lever pictures of @NAME@, read by @NAME@.cpp and by @NAME@.rc: the
// script numbers its pictures from these and the lever's picture count is
// the one here.
#ifndef @MACRO@_BITMAPS_H
#define @MACRO@_BITMAPS_H

#include "bitmap_numbering.h"

#define @MACRO@_OFF 0  // lever down
#define @MACRO@_ON 1   // lever up
#define @MACRO@_PICTURES 2

#endif
