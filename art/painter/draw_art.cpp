// Draws every gauge bitmap and writes it under the art folder given as the
// only argument: <folder>/<set>/<resource number>.bmp.
#include <cstdio>
#include <filesystem>
#include <string>

#include "art_sets.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: draw_art <art folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    for (const art::ArtFile& file : art::all_art()) {
        const std::string path = folder + "/" + file.path;
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
        const std::vector<std::uint8_t> bytes = art::encode_bmp(file.image);
        std::FILE* out = std::fopen(path.c_str(), "wb");
        if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) {
            std::fprintf(stderr, "draw_art: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
    }
    return 0;
}
