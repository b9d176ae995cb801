#include "render.h"

#include <emmintrin.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "bitmap_spans.h"
#include "element_failure.h"
#include "host_art.h"
#include "module_limits.h"
#include "pixel_loops.h"
#include "pixel_math.h"

namespace panelhost {

namespace {

// The first of n pixels where a and b differ (n if none), four at a time.
int32_t first_difference(const uint32_t* a, const uint32_t* b, int32_t n) {
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i same = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)));
        if (_mm_movemask_epi8(same) != 0xFFFF) break;
    }
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

// The last of n pixels where a and b differ, given that one does.
int32_t last_difference(const uint32_t* a, const uint32_t* b, int32_t n) {
    int32_t last = n;
    for (; last >= 4; last -= 4) {
        const __m128i same = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + last - 4)),
                                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + last - 4)));
        if (_mm_movemask_epi8(same) != 0xFFFF) break;
    }
    while (a[last - 1] == b[last - 1]) --last;
    return last - 1;
}

// Whole destination pixels around the transformed corners of a w x h source:
// destination point of source (u, v): k * (p + R(c, s) * ((u, v) - r)).
PixelRect bounds_of(double k, double c, double s, double rx, double ry, double px, double py,
                    int32_t w, int32_t h, int32_t margin) {
    double lo_x = 1e300, lo_y = 1e300, hi_x = -1e300, hi_y = -1e300;
    for (const double u : {0.0, double(w)}) {
        for (const double v : {0.0, double(h)}) {
            const double X = k * (px + c * (u - rx) - s * (v - ry));
            const double Y = k * (py + s * (u - rx) + c * (v - ry));
            lo_x = std::min(lo_x, X), hi_x = std::max(hi_x, X);
            lo_y = std::min(lo_y, Y), hi_y = std::max(hi_y, Y);
        }
    }
    // Far outside any surface: nothing of it can be drawn.
    const double far = 1e9;
    if (!(lo_x > -far && lo_y > -far && hi_x < far && hi_y < far)) return {};
    const int32_t x = int32_t(floor_of(lo_x)) - margin, y = int32_t(floor_of(lo_y)) - margin;
    return {x, y, int32_t(ceil_of(hi_x)) + margin - x, int32_t(ceil_of(hi_y)) + margin - y};
}

// A side of `side` pixels at `scale`, or -1 when either is not a sane
// size: the module's records and the layout's width are both untrusted.
int32_t scaled_side(int32_t side, double scale, int32_t limit) {
    if (side <= 0 || side > limit || !(scale > 0.0)) return -1;
    const double scaled = double(side) * scale;
    if (!(scaled >= 0.5 && scaled < double(limit) + 0.5)) return -1;
    return round_to_int(scaled);
}

}  // namespace

std::vector<ElementOrigin> element_origins(const std::vector<ElementState>& elements) {
    std::vector<ElementOrigin> origins;
    element_origins(elements, origins);
    return origins;
}

void element_origins(const std::vector<ElementState>& elements, std::vector<ElementOrigin>& origins) {
    origins.assign(elements.size(), {});
    for (size_t i = 0; i < elements.size(); ++i) {
        const ElementState& e = elements[i];
        if (!e.parent) continue;  // the root sits at the surface origin
        // The parent comes earlier in the list, most often just before; a
        // record listed twice places its children by its latest listing.
        // A record that names itself its parent sits on nothing.
        ElementOrigin base{};
        for (size_t p = i; e.parent != e.element && p-- > 0;) {
            if (elements[p].element != e.parent) continue;
            base = origins[p];
            break;
        }
        origins[i] = {base.x + e.element->x, base.y + e.element->y};
    }
}

void surface_size(const std::vector<ElementState>& elements, double scale, int32_t& w, int32_t& h) {
    w = h = 0;
    if (elements.empty() || !elements.front().bitmap()) return;
    const Bitmap& root = *elements.front().bitmap();
    const int32_t sw = scaled_side(root.width, scale, ModuleLimits::kSurfaceSide);
    const int32_t sh = scaled_side(root.height, scale, ModuleLimits::kSurfaceSide);
    if (sw < 0 || sh < 0 || uint64_t(sw) * uint32_t(sh) > ModuleLimits::kSurfacePixels) return;
    w = sw;
    h = sh;
}

