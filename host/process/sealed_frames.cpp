/*
 * Builds sealed frames for the sending side and takes them apart again on the reading side.
 * FrameReader gathers bytes until a frame and its seal are whole, then checks length, seal, number
 * and fields in that order before handing the fields on. The first fault is final: later bytes are
 * only counted.
 */
#include "sealed_frames.h"

#include "sha256.h"

namespace panelhost {

namespace {

void put_word(std::string& to, uint32_t word) {
    for (int i = 0; i < 4; ++i) to += char(uint8_t(word >> (8 * i)));
}

uint32_t word_at(const std::string& from, size_t at) {
    uint32_t word = 0;
    // Through uint8_t first: a signed char such as 0x80 would sign-extend and set all the higher
    // bits of the word.
    for (int i = 0; i < 4; ++i) word |= uint32_t(uint8_t(from[at + i])) << (8 * i);
    return word;
}

std::string digest(const std::string& bytes) {
    const std::string hex = sha256_hex(bytes);
    std::string out(32, '\0');
    // Takes lowercase hex only: "c3" becomes the byte 0xC3.
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    for (size_t i = 0; i < 32; ++i) out[i] = char(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    return out;
}

// Compares all 32 bytes whatever the first difference.
bool same_seal(const std::string& a, const char* b) {
    uint8_t differ = 0;
    for (size_t i = 0; i < 32; ++i) differ |= uint8_t(a[i] ^ b[i]);
    return differ == 0;
}

constexpr size_t kSealBytes = 32;

}  // namespace

std::string seal_of(const RunSecret& secret, const std::string& message) {
    // HMAC pads the key with zeros to SHA-256's 64-byte block, so bytes past the secret stay plain
    // pad.
    std::string inner(64, char(0x36)), outer(64, char(0x5C));
    for (size_t i = 0; i < secret.size(); ++i) {
        inner[i] = char(secret[i] ^ 0x36);
        outer[i] = char(secret[i] ^ 0x5C);
    }
    return digest(outer + digest(inner + message));
}

std::string sealed_frame(const RunSecret& secret, uint32_t number, const std::vector<std::string>& fields) {
    std::string body;
    for (const std::string& f : fields) {
        put_word(body, uint32_t(f.size()));
        body += f;
    }
    std::string frame;
    // The length counts the number word but neither itself nor the seal: one field "ab" gives a
    // body of 6, a length of 10 and 46 bytes sent.
    put_word(frame, uint32_t(4 + body.size()));
    put_word(frame, number);
    frame += body;
    return frame + seal_of(secret, frame);
}

bool FrameReader::fail(const std::string& what) {
    fault_ = "frame " + std::to_string(next_ + 1) + " " + what;
    ignored_ += pending_.size();
    pending_.clear();
    return false;
}

void FrameReader::read(const char* bytes, size_t size) {
    if (!fault_.empty()) {
        ignored_ += size;
        return;
    }
    pending_.append(bytes, size);
    size_t at = 0;
    while (pending_.size() - at >= 4) {
        const uint32_t length = word_at(pending_, at);
        // Checked before the seal can be, so a wild length never leaves the reader waiting for
        // gigabytes.
        if (length < 4 || length > kMaxFrameBytes) {
            fail("says it holds " + std::to_string(length) + " bytes: not a frame of the run");
            return;
        }
        if (pending_.size() - at < 4 + length + kSealBytes) break;
        const std::string frame = pending_.substr(at, 4 + length);
        if (!same_seal(seal_of(secret_, frame), pending_.data() + at + 4 + length)) {
            fail("does not carry the run's seal");
            return;
        }
        if (word_at(frame, 4) != next_) {
            fail("is numbered " + std::to_string(word_at(frame, 4) + 1) + ": out of order");
            return;
        }
        std::vector<std::string> fields;
        for (size_t f = 8; f < frame.size();) {
            const uint32_t n = frame.size() - f >= 4 ? word_at(frame, f) : UINT32_MAX;
            if (n > frame.size() - f - 4) {
                fail("has a field that runs past its end");
                return;
            }
            fields.push_back(frame.substr(f + 4, n));
            f += 4 + n;
        }
        at += 4 + length + kSealBytes;
        // Advanced before the cap is tested, so a dropped frame still uses up its number and the
        // next one is in order.
        ++next_;
        if (taken_ + length > cap_) {
            ++dropped_;
            continue;
        }
        taken_ += length;
        ++frames_;
        if (take_) take_(fields);
    }
    // A partial frame stays at the front for the next read.
    pending_.erase(0, at);
}

void FrameReader::end() {
    if (fault_.empty() && !pending_.empty())
        fail("was cut: the pipe ended " + std::to_string(pending_.size()) + " bytes into it");
}

}  // namespace panelhost
