// The host's side of a gauge's mouse rectangle list: the rows it was handed
// at mouse_list_install, whether clicks reach them, hit testing, and the
// services that install and register it.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "gauge_records.h"

namespace panelhost {

struct MouseListState {
    MouseRect* list = nullptr;      // the module's list
    GaugeHeader* gauge = nullptr;   // the header it came with
    HostImageSize size{};           // the size the install routine gave
    std::vector<MouseRect> rows;    // copy of every row up to the end row
    bool installed = false;
    bool registered = false;
};

// Reads a list: parent, children, end of parent, end; at most `limit` rows.
// False with a reason for anything else.
class ModuleImage;
bool read_mouse_list(const ModuleImage& image, uint32_t address, uint32_t limit,
                     std::vector<MouseRect>& rows, std::string& why);

// The first child row, in list order, whose box holds the point:
// x <= px < x + w and y <= py < y + h.
std::optional<size_t> hit_test(const std::vector<MouseRect>& rows, int32_t px, int32_t py);

// What lies under a point, for a live window: the child row hit (if any), its
// cursor, and the help identifier (the child's, else the enclosing parent's).
struct RowUnderPoint {
    std::optional<size_t> row;
    int32_t cursor = kCursorNone;
    uint32_t help_id = 0;
};
RowUnderPoint row_under_point(const std::vector<MouseRect>& rows, int32_t px, int32_t py);

const char* mouse_kind_name(uint32_t kind);

class GaugeInstance;

// The mouse list of one gauge: its state, and the services that set it,
// mouse_list_install and mouse_list_register/_unregister.
class MouseList : public MouseListState {
public:
    explicit MouseList(GaugeInstance& gauge) : gauge_(gauge) {}
    MouseList(const MouseList&) = delete;
    MouseList& operator=(const MouseList&) = delete;

    void install(MouseRect* list, GaugeHeader* gauge, const HostImageSize* size);
    void register_list(MouseRect* list, GaugeHeader* gauge, bool on);
    RowUnderPoint row_under_point(int32_t x, int32_t y) const {
        return panelhost::row_under_point(rows, x, y);
    }

private:
    GaugeInstance& gauge_;
};

}  // namespace panelhost