bool GaugeRenderer::Plan::same_drawing(const Plan& o) const {
    return draws == o.draws && kind == o.kind && bitmap == o.bitmap && text == o.text &&
           memcmp(inverse, o.inverse, sizeof inverse) == 0 && memcmp(&level, &o.level, sizeof level) == 0 &&
           transparent == o.transparent && bilinear == o.bilinear && restore == o.restore && text_x == o.text_x &&
           text_y == o.text_y && flagged == o.flagged && bounds.x == o.bounds.x && bounds.y == o.bounds.y && bounds.w == o.bounds.w &&
           bounds.h == o.bounds.h;
}

void GaugeRenderer::set_options(const RenderOptions& options) {
    if (options == options_) return;
    options_ = options;
    fresh_ = true;
}

void GaugeRenderer::set_needles_on_top(bool on) {
    if (on == on_top_) return;
    on_top_ = on;
    fresh_ = true;
}

void GaugeRenderer::clear_ink() {
    for (size_t y = 0; y < ink_.size() && int32_t(y) < surface_.height; ++y) {
        const RowInk r = ink_[y];
        if (r.x0 < r.x1) std::fill_n(surface_.pixels.begin() + y * surface_.width + r.x0, r.x1 - r.x0, 0u);
        ink_[y] = {};
    }
}

void GaugeRenderer::reset() {
    fresh_ = true;
    const PixelRect gone{0, 0, surface_.width, surface_.height};
    clear_ink();
    for (Saved& s : saved_) s.rect = {}, s.whole = true;
    plans_.clear();
    next_.clear();
    top_.clear();
    strings_.clear();
    pending_.reset(surface_.height);
    redrawn_ = {};
    damage_ = bounding_union(damage_, gone);
    damage_rows_.reset(surface_.height);
    damage_rows_.add(gone);
}

void GaugeRenderer::set_hidden(bool hidden) { hidden_ = hidden; }

PixelRect GaugeRenderer::footprint(size_t element) const {
    if (element < top_.size() && top_[element].draws) return top_[element].bounds;
    return element < plans_.size() ? plans_[element].bounds : PixelRect{};
}

int32_t GaugeRenderer::font_height(size_t element) const {
    return element < strings_.size() && strings_[element].picture ? strings_[element].picture->font_height : 0;
}

PixelRect GaugeRenderer::take_damage() {
    const PixelRect d = damage_;
    damage_ = {};
    damage_rows_.reset(surface_.height);
    return d;
}

void GaugeRenderer::add_damage(const RowSpans& drawn, const PixelRect& bounds) {
    damage_ = bounding_union(damage_, bounds);
    damage_rows_.add(drawn);
}

void GaugeRenderer::prepare(const std::vector<ElementState>& elements) {
    int32_t w, h;
    surface_size(elements, options_.scale, w, h);
    if (fresh_ || w != surface_.width || h != surface_.height || saved_.size() != elements.size()) {
        // A surface of the same size is kept and cleared where it was drawn;
        // saved backgrounds keep their memory for the next footprint.
        if (w == surface_.width && h == surface_.height && ink_.size() == size_t(h)) clear_ink();
        else surface_.resize(w, h, 0), ink_.assign(size_t(h), {});
        saved_.resize(elements.size());
        for (Saved& s : saved_) s.rect = {}, s.whole = true;
        plans_.assign(elements.size(), {});
        top_.clear();
        // Nothing is pending: the surface holds nothing (alpha 0), which is
        // what a full redraw leaves wherever no element draws, and every
        // element that draws differs from the plans just forgotten, so the
        // next plot redraws around each of them and nowhere else (a dial's
        // needle over a root that draws nothing: the needle's rows, not the
        // whole square).
        for (RowSpans* r : {&pending_, &region_, &changed_, &drawn_}) r->reset(h);
        damage_ = {0, 0, w, h};
        damage_rows_.reset(h);
        damage_rows_.add(damage_);
        compare_ = false;  // all of it is new: nothing to compare with
        settled_ = false;
        fresh_ = false;
    }
    if (strings_.size() != elements.size()) strings_.assign(elements.size(), {});
    next_.resize(elements.size());
}

