// SPDX-License-Identifier: MIT
// Encode and decode throughput of typical records, against memcpy of the
// same bytes.
#include "frame.hpp"

#include <benchmark/benchmark.h>
#include <cstring>
#include <random>
#include <vector>

using namespace boardlink;

namespace {

// Measures SLIP encoding and decoding of command and answer records beside a plain memcpy of the
// same bytes. record_bytes makes the input before the timed loop, and decode also frames it there
// through encoded, so neither step is timed. All three report throughput in record bytes, which
// keeps their rates comparable.
enum class fill { random, worst };

std::vector<uint8_t> record_bytes(std::size_t size, fill kind) {
    std::vector<uint8_t> bytes(size, SLIP_END); // every byte escaped
    if (kind == fill::random) {
        // The fixed seed gives the floor, the encoder and the decoder identical bytes for a given
        // size.
        std::mt19937 generator(7);
        for (auto& b : bytes) {
            b = static_cast<uint8_t>(generator());
        }
    }
    return bytes;
}

std::vector<uint8_t> encoded(const std::vector<uint8_t>& bytes) {
    const int size = slip_encode(bytes.data(), static_cast<int>(bytes.size()));
    // Copied out because codec.tx_buffer is shared and the next slip_encode writes there again.
    return {codec.tx_buffer.begin(), codec.tx_buffer.begin() + size};
}

void set_bytes(benchmark::State& state, std::size_t per_iteration) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * per_iteration));
}

void memcpy_floor(benchmark::State& state, std::size_t size, fill kind) {
    const auto bytes = record_bytes(size, kind);
    std::vector<uint8_t> out(bytes.size());
    for (auto _ : state) {
        std::memcpy(out.data(), bytes.data(), bytes.size());
        // Without these two the compiler could drop a copy that nobody reads.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    set_bytes(state, bytes.size());
}

void encode(benchmark::State& state, std::size_t size, fill kind) {
    const auto bytes = record_bytes(size, kind);
    for (auto _ : state) {
        benchmark::DoNotOptimize(slip_encode(bytes.data(), static_cast<int>(bytes.size())));
        benchmark::ClobberMemory();
    }
    set_bytes(state, bytes.size());
}

void decode(benchmark::State& state, std::size_t size, fill kind) {
    const auto frame = encoded(record_bytes(size, kind));
    for (auto _ : state) {
        slip_decode_bytes(frame.data(), frame.size());
        benchmark::DoNotOptimize(slip_take_frame());
        benchmark::ClobberMemory();
    }
    // Counts the record, not the longer frame: with every byte escaped the frame is about twice
    // the record.
    set_bytes(state, size);
}

constexpr std::size_t COMMAND = sizeof(command_record);
constexpr std::size_t ANSWER = sizeof(answer_record);

} // namespace

// Registered as "memcpy_floor/command_random"; the table in bench_main.cpp finds it by that name,
// so a rename here must be made there too.
BENCHMARK_CAPTURE(memcpy_floor, command_random, COMMAND, fill::random);
BENCHMARK_CAPTURE(encode, command_random, COMMAND, fill::random);
BENCHMARK_CAPTURE(decode, command_random, COMMAND, fill::random);
BENCHMARK_CAPTURE(memcpy_floor, answer_random, ANSWER, fill::random);
BENCHMARK_CAPTURE(encode, answer_random, ANSWER, fill::random);
BENCHMARK_CAPTURE(decode, answer_random, ANSWER, fill::random);
BENCHMARK_CAPTURE(memcpy_floor, answer_worst, ANSWER, fill::worst);
BENCHMARK_CAPTURE(encode, answer_worst, ANSWER, fill::worst);
BENCHMARK_CAPTURE(decode, answer_worst, ANSWER, fill::worst);
