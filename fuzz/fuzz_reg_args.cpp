// SPDX-License-Identifier: MIT
// Arbitrary argument lists into boardreg's parser: it never reads past its
// arguments, and what it accepts is in range.
#include "fuzz_check.hpp"
#include "reg_args.hpp"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // Arguments are separated by NUL bytes.
    std::vector<std::string> words{"boardreg"};
    std::string word;
    for (std::size_t i = 0; i < size && words.size() < 16; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word.push_back(static_cast<char>(data[i]));
        }
    }
    words.push_back(word);
    std::vector<char*> argv;
    for (auto& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);

    reg_request request;
    reg_error_text error{};
    const reg_parse_result result =
        reg_parse_args(static_cast<int>(words.size()), argv.data(), request, error);
    check(std::memchr(error.data(), '\0', error.size()) != nullptr);
    if (result == reg_parse_result::error) {
        check(error[0] != '\0');
    }
    if (result == reg_parse_result::run) {
        check(request.device_path != nullptr);
        check(request.command != reg_command::dump || request.count >= 1);
        check(request.command != reg_command::load || request.file != nullptr);
    }
    return 0;
}