std::shared_ptr<const TextPicture> GaugeRenderer::string_picture(const ElementState& e, size_t index) {
    static const std::shared_ptr<const TextPicture> nothing = std::make_shared<TextPicture>();
    const auto* record = reinterpret_cast<const StringElement*>(e.element);
    // The box is module data, read afresh each frame: a box beyond the
    // host's limits draws nothing.
    const int32_t w = scaled_side(record->box_width, options_.scale, ModuleLimits::kBoxSide);
    const int32_t h = scaled_side(record->box_height, options_.scale, ModuleLimits::kBoxSide);
    StringSlot& slot = strings_[index];
    if (w < 0 || h < 0) {
        slot = {};
        return nothing;
    }
    const size_t face_length = strnlen(record->font_face, sizeof record->font_face);
    const TextPictureKey& held = slot.key;
    if (slot.picture && held.text == e.text && held.face.size() == face_length &&
        memcmp(held.face.data(), record->font_face, face_length) == 0 && held.weight == int32_t(record->font_weight) &&
        held.charset == record->charset && held.flags == record->drawtext_flags &&
        held.fore == from_colorref(record->fore_colour) && held.back == from_colorref(record->back_colour) &&
        held.digits == record->char_count && held.box_w == w && held.box_h == h)
        return slot.picture;
    TextPictureKey key;
    key.text = e.text;
    key.face.assign(record->font_face, face_length);
    key.weight = int32_t(record->font_weight);
    key.charset = record->charset;
    key.flags = record->drawtext_flags;
    key.fore = from_colorref(record->fore_colour);
    key.back = from_colorref(record->back_colour);
    key.digits = record->char_count;
    key.box_w = w;
    key.box_h = h;
    slot.picture = text_cache_.get(key);
    slot.key = std::move(key);
    return slot.picture;
}

void GaugeRenderer::generate(const std::vector<ElementState>& elements, uint32_t /*phase*/) {
    if (hidden_) return;
    prepare(elements);
    for (size_t i = 0; i < elements.size(); ++i)
        if (elements[i].kind == kElementString) string_picture(elements[i], i);
}

void GaugeRenderer::make_plan(const ElementState& e, size_t index, const ElementOrigin& origin, Plan& plan) {
    // The plan's row table keeps its memory from plot to plot.
    std::vector<RowInk> rows = std::move(plan.sampled);
    plan = Plan{};
    rows.clear();
    plan.sampled = std::move(rows);
    const ElementHeader& record = *e.element;
    const uint32_t flags = record.image_flags;
    const double k = options_.scale;
    const double ox = origin.x, oy = origin.y;
    plan.kind = e.kind;
    plan.level = options_.night && !(flags & kImageNightBright) ? kNightLevel : 1.0;
    plan.transparent = (flags & kImageTransparent) != 0;
    plan.restore = (flags & kImageRestoreBackground) != 0;
    // A failed part: its action may flag it, or leave it not drawn at all.
    const FailureEffect& failed = failure_effect(e);
    plan.flagged = failed.flagged;
    if (!failed.drawn) return;
    auto bitmap = [&](size_t k) { return k < e.bitmaps.size() ? e.bitmaps[k] : nullptr; };
    PixelRect bounds;
    switch (e.kind) {
    case kElementStaticImage:
    case kElementIcon: {
        plan.bitmap = bitmap(e.kind == kElementIcon ? e.picture : 0);
        if (!plan.bitmap) break;
        plan.bilinear = k != 1.0 && (flags & kImageSmoothWhenScaled);
        const double inverse[6] = {1 / k, 0, -ox, 0, 1 / k, -oy};
        std::copy_n(inverse, 6, plan.inverse);
        bounds = bounds_of(k, 1, 0, 0, 0, ox, oy, plan.bitmap->width, plan.bitmap->height, 0);
        break;
    }
    case kElementNeedle: {
        plan.bitmap = bitmap(0);
        if (!plan.bitmap) break;
        plan.bilinear = true;
        // The rotation point's pixel centre sits on the position's pixel
        // centre; the art, pointing along +x, turns by the needle angle
        // (clockwise on screen, y down).
        const double a = e.angle * std::numbers::pi / 180.0;
        const double c = std::cos(a), s = std::sin(a);
        const double px = ox + 0.5, py = oy + 0.5;
        const double rx = record.rotation_x + 0.5, ry = record.rotation_y + 0.5;
        // u = rx + c*(X/k - px) + s*(Y/k - py); v = ry - s*(X/k - px) + c*(Y/k - py)
        const double inverse[6] = {c / k, s / k, rx - c * px - s * py, -s / k, c / k, ry + s * px - c * py};
        std::copy_n(inverse, 6, plan.inverse);
        bounds = bounds_of(k, c, s, rx, ry, px, py, plan.bitmap->width, plan.bitmap->height, 1);
        break;
    }
    case kElementString: {
        plan.text = string_picture(e, index);
        plan.text_x = round_to_int(ox * k);
        plan.text_y = round_to_int(oy * k);
        bounds = {plan.text_x, plan.text_y, plan.text->picture.width, plan.text->picture.height};
        break;
    }
    default: break;
    }
    plan.bounds = intersection(bounds, {0, 0, surface_.width, surface_.height});
    plan.draws = !plan.bounds.empty() && (plan.bitmap || plan.text);
}

