// The master key's pictures, read by mainpower_key.cpp and by
// mainpower_key.rc: the script numbers its pictures from these and the key's
// picture count is the one here. The icon has no callback, so the shown
// master's state is the picture index.
#ifndef MAINPOWER_KEY_BITMAPS_H
#define MAINPOWER_KEY_BITMAPS_H

#include "bitmap_numbering.h"

#define MASTER_KEY_OFF 0  // key bar upper left to lower right
#define MASTER_KEY_ON 1   // key bar upper right to lower left
#define MASTER_KEY_PICTURES 2

#endif
