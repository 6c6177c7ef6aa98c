// The pictures of the resource module, drawn by code at build time: icons 200 to 203,
// bitmap 113 and animation clips 107 to 109. The same pictures serve both languages.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

namespace artwork {

// Pixels 0xAARRGGBB, rows from the top; alpha 0 is transparent.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};

struct Clip {
    unsigned frameMilliseconds = 100;
    std::vector<Image> frames;
};

struct Artwork {
    std::map<int, Image> icons;
    std::map<int, Image> bitmaps;
    std::map<int, Clip> clips;
};

Artwork Draw();

}  // namespace artwork