// The redrawn region's pixels as they were, its rows' runs one after
// another, for telling afterwards which of them the redraw changed.
void GaugeRenderer::keep_before(const RowSpans& region) {
    before_.resize(size_t(region.pixels()));
    uint32_t* to = before_.data();
    for (int32_t y = region.y0; y < region.y1; ++y) {
        const RowInk& r = region.at(y);
        if (r.x0 >= r.x1) continue;
        copy_pixels(to, surface_.pixels.data() + size_t(y) * surface_.width + r.x0, r.x1 - r.x0);
        to += r.x1 - r.x0;
    }
}

void GaugeRenderer::restore_saved(const RowSpans& region) {
    // What lay under the elements that asked for it, topmost first.
    for (size_t i = saved_.size(); i-- > 0;) {
        const Saved& s = saved_[i];
        const int32_t y0 = std::max(s.rect.y, region.y0), y1 = std::min(s.rect.y + s.rect.h, region.y1);
        for (int32_t y = y0; y < y1; ++y) {
            const RowInk kept = s.row(y);
            const int32_t x0 = std::max(kept.x0, region.at(y).x0), x1 = std::min(kept.x1, region.at(y).x1);
            if (x0 < x1)
                copy_pixels(surface_.pixels.data() + size_t(y) * surface_.width + x0,
                            s.pixels.data() + size_t(y - s.rect.y) * s.rect.w + (x0 - s.rect.x), x1 - x0);
        }
    }
}

// Whether no element after `index` draws, or drew, anywhere in the box of
// its saved background, where it was and where it is. Then the pixels of
// that box outside the element's own footprints hold what lay under it,
// and putting it back there changes nothing: such an element (a needle
// over its dial) is redrawn along its footprint's rows alone.
bool GaugeRenderer::alone_in_its_box(size_t index) const {
    const PixelRect box = bounding_union(plans_[index].bounds, next_[index].bounds);
    for (size_t j = index + 1; j < next_.size(); ++j)
        if ((plans_[j].draws && !intersection(plans_[j].bounds, box).empty()) ||
            (next_[j].draws && !intersection(next_[j].bounds, box).empty()))
            return false;
    return true;
}

