// The frames of a supervised run's report pipe: values, never text.
//
// A frame is its length, its number in the run, then its fields, each a
// length and its bytes, then a seal: HMAC-SHA-256 of all of that under the
// run's secret. A field holds any bytes (a gauge name with line breaks in
// it is one field, never a second value), a frame out of order or without
// the seal is refused, and nothing after it is read: the writer of the pipe
// was not the host alone. All words are 32-bit, least significant byte
// first.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace panelhost {

using RunSecret = std::array<uint8_t, 16>;

// A frame's bytes past this are not the host's: its frames are small.
constexpr uint32_t kMaxFrameBytes = 1u << 20;

// HMAC-SHA-256 of `message` under `secret`: 32 bytes.
std::string seal_of(const RunSecret& secret, const std::string& message);

// Frame `number` of a run, sealed.
std::string sealed_frame(const RunSecret& secret, uint32_t number, const std::vector<std::string>& fields);

// The parent's reading of the pipe, bytes as they come in any pieces.
class FrameReader {
public:
    using Take = std::function<void(const std::vector<std::string>&)>;
    // Past `cap` bytes of frames, whole frames are counted and dropped.
    FrameReader(const RunSecret& secret, size_t cap, Take take) : secret_(secret), cap_(cap), take_(std::move(take)) {}

    void read(const char* bytes, size_t size);
    // The pipe has ended: a frame begun and not whole is a fault.
    void end();

    // Empty, or what was wrong, where: "frame 3 does not carry the run's seal".
    const std::string& fault() const { return fault_; }
    uint64_t frames() const { return frames_; }    // taken
    uint64_t dropped() const { return dropped_; }  // whole frames past the cap

private:
    bool fail(const std::string& what);

    RunSecret secret_;
    size_t cap_, taken_ = 0;
    Take take_;
    std::string pending_, fault_;
    uint32_t next_ = 0;
    uint64_t frames_ = 0, dropped_ = 0, ignored_ = 0;
};

}  // namespace panelhost
