// Bitmap resource numbering, as the panel system looks bitmaps up: read by
// the record definitions and by every module's resource script, so that
// a script numbers its bitmaps the way the records name them. Preprocessor
// definitions only, for the resource compiler reads this too.
#ifndef GAUGE_BITMAP_NUMBERING_H
#define GAUGE_BITMAP_NUMBERING_H

#define GAUGE_BITMAP_BACKGROUND 0x1000    // the root image, 4096
#define GAUGE_BITMAP_SECOND_IMAGE 0x1500  // a second static image, 5376
#define GAUGE_BITMAP_FIRST_PICTURE 0x2000 // an icon's picture 0 or a needle, 8192
#define GAUGE_BITMAP_PICTURE_STRIDE 3

// Picture k of an icon whose first picture is GAUGE_BITMAP_FIRST_PICTURE.
#define GAUGE_BITMAP_PICTURE(k) (GAUGE_BITMAP_FIRST_PICTURE + GAUGE_BITMAP_PICTURE_STRIDE * (k))

#endif