// Copies what lies on the surface at row y's columns [x0, x1) of a saved
// box that holds it in part into the saved pixels, and widens the row's run
// to hold them (columns between the run and them are copied too).
void GaugeRenderer::keep_rows(Saved& s, int32_t y, int32_t x0, int32_t x1) {
    x0 = std::max(x0, s.rect.x), x1 = std::min(x1, s.rect.x + s.rect.w);
    if (x0 >= x1) return;
    RowInk& kept = s.kept[size_t(y - s.rect.y)];
    auto copy = [&](int32_t from, int32_t to) {
        if (from < to)
            copy_pixels(s.pixels.data() + size_t(y - s.rect.y) * s.rect.w + (from - s.rect.x),
                        surface_.pixels.data() + size_t(y) * surface_.width + from, to - from);
    };
    if (kept.x0 >= kept.x1) {
        copy(x0, x1);
        kept = {x0, x1};
        return;
    }
    copy(x0, kept.x0);
    copy(kept.x1, x1);
    kept.add(x0, x1);
}

// Keeps what lies under element `index` before it is drawn. A new box is
// saved whole if another element reaches it, and counts as changed; an
// element alone in it (a needle over its dial) keeps only the rows' runs it
// may draw in, which count as changed: the rest of the box holds what lies
// under it. That rest is copied once another element reaches the box, and
// a drawing that changes in the same box widens the runs first. Otherwise
// only the pixels inside the region that differ are copied, and they count
// as changed. A box that moves or goes was put back this plot and will not
// be at the next: what lay in it counts as changed too (its kept runs, or
// the old footprint's rows if the element is alone there), since drawing it
// again without that background may change it.
void GaugeRenderer::save_under(size_t index, const RowSpans& region, RowSpans& changed) {
    const Plan& plan = next_[index];
    Saved& s = saved_[index];
    const bool kept = plan.draws && plan.restore;
    const bool same_box = s.rect.x == plan.bounds.x && s.rect.y == plan.bounds.y && s.rect.w == plan.bounds.w &&
                          s.rect.h == plan.bounds.h;
    auto add = [&changed](int32_t y, int32_t x0, int32_t x1) { changed.add(y, x0, x1); };
    // Whether the box moves, comes or goes, or holds only part of what lies
    // under it (a still whole box, or none, costs no look at the others).
    const bool box_changes = kept ? !same_box : !s.rect.empty();
    const bool alone = (box_changes || (kept && !s.whole)) && alone_in_its_box(index);
    if (!s.rect.empty() && box_changes) {
        if (!s.whole) {
            for (int32_t y = s.rect.y; y < s.rect.y + s.rect.h; ++y) add(y, s.row(y).x0, s.row(y).x1);
        } else if (alone) {
            footprint_rows(plans_[index], add);
        } else {
            changed.add(s.rect);
        }
    }
    if (!kept) {
        s.rect = {};
        s.whole = true;
        return;
    }
    if (!same_box) {
        s.rect = plan.bounds;
        s.pixels.resize(size_t(s.rect.w) * s.rect.h);
        s.whole = !alone;
        if (alone) {
            s.kept.assign(size_t(s.rect.h), {});
            footprint_rows(plan, [&](int32_t y, int32_t x0, int32_t x1) {
                keep_rows(s, y, x0, x1);
                changed.add(y, x0, x1);
            });
            return;
        }
        for (int32_t y = s.rect.y; y < s.rect.y + s.rect.h; ++y)
            copy_pixels(s.pixels.data() + size_t(y - s.rect.y) * s.rect.w,
                        surface_.pixels.data() + size_t(y) * surface_.width + s.rect.x, s.rect.w);
        changed.add(s.rect);
        return;
    }
    if (!s.whole) {
        // Another element reaches the box now: the rest of what lies under
        // this one is on the surface, as nothing has drawn over it yet.
        if (!alone) {
            for (int32_t y = s.rect.y; y < s.rect.y + s.rect.h; ++y) keep_rows(s, y, s.rect.x, s.rect.x + s.rect.w);
            s.whole = true;
        } else if (redrawn_elements_[index]) {
            footprint_rows(plan, [&](int32_t y, int32_t x0, int32_t x1) { keep_rows(s, y, x0, x1); });
        }
    }
    const int32_t y0 = std::max(s.rect.y, region.y0), y1 = std::min(s.rect.y + s.rect.h, region.y1);
    for (int32_t y = y0; y < y1; ++y) {
        const RowInk k = s.row(y);
        const int32_t x0 = std::max(k.x0, region.at(y).x0), x1 = std::min(k.x1, region.at(y).x1);
        if (x0 >= x1) continue;
        const uint32_t* from = surface_.pixels.data() + size_t(y) * surface_.width + x0;
        uint32_t* to = s.pixels.data() + size_t(y - s.rect.y) * s.rect.w + (x0 - s.rect.x);
        const int32_t n = x1 - x0;
        const int32_t first = first_difference(to, from, n);
        if (first == n) continue;
        const int32_t last = last_difference(to, from, n) + 1;
        copy_pixels(to + first, from + first, last - first);
        changed.add(y, x0 + first, x0 + last);
    }
}

