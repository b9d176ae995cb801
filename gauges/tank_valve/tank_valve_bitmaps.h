// The tank valve lever's pictures, by which handles are vertical: read by
// tank_valve.cpp and by tank_valve.rc, so that the script numbers its
// pictures from these and the lever's picture count is the one here.
#ifndef TANK_VALVE_BITMAPS_H
#define TANK_VALVE_BITMAPS_H

#include "bitmap_numbering.h"

#define LEVER_PICTURE_NEITHER 0  // both handles horizontal
#define LEVER_PICTURE_LEFT 1     // left handle vertical
#define LEVER_PICTURE_RIGHT 2    // right handle vertical
#define LEVER_PICTURE_BOTH 3     // both handles vertical
#define LEVER_PICTURES 4

#endif
