// SPDX-License-Identifier: MIT
#include "flash_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// A new file beside `path`; its descriptor, or -1 with errno set.
int open_beside(const char* path, std::string& name) {
    name = std::string(path) + ".XXXXXX";
    return mkstemp(name.data());
}

} // namespace

bool sim_load_flash(const char* path, sim_settings& settings) {
    FILE* file = fopen(path, "rb");
    if (file == nullptr) {
        return errno == ENOENT; // a new flash keeps the given settings
    }
    std::array<uint8_t, 5> bytes{};
    const std::size_t got = fread(bytes.data(), 1, bytes.size(), file);
    fclose(file);
    if (got != settings.size()) {
        return false;
    }
    std::memcpy(settings.data(), bytes.data(), settings.size());
    return true;
}

bool sim_flash_writable(const char* path, std::string& why) {
    std::string name;
    const int fd = open_beside(path, name);
    if (fd < 0) {
        why = strerror(errno);
        return false;
    }
    close(fd);
    unlink(name.c_str());
    return true;
}

bool sim_save_flash(const char* path, const sim_settings& settings) {
    std::string name;
    const int fd = open_beside(path, name);
    if (fd < 0) {
        return false;
    }
    const bool written =
        write(fd, settings.data(), settings.size()) == static_cast<ssize_t>(settings.size());
    const bool closed = close(fd) == 0;
    if (written && closed && rename(name.c_str(), path) == 0) {
        return true;
    }
    const int error = errno;
    unlink(name.c_str());
    errno = error;
    return false;
}