void GaugeRenderer::draw(const Plan& plan, const RowSpans& region, const PixelRect& box) {
    const PixelRect area = intersection(plan.bounds, box);
    if (!plan.draws || area.empty()) return;
    if (plan.text) {
        blit_text(surface_, plan, area, region, ink_.data());
    } else if (plan.bilinear) {
        blit_bilinear(surface_, plan, area, region, ink_.data());
    } else {
        blit_whole_pixels(surface_, plan, area, region, ink_.data(), blit_column_, blit_start_);
    }
    if (plan.flagged) {
        for (int32_t y = area.y; y < area.y + area.h; ++y) {
            const int32_t x0 = std::max(area.x, region.at(y).x0), x1 = std::min(area.x + area.w, region.at(y).x1);
            if (x0 >= x1) continue;
            paint_failure_flag(surface_, plan.bounds, plan.level, {x0, y, x1 - x0, 1});
            ink_[size_t(y)].add(x0, x1);
        }
    }
}

// Adds the pixels of `region` that differ between the surface and `before`.
void GaugeRenderer::changed_since(const RowSpans& region, RowSpans& changed) const {
    const uint32_t* was = before_.data();
    for (int32_t y = region.y0; y < region.y1; ++y) {
        const RowInk& r = region.at(y);
        if (r.x0 >= r.x1) continue;
        const int32_t n = r.x1 - r.x0;
        const uint32_t* now = surface_.pixels.data() + size_t(y) * surface_.width + r.x0;
        const int32_t i = first_difference(now, was, n);
        if (i < n) changed.add(y, r.x0 + i, r.x0 + last_difference(now, was, n) + 1);
        was += n;
    }
}

// The one element whose drawing changed when a plot may redraw it alone,
// else SIZE_MAX. That is when every other element draws the same as before
// in whole pixels (palette blits or text, no failure flag, nothing weighed
// bilinearly), so that drawing any of them again over what the surface
// holds, or over what a saved background puts back, leaves it as it is;
// and the one that changed lies where no element after it draws, puts back
// what lay under it, carries no failure flag, and is either a string's
// picture in the same box (opaque: it covers everything under it) or a
// turned needle, old and new (it draws only in its rows' sampled columns,
// and its saved background holds what lies there).
size_t GaugeRenderer::only_change() const {
    if (!settled_ || !compare_) return SIZE_MAX;
    size_t j = SIZE_MAX;
    for (size_t i = 0; i < next_.size(); ++i) {
        const Plan& p = next_[i];
        if (redrawn_elements_[i]) {
            if (j != SIZE_MAX) return SIZE_MAX;
            j = i;
        } else if (p.draws && ((p.bilinear && !p.text) || p.flagged)) {
            return SIZE_MAX;
        }
    }
    if (j == SIZE_MAX) return SIZE_MAX;
    const Plan &was = plans_[j], &now = next_[j];
    if (!was.draws || !now.draws || !was.restore || !now.restore || was.flagged || now.flagged) return SIZE_MAX;
    const Saved& s = saved_[j];
    const bool same_box = s.rect.x == was.bounds.x && s.rect.y == was.bounds.y && s.rect.w == was.bounds.w &&
                          s.rect.h == was.bounds.h;
    if (!same_box || !alone_in_its_box(j)) return SIZE_MAX;
    const bool text = was.text && now.text && was.bounds.x == now.bounds.x && was.bounds.y == now.bounds.y &&
                      was.bounds.w == now.bounds.w && was.bounds.h == now.bounds.h;
    const bool needle = samples_rows(was) && samples_rows(now) && !s.whole;
    return text || needle ? j : SIZE_MAX;
}

