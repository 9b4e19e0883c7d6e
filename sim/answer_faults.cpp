// SPDX-License-Identifier: MIT
#include "answer_faults.hpp"

#include "frame.hpp"
#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

using namespace boardlink;

// Decides which commands are answered badly, draws random faults, and turns an answer record into
// the bytes for the line. Any-fault detection compares with a default object whose fault_at is
// copied over, so choosing a command number alone is no fault. The verdict for a command reaches
// sim_answer_bytes as `faulty`; that function applies only the faults that change bytes, while
// silence and delays are merely recorded in sim_faults. Encoding goes through the shared
// codec.tx_buffer.
bool sim_any_fault(const sim_faults& faults) {
    // Any field away from its default is a fault: a new one needs no list.
    sim_faults none;
    none.fault_at = faults.fault_at;
    return !(faults == none);
}

// With fault_at 3 only command 3 is struck; with 0 every command is, provided some fault is set.
bool sim_faults_apply(const sim_faults& faults, unsigned command_number) {
    return sim_any_fault(faults) && (faults.fault_at == 0 || faults.fault_at == command_number);
}

sim_faults sim_draw_fault(sim_random_faults& random) {
    sim_faults faults;
    std::uniform_int_distribution<unsigned> percent(0, 99);
    // The draw is 0 to 99, so a percent of 10 lets 0 to 9 through, 0 gives no faults and 100
    // always gives one.
    if (percent(random.generator) >= random.percent) {
        return faults;
    }
    constexpr unsigned LENGTH_BEYOND_ANY_FRAME = 1700;
    switch (std::uniform_int_distribution<unsigned>(0, 5)(random.generator)) {
    case 0:
        faults.letter = 'k';
        break;
    case 1:
        faults.length = ANSWER_PAYLOAD_MAX + 1;
        break;
    case 2:
        faults.length = LENGTH_BEYOND_ANY_FRAME; // no answer of a burst carries this much
        break;
    case 3:
        // One byte short of a header, so the receiver cannot read a complete one.
        faults.truncate = RECORD_HEADER_SIZE - 1;
        break;
    case 4:
        faults.silent = true;
        break;
    default:
        faults.delay_ms =
            std::uniform_int_distribution<unsigned>(1, random.max_delay_ms)(random.generator);
        break;
    }
    return faults;
}

std::vector<uint8_t> sim_answer_bytes(answer_record answer, std::size_t payload_length,
                                      const sim_faults& faults, bool faulty) {
    // Padding comes first, so that an explicit length fault below can still overwrite the length
    // it sets. The total stops at ANSWER_PAYLOAD_MAX.
    if (faulty && faults.pad) {
        const std::size_t padded = std::min(payload_length + *faults.pad, ANSWER_PAYLOAD_MAX);
        std::memset(answer.payload + payload_length, 0, padded - payload_length);
        payload_length = padded;
        // High byte first: a length of 300 is stored as 1 and 44.
        answer.len_msb = static_cast<uint8_t>(payload_length >> 8U);
        answer.len_lsb = static_cast<uint8_t>(payload_length & 0xFFU);
    }
    std::size_t body_length = RECORD_HEADER_SIZE + payload_length;
    if (faulty) {
        if (faults.letter) {
            answer.id = *faults.letter;
        }
        if (faults.status) {
            answer.status = *faults.status;
        }
        // Only the field changes; body_length stays, so the frame contradicts its own header.
        if (faults.length) {
            answer.len_msb = static_cast<uint8_t>(*faults.length >> 8U);
            answer.len_lsb = static_cast<uint8_t>(*faults.length & 0xFFU);
        }
        if (faults.truncate) {
            // Truncation can only shorten, and it happens before encoding, so the cut frame is
            // still framed as a whole one.
            body_length = std::min(body_length, *faults.truncate);
        }
    }
    std::vector<uint8_t> body(sizeof(answer_record));
    std::memcpy(body.data(), &answer, sizeof(answer_record));
    std::vector<uint8_t> line;
    if (faulty) {
        // The bytes before and after go out raw, outside the SLIP encoding.
        line = faults.before;
    }
    const int size = slip_encode(body.data(), static_cast<int>(body_length));
    // The frame is copied out of the shared buffer, so the returned vector does not depend on
    // later encodings.
    line.insert(line.end(), codec.tx_buffer.begin(), codec.tx_buffer.begin() + size);
    if (faulty) {
        line.insert(line.end(), faults.after.begin(), faults.after.end());
    }
    return line;
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

bool sim_parse_hex(const char* text, std::vector<uint8_t>& out) {
    out.clear();
    for (const char* p = text; *p != '\0';) {
        if (*p == ' ' || *p == ':') {
            ++p;
            continue;
        }
        const int high = hex_value(p[0]);
        // The second digit is read only after a valid first one, so the scan never passes the
        // terminator. A lone last digit meets the terminator, gives -1 and fails.
        const int low = high < 0 ? -1 : hex_value(p[1]);
        if (low < 0) {
            return false;
        }
        // "c0:DB" yields 192 and 219, but "c 0" fails, since separators may not split a pair. On
        // failure `out` keeps the pairs already read.
        out.push_back(static_cast<uint8_t>(high * 16 + low));
        p += 2;
    }
    return true;
}
