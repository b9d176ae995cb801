/*
 * Decides what an element shows while one of its failure records is in force. The constructor
 * settles the record and its effect, and for as_before it also copies the shown values. After the
 * element's own update, apply notes the key and action in the state, then puts that copy back,
 * blanks picture and text, or leaves the update's result standing.
 */
#include "element_failure.h"

#include "failures.h"

namespace panelhost {

// Record order is the priority: with two failed keys, the earlier record wins. The pointer leads
// into the vector, so it holds only while the records stay put.
const FailureRecord* failure_in_force(const std::vector<FailureRecord>& records, const SimModel& model) {
    for (const FailureRecord& r : records)
        if (model.failed(r.key)) return &r;
    return nullptr;
}

namespace {

const FailureEffect kNoEffect;

const FailureEffect& effect_of(uint32_t key, uint32_t action) {
    // Key 0 means no failure, so its action is not even looked up.
    const FailureActionInfo* a = key ? find_failure_action(action) : nullptr;
    return a ? a->effect : kNoEffect;
}

}  // namespace

const FailureEffect& failure_effect(const ElementState& e) { return effect_of(e.failure_key, e.failure_action); }

// record_ is declared before effect_ and so is set first; effect_ reads it.
ElementFailure::ElementFailure(const ElementState& e, const SimModel& model)
    : record_(failure_in_force(e.failures, model)),
      effect_(record_ ? effect_of(record_->key, record_->action) : kNoEffect) {
    if (effect_.shows != FailureEffect::as_before) return;
    icon_value_ = e.icon_value;
    picture_ = e.picture;
    picture_in_range_ = e.picture_in_range;
    needle_value_ = e.needle_value;
    placement_ = e.placement;
    target_sweep_ = e.target_sweep;
    sweep_ = e.sweep;
    angle_ = e.angle;
    text_ = e.text;
    string_result_ = e.string_result;
}

void ElementFailure::apply(ElementState& e, std::string& change) const {
    const uint32_t key = record_ ? record_->key : 0, action = record_ ? record_->action : 0;
    change.clear();
    // Compared before the state is overwritten, since the text for a failure that ended needs the
    // old key: going from 2 to 0 gives "failure 2 put right". A new action under the same key is
    // reported too.
    if (key != e.failure_key || action != e.failure_action)
        change = key ? failure_text(key, action) + " in force" : "failure " + std::to_string(e.failure_key) + " put right";
    e.failure_key = key;
    e.failure_action = action;
    switch (effect_.shows) {
    case FailureEffect::as_updated: break;
    case FailureEffect::as_before:
        e.icon_value = icon_value_;
        e.picture = picture_;
        e.picture_in_range = picture_in_range_;
        e.needle_value = needle_value_;
        e.placement = placement_;
        e.target_sweep = target_sweep_;
        e.sweep = sweep_;
        e.angle = angle_;
        e.text = text_;
        e.string_result = string_result_;
        break;
    case FailureEffect::at_rest:
        // A needle was placed at rest by its own update.
        e.picture = 0;
        e.picture_in_range = true;
        e.text.clear();
        break;
    }
}

std::vector<uint32_t> declared_failure_keys(const std::vector<ElementState>& elements) {
    std::vector<uint32_t> keys;
    // Walking the host's table on the outside lists a key once however many records name it, and
    // drops keys the table lacks.
    for (const FailureKeyInfo& k : kFailureKeys) {
        bool named = false;
        for (const ElementState& e : elements)
            for (const FailureRecord& r : e.failures) named = named || r.key == k.key;
        if (named) keys.push_back(k.key);
    }
    return keys;
}

std::string failure_text(uint32_t key, uint32_t action) {
    if (!key) return {};
    const FailureKeyInfo* k = find_failure_key(key);
    const FailureActionInfo* a = find_failure_action(action);
    return "failure " + std::to_string(key) + " (" + (k ? k->name : "unknown key") + "): " +
           (a ? a->name : "action " + std::to_string(action) + ", unknown to the host: no effect");
}

}  // namespace panelhost
