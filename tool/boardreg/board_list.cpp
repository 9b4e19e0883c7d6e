// SPDX-License-Identifier: MIT
#include "board_list.hpp"

#include "printable_text.hpp"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int USB_DEVICE_DEPTH = 4; // interface, port: the USB device sits a few levels up

using path_text = std::array<char, PATH_MAX>;

// `directory`/`name` into `out`; false when it does not fit.
bool join(path_text& out, const char* directory, const char* name) {
    const int written = snprintf(out.data(), out.size(), "%s/%s", directory, name);
    return written > 0 && static_cast<std::size_t>(written) < out.size();
}

bool is_serial_name(const char* name) {
    return std::strncmp(name, "ttyACM", 6) == 0 || std::strncmp(name, "ttyUSB", 6) == 0;
}

// Reads a one-line sysfs attribute into `out`, without its newline; "" when absent.
void read_attribute(const char* directory, const char* name, board_text& out) {
    out[0] = '\0';
    path_text path{};
    FILE* file = join(path, directory, name) ? fopen(path.data(), "re") : nullptr;
    if (file == nullptr) {
        return;
    }
    if (fgets(out.data(), static_cast<int>(out.size()), file) == nullptr) {
        out[0] = '\0';
    }
    fclose(file);
    out[std::strcspn(out.data(), "\n")] = '\0';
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

// The by-id name that resolves to `device`, or "".
void by_id_name(const char* dev_root, const char* device, path_text& out) {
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
    while (const dirent* entry = readdir(names)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        path_text link{};
        path_text resolved{};
        if (join(link, directory.data(), entry->d_name) &&
            realpath(link.data(), resolved.data()) != nullptr &&
            std::strcmp(resolved.data(), target.data()) == 0) {
            out = link;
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
    const char* a = static_cast<const board_entry*>(left)->path.data();
    const char* b = static_cast<const board_entry*>(right)->path.data();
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
              board_entry& entry) {
    path_text tty_directory{};
    path_text usb{};
    path_text device{};
    if (!join(tty_directory, class_directory, name) || !join(device, dev_root, name) ||
        !usb_device_of(tty_directory.data(), usb)) {
        return false;
    }
    entry = board_entry{};
    entry.path = device;
    read_attribute(usb.data(), "idVendor", entry.vendor_id);
    read_attribute(usb.data(), "idProduct", entry.product_id);
    read_attribute(usb.data(), "manufacturer", entry.manufacturer);
    read_attribute(usb.data(), "product", entry.product);
    read_attribute(usb.data(), "serial", entry.serial);
    by_id_name(dev_root, entry.path.data(), entry.by_id);
    return true;
}

// The serial name that comes next after `after` ("" for the first) in the
// listing's order; false when there is none. A pass over the directory per
// device, so no table caps how many there may be.
bool next_name(DIR* ttys, const path_text& after, path_text& next) {
    rewinddir(ttys);
    bool found = false;
    board_entry candidate{};
    board_entry last{};
    board_entry best{};
    last.path = after;
    while (const dirent* tty = readdir(ttys)) {
        if (!is_serial_name(tty->d_name) || std::strlen(tty->d_name) >= candidate.path.size()) {
            continue;
        }
        std::memcpy(candidate.path.data(), tty->d_name, std::strlen(tty->d_name) + 1);
        if ((after[0] == '\0' || by_path(&candidate, &last) > 0) &&
            (!found || by_path(&candidate, &best) < 0)) {
            best.path = candidate.path;
            found = true;
        }
    }
    next = best.path;
    return found;
}

} // namespace

std::size_t board_list(const char* dev_root, const char* sys_root, board_visit visit,
                       void* context) {
    path_text class_directory{};
    DIR* ttys =
        join(class_directory, sys_root, "class/tty") ? opendir(class_directory.data()) : nullptr;
    if (ttys == nullptr) {
        return 0;
    }
    std::size_t found = 0;
    static board_entry entry;
    path_text name{};
    while (next_name(ttys, name, name)) {
        if (entry_of(dev_root, class_directory.data(), name.data(), entry)) {
            visit(entry, context);
            ++found;
        }
    }
    closedir(ttys);
    return found;
}

namespace {

// Room for a field with every byte escaped.
using shown_text = std::array<char, std::size_t{4} * PATH_MAX>;

const char* list_field(const char* text, shown_text& shown, const char* if_empty = "-") {
    boardlink::printable_copy(text[0] != '\0' ? text : if_empty, shown.data(), shown.size());
    return shown.data();
}

} // namespace

void board_print_row(const board_entry& entry, void* context) {
    static std::array<shown_text, 7> shown;
    fprintf(
        static_cast<FILE*>(context), "%s\t%s:%s\t%s\t%s\t%s\t%s\n",
        list_field(entry.path.data(), shown[0]), list_field(entry.vendor_id.data(), shown[1], ""),
        list_field(entry.product_id.data(), shown[2], ""), list_field(entry.by_id.data(), shown[3]),
        list_field(entry.serial.data(), shown[4]), list_field(entry.manufacturer.data(), shown[5]),
        list_field(entry.product.data(), shown[6]));
}
