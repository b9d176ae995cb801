/*
 * Joins the seven art sets into one list, set by set, moving each picture out instead of copying
 * it.
 */
#include "art_sets.h"

namespace art {

std::vector<ArtFile> all_art() {
    std::vector<ArtFile> files;
    for (auto* set : {magneto_art, mainpower_key_art, airtemp_lcd_art, speed_dial_art, headtemp_dial_art,
                      window_hotspot_art, tank_valve_art}) {
        for (ArtFile& file : set()) files.push_back(std::move(file));
    }
    return files;
}

}  // namespace art
