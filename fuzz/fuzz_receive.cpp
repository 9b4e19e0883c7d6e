// SPDX-License-Identifier: MIT
// Arbitrary bytes from the line into serial_receive, through a pipe: an
// accepted answer never claims more payload than its frame carried, holds
// exactly the bytes that arrived, and leaves the rest of the record alone.
#include "frame_oracle.hpp"
#include "fuzz_check.hpp"
#include <boardlink/link.hpp>

#include "frame.hpp"
#include <array>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

using namespace boardlink;

namespace {

constexpr uint8_t SENTINEL = 0xEE;

// The first frame on the line, as the emulator's own decoder (written apart
// from the link's) reads it.
std::vector<uint8_t> first_frame(const uint8_t* data, std::size_t size, bool& found) {
    sim_frame_decoder decoder;
    for (std::size_t i = 0; i < size; ++i) {
        if (decoder.feed(data[i])) {
            found = true;
            return decoder.frame();
        }
    }
    found = false;
    return {};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size > 60000) {
        return 0; // more than a pipe holds without a reader
    }
    std::array<int, 2> line{};
    check(pipe(line.data()) == 0);
    check(write(line[1], data, size) == static_cast<ssize_t>(size));
    close(line[1]); // the board hangs up after sending: the receive must end

    slip_reset();
    answer_record answer{};
    std::memset(&answer, SENTINEL, sizeof answer);
    const int result = link_receive(&answer, line[0]);
    close(line[0]);

    bool found = false;
    const std::vector<uint8_t> frame = first_frame(data, size, found);
    if (result != 0) {
        return 0;
    }
    check(found && frame.size() >= RECORD_HEADER_SIZE);
    check(answer_id_valid(answer.id) == 1);
    const std::size_t length = record_length(answer.len_msb, answer.len_lsb);
    check(length <= ANSWER_PAYLOAD_MAX && length <= frame.size() - RECORD_HEADER_SIZE);
    check(std::memcmp(&answer, frame.data(), RECORD_HEADER_SIZE + length) == 0);
    for (std::size_t i = length; i < std::size(answer.payload); ++i) {
        check(answer.payload[i] == SENTINEL);
    }
    return 0;
}
