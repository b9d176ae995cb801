// Every bitmap of the gauge modules, by set and resource number.
#pragma once

#include <string>
#include <vector>

#include "raster.h"

namespace art {

struct ArtFile {
    std::string path;  // relative to art/, e.g. "magneto/8192.bmp"
    IndexedImage image;
};

std::vector<ArtFile> magneto_art();
std::vector<ArtFile> mainpower_key_art();
std::vector<ArtFile> airtemp_lcd_art();
std::vector<ArtFile> speed_dial_art();
std::vector<ArtFile> headtemp_dial_art();
std::vector<ArtFile> window_hotspot_art();
std::vector<ArtFile> tank_valve_art();

// All sets, in the order above.
std::vector<ArtFile> all_art();

// The placeholder pictures of a new gauge of one shape (switch, needle, lcd,
// hotspot or selector), each path its file name alone; none for another
// word.
std::vector<ArtFile> placeholder_art(const std::string& shape);

}  // namespace art
