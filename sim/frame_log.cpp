// SPDX-License-Identifier: MIT
#include "frame_log.hpp"

#include "path_refusal.hpp"
#include "printable_text.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace boardlink;

sim_descriptor& sim_descriptor::operator=(sim_descriptor&& other) noexcept {
    if (this != &other) {
        reset(other.fd_);
        other.fd_ = -1;
    }
    return *this;
}

void sim_descriptor::reset(int fd) {
    if (fd_ >= 0) {
        close(fd_);
    }
    fd_ = fd;
}

namespace {

// Opens `path` for appending, when given, as the tools open names; false
// with the reason in `why`. It stays non-blocking: neither the open (a
// fifo without a reader fails at once) nor a write ever waits.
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
    // Another name of a file, where others may write, may be anyone's file.
    if (held.place.exists && !S_ISDIR(held.place.info.st_mode) && held.place.info.st_nlink > 1 &&
        path_in_writable_directory(held.place)) {
        why += "a file with other names, where others may write, is not written";
        return false;
    }
    sim_descriptor fd(path_open(held.place, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK, 0666));
    struct stat info {};
    if (!fd || fstat(fd.get(), &info) != 0) {
        why += errno == ESTALE ? "it changed while it was opened" : strerror(errno);
        return false;
    }
    record.file = std::move(fd);
    record.path = printable_name(path).c_str();
    record.size = S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) : 0;
    record.limit = limit;
    why.clear();
    return true;
}

// Whether `bytes` more may go into the file; at the limit, says so once and
// ends the file's logging.
bool room_for(sim_record_file& record, std::size_t bytes) {
    if (!record.file) {
        return false;
    }
    if (record.limit == 0 || record.size + bytes <= record.limit) {
        return true;
    }
    fprintf(stderr, "boardsim: %s reached its limit of %zu bytes (--log-limit); no more is kept\n",
            record.path.c_str(), record.limit);
    record.file.reset();
    return false;
}

// Appends one whole record in one write. One that would block is dropped
// (said at the first); a file that fails (a full disk, /dev/full) is said
// once and logs no more.
void append(sim_record_file& record, const std::string& text) {
    if (!room_for(record, text.size())) {
        return;
    }
    ssize_t written = -1;
    do {
        written = write(record.file.get(), text.data(), text.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (record.dropped++ == 0) {
            fprintf(stderr, "boardsim: %s is not being read; records that do not fit are dropped\n",
                    record.path.c_str());
        }
        return;
    }
    if (written < 0) {
        fprintf(stderr, "boardsim: cannot write %s: %s; no more is kept\n", record.path.c_str(),
                strerror(errno));
        record.file.reset();
        return;
    }
    record.size += static_cast<std::size_t>(written);
    if (static_cast<std::size_t>(written) < text.size()) {
        // Cut by a full pipe: the rest is dropped, and the line still ends.
        ++record.dropped;
        [[maybe_unused]] const ssize_t ended = write(record.file.get(), "\n", 1);
    }
}

} // namespace

bool sim_open_records(sim_records& records, const char* frames_path, const char* violations_path,
                      std::size_t limit, std::string& why) {
    return open_append(violations_path, limit, records.violations, why) &&
           open_append(frames_path, limit, records.frames, why);
}

void sim_log_frame(sim_records& records, const uint8_t* frame, std::size_t length) {
    if (!records.frames.file) {
        return;
    }
    // Three characters a byte: two hex digits and a blank, or the newline.
    std::string line;
    line.reserve(length == 0 ? 1 : 3 * length);
    static constexpr char HEX[] = "0123456789abcdef";
    for (std::size_t i = 0; i < length; ++i) {
        if (i != 0) {
            line += ' ';
        }
        line += HEX[frame[i] >> 4U];
        line += HEX[frame[i] & 0xFU];
    }
    line += '\n';
    append(records.frames, line);
}

void sim_log_violations(sim_records& records, const std::vector<std::string>& seen,
                        unsigned command) {
    for (; records.violations_written < seen.size(); ++records.violations_written) {
        append(records.violations, "command " + std::to_string(command) + ": " +
                                       seen[records.violations_written] + "\n");
    }
}
