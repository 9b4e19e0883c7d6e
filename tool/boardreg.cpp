// boardreg: the board's registers and burst memory, for people and scripts.
#include "hexdump.hpp"
#include "link.hpp"
#include "reg_args.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// Runs one register or burst transfer per call of the program. main parses the arguments, reads
// the load file or creates the dump file, and only then opens the link, so a bad argument or file
// ends the run before the board is touched. run_transfer does the exchange; dump and load pass
// their bytes through the shared burst_data. The exit status tells the two kinds of failure apart:
// 1 for arguments and files, 255 for the link.
constexpr const char* USAGE =
    "Usage: boardreg [-d <path>] get <addr>\n"
    "       boardreg [-d <path>] set <addr> <value>\n"
    "       boardreg [-d <path>] dump [-o <file>] <addr> <count>\n"
    "       boardreg [-d <path>] load <addr> <file>\n"
    " get  print the register at <addr>\n"
    " set  write <value> to the register at <addr>\n"
    " dump read <count> bytes of burst memory from <addr> and list them\n"
    " load write the bytes of <file> to burst memory at <addr>\n"
    " -h print this help\n"
    " -d <path> COM device to be used to access the concentrator board\n"
    "            => default path: /dev/ttyACM0\n"
    " -o <file> write the dumped bytes to <file> as they are, not as a listing\n"
    " Numbers are decimal, or hex after 0x: <addr> and <value> from 0 to 255,\n"
    " <count> from 1 to 65535; <file> holds at most 65535 bytes.\n";

constexpr int EXIT_USAGE = 1;
constexpr int EXIT_LINK_FAILURE = 255;
constexpr std::size_t BURST_MAX = 65535;

// One burst's worth of data, for dump and load alike.
std::array<uint8_t, BURST_MAX + 1> burst_data;

int usage_error(const char* message) {
    fprintf(stderr, "%s\n%s", message, USAGE);
    return EXIT_USAGE;
}

// Reads the load file whole; an error message on failure.
bool read_load_file(const char* path, std::size_t& size, reg_error_text& error) {
    FILE* file = fopen(path, "rb");
    if (file == nullptr) {
        snprintf(error.data(), error.size(), "ERROR: cannot read '%.128s': %s", path,
                 strerror(errno));
        return false;
    }
    // The buffer is one byte larger than BURST_MAX so that an oversized file shows itself: a file
    // of 65536 bytes or more gives size 65536, which fails the check below, while one of exactly
    // 65535 passes.
    size = fread(burst_data.data(), 1, burst_data.size(), file);
    // errno is saved here because fclose may change it before the message is made.
    const int read_error = ferror(file) != 0 ? errno : 0;
    fclose(file);
    if (read_error != 0) {
        snprintf(error.data(), error.size(), "ERROR: cannot read '%.128s': %s", path,
                 strerror(read_error));
    } else if (size > BURST_MAX) {
        snprintf(error.data(), error.size(), "ERROR: '%.128s' holds more than 65535 bytes", path);
    } else if (size == 0) {
        snprintf(error.data(), error.size(), "ERROR: '%.128s' is empty", path);
    }
    // The text doubles as the result, so the caller must pass `error` in empty; main zeroes it.
    return error[0] == '\0';
}

// Talks to the board; 0, or -1 after printing which step failed.
int run_transfer(link_handle link, const reg_request& request, std::size_t load_size,
                 FILE* raw_out) {
    const char* path = request.device_path;
    switch (request.command) {
    case reg_command::get: {
        uint8_t value = 0;
        if (link_read_register(link, request.address, &value) != 0) {
            printf("ERROR: FAIL TO READ REGISTER 0x%02x ON %s\n", request.address, path);
            return -1;
        }
        printf("0x%02x\n", value);
        return 0;
    }
    case reg_command::set:
        if (link_write_register(link, request.address, request.value) != 0) {
            printf("ERROR: FAIL TO WRITE REGISTER 0x%02x ON %s\n", request.address, path);
            return -1;
        }
        return 0;
    case reg_command::dump:
        if (link_read_burst(link, request.address, burst_data.data(), request.count) != 0) {
            printf("ERROR: FAIL TO READ %u BYTES AT 0x%02x ON %s\n", request.count, request.address,
                   path);
            return -1;
        }
        if (raw_out != nullptr) {
            // A short write is not noticed here; main finds it through ferror and fclose once the
            // transfer is over.
            fwrite(burst_data.data(), 1, request.count, raw_out);
        } else {
            hexdump_write(stdout, burst_data.data(), request.count);
        }
        return 0;
    case reg_command::load:
        // read_load_file has let through only sizes from 1 to 65535, so the cast to 16 bits loses
        // nothing.
        if (link_write_burst(link, request.address, burst_data.data(),
                             static_cast<uint16_t>(load_size)) != 0) {
            printf("ERROR: FAIL TO WRITE %zu BYTES AT 0x%02x ON %s\n", load_size, request.address,
                   path);
            return -1;
        }
        return 0;
    }
    // Reached only by a command value outside the four cases, which counts as a failure.
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    reg_request request;
    reg_error_text error{};
    switch (reg_parse_args(argc, argv, request, error)) {
    case reg_parse_result::help:
        fputs(USAGE, stderr);
        return EXIT_USAGE;
    case reg_parse_result::error:
        return usage_error(error.data());
    case reg_parse_result::run:
        break;
    }
    // Everything that can be checked here is, before the board is touched.
    std::size_t load_size = 0;
    if (request.command == reg_command::load && !read_load_file(request.file, load_size, error)) {
        return usage_error(error.data());
    }
    FILE* raw_out = nullptr;
    if (request.command == reg_command::dump && request.file != nullptr) {
        // Opening with "wb" empties an existing file at once, so its old content is gone even if
        // the board then fails to open.
        raw_out = fopen(request.file, "wb");
        if (raw_out == nullptr) {
            snprintf(error.data(), error.size(), "ERROR: cannot create '%.128s': %s", request.file,
                     strerror(errno));
            return usage_error(error.data());
        }
    }

    link_handle link = nullptr;
    if (link_open(&link, request.device_path) != 0) {
        printf("ERROR: FAIL TO CONNECT BOARD ON %s\n", request.device_path);
        // No dump was read, so the empty file is removed again.
        if (raw_out != nullptr) {
            fclose(raw_out);
            unlink(request.file);
        }
        return EXIT_LINK_FAILURE;
    }
    int status = run_transfer(link, request, load_size, raw_out) == 0 ? 0 : EXIT_LINK_FAILURE;
    if (raw_out != nullptr) {
        // The stream's error flag has to be read before fclose, after which raw_out may not be
        // used. On the next line fclose stands first in the condition so that it runs even when an
        // earlier write failed; it also flushes the last buffered bytes, so its own result counts
        // too.
        const bool stream_ok = ferror(raw_out) == 0;
        const bool written = fclose(raw_out) == 0 && stream_ok;
        if (status != 0) {
            unlink(request.file); // no half dump left behind
        } else if (!written) {
            printf("ERROR: cannot write '%s': %s\n", request.file, strerror(errno));
            status = EXIT_USAGE;
        }
    }
    // The link is closed whether or not the transfer worked, and a failed close outranks the
    // status so far: a run that would have ended with 0 or 1 ends with 255.
    if (link_close(link) != 0) {
        puts("ERROR: FAIL TO DISCONNECT BOARD");
        return EXIT_LINK_FAILURE;
    }
    return status;
}