// Redraws element j alone (only_change()): what the full plot would leave,
// without putting back and drawing again what lies under it. A string's
// picture is laid over its box; a turned needle's old rows get back what
// lay under it, what lies under its new rows is kept, and it is drawn
// there. What changed is compared as a full plot compares it.
bool GaugeRenderer::redraw_one(size_t j) {
    const Plan &was = plans_[j], &now = next_[j];
    RowSpans& region = region_;
    region.reset(surface_.height);
    auto add = [&region](int32_t y, int32_t x0, int32_t x1) { region.add(y, x0, x1); };
    footprint_rows(was, add);
    footprint_rows(now, add);
    if (region.empty()) return false;
    const PixelRect box = region.bounds();
    // A string's picture changes some of its box (a digit or two): what it
    // changed is compared. A moving needle changes nearly all its rows'
    // runs, which are taken as changed.
    const bool compare = now.text != nullptr;
    if (compare) keep_before(region);
    RowSpans& changed = changed_;
    changed.reset(surface_.height);
    if (!now.text) {
        // The needle's box moves with it: the old one's runs are put back,
        // the new one keeps what lies under the new rows.
        Saved& s = saved_[j];
        for (int32_t y = s.rect.y; y < s.rect.y + s.rect.h; ++y) {
            const RowInk k = s.row(y);
            if (k.x0 >= k.x1) continue;
            copy_pixels(surface_.pixels.data() + size_t(y) * surface_.width + k.x0,
                        s.pixels.data() + size_t(y - s.rect.y) * s.rect.w + (k.x0 - s.rect.x), k.x1 - k.x0);
            changed.add(y, k.x0, k.x1);
        }
        s.rect = now.bounds;
        s.pixels.resize(size_t(s.rect.w) * s.rect.h);
        s.kept.assign(size_t(s.rect.h), {});
        footprint_rows(now, [&](int32_t y, int32_t x0, int32_t x1) {
            keep_rows(s, y, x0, x1);
            changed.add(y, x0, x1);
        });
    }
    draw(now, region, box);
    RowSpans& drawn = drawn_;
    drawn.reset(surface_.height);
    if (compare) changed_since(region, drawn);
    else drawn.add(region);
    redrawn_ = box;
    add_damage(drawn, compare ? drawn.bounds() : box);
    pending_.reset(surface_.height);
    pending_.add(drawn);  // into empty rows: copied as they are
    pending_.add(changed);
    plans_.swap(next_);
    return true;
}

// Needles on top: from the last element back, each turned needle that puts
// back what lay under it is taken out of the surface's plans (its place
// there draws nothing) into the plans laid over the surface, until an
// element that draws and is no such needle: that one and all before it
// lie under something of the gauge, or may. A needle on top whose drawing
// changed adds the rows it covered and covers to the damage, for the
// picture over the surface to be put right there.
void GaugeRenderer::lift_needles_on_top() {
    const size_t n = next_.size();
    top_.resize(n);
    // Straight into the damage, its rectangle the plans' bounds around them.
    auto add = [this](int32_t y, int32_t x0, int32_t x1) { damage_rows_.add(y, x0, x1); };
    auto changed = [&](const Plan& p) {
        footprint_rows(p, add);
        damage_ = bounding_union(damage_, p.bounds);
    };
    // A plan that draws nothing, keeping its row table's memory.
    auto forget = [](Plan& p) {
        std::vector<RowInk> rows = std::move(p.sampled);
        p = Plan{};
        rows.clear();
        p.sampled = std::move(rows);
    };
    bool lifting = true;
    for (size_t i = n; i-- > 0;) {
        Plan& was = top_[i];  // the last plot's, its rows' sampled columns with it
        Plan& p = next_[i];
        if (lifting && p.draws) {
            // Stepped in 16.16 fixed point across a row, as blit_bilinear
            // steps a needle at any scale a panel uses.
            lifting = samples_rows(p) && p.restore && std::fabs(p.inverse[0]) < 64.0 && std::fabs(p.inverse[3]) < 64.0;
            if (lifting) {
                if (!p.same_drawing(was)) {
                    if (was.draws) changed(was);
                    needle_rows(p);
                    changed(p);
                    std::swap(was, p);
                }
                forget(p);
                continue;
            }
        }
        if (was.draws) {  // on top no more
            changed(was);
            forget(was);
        }
    }
}

