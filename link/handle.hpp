// The handle of an open link, shared by the serial layer and the interface.
#pragma once

// The open device. Owned by the caller from link_open until link_close.
struct link_cell {
    int fd;
};
using link_handle = link_cell*;

static_assert(sizeof(link_cell) == sizeof(int));
