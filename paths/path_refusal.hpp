// SPDX-License-Identifier: MIT
// Resolving a name and, when that fails, the one line that says why: the
// rule that refused it, or the system's reason.
#pragma once

#include "path_walk.hpp"

#include <array>

namespace boardlink {

// What the tools say of each refusal, whichever name it stood in.
constexpr const char* PATH_REFUSED_LINK =
    "a symlink that another user owns in a shared directory is not followed";
constexpr const char* PATH_REFUSED_LEAD =
    "another user's symlink is followed only to that user's files";
constexpr const char* PATH_REFUSED_ENTRY =
    "in another user's directory only that user's files are used";

using path_reason_text = std::array<char, 128>;

// The reason for `status`; for `failed`, the text of `error`, kept in `buffer`.
const char* path_reason(path_status status, int error, path_reason_text& buffer);

// Resolves `path` into `place`. False with `why` set (and errno, which is
// EPERM for a refusal): a name that does not exist counts as resolved
// unless `must_exist`.
bool path_resolve_or_explain(const char* path, path_place& place, path_last last, bool must_exist,
                             path_reason_text& buffer, const char*& why);

} // namespace boardlink
