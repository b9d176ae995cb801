// A memory device context with a top-down 32-bit DIB section selected into
// it: what GDI draws into when the host wants the pixels back (text for a
// string element, the live window's back buffer, a window snapshot).
#pragma once

#include <windows.h>

#include <stdint.h>

namespace panelhost {

class DibCanvas {
public:
    // At least 1 x 1. `like`: the device the memory context is made
    // compatible with (null: the screen).
    DibCanvas(int32_t width, int32_t height, HDC like = nullptr);
    ~DibCanvas();
    DibCanvas(const DibCanvas&) = delete;
    DibCanvas& operator=(const DibCanvas&) = delete;

    bool ok() const { return dc_ && dib_ && bits_; }
    HDC dc() const { return dc_; }
    // width() * height() pixels, 0x00RRGGBB, top row first.
    uint32_t* bits() const { return bits_; }
    int32_t width() const { return w_; }
    int32_t height() const { return h_; }

private:
    int32_t w_, h_;
    HDC dc_ = nullptr;
    HBITMAP dib_ = nullptr;
    HGDIOBJ old_bitmap_ = nullptr;
    uint32_t* bits_ = nullptr;
};

}  // namespace panelhost
