// SPDX-License-Identifier: MIT
#include "frame_log.hpp"

#include <cerrno>
#include <cstring>

namespace {

// Opens `path` for appending, when given; false with the reason in `why`.
bool open_append(const char* path, sim_file& file, std::string& why) {
    if (path == nullptr) {
        return true;
    }
    file.reset(fopen(path, "ae"));
    if (!file) {
        why = std::string("cannot open ") + path + ": " + strerror(errno);
        return false;
    }
    return true;
}

} // namespace

bool sim_open_records(sim_records& records, const char* frames_path, const char* violations_path,
                      std::string& why) {
    return open_append(violations_path, records.violations, why) &&
           open_append(frames_path, records.frames, why);
}

void sim_log_frame(sim_records& records, const uint8_t* frame, std::size_t length) {
    FILE* log = records.frames.get();
    if (log == nullptr) {
        return;
    }
    for (std::size_t i = 0; i < length; ++i) {
        fprintf(log, i == 0 ? "%02x" : " %02x", frame[i]);
    }
    fputc('\n', log);
    fflush(log);
}

void sim_log_violations(sim_records& records, const std::vector<std::string>& seen,
                        unsigned command) {
    for (; records.violations_written < seen.size(); ++records.violations_written) {
        if (records.violations != nullptr) {
            fprintf(records.violations.get(), "command %u: %s\n", command,
                    seen[records.violations_written].c_str());
            fflush(records.violations.get());
        }
    }
}
