// Writing host surfaces as PNG files, through Debian's stb_image_write.
#pragma once

#include <string>

#include "render.h"

namespace panelhost {

// Writes the surface as an 8-bit RGBA PNG (alpha kept, colours taken out of
// premultiplied form). False with a reason if the file cannot be written.
bool write_png(const std::string& path, const Surface& surface, std::string* why = nullptr);

}  // namespace panelhost
