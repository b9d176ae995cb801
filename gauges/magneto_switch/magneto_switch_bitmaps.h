// The magneto switch's lever pictures, read by magneto_switch.cpp and by
// magneto_switch.rc: the script numbers its pictures from these and the
// lever's picture count is the one here. The icon has no callback, so the
// magneto variable's value is the picture index.
#ifndef MAGNETO_SWITCH_BITMAPS_H
#define MAGNETO_SWITCH_BITMAPS_H

#include "bitmap_numbering.h"

#define MAGNETO_LEVER_OFF 0  // lever down
#define MAGNETO_LEVER_ON 1   // lever up
#define MAGNETO_LEVER_PICTURES 2

#endif
