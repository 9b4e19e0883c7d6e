// SPDX-License-Identifier: MIT
// The serial layer behind the link_ interface, room by room: include the
// header of the room a file needs; this one gathers them for the interface.
#pragma once

#include "device_lock.hpp"
#include "exchange.hpp"
#include "line_wait.hpp"
#include "port.hpp"
#include "settings.hpp"
#include "unsent_output.hpp"
