/*
 * Draws and measures text with GDI on short-lived canvases and carries the pixels between them and
 * the host's surfaces. Each function makes its own canvas, selects the font, then measures or
 * draws, so the canvas and its font end with the call. fit_font_height searches for a cell height
 * of the kind the other functions take.
 */
#include "gdi_text.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "dib_canvas.h"

namespace panelhost {

namespace {

// A canvas with the string's font selected.
class TextCanvas : public DibCanvas {
public:
    using DibCanvas::DibCanvas;
    // Runs before the base destructor, while the context still exists, and takes the font out of
    // it before deleting it.
    ~TextCanvas() {
        if (font_) SelectObject(dc(), old_font_), DeleteObject(font_);
    }

    void use_font(const TextStyle& style, int32_t cell_height) {
        HFONT font = CreateFontA(cell_height, 0, 0, 0, style.weight, FALSE, FALSE, FALSE,
                                 BYTE(style.charset), OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                 style.smooth ? ANTIALIASED_QUALITY : NONANTIALIASED_QUALITY,
                                 DEFAULT_PITCH | FF_DONTCARE, style.face.c_str());
        if (!font) return;
        HGDIOBJ previous = SelectObject(dc(), font);
        // On the first call previous is the context's own font, kept for the destructor; later it
        // is this canvas's last font, now deselected and free to delete.
        if (font_) {
            DeleteObject(font_);
        } else {
            old_font_ = previous;
        }
        font_ = font;
    }

private:
    HGDIOBJ old_font_ = nullptr;
    HFONT font_ = nullptr;
};

// COLORREF keeps red in the low byte: 0xFF8000 becomes 0x0080FF.
COLORREF colorref(uint32_t rgb) { return RGB(red_of(rgb), green_of(rgb), blue_of(rgb)); }

SIZE extent(HDC dc, const std::string& text) {
    SIZE size{0, 0};
    GetTextExtentPoint32A(dc, text.c_str(), int(text.size()), &size);
    // An empty string has no extent, so the font's height stands in and an empty sample still
    // limits the fit.
    if (text.empty()) {
        TEXTMETRICA metrics;
        if (GetTextMetricsA(dc, &metrics)) size.cy = metrics.tmHeight;
    }
    return size;
}

}  // namespace

int32_t fit_font_height(const TextStyle& style, const std::vector<std::string>& samples,
                        int32_t box_w, int32_t box_h) {
    TextCanvas canvas(1, 1);
    if (!canvas.ok()) return 1;
    // Heights are tried from box_h down, so the first that fits is the largest; 1 is returned
    // untested when none does or box_h is below 2.
    for (int32_t h = box_h; h > 1; --h) {
        canvas.use_font(style, h);
        bool fits = true;
        for (const std::string& s : samples) {
            const SIZE size = extent(canvas.dc(), s);
            fits = fits && size.cx <= box_w && size.cy <= box_h;
        }
        if (fits) return h;
    }
    return 1;
}

void text_picture(const TextStyle& style, const std::string& text, int32_t w, int32_t h,
                  int32_t cell_height, Surface& out) {
    // The background fills the result first, so if no canvas can be made the caller still gets a
    // plain box.
    out.resize(std::max(w, 0), std::max(h, 0), opaque(style.back));
    if (out.width == 0 || out.height == 0) return;
    TextCanvas canvas(w, h);
    if (!canvas.ok()) return;
    HBRUSH brush = CreateSolidBrush(colorref(style.back));
    RECT box{0, 0, w, h};
    FillRect(canvas.dc(), &box, brush);
    DeleteObject(brush);
    canvas.use_font(style, cell_height);
    SetTextColor(canvas.dc(), colorref(style.fore));
    SetBkColor(canvas.dc(), colorref(style.back));
    SetBkMode(canvas.dc(), OPAQUE);
    DrawTextA(canvas.dc(), text.c_str(), int(text.size()), &box, style.flags | DT_NOPREFIX);
    // GDI may batch its drawing, which must be finished before the bits are read directly.
    GdiFlush();
    // GDI leaves the DIB's alpha byte alone; every pixel of the box is drawn.
    for (size_t i = 0; i < out.pixels.size(); ++i) out.pixels[i] = opaque(canvas.bits()[i]);
}

void draw_label(Surface& dst, const PixelRect& box, const std::string& text, const TextStyle& style,
                int32_t cell_height) {
    const int32_t x0 = std::max(box.x, 0), y0 = std::max(box.y, 0);
    const int32_t x1 = std::min(box.x + box.w, dst.width), y1 = std::min(box.y + box.h, dst.height);
    if (x1 <= x0 || y1 <= y0) return;
    // The canvas has the whole box's size even where dst clips it, so the text keeps its place:
    // with a box 20 wide at x = -5, dst column 0 is canvas column 5.
    TextCanvas canvas(box.w, box.h);
    if (!canvas.ok()) return;
    // The picture under the box goes in first, so that smoothed glyph edges blend with it.
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x)
            canvas.bits()[size_t(y - box.y) * canvas.width() + (x - box.x)] = dst.at(x, y) & 0xFFFFFF;
    canvas.use_font(style, cell_height);
    SetTextColor(canvas.dc(), colorref(style.fore));
    SetBkMode(canvas.dc(), TRANSPARENT);
    RECT r{0, 0, box.w, box.h};
    DrawTextA(canvas.dc(), text.c_str(), int(text.size()), &r, style.flags | DT_NOPREFIX);
    GdiFlush();
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x)
            dst.at(x, y) = opaque(canvas.bits()[size_t(y - box.y) * canvas.width() + (x - box.x)]);
}

int32_t text_width(const TextStyle& style, const std::string& text, int32_t cell_height) {
    TextCanvas canvas(1, 1);
    if (!canvas.ok()) return 0;
    canvas.use_font(style, cell_height);
    return extent(canvas.dc(), text).cx;
}

std::vector<int32_t> text_widths(const TextStyle& style, const std::vector<std::string>& texts,
                                 int32_t cell_height) {
    // The widths stay 0 if the canvas cannot be made; otherwise one canvas and font serve the
    // whole list.
    std::vector<int32_t> widths(texts.size(), 0);
    TextCanvas canvas(1, 1);
    if (!canvas.ok()) return widths;
    canvas.use_font(style, cell_height);
    for (size_t i = 0; i < texts.size(); ++i) widths[i] = extent(canvas.dc(), texts[i]).cx;
    return widths;
}

}  // namespace panelhost
