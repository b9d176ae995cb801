/*
 * Owns a GDI memory context and the bitmap it draws into; a step that fails leaves null members,
 * which ok() reports and the destructor skips.
 */
#include "dib_canvas.h"

#include <algorithm>

namespace panelhost {

DibCanvas::DibCanvas(int32_t width, int32_t height, HDC like) : w_(std::max(width, 1)), h_(std::max(height, 1)) {
    dc_ = CreateCompatibleDC(like);
    if (!dc_) return;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w_;
    info.bmiHeader.biHeight = -h_;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    dib_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bits_ = static_cast<uint32_t*>(bits);
    if (dib_) old_bitmap_ = SelectObject(dc_, dib_);
}

DibCanvas::~DibCanvas() {
    // GDI does not delete a bitmap still selected into a context, so the old one goes back first.
    if (dib_) SelectObject(dc_, old_bitmap_), DeleteObject(dib_);
    if (dc_) DeleteDC(dc_);
}

}  // namespace panelhost
