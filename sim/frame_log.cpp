// SPDX-License-Identifier: MIT
#include "frame_log.hpp"

#include "path_walk.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace boardlink;

namespace {

// Opens `path` for appending, when given, as the tools open names (another
// user's symlink or file in a shared directory is refused); false with the
// reason in `why`.
bool open_append(const char* path, sim_file& file, std::string& why) {
    if (path == nullptr) {
        return true;
    }
    why = std::string("cannot open ") + path + ": ";
    path_holder held;
    switch (path_resolve(path, held.place)) {
    case path_status::refused_link:
        why += PATH_REFUSED_LINK;
        return false;
    case path_status::failed:
        why += strerror(errno);
        return false;
    case path_status::resolved:
        break;
    }
    if (path_owned_by_another_user(held.place)) {
        why += "another user's file in a shared directory is not written";
        return false;
    }
    // Non-blocking only to open: a fifo without a reader fails at once.
    const int fd = path_open(held.place, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK, 0666);
    if (fd < 0 || fcntl(fd, F_SETFL, O_WRONLY | O_APPEND) != 0) {
        why += errno == ESTALE ? "it changed while it was opened" : strerror(errno);
        if (fd >= 0) {
            close(fd);
        }
        return false;
    }
    file.reset(fdopen(fd, "a"));
    if (!file) {
        why += strerror(errno);
        close(fd);
        return false;
    }
    why.clear();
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
