// The outside-air-temperature display's unit-sign pictures, read by
// airtemp_lcd.cpp and by airtemp_lcd.rc: the script numbers its pictures
// from these and the sign's picture count is the one here.
#ifndef AIRTEMP_LCD_BITMAPS_H
#define AIRTEMP_LCD_BITMAPS_H

#include "bitmap_numbering.h"

#define UNIT_SIGN_FAHRENHEIT 0  // degrees F
#define UNIT_SIGN_CELSIUS 1     // degrees C
#define UNIT_SIGN_PICTURES 2

#endif
