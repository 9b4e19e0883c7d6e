// SPDX-License-Identifier: MIT
// Runs the benchmarks, then prints each figure as a ratio against the floor
// measured in the same run, beside its target.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>

namespace {

class recording_reporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, Run> runs;
    void ReportRuns(const std::vector<Run>& reports) override {
        for (const auto& run : reports) {
            runs[run.benchmark_name()] = run;
        }
        ConsoleReporter::ReportRuns(reports);
    }
};

struct figure {
    const char* label;
    const char* subject;
    const char* floor;
    double target; // the ratio to stay under
};

double per_iteration(const benchmark::BenchmarkReporter::Run& run) {
    return run.GetAdjustedRealTime();
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    recording_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const figure figures[] = {
        {"settings read round trip", "exchange/real_time", "exchange_floor/real_time", 1.3},
        {"65535-byte burst write", "burst/write/real_time", "burst_floor/write/real_time", 1.4},
        {"65535-byte burst read", "burst/read/real_time", "burst_floor/read/real_time", 1.4},
        {"encode 604-byte command", "encode/command_random", "memcpy_floor/command_random", 0},
        {"encode 1732-byte answer", "encode/answer_random", "memcpy_floor/answer_random", 0},
        {"encode, all escaped", "encode/answer_worst", "memcpy_floor/answer_worst", 0},
        {"decode 604-byte command", "decode/command_random", "memcpy_floor/command_random", 0},
        {"decode 1732-byte answer", "decode/answer_random", "memcpy_floor/answer_random", 0},
        {"decode, all escaped", "decode/answer_worst", "memcpy_floor/answer_worst", 0},
        {"whole boardset run", "boardset_run/real_time", "c_floor_run/real_time", 1.1},
        {"whole boardset run, vs true", "boardset_run/real_time", "process_floor/real_time", 0},
        {"16 boards in parallel", "many_boards/parallel/real_time",
         "many_boards/sequential/real_time", 0},
    };
    printf("\n%-28s %10s %8s  %s\n", "figure", "x floor", "target", "note");
    for (const auto& f : figures) {
        const auto subject = reporter.runs.find(f.subject);
        const auto floor = reporter.runs.find(f.floor);
        if (subject == reporter.runs.end() || floor == reporter.runs.end()) {
            continue; // filtered out
        }
        const double ratio = per_iteration(subject->second) / per_iteration(floor->second);
        std::string note;
        const auto bytes = subject->second.counters.find("bytes_per_second");
        if (bytes != subject->second.counters.end()) {
            note = std::to_string(static_cast<long>(bytes->second.value / 1e6)) + " MB/s";
        }
        const auto rss = subject->second.counters.find("peak_rss_kib");
        if (rss != subject->second.counters.end()) {
            note = "peak RSS " + std::to_string(static_cast<long>(rss->second.value)) + " KiB";
        }
        if (f.target > 0) {
            printf("%-28s %9.2fx %7.1fx  %s%s\n", f.label, ratio, f.target, note.c_str(),
                   ratio <= f.target ? "" : "  (above target)");
        } else {
            printf("%-28s %9.2fx %8s  %s\n", f.label, ratio, "", note.c_str());
        }
    }
    benchmark::Shutdown();
    return 0;
}
