// SPDX-License-Identifier: MIT
// The frames of the board link: the records as they cross the line
// (wire.hpp) and the SLIP codec that carries them (slip_codec.hpp). The
// library's own, not installed.
#pragma once

#include "slip_codec.hpp"
#include "wire.hpp"
