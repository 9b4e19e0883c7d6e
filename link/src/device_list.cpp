// SPDX-License-Identifier: MIT
#include "device_list.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int USB_DEVICE_DEPTH = 4; // interface, port: the USB device sits a few levels up

using path_text = std::array<char, LINK_DEVICE_PATH_MAX>;
using device_text = char[LINK_DEVICE_TEXT_MAX];

// `directory`/`name` into `out`; false when it does not fit.
bool join(path_text& out, const char* directory, const char* name) {
    const int written = snprintf(out.data(), out.size(), "%s/%s", directory, name);
    return written > 0 && static_cast<std::size_t>(written) < out.size();
}

bool is_serial_name(const char* name) {
    return std::strncmp(name, "ttyACM", 6) == 0 || std::strncmp(name, "ttyUSB", 6) == 0;
}

// Reads a one-line sysfs attribute into `out`, without its newline; "" when absent.
void read_attribute(const char* directory, const char* name, device_text& out) {
    out[0] = '\0';
    path_text path{};
    FILE* file = join(path, directory, name) ? fopen(path.data(), "re") : nullptr;
    if (file == nullptr) {
        return;
    }
    if (fgets(out, static_cast<int>(sizeof out), file) == nullptr) {
        out[0] = '\0';
    }
    fclose(file);
    out[std::strcspn(out, "\n")] = '\0';
}

// The USB device directory above a tty's `device` link: the first ancestor
// with an idVendor attribute. False when there is none (not a USB device).
bool usb_device_of(const char* tty_directory, path_text& usb) {
    path_text device{};
    if (!join(device, tty_directory, "device") || realpath(device.data(), usb.data()) == nullptr) {
        return false;
    }
    for (int level = 0; level < USB_DEVICE_DEPTH; ++level) {
        path_text probe{};
        struct stat info {};
        if (join(probe, usb.data(), "idVendor") && stat(probe.data(), &info) == 0) {
            return true;
        }
        char* slash = std::strrchr(usb.data(), '/');
        if (slash == nullptr || slash == usb.data()) {
            return false;
        }
        *slash = '\0';
    }
    return false;
}

// Copies `from` (which fits: both are paths) into a device's field.
void set_path(char (&field)[LINK_DEVICE_PATH_MAX], const path_text& from) {
    std::memcpy(field, from.data(), sizeof field);
}

// The by-id name that resolves to `device`, or "".
void by_id_name(const char* dev_root, const char* device, char (&out)[LINK_DEVICE_PATH_MAX]) {
    out[0] = '\0';
    path_text target{};
    if (realpath(device, target.data()) == nullptr) {
        return;
    }
    path_text directory{};
    DIR* names = join(directory, dev_root, "serial/by-id") ? opendir(directory.data()) : nullptr;
    if (names == nullptr) {
        return;
    }
    // readdir is safe on a stream no other thread reads: each call opens its own.
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    while (const dirent* entry = readdir(names)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        path_text link{};
        path_text resolved{};
        if (join(link, directory.data(), entry->d_name) &&
            realpath(link.data(), resolved.data()) != nullptr &&
            std::strcmp(resolved.data(), target.data()) == 0) {
            set_path(out, link);
            break;
        }
    }
    closedir(names);
}

// Where the trailing number of `path` starts (its length when it has none).
std::size_t number_start(const char* path) {
    std::size_t at = std::strlen(path);
    while (at > 0 && path[at - 1] >= '0' && path[at - 1] <= '9') {
        --at;
    }
    return at;
}

// ttyACM2 before ttyACM10: paths compared without their trailing number, then by it.
int by_path(const void* left, const void* right) {
    const char* a = static_cast<const link_device*>(left)->path;
    const char* b = static_cast<const link_device*>(right)->path;
    const std::size_t a_stem = number_start(a);
    const std::size_t b_stem = number_start(b);
    const std::size_t shorter = a_stem < b_stem ? a_stem : b_stem;
    const int stems = std::strncmp(a, b, shorter);
    if (stems != 0 || a_stem != b_stem) {
        return stems != 0 ? stems : (a_stem < b_stem ? -1 : 1);
    }
    const long a_number = std::strtol(a + a_stem, nullptr, 10);
    const long b_number = std::strtol(b + b_stem, nullptr, 10);
    if (a_number != b_number) {
        return a_number < b_number ? -1 : 1;
    }
    return std::strcmp(a, b); // ttyACM01 and ttyACM1 are two devices
}

} // namespace

namespace {

// The entry of the tty `name`, when it is a USB serial device.
bool entry_of(const char* dev_root, const char* class_directory, const char* name,
              link_device& entry) {
    path_text tty_directory{};
    path_text usb{};
    path_text device{};
    if (!join(tty_directory, class_directory, name) || !join(device, dev_root, name) ||
        !usb_device_of(tty_directory.data(), usb)) {
        return false;
    }
    entry = link_device{};
    set_path(entry.path, device);
    read_attribute(usb.data(), "idVendor", entry.vendor_id);
    read_attribute(usb.data(), "idProduct", entry.product_id);
    read_attribute(usb.data(), "manufacturer", entry.manufacturer);
    read_attribute(usb.data(), "product", entry.product);
    read_attribute(usb.data(), "serial", entry.serial);
    by_id_name(dev_root, entry.path, entry.by_id);
    return true;
}

// The serial name that comes next after `after` ("" for the first) in the
// listing's order; false when there is none. A pass over the directory per
// device, so no table caps how many there may be.
bool next_name(DIR* ttys, const path_text& after, path_text& next) {
    rewinddir(ttys);
    bool found = false;
    link_device candidate{};
    link_device last{};
    link_device best{};
    set_path(last.path, after);
    // NOLINTNEXTLINE(concurrency-mt-unsafe): this call's own stream, as above
    while (const dirent* tty = readdir(ttys)) {
        if (!is_serial_name(tty->d_name) || std::strlen(tty->d_name) >= sizeof candidate.path) {
            continue;
        }
        std::memcpy(candidate.path, tty->d_name, std::strlen(tty->d_name) + 1);
        if ((after[0] == '\0' || by_path(&candidate, &last) > 0) &&
            (!found || by_path(&candidate, &best) < 0)) {
            std::memcpy(best.path, candidate.path, sizeof best.path);
            found = true;
        }
    }
    std::memcpy(next.data(), best.path, next.size());
    return found;
}

} // namespace

namespace boardlink {

std::size_t device_list(const char* dev_root, const char* sys_root, link_device_visit visit,
                        void* context) {
    path_text class_directory{};
    DIR* ttys =
        join(class_directory, sys_root, "class/tty") ? opendir(class_directory.data()) : nullptr;
    if (ttys == nullptr) {
        return 0;
    }
    std::size_t found = 0;
    link_device entry{};
    path_text name{};
    while (next_name(ttys, name, name)) {
        if (entry_of(dev_root, class_directory.data(), name.data(), entry)) {
            visit(&entry, context);
            ++found;
        }
    }
    closedir(ttys);
    return found;
}

} // namespace boardlink
