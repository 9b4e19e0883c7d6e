// SPDX-License-Identifier: MIT
#include "board_list.hpp"

#include "printable_text.hpp"
#include <array>
#include <cstdio>

namespace {

// Room for a field with every byte escaped.
using shown_text = std::array<char, std::size_t{4} * LINK_DEVICE_PATH_MAX>;

// The returned pointer is into `shown`, so fields printed by one call each need a buffer of their
// own.
const char* list_field(const char* text, shown_text& shown, const char* if_empty = "-") {
    boardlink::printable_copy(text[0] != '\0' ? text : if_empty, shown.data(), shown.size());
    return shown.data();
}

} // namespace

void board_print_row(const link_device* entry, void* context) {
    // Static, so the seven large buffers stay off the stack; calls share them and must not
    // overlap.
    static std::array<shown_text, 7> shown;
    // Vendor and product ids pass "" instead of "-", so a device with neither shows a bare ":".
    fprintf(static_cast<FILE*>(context), "%s\t%s:%s\t%s\t%s\t%s\t%s\n",
            list_field(entry->path, shown[0]), list_field(entry->vendor_id, shown[1], ""),
            list_field(entry->product_id, shown[2], ""), list_field(entry->by_id, shown[3]),
            list_field(entry->serial, shown[4]), list_field(entry->manufacturer, shown[5]),
            list_field(entry->product, shown[6]));
}
