// SPDX-License-Identifier: MIT
#include "frame_log.hpp"

#include "path_refusal.hpp"
#include "printable_text.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace boardlink;

namespace {

// Opens `path` for appending, when given, as the tools open names (another
// user's symlink, directory or file is refused as they refuse it); false
// with the reason in `why`.
bool open_append(const char* path, std::size_t limit, sim_record_file& record, std::string& why) {
    if (path == nullptr) {
        return true;
    }
    why = std::string("cannot open ") + printable_name(path).c_str() + ": ";
    path_holder held;
    path_reason_text reason{};
    const char* refusal = nullptr;
    if (!path_resolve_or_explain(path, held.place, path_last::follow, false, reason, refusal)) {
        why += refusal;
        return false;
    }
    if (path_owned_by_another_user(held.place)) {
        why += "another user's file in a shared directory is not written";
        return false;
    }
    // Non-blocking only to open: a fifo without a reader fails at once.
    const int fd = path_open(held.place, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK, 0666);
    struct stat info {};
    if (fd < 0 || fcntl(fd, F_SETFL, O_WRONLY | O_APPEND) != 0 || fstat(fd, &info) != 0) {
        why += errno == ESTALE ? "it changed while it was opened" : strerror(errno);
        if (fd >= 0) {
            close(fd);
        }
        return false;
    }
    record.file.reset(fdopen(fd, "a"));
    if (!record.file) {
        why += strerror(errno);
        close(fd);
        return false;
    }
    record.path = printable_name(path).c_str();
    record.size = S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) : 0;
    record.limit = limit;
    why.clear();
    return true;
}

// Whether `bytes` more may go into the file; at the limit, says so once and
// ends the file's logging.
bool room_for(sim_record_file& record, std::size_t bytes) {
    if (record.file == nullptr) {
        return false;
    }
    if (record.limit == 0 || record.size + bytes <= record.limit) {
        record.size += bytes;
        return true;
    }
    fprintf(stderr, "boardsim: %s reached its limit of %zu bytes (--log-limit); no more is kept\n",
            record.path.c_str(), record.limit);
    record.file.reset();
    return false;
}

// After writing: a file that failed (a full disk, /dev/full) is said once
// and logs no more.
void check_written(sim_record_file& record) {
    if (fflush(record.file.get()) == 0 && ferror(record.file.get()) == 0) {
        return;
    }
    fprintf(stderr, "boardsim: cannot write %s: %s; no more is kept\n", record.path.c_str(),
            strerror(errno));
    record.file.reset();
}

} // namespace

bool sim_open_records(sim_records& records, const char* frames_path, const char* violations_path,
                      std::size_t limit, std::string& why) {
    return open_append(violations_path, limit, records.violations, why) &&
           open_append(frames_path, limit, records.frames, why);
}

void sim_log_frame(sim_records& records, const uint8_t* frame, std::size_t length) {
    // Three characters a byte: two hex digits and a blank, or the newline.
    if (!room_for(records.frames, length == 0 ? 1 : 3 * length)) {
        return;
    }
    FILE* log = records.frames.file.get();
    for (std::size_t i = 0; i < length; ++i) {
        fprintf(log, i == 0 ? "%02x" : " %02x", frame[i]);
    }
    fputc('\n', log);
    check_written(records.frames);
}

void sim_log_violations(sim_records& records, const std::vector<std::string>& seen,
                        unsigned command) {
    for (; records.violations_written < seen.size(); ++records.violations_written) {
        const std::string& text = seen[records.violations_written];
        std::array<char, 32> number{};
        const int digits = snprintf(number.data(), number.size(), "command %u: ", command);
        if (room_for(records.violations, static_cast<std::size_t>(digits) + text.size() + 1)) {
            fprintf(records.violations.file.get(), "%s%s\n", number.data(), text.c_str());
            check_written(records.violations);
        }
    }
}
