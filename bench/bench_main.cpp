// SPDX-License-Identifier: MIT
// Runs the benchmarks, then prints each figure as a ratio against the floor
// measured in the same run, beside its target.
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// Collects the measured rounds while the console report goes on as usual, then compares benchmarks
// in pairs. The reporter files each round under its benchmark's name; main then looks up both
// names of each table row and hands the two lists to print_figure, which divides them round by
// round. The map is all that passes from the first phase to the second, so the table has to wait
// until RunSpecifiedBenchmarks returns.
class recording_reporter : public benchmark::ConsoleReporter {
  public:
    // Every round of each benchmark, in the order they ran.
    std::map<std::string, std::vector<Run>> runs;
    void ReportRuns(const std::vector<Run>& reports) override {
        for (const auto& run : reports) {
            // With repetitions the library also reports aggregates such as mean and stddev; those
            // are not rounds and stay out of the map.
            if (run.run_type == Run::RT_Iteration) {
                runs[run.benchmark_name()].push_back(run);
            }
        }
        ConsoleReporter::ReportRuns(reports);
    }
};

struct figure {
    const char* label;
    // Both names must match benchmark_name() exactly, including the "/real_time" that UseRealTime
    // appends.
    const char* subject;
    const char* floor;
    double target; // the ratio to stay under; 0: none
};

// Wall time per iteration in the run's own time unit, so subject and floor must be registered with
// the same unit for their ratio to mean anything.
double per_iteration(const benchmark::BenchmarkReporter::Run& run) {
    return run.GetAdjustedRealTime();
}

// Needs at least one value. Takes a copy because sorting must not disturb the caller's round
// order. {3, 1, 2} gives 2; {1, 2, 3, 4} gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The subject against its floor, round by round: the rounds interleave
// (--benchmark_enable_random_interleaving), so round i of each ran at about
// the same time.
void print_figure(const figure& f, const std::vector<benchmark::BenchmarkReporter::Run>& subject,
                  const std::vector<benchmark::BenchmarkReporter::Run>& floor) {
    std::vector<double> ratios;
    std::vector<double> subject_times;
    std::vector<double> floor_times;
    for (std::size_t i = 0; i < subject.size() && i < floor.size(); ++i) {
        subject_times.push_back(per_iteration(subject[i]));
        floor_times.push_back(per_iteration(floor[i]));
        ratios.push_back(subject_times.back() / floor_times.back());
    }
    // These are iterators into ratios, so the vector must stay unsorted and unchanged until they
    // are printed.
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    // The median of the ratios, not the ratio of the printed medians: floors 10, 20, 40 and
    // subjects 11, 30, 40 give 1.1, 1.5, 1.0, hence 1.1, while the medians alone would give 30 /
    // 20 = 1.5.
    const double ratio = median(ratios);
    const char* unit = subject[0].time_unit == benchmark::kMillisecond   ? "ms"
                       : subject[0].time_unit == benchmark::kMicrosecond ? "us"
                                                                         : "ns";
    printf("%-30s %10.1f %10.1f %-3s %6.2fx  %4.2f-%4.2f", f.label, median(floor_times),
           median(subject_times), unit, ratio, *low, *high);
    // Compares the unrounded ratio: 1.052 against 1.05 prints as 1.05x and is still marked. The
    // mark does not change the exit status.
    if (f.target > 0) {
        printf("  %5.2fx%s", f.target, ratio <= f.target ? "" : "  (above target)");
    }
    const auto rss = subject[0].counters.find("peak_rss_kib");
    if (rss != subject[0].counters.end()) {
        printf("  peak RSS %ld KiB", static_cast<long>(rss->second.value));
    }
    printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    recording_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const figure figures[] = {
        {"settings read round trip", "exchange/locked_each/real_time", "exchange_floor/real_time",
         1.05},
        {"settings read, lock held", "exchange/held/real_time", "exchange_floor/real_time", 1.05},
        {"65535-byte burst write", "burst/write/real_time", "burst_floor/write/real_time", 1.1},
        {"65535-byte burst read", "burst/read/real_time", "burst_floor/read/real_time", 1.1},
        {"encode 604-byte command", "encode/command_random", "memcpy_floor/command_random", 0},
        {"encode 1732-byte answer", "encode/answer_random", "memcpy_floor/answer_random", 0},
        {"encode, all escaped", "encode/answer_worst", "memcpy_floor/answer_worst", 0},
        {"decode 604-byte command", "decode/command_random", "memcpy_floor/command_random", 0},
        {"decode 1732-byte answer", "decode/answer_random", "memcpy_floor/answer_random", 0},
        {"decode, all escaped", "decode/answer_worst", "memcpy_floor/answer_worst", 0},
        {"whole boardset run", "boardset_run/real_time", "c_floor_run/real_time", 1.0},
        {"whole boardset run, vs true", "boardset_run/real_time", "process_floor/real_time", 0},
        {"one board, 1000 reads", "boards_in_threads/one/real_time",
         "boards_in_threads/one_floor/real_time", 1.05},
        {"two boards in two threads", "boards_in_threads/two/real_time",
         "boards_in_threads/two_floor/real_time", 1.05},
        {"two boards against one", "boards_in_threads/two/real_time",
         "boards_in_threads/one/real_time", 1.1},
        {"floor: two against one", "boards_in_threads/two_floor/real_time",
         "boards_in_threads/one_floor/real_time", 0},
        {"16 boards in parallel", "many_boards/parallel/real_time",
         "many_boards/sequential/real_time", 0},
    };
    printf("\n%-30s %10s %10s %-3s %7s  %-9s  %s\n", "figure", "floor", "library", "", "ratio",
           "spread", "target");
    for (const auto& f : figures) {
        // find, unlike operator[], adds no empty entry for a benchmark that a filter left out;
        // print_figure relies on non-empty lists when it reads subject[0].
        const auto subject = reporter.runs.find(f.subject);
        const auto floor = reporter.runs.find(f.floor);
        if (subject != reporter.runs.end() && floor != reporter.runs.end()) {
            print_figure(f, subject->second, floor->second);
        }
    }
    benchmark::Shutdown();
    return 0;
}