void GaugeRenderer::plot(const std::vector<ElementState>& elements) {
    if (hidden_) {
        behind_ = true;
        redrawn_ = {};
        return;
    }
    if (behind_) redraw_all();
    behind_ = false;
    prepare(elements);
    ++plots_;
    std::vector<ElementOrigin>& origins = origins_;
    element_origins(elements, origins);
    // Where this plot can change anything, row by row: around every element
    // whose drawing changed, where it was and where it is (its footprints;
    // the whole box of a saved background, unless the element is alone in
    // it), and where the last plot changed pixels or saved backgrounds,
    // which are not yet known to stay as they are when drawn again (art
    // with partly transparent edges laid over itself).
    RowSpans& region = region_;
    region.reset(surface_.height);
    region.add(pending_);
    auto add = [&region](int32_t y, int32_t x0, int32_t x1) { region.add(y, x0, x1); };
    redrawn_elements_.assign(elements.size(), 0);
    for (size_t i = 0; i < elements.size(); ++i) make_plan(elements[i], i, origins[i], next_[i]);
    if (on_top_) lift_needles_on_top();
    for (size_t i = 0; i < elements.size(); ++i) {
        redrawn_elements_[i] = !next_[i].same_drawing(plans_[i]);
        // The same drawing samples the same columns: the rows worked out
        // for the last plot's plan hold for this one.
        if (!redrawn_elements_[i] && plans_[i].sampled_ready) {
            next_[i].sampled.swap(plans_[i].sampled);
            next_[i].sampled_ready = true;
            plans_[i].sampled_ready = false;
        }
    }
    if (const size_t j = only_change(); j != SIZE_MAX && redraw_one(j)) return;
    for (size_t i = 0; i < elements.size(); ++i) {
        if (!redrawn_elements_[i]) continue;
        const bool saves = (plans_[i].draws && plans_[i].restore) || (next_[i].draws && next_[i].restore);
        if (saves && !alone_in_its_box(i)) {
            if (plans_[i].draws) region.add(plans_[i].bounds);
            if (next_[i].draws) region.add(next_[i].bounds);
            continue;
        }
        footprint_rows(plans_[i], add);
        footprint_rows(next_[i], add);
    }
    const PixelRect box = region.bounds();
    redrawn_ = box;
    if (region.empty()) {
        plans_.swap(next_);
        pending_.reset(surface_.height);
        return;
    }

    const bool compare = compare_;
    compare_ = true;
    if (compare) keep_before(region);
    restore_saved(region);
    RowSpans& changed = changed_;
    changed.reset(surface_.height);
    for (size_t i = 0; i < elements.size(); ++i) {
        save_under(i, region, changed);
        draw(next_[i], region, box);
    }
    RowSpans& drawn = drawn_;
    drawn.reset(surface_.height);
    if (compare) changed_since(region, drawn);
    else drawn.add(region);
    add_damage(drawn, compare ? drawn.bounds() : box);
    // A pixel whose picture and saved backgrounds came out as they were is
    // settled: drawing it again the same way leaves it so. What was drawn
    // goes first, into empty rows, copied as it is (all the surface's rows
    // when it was all drawn); what the saved backgrounds changed is added
    // to it.
    pending_.reset(surface_.height);
    pending_.add(drawn);
    pending_.add(changed);
    plans_.swap(next_);
    settled_ = true;
}

}  // namespace panelhost
