// Draws every gauge bitmap and writes it under the art folder given as the
// only argument: <folder>/<set>/<resource number>.bmp. With --placeholder,
// draws a new gauge's placeholder pictures of one shape into its folder
// instead: <folder>/<resource number>.bmp.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "art_sets.h"

namespace {

int write_all(const std::string& folder, const std::vector<art::ArtFile>& files) {
    for (const art::ArtFile& file : files) {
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

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2) return write_all(argv[1], art::all_art());
    if (argc == 4 && std::strcmp(argv[1], "--placeholder") == 0) {
        const std::vector<art::ArtFile> files = art::placeholder_art(argv[2]);
        if (files.empty()) {
            std::fprintf(stderr, "draw_art: no placeholder pictures for a '%s'\n", argv[2]);
            return 2;
        }
        return write_all(argv[3], files);
    }
    std::fprintf(stderr, "usage: draw_art <art folder>\n       draw_art --placeholder <shape> <gauge art folder>\n");
    return 2;
}
