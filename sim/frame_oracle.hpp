// SPDX-License-Identifier: MIT
// The emulator's own reading of the line: a SLIP decoder and the host's rules
// for an acceptable answer, written apart from the link on purpose. The
// emulator takes the host's commands with it and judges its own answers with
// it, so that a fault in the link's decoder or receive cannot move the
// emulator's verdicts along with it. Kept small; it is the tests' oracle, not
// a copy to share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class sim_frame_decoder {
  public:
    // Takes one byte from the line; true when it closed a frame, which is
    // then in frame() until the next byte.
    bool feed(uint8_t byte);
    const std::vector<uint8_t>& frame() const { return frame_; }
    // Drops what comes up to and including the next END: bytes that may be
    // the tail of a frame begun before.
    void drop_until_end() {
        collecting_.clear();
        escaped_ = false;
        dropping_ = true;
    }

  private:
    std::vector<uint8_t> collecting_;
    std::vector<uint8_t> frame_;
    bool escaped_ = false;
    bool dropping_ = false; // past the host's 4096 bytes, or not begun here: dropped at its END
};

// Whether the host rejects these answer bytes: it takes the first frame on
// the line and refuses it when its letter is not an answer letter, when it is
// shorter than a header, when its length field is above 1728 or beyond the
// bytes it carries, or when it carries fewer than `needed` bytes (a read
// chunk's size; 0 for others). No frame at all is a rejection too: the host
// waits in vain.
bool sim_host_rejects(const std::vector<uint8_t>& line, std::size_t needed);
