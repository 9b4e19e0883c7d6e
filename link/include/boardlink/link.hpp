// SPDX-License-Identifier: MIT
// boardlink for C++ programs: the same interface as <boardlink/link.h>,
// which C programs include.
#pragma once

#include "link.h"
