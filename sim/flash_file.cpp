// SPDX-License-Identifier: MIT
#include "flash_file.hpp"

#include "file_replace.hpp"
#include "path_refusal.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace boardlink;

namespace {

// Resolves the flash file's name; false with `why`. A link the rules allow
// is followed, so the file it names is the one written. The block is read
// from it too, so its last entry is judged as every other.
bool resolve_flash(const char* path, path_place& place, std::string& why) {
    path_reason_text reason{};
    const char* refusal = nullptr;
    if (!path_resolve_or_explain(path, place, path_last::follow, false, reason, refusal)) {
        why = refusal;
        return false;
    }
    if (place.exists && !S_ISREG(place.info.st_mode)) {
        why = "not a regular file";
        errno = EINVAL;
        return false;
    }
    if (path_owned_by_another_user(place) ||
        (place.exists && place.info.st_nlink > 1 && path_in_writable_directory(place))) {
        why = place.info.st_nlink > 1
                  ? "a file with other names, where others may write, is not used"
                  : "another user's file in a shared directory is not written";
        errno = EPERM;
        return false;
    }
    return true;
}

} // namespace

bool sim_load_flash(const char* path, sim_settings& settings, std::string& why) {
    path_holder held;
    if (!resolve_flash(path, held.place, why)) {
        // A missing directory is told by the check for writing.
        return errno == ENOENT;
    }
    if (!held.place.exists) {
        return true; // a new flash keeps the given settings
    }
    // Non-blocking: a fifo swapped in after the check must not hold the open.
    const int fd = path_open(held.place, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        why = strerror(errno);
        return false;
    }
    std::array<uint8_t, 5> bytes{};
    const ssize_t got = read(fd, bytes.data(), bytes.size());
    close(fd);
    if (got != static_cast<ssize_t>(settings.size())) {
        why = "not a 4-byte settings block";
        return false;
    }
    std::memcpy(settings.data(), bytes.data(), settings.size());
    return true;
}

bool sim_flash_writable(const char* path, std::string& why) {
    path_holder held;
    if (!resolve_flash(path, held.place, why)) {
        return false;
    }
    if (faccessat(held.place.directory, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        why = strerror(errno);
        return false;
    }
    return true;
}

bool sim_save_flash(const char* path, const sim_settings& settings) {
    path_holder held;
    std::string why;
    if (!resolve_flash(path, held.place, why)) {
        errno = EPERM;
        return false;
    }
    const path_place& place = held.place;
    if (!place.exists) {
        return path_create(place, settings.data(), settings.size(), 0666) == path_replaced::done;
    }
    const int existing = path_open(place, O_RDONLY | O_NONBLOCK);
    if (existing < 0) {
        return false;
    }
    const path_replaced replaced =
        path_replace(place, existing, place.info, settings.data(), settings.size());
    const int error = errno;
    close(existing);
    errno = replaced == path_replaced::failed ? error : EPERM;
    return replaced == path_replaced::done;
}
