// SPDX-License-Identifier: MIT
// The link on a real line against the C floor (line_floor.c) doing the same
// exchanges on the same line with the same board: a settings read round trip
// and 65535-byte bursts, as a ratio.
//
//   line_bench /dev/ttyACM0 [rounds]
//
// It runs in the test guest, fully static; Debian has Google Benchmark only
// as a shared library, so this program times itself: rounds of library and
// floor in turn, and the median of each.
#include "line_floor.h"
#include <boardlink/link.hpp>

#include "frame.hpp"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <unistd.h>
#include <vector>

using namespace boardlink;

namespace {

using clock_type = std::chrono::steady_clock;
using bytes = std::vector<uint8_t>;

constexpr uint16_t BURST = 65535;

bytes frame_of(const bytes& body) {
    const int size = slip_encode(body.data(), static_cast<int>(body.size()));
    return {codec.tx_buffer.begin(), codec.tx_buffer.begin() + size};
}

// The frames a 65535-byte burst at address 0 puts on the line: the same
// chunks, letters and sizes as the link's.
std::vector<bytes> burst_frames(bool writing) {
    const std::size_t chunk = writing ? WRITE_BURST_CHUNK : READ_BURST_CHUNK;
    const burst_letters& letters = writing ? WRITE_BURST_LETTERS : READ_BURST_LETTERS;
    std::vector<bytes> frames;
    for (std::size_t offset = 0; offset < BURST; offset += chunk) {
        const std::size_t count = std::min<std::size_t>(chunk, BURST - offset);
        const uint8_t letter = offset == 0               ? letters.first
                               : offset + count == BURST ? letters.last
                                                         : letters.middle;
        const auto high = static_cast<uint8_t>(count >> 8U);
        const auto low = static_cast<uint8_t>(count & 0xFFU);
        bytes body{letter, 0, 2, 0, high, low};
        if (writing) {
            body = {letter, high, low, 0};
            body.resize(4 + count, 0x5A);
        }
        frames.push_back(frame_of(body));
    }
    return frames;
}

// Seconds per call of `operation`, the median of `rounds` rounds of `count`.
double median_seconds(const std::function<bool()>& operation, int count, int rounds,
                      std::vector<double>& samples) {
    const auto started = clock_type::now();
    for (int i = 0; i < count; ++i) {
        if (!operation()) {
            fprintf(stderr, "line_bench: an exchange failed: %s\n", link_last_error());
            exit(1);
        }
    }
    samples.push_back(std::chrono::duration<double>(clock_type::now() - started).count() / count);
    if (static_cast<int>(samples.size()) < rounds) {
        return 0;
    }
    std::vector<double> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
}

struct figure {
    const char* name;
    int count; // calls a round
    std::function<bool()> library;
    std::function<bool()> floor;
    double bytes_per_call;
    bool held = false; // the device lock taken once for all rounds (link_hold)
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: line_bench <device> [rounds]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 7;
    link_set_quiet(1);
    link_handle link = nullptr;
    const int line = line_floor_open(argv[1]);
    if (line < 0 || link_open(&link, argv[1]) != 0) {
        fprintf(stderr, "line_bench: cannot open %s\n", argv[1]);
        return 1;
    }
    const bytes read_settings = frame_of({CMD_READ_SETTINGS, 0, 0, 0});
    const std::vector<bytes> write_frames = burst_frames(true);
    const std::vector<bytes> read_frames = burst_frames(false);
    const auto floor_burst = [line](const std::vector<bytes>& frames) {
        return std::all_of(frames.begin(), frames.end(), [line](const bytes& frame) {
            return line_floor_exchange(line, frame.data(), frame.size()) == 0;
        });
    };
    bytes block(BURST, 0x5A);
    command_record command{};
    command.id = CMD_READ_SETTINGS;
    answer_record answer{};

    const auto read_library = [&] { return link_transact(link, command, &answer) == 0; };
    const auto read_floor = [&] {
        return line_floor_exchange(line, read_settings.data(), read_settings.size()) == 0;
    };
    const std::vector<figure> figures = {
        {"settings read round trip", 200, read_library, read_floor, 0},
        {"settings read, lock held", 200, read_library, read_floor, 0, true},
        {"65535-byte burst write", 3,
         [&] { return link_write_burst(link, 0, block.data(), BURST) == 0; },
         [&] { return floor_burst(write_frames); }, BURST},
        {"65535-byte burst read", 3,
         [&] { return link_read_burst(link, 0, block.data(), BURST) == 0; },
         [&] { return floor_burst(read_frames); }, BURST},
    };
    printf("%-28s %12s %12s %7s  %s\n", "figure", "library", "C floor", "x floor", "spread");
    for (const figure& f : figures) {
        std::vector<double> library_samples;
        std::vector<double> floor_samples;
        double library = 0;
        double floor = 0;
        if (f.held && link_hold(link) != 0) {
            fprintf(stderr, "line_bench: no device lock: %s\n", link_last_error());
            return 1;
        }
        // In turn, so that whatever else the machine does falls on both.
        for (int round = 0; round < rounds; ++round) {
            library = median_seconds(f.library, f.count, rounds, library_samples);
            floor = median_seconds(f.floor, f.count, rounds, floor_samples);
        }
        if (f.held) {
            link_release(link);
        }
        // Round i of each ran back to back: their ratios' range is the spread.
        std::vector<double> ratios;
        for (std::size_t i = 0; i < library_samples.size(); ++i) {
            ratios.push_back(library_samples[i] / floor_samples[i]);
        }
        const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
        printf("%-28s %9.3f ms %9.3f ms %7.2f  %4.2f-%4.2f", f.name, library * 1e3, floor * 1e3,
               library / floor, *low, *high);
        if (f.bytes_per_call > 0) {
            printf("   %.2f MB/s", f.bytes_per_call / library / 1e6);
        }
        printf("\n");
    }
    link_close(link);
    close(line);
    return 0;
}
