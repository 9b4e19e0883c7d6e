#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Mutation runner: plants each bug of the list below, one at a time, in a
# scratch copy of the tree, rebuilds, and runs the tests that must catch it.
# A mutant whose tests still pass is a survivor: the run then fails. An edit
# that no longer applies, or no longer builds, fails the run too, so the list
# is kept with the code.
#   scripts/mutants.sh            # every mutant
#   scripts/mutants.sh lock       # those whose name contains "lock"
#   MUTANT_SHARE=1/3 scripts/mutants.sh   # every third, from the second on
# CI runs a share that turns with each commit, so that three commits in a
# row plant every bug; every edit is checked to apply on every run. With
# MUTANT_DEADLINE (seconds since the epoch) no mutant is begun after it: the
# ones left are counted, not failed, so that CI keeps its time bound.
#
# Each entry is one line, fields separated by " :: ":
#   name :: file :: after :: from :: to :: tests
# The edit replaces the first line that is exactly `from` and comes after a
# line containing `after` ("-": from the top) with `to`; `tests` is a CTest
# name pattern (ctest -R). Adding a test for a bug? Add the bug here too.
set -euo pipefail
case ${1:-} in -h | --help) sed -n '3,/^set /{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
cd "$(dirname "$0")/.."
root=$(pwd)
only=${1:-}
share=${MUTANT_SHARE:-0/1}
share_index=${share%/*}
share_count=${share#*/}
deadline=${MUTANT_DEADLINE:-0}

MUTANTS=$(cat <<'LIST'
receive cap removed :: link/src/exchange.cpp :: receive_outcome take_answer( ::     if (length > ANSWER_PAYLOAD_MAX) { ::     if (false) { :: SerialReceive|fuzz_seeds_receive
receive refuses exactly 1728 :: link/src/exchange.cpp :: receive_outcome take_answer( ::     if (length > ANSWER_PAYLOAD_MAX) { ::     if (length >= ANSWER_PAYLOAD_MAX) { :: SerialReceive
receive takes a length beyond the frame :: link/src/exchange.cpp :: receive_outcome take_answer( ::     if (length > frame_length - RECORD_HEADER_SIZE) { ::     if (false) { :: SerialReceive
short writes do not advance :: common/write_all.cpp :: int write_all( ::         const ssize_t written = write(fd, next + done, size - done); ::         const ssize_t written = write(fd, next, size - done); :: SendFaults
persistent read errors retried :: link/src/line_wait.cpp :: line_got line_read_some( ::         if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) { ::         if (got < 0) { :: ReceiveFaults
a read of 0 retried :: link/src/line_wait.cpp :: line_got line_read_some( ::         if (got > 0) { ::         if (got >= 0) { :: ReceiveFaults
reads without waiting :: link/src/line_wait.cpp :: line_got line_read_some( ::         switch (line_wait_for(fd, POLLIN, limit, abandonable)) { ::         switch (line_ready::ready) { :: ReceiveFaults
link_transact takes no lock :: link/src/link.cpp :: int link_transact( ::     const exchange_guard locks(*handle, rules); ::     const device_lock locks(handle->fd, rules); :: LinkLocks
register write takes no lock :: link/src/transfer.cpp :: int serial_write_register( ::     const exchange_guard locks(*handle, rules); ::     const device_lock locks(handle->fd, rules); :: LinkLocks
register read takes no lock :: link/src/transfer.cpp :: int serial_read_register( ::     const exchange_guard locks(*handle, rules); ::     const device_lock locks(handle->fd, rules); :: LinkLocks
a burst gives its turn back per chunk :: link/src/transfer.cpp :: int run_burst( ::         if (transfer_exchange(*handle, rules, command, answer) != 0) { ::         turn_give(*handle, false); (void)turn_take(*handle, rules); if (transfer_exchange(*handle, rules, command, answer) != 0) { :: LinkLocks
no device lock :: link/src/device_lock.cpp :: device_lock::device_lock( ::         if (flock(fd_, LOCK_EX | LOCK_NB) == 0) { ::         if (true) { :: LinkLocks|shared_line.Programs|shared_line.Concurrent
no drain before a command :: link/src/line_settling.cpp :: int discard_stale_input( ::         if (link.in_run == 0) { ::         if (false) { :: shared_line.ARunAfterAnInterrupted
no quiet wait after a failure :: link/src/line_settling.cpp :: bool line_settle( ::     const std::size_t dropped = wait_for_quiet(fd); ::     const std::size_t dropped = 0; :: shared_line.AClientGetsItsOwnAnswers|LineSettle
status check ignored :: link/src/transfer.cpp :: int transfer_exchange( ::     if (rules.status_check && answer.status != LINK_STATUS_DONE) { ::     if (false) { :: shared_line.TheStatusCheck
time limit ignored :: common/clock.hpp :: inline clock_limit clock_limit_from_now( ::     if (milliseconds == 0) { ::     if (true) { :: shared_line.ASilentBoard
answer letters take a backquote :: link/src/wire.hpp :: constexpr int answer_id_valid( ::     const bool letter = id >= 'a' && id <= 'z' && id != 'k'; ::     const bool letter = id >= '`' && id <= 'z' && id != 'k'; :: AnswerIdValid
numbers read as octal :: common/parse_number.cpp :: - ::     value = std::strtoul(digits, nullptr, hex ? 16 : 10); ::     value = std::strtoul(text, nullptr, 0); :: ParseNumber
0X refused :: common/parse_number.cpp :: - ::     const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X'); ::     const bool hex = text[0] == '0' && text[1] == 'x'; :: ParseNumber
same data ignores the LED select :: tool/boardset/board_settings.cpp :: bool board_holds_requested() ::            block[SETTINGS_LED_SELECT] == opt_led_select && ::            true && :: boardset_e2e.WritesUnless
same data ignores the LED function :: tool/boardset/board_settings.cpp :: bool board_holds_requested() ::            block[SETTINGS_LED_FUNCTION] == opt_led_tx; ::            true; :: boardset_e2e.WritesUnless
a failed dump replaces the file :: tool/boardreg/boardreg.cpp :: int run_on_board( ::     if (dump != nullptr && status == 0 && ::     if (dump != nullptr && :: dump_to_file
emulator takes a short middle chunk :: sim/board_model.cpp :: std::string check_chunk( ::     if (full ? count != chunk : (count == 0 || count > chunk)) { ::     if (full ? count > chunk : (count == 0 || count > chunk)) { :: SimBurstSequence
emulator takes a length field that disagrees :: sim/board_model.cpp :: std::size_t sim_execute( ::     if (record_length(frame[1], frame[2]) != command.length) { ::     if (false) { :: SimCommands
emulator keeps a cut burst open :: sim/board_model.cpp :: std::size_t write_chunk( ::     open_fresh(board, command, place); ::     (void)place; :: SimBurstSequence
emulator's oracle takes the letter k :: sim/frame_oracle.cpp :: - :: constexpr const char* ANSWER_LETTERS = "01abcdefghijlmnopqrstuvwxyz"; :: constexpr const char* ANSWER_LETTERS = "01abcdefghijklmnopqrstuvwxyz"; :: SimOracle
emulator sleeps through a stop :: sim/signal_waits.cpp :: bool sim_sleep_watching( ::     while (!sim_stop_requested()) { ::     while (true) { :: boardsim_test.StopsAtOnce
lost output reported as success :: tool/standard_streams.cpp :: bool tool_standard_output_arrived( ::     if (output_error == 0) { ::     if (true) { :: shared_line.OutputThatCannotBeWritten
boards listed in plain name order :: link/src/device_list.cpp :: bool next_name( ::             (!found || by_path(&candidate, &best) < 0)) { ::             (!found || std::strcmp(candidate.path, best.path) < 0)) { :: BoardList
the Ansible module always writes :: ansible/ansible_collections/boardset/board/plugins/modules/board_settings.py :: def main() ::     differs = before["datavalid"] == 0 or any(wanted[printed] != before[printed] for printed in PRINTED) ::     differs = True :: ansible_module
late answer left for the next run :: link/src/exchange.cpp :: int serial_exchange( ::         return exchange_settle_failed(link, true, rules.trace); ::         link.unsettled = 1; return -1; :: between_runs.ARunThatGaveUp
the trace is not taken into the rules :: link/src/settings.cpp :: link_options options_now( ::     now.trace = trace_stream_now(); ::     now.trace = nullptr; :: shared_line.TheTraceShowsTheRecordsOnTheWire|LinkOptions
a held link's exchanges take the lock again :: link/src/device_lock.hpp :: class exchange_guard ::           device_(link.fd, rules, !turn_.taken() || link.held != 0) { ::           device_(link.fd, rules, !turn_.taken()) { :: LinkLocks.AHeldLink
link_hold keeps no lock :: link/src/device_lock.cpp :: int device_lock_hold( ::     device.keep(); ::     (void)device; :: LinkLocks.AHeldLink
the time limit bounds the first byte only :: link/src/exchange.cpp :: receive_outcome receive_frame( ::         switch (line_read_some(fd, limit, true, rest.chunk.data(), rest.chunk.size(), got)) { ::         switch (line_read_some(fd, coder.rx_length == 0 ? limit : clock_no_limit(), true, rest.chunk.data(), rest.chunk.size(), got)) { :: between_runs.ABoardThatStops
ISTRIP left as found :: link/src/line_settings.cpp :: - :: constexpr tcflag_t INPUT_FLAGS_CLEARED = INPUT_FLAGS_CLASSIC | ISTRIP | INLCR | IGNCR | BRKINT | :: constexpr tcflag_t INPUT_FLAGS_CLEARED = INPUT_FLAGS_CLASSIC | INLCR | IGNCR | BRKINT | :: between_runs.Flags
hardware flow control left as found :: link/src/line_settings.cpp :: #ifdef CRTSCTS :: constexpr tcflag_t CONTROL_FLAGS_CLEARED = PARENB | CSTOPB | CSIZE | CRTSCTS; :: constexpr tcflag_t CONTROL_FLAGS_CLEARED = PARENB | CSTOPB | CSIZE; :: between_runs.Flags
the device lock never released :: link/src/device_lock.cpp :: device_lock::~device_lock( ::         flock(fd_, LOCK_UN); ::         (void)fd_; :: between_runs.AProgramThatKeeps
the board may become the controlling terminal :: paths/path_open.cpp :: int reopen_entry( ::     const int fd = open(self.data(), flags | O_NOCTTY | O_CLOEXEC); ::     const int fd = open(self.data(), flags | O_CLOEXEC); :: between_runs.AnUnplug
the device may be a standard stream :: link/src/port.cpp :: int port_open_with( ::         fd = descriptor_above_standard_streams(fd); ::         (void)0; :: closed_streams
a stop signal does not abandon :: tool/stop_signals.cpp :: void on_stop( ::     link_abandon(); ::     (void)0; :: between_runs.AStopSignal
an ignored hang-up is caught :: tool/stop_signals.cpp :: void tool_catch_stop_signals( ::         if (!was_default) { ::         if (false) { :: between_runs.AHangUp
the lock holder is not named :: link/src/device_lock.cpp :: void describe_holder( ::         snprintf(text.data(), text.size(), "pid %ld (%.60s)", holder, shown.data()); ::         (void)shown; :: between_runs.ALock
the lock wait is not told :: link/src/device_lock.cpp :: device_lock::device_lock( ::         if (!noticed && stream != nullptr && clock_time_left(notice) == 0) { ::         if (false) { :: between_runs.ALock
emulator refuses a command inside a burst :: sim/board_model.cpp :: std::size_t sim_execute( ::     cut_short(board, command); ::     if (board.burst.kind != sim_burst_kind::none) { return refuse(board, command, answer, "comes inside a burst"); } :: SimBurstSequence|between_runs.AnInterrupted
emulator stalls no answer :: sim/serve.cpp :: answer_in_flight shape_answer( ::         answer.bytes.resize(*faults.stall); ::         (void)0; :: between_runs.ABoardThatStops
a new dump file ignores the umask :: paths/file_replace.cpp :: path_replaced path_create( ::     bool done = make_temporary(place, mode, true, made) && fill(made, data, size); ::     bool done = make_temporary(place, mode, true, made) && fchmod(made.fd, mode) == 0 && fill(made, data, size); :: dump_output.ANewFile
the dump is renamed unflushed :: paths/file_replace.cpp :: bool fill( ::            fsync(made.fd) == 0; ::            true; :: dump_output.TheTemporary
a replaced file changes owner :: paths/file_replace.cpp :: bool carry_metadata( ::     return fchown(to, info.st_uid, info.st_gid) == 0 && fchmod(to, info.st_mode & 0777) == 0 && ::     return fchmod(to, info.st_mode & 0777) == 0 && :: dump_output.AnotherUser
a hard-linked file is split :: tool/boardreg/dump_delivery.cpp :: bool deliver_file( ::     if (info.st_nlink == 1 || only_replaced) { ::     if (true) { :: dump_output.AFileWithOtherLinks
any symlink is followed :: paths/path_walk.cpp :: bool may_follow( ::     return !shared || link.st_uid == geteuid() || link.st_uid == directory.st_uid; ::     return true; :: dump_output.Symlinks|shared_paths.AnotherUsersLink
the directory owner's link is not followed :: paths/path_walk.cpp :: bool may_follow( ::     return !shared || link.st_uid == geteuid() || link.st_uid == directory.st_uid; ::     return !shared || link.st_uid == geteuid(); :: dump_output.Symlinks
sticky alone makes a directory shared :: paths/path_walk.cpp :: bool may_follow( ::     const bool shared = (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0; ::     const bool shared = (directory.st_mode & S_ISVTX) != 0 || (directory.st_mode & S_IWOTH) != 0; :: dump_output.Symlinks
links on the way are not checked :: paths/path_walk.cpp :: path_step take_inner_component( ::     status = follow(place.directory, entry, "", info, walk); ::     status = splice_link(place.directory, entry, "", info, walk) ? path_status::resolved : path_status::failed; :: shared_paths.AnotherUsersLink
a swapped name is opened :: paths/path_open.cpp :: int path_open( ::     if (fstat(fd, &opened) != 0 || !path_same_file(opened, place.info)) { ::     if (fstat(fd, &opened) != 0) { :: shared_paths.ANameSwapped
the name is not checked before the rename :: paths/file_replace.cpp :: path_replaced path_replace( ::     if (!path_still(place, info)) { ::     if (false) { :: dump_output.TheNameIsChecked
setuid bits are carried :: paths/file_replace.cpp :: bool carry_metadata( ::     return fchown(to, info.st_uid, info.st_gid) == 0 && fchmod(to, info.st_mode & 0777) == 0 && ::     return fchown(to, info.st_uid, info.st_gid) == 0 && fchmod(to, info.st_mode & 07777) == 0 && :: dump_output.AReplacedFile
ACLs and attributes are dropped :: paths/file_replace.cpp :: bool carry_attributes( ::     const ssize_t listed = flistxattr(from, names.data(), names.size()); ::     const ssize_t listed = 0; :: dump_output.AReplacedFile
a full disk writes in place :: paths/file_replace.cpp :: path_replaced write_temporary( ::         return errno == EACCES || errno == EPERM ? path_replaced::in_place : path_replaced::failed; ::         return path_replaced::in_place; :: dump_output.AFullDisk
no room reserved before writing in place :: tool/boardreg/dump_delivery.cpp :: bool reserve( ::     if (new_size <= old_size) { ::     if (true) { :: dump_output.AFullDisk
a named temporary where an unnamed one would do :: paths/file_replace.cpp :: bool make_temporary( ::     if (unnamed) { ::     if (false) { :: dump_output.AKillDuring
another user's file in a shared directory is written :: paths/path_open.cpp :: bool path_owned_by_another_user( ::     return place.info.st_uid != geteuid() && place.info.st_uid != place.directory_info.st_uid; ::     return false; :: shared_paths.AFileTheCaller
the caller's access is checked only once the board has answered :: tool/boardreg/dump_output.cpp :: bool dump_prepare( ::     return faccessat(place.directory, place.name.data(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == ::     return true || :: shared_paths.AFileTheCaller
a dump is written onto the board's line :: tool/boardreg/dump_delivery.cpp :: bool dump_deliver( ::         if (link != nullptr && link_holds_file(link, target.descriptor) != 0) { ::         if (false) { :: shared_paths.TheBoardsOwnLine
a descriptor the caller never held is written :: tool/boardreg/dump_output.cpp :: bool dump_prepare( ::         return fcntl(target.descriptor, F_GETFD) != -1 || dump_fail(error, "write", path, errno); ::         return true; :: shared_paths.TheBoardsOwnLine
the caller's own terminal is taken for the board :: paths/terminal_device.cpp :: const char* path_own_terminal_refusal( ::     if (ioctl(fd, TIOCGSID, &session) == 0 && session == getsid(0)) { ::     if (false) { :: shared_paths.TheCallersOwnTerminal
an emulator takes a running one's link :: sim/pty_line.cpp :: pid_t served_by( ::     return held && probe.l_pid != getpid() ? probe.l_pid : 0; ::     return 0; :: shared_paths.TheEmulators
the emulator's flash link is replaced :: sim/flash_file.cpp :: bool resolve_flash( ::     if (!path_resolve_or_explain(path, place, path_last::follow, false, reason, refusal)) { ::     if (!path_resolve_or_explain(path, place, path_last::as_itself, false, reason, refusal)) { :: shared_paths.TheEmulators
a load waits for a fifo without limit :: tool/boardreg/load_source.cpp :: bool read_all( ::         const int ready = poll(&entry, 1, timeout_ms == 0 ? -1 : timeout_ms); ::         const int ready = poll(&entry, 1, -1); :: shared_paths.ALoadFromAFifo
escapes reach the terminal :: common/printable_text.cpp :: void printable_copy( ::         const bool escaped = !plain && (length == 1); ::         const bool escaped = false; :: shared_paths.ALockHolders
a fifo without a reader blocks :: tool/boardreg/dump_delivery.cpp :: int open_existing( ::         const int fd = path_open(place, O_WRONLY | O_NONBLOCK); ::         const int fd = path_open(place, O_WRONLY); :: dump_output.AFifo
-w takes values above 255 :: tool/boardset/board_settings.cpp :: bool parse_write_values( ::             if (value > VALUE_MAX) { ::             if (false) { :: boardset_e2e.HelpAndOption
-w takes a trailing character :: tool/boardset/board_settings.cpp :: bool parse_write_values( ::         if (*next != ',' || count == values.size()) { ::         if (count == values.size()) { :: boardset_e2e.HelpAndOption
stray operands ignored :: tool/boardset/boardset.cpp :: int parse_options( ::     return optind < argc ? usage_error() : 0; ::     return 0; :: boardset_e2e.HelpAndOption
the library cannot keep quiet :: link/src/port.cpp :: int serial_close( ::         if (!quiet) { ::         if (true) { :: SerialOpen
the Ansible module trusts the read-back :: ansible/ansible_collections/boardset/board/plugins/modules/board_settings.py :: def main() ::     if back["datavalid"] == 0 or any(back[printed] != wanted[printed] for printed in PRINTED): ::     if False: :: ansible_module
the Ansible module has no timeout :: ansible/ansible_collections/boardset/board/plugins/modules/board_settings.py :: def run_boardset( ::             timeout=module.params["timeout"], ::             timeout=None, :: ansible_module
the Ansible module reports the wanted values in check mode :: ansible/ansible_collections/boardset/board/plugins/modules/board_settings.py :: def main() ::         settings=named(before), ::         settings=named(after), :: ansible_module
the Ansible module takes any timeout :: ansible/ansible_collections/boardset/board/plugins/modules/board_settings.py :: def main() ::     if module.params["timeout"] <= 0: ::     if False: :: ansible_module
the Ansible facts of two boards overwrite each other :: ansible/ansible_collections/boardset/board/plugins/modules/board_settings.py :: def facts( ::     return {fact_name(device): settings, "board_settings": settings} ::     return {"board_settings": settings} :: ansible_module
a board back from a power loss takes a frame's tail :: sim/frame_oracle.hpp :: void drop_until_end() ::         dropping_ = true; ::         dropping_ = false; :: SimDecoder
provisioning takes no device as success :: examples/provision_boards.sh :: devices=$(cat) :: [ -n "$devices" ] || { echo "provision_boards.sh: no device on standard input" >&2; exit 2; } :: true :: many_boards
provisioning trusts the write :: examples/provision_boards.sh :: want= ::     [ "$(printf '%s\n' "$back" | head -n 4)" = "$want" ] || ::     true || :: many_boards
the emulator refuses a stale link into /dev/pts :: sim/pty_line.cpp :: bool may_replace( ::         !is_pty_slave(target.place.info.st_rdev)) { ::         true) { :: boardsim_test.TakesALinkPath
a device of the same number is lost :: link/src/device_list.cpp :: int by_path( ::     return std::strcmp(a, b); // ttyACM01 and ttyACM1 are two devices ::     return 0; :: BoardList
a second signal waits for the settling :: tool/stop_signals.cpp :: void on_stop( ::     if (path != nullptr || caught != 0) { ::     if (path != nullptr) { :: between_runs.ASecondSignal
the emulator leaves a given terminal cooked :: sim/pty_line.cpp :: bool sim_open_device( ::     if (!set_raw(fd)) { ::     if (false) { :: boardsim_test.ServesATerminal
the emulator sits out a delay on a line that hung up :: sim/serve.cpp :: bool hold_back( ::     if (sim_sleep_watching(run.line.master, ms)) { ::     if (sim_sleep_watching(-1, ms)) { :: boardsim_test.ServesATerminal
a close with output pending waits for it :: link/src/unsent_output.cpp :: int close_line( ::     if (!output_pending(fd)) { ::     if (true) { :: UnsentOutput
the send waits without limit :: link/src/exchange.cpp :: bool wait_for_room( ::     switch (line_wait_for(fd, POLLOUT, limit, true)) { ::     switch (line_wait_for(fd, POLLOUT, clock_no_limit(), true)) { :: shared_line.ASendThatCannot
a blocked send ignores a stop :: link/src/exchange.cpp :: bool wait_for_room( ::     switch (line_wait_for(fd, POLLOUT, limit, true)) { ::     switch (line_wait_for(fd, POLLOUT, limit, false)) { :: shared_line.ASendThatCannot
a register read takes any length :: link/src/transfer.cpp :: int serial_read_register( ::     if (payload_length(answer) != 1) { ::     if (false) { :: boardreg_e2e.ANextRun|owed_answers.APaddingBoard
a burst chunk takes a longer answer :: link/src/transfer.cpp :: int run_burst( ::         if (payload_length(answer) != count) { ::         if (payload_length(answer) < count) { :: boardreg_e2e.ALinkFailure
the failure kind is not kept :: link/src/failure.cpp :: int failure_set( ::     last_kind = kind; ::     (void)kind; :: boardreg_e2e.ALinkFailure
a null argument leaves the last reason :: link/src/transfer.cpp :: int serial_read_register( ::         return failure_set(LINK_FAILURE_ARGUMENT, "a null argument"); ::         return -1; :: SerialOpen.ANullArgument
closes pile up in the background :: link/src/unsent_output.cpp :: int close_line( ::     if (closes_pending.fetch_add(1) >= CLOSES_PENDING_MAX) { ::     if (false) { :: UnsentOutput.ClosesLeft
a close that ends in time waits for the bound :: link/src/unsent_output.cpp :: int close_line( ::     while (!job->done && ::     while (true && :: UnsentOutput.ACloseThe
the lock notice names a POSIX lock's holder :: link/src/device_lock.cpp :: void describe_holder( ::             std::strcmp(kind.data(), "FLOCK") == 0 && major_number == major(info.st_dev) && ::             major_number == major(info.st_dev) && :: between_runs.ALock
the lock wait ignores a stop :: link/src/device_lock.cpp :: device_lock::device_lock( ::         if (line_abandoned() || wake_cancel_arrived()) { ::         if (false) { :: shared_line.AStopEndsAWait
the wake-up pipe blocks :: link/src/wake_pipes.cpp :: void make_wake_pipe( ::     if (pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK) != 0) { ::     if (pipe2(ends.data(), O_CLOEXEC) != 0) { :: closed_streams.WithNo
the wake-up pipe is not polled :: link/src/line_wait.cpp :: line_ready line_wait_for( ::         const nfds_t count = abandonable ? 3 : 1; ::         const nfds_t count = 1; :: closed_streams.WithNo|LinkCancel
a resume leaves the flag set :: link/src/wake_pipes.cpp :: void serial_resume( ::     abandon_requested.store(0); ::     (void)0; :: closed_streams.WithNo
moved descriptors lose close-on-exec :: link/src/descriptor.cpp :: int descriptor_above_standard_streams( ::     const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1); ::     const int moved = fcntl(fd, F_DUPFD, STDERR_FILENO + 1); :: closed_streams.WithNo
descriptor 2 may be the link's :: link/src/descriptor.cpp :: int descriptor_above_standard_streams( ::     if (fd > STDERR_FILENO) { ::     if (fd >= STDERR_FILENO) { :: closed_streams.WithNo
a stop during delivery lets it finish :: paths/file_replace.cpp :: bool make_temporary( ::             watch(place.directory, ""); ::             (void)0; :: dump_output.AStopSignal
the note goes to standard output :: tool/boardreg/reg_output.cpp :: void reg_say_closed() ::     fprintf(stderr, "%s\n", LINK_CLOSED_NOTE); ::     fprintf(stdout, "%s\n", LINK_CLOSED_NOTE); :: boardreg_e2e.SetsAndGets
a failure's status is the same for all :: tool/boardreg/reg_status.hpp :: constexpr std::array<reg_failure_row, 9> REG_FAILURE_STATUSES{{ ::     {LINK_FAILURE_TIMEOUT, REG_EXIT_TIMEOUT}, ::     {LINK_FAILURE_TIMEOUT, REG_EXIT_HANGUP}, :: shared_line.ASilentBoard
boardsim --line gone for good exits 0 :: sim/boardsim.cpp :: int main( ::     if (run.line_gone) { ::     if (false) { :: boardsim_test.ServesATerminal
provisioning compares the spelling :: examples/provision_boards.sh :: want= :: ant: $(expr "$ant" + 0) :: ant: $ant :: many_boards
provisioning runs without boardset :: examples/provision_boards.sh :: - :: command -v "$boardset" >/dev/null 2>&1 || { :: true || { :: many_boards
provisioning splits paths at blanks :: examples/provision_boards.sh :: devices=$(cat) ::     BOARDSET=$boardset xargs -0 -r -n 1 -P 8 "$0" --one "$settings" ::     BOARDSET=$boardset tr '\0' '\n' | xargs -r -n 1 -P 8 "$0" --one "$settings" :: many_boards
another user's directory vouches for anything :: paths/path_walk.cpp :: bool vouched( ::     return path_owner_trusted(directory.st_uid) || same_user(entry.st_uid, directory.st_uid) || ::     return true || :: PathWalk|other_users.TheirLinks
another user's link leads anywhere :: paths/path_walk.cpp :: bool land( ::             fine = fine && same_user(inode.st_uid, walk.leads[i].owner); ::             fine = fine && true; :: PathWalk|other_users.TheirLinks
the overflow uid is the same user :: paths/path_walk.cpp :: bool same_user( ::     return a == b && a != OVERFLOW_UID; ::     return a == b; :: PathWalk|dump_output.Symlinks
a link inside a link forgets where the outer one ends :: paths/path_walk.cpp :: bool splice_link( ::         walk.leads[i].end = walk.leads[i].end - walk.at + length; ::         (void)walk.leads[i]; :: PathWalk
without /proc the entry is not walked again :: paths/path_open.cpp :: int reopen_entry( ::     if (fd >= 0 || errno != ENOENT || place.path == nullptr) { ::     if (true) { :: PathWalk.WithoutProc
a dump is written into a pseudo-file :: tool/boardreg/dump_delivery.cpp :: bool deliver_existing( ::     } else if (pseudo = path_pseudo_file_system(fd); pseudo != nullptr) { ::     } else if (pseudo = nullptr; pseudo != nullptr) { :: other_users.PseudoFiles
a load reads a pseudo-file :: tool/boardreg/load_source.cpp :: const char* refusal_of_opened( ::     const char* pseudo = path_pseudo_file_system(fd); ::     const char* pseudo = nullptr; :: other_users.PseudoFiles
a socket is tried as a fifo :: tool/boardreg/dump_output.cpp :: bool dump_prepare( ::     if (S_ISSOCK(mode)) { ::     if (false) { :: other_users.ASocket
a stop signal does not end the wait for a reader :: tool/boardreg/dump_delivery.cpp :: int open_existing( ::         if (tool_stop_signal() != 0) { ::         if (false) { :: other_users.ASocket
a file is written in place where others write :: tool/boardreg/dump_delivery.cpp :: bool deliver_file( ::     const bool only_replaced = !place.vouched || path_in_writable_directory(place); ::     const bool only_replaced = !place.vouched; :: other_users.SecondNames
setuid survives a write in place :: tool/boardreg/dump_delivery.cpp :: bool write_in_place( ::     return ((info.st_mode & (S_ISUID | S_ISGID)) == 0 || fchmod(fd, kept) == 0) && ::     return (true || fchmod(fd, kept) == 0) && :: other_users.SecondNames
a load reads a second name where others write :: tool/boardreg/load_source.cpp :: int open_named( ::     if (S_ISREG(mode) && held.place.info.st_nlink > 1 && path_in_writable_directory(held.place)) { ::     if (false) { :: other_users.SecondNames
a device is opened before it is known to be a terminal :: link/src/port.cpp :: int open_line( ::     reason = path_terminal_refusal(held.place.info.st_rdev); ::     reason = nullptr; :: other_users.ADevice
the emulator opens any device :: sim/pty_line.cpp :: int open_terminal( ::     refusal = S_ISCHR(held.place.info.st_mode) ? path_terminal_refusal(held.place.info.st_rdev) ::     refusal = S_ISCHR(held.place.info.st_mode) ? nullptr :: other_users.ADevice
the emulator replaces another user's link :: sim/pty_line.cpp :: bool may_replace( ::     if (place.info.st_uid != geteuid()) { ::     if (false) { :: other_users.TheEmulator
C1 controls pass as UTF-8 :: common/printable_text.cpp :: void printable_copy( ::         const bool c1_in_utf8 = length == 2 && at[0] == 0xc2 && at[1] <= 0x9f; ::         const bool c1_in_utf8 = false; :: PrintableText
a device name reaches the terminal raw :: tool/boardreg/reg_output.cpp :: void reg_say_open_failed( ::     fprintf(stderr, "ERROR: FAIL TO CONNECT BOARD ON %s: %s\n", printable_name(path).c_str(), ::     fprintf(stderr, "ERROR: FAIL TO CONNECT BOARD ON %s: %s\n", path, :: other_users.ControlCharacters
a negative descriptor is waited on :: link/src/exchange.cpp :: int serial_receive( ::     if (fd < 0) { ::     if (false) { :: SerialReceive.FailsAtOnce
the emulator's log grows without bound :: sim/frame_log.cpp :: bool room_for( ::     if (record.limit == 0 || record.size + bytes <= record.limit) { ::     if (true) { :: boardsim_test.ItsRecordFiles
a log that cannot be written is not said :: sim/frame_log.cpp :: void append( ::     if (written < 0) { ::     if (false) { :: boardsim_test.ItsRecordFiles
temporaries are not watched for a stop :: tool/stop_signals.cpp :: void tool_catch_stop_signals( ::     boardlink::path_watch_temporaries(tool_remove_on_stop); ::     (void)0; :: dump_output.AStopSignal
a close after a failed exchange keeps the lock :: link/src/port.cpp :: int serial_close( ::     if (handle->answered != 0) { ::     if (true) { :: UnsentOutput|between_runs
a refused answer owes nothing :: link/src/line_settling.cpp :: int exchange_settle_refused( ::     return exchange_settle_failed(link, true, trace); ::     return exchange_settle_failed(link, false, trace); :: owed_answers.ARunThatRefuses
an answer of the wrong length owes nothing :: link/src/transfer.cpp :: int refuse_length( ::     return exchange_settle_refused(link, trace); ::     return -1; :: owed_answers.ARunThatRefuses
an answer of the wrong status owes nothing :: link/src/transfer.cpp :: int transfer_exchange( ::         return exchange_settle_refused(link, rules.trace); ::         return -1; :: owed_answers.ARunThatRefuses
an answer without a value owes nothing :: link/src/transfer.cpp :: int serial_read_register( ::         return exchange_settle_refused(*handle, rules.trace); ::         return -1; :: owed_answers.ARunThatRefuses
boardset refuses a block and leaves its own answer :: tool/boardset/board_settings.cpp :: int read_board_settings() ::         (void)link_settle(board_link); ::         (void)0; :: owed_answers.Boardset
SIGQUIT ends a run unsettled :: tool/stop_signals.cpp :: constexpr int NAMED_STOP_SIGNALS[] = { ::     SIGHUP,    SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, ::     SIGHUP,    SIGINT,  SIGHUP,   SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, :: owed_answers.EverySignal|stop_signal_list
SIGPIPE stays caught while the results are written :: tool/stop_signals.cpp :: void tool_writing_results() ::         ::signal(SIGPIPE, SIG_DFL); ::         (void)0; :: owed_answers.LateStale
an answer no command asked for is dropped :: link/src/line_settling.cpp :: int discard_stale_input( ::         } else if (waiting_answer(link.codec, link.fd)) { ::         } else if (false) { :: StrayAnswers
each run of an unheld link inherits the last :: link/src/device_lock.hpp :: exchange_guard(link_cell& link ::             link.in_run = 0; ::             (void)link; :: StrayAnswers
the emulator answers an unsaved write as done :: sim/serve.cpp :: answer_in_flight shape_answer( ::         answer.record.status = 0; ::         (void)0; :: owed_answers.AWriteTheEmulator
the emulator keeps a block it could not save :: sim/serve.cpp :: answer_in_flight shape_answer( ::         run.board.settings = before; ::         (void)before; :: owed_answers.AWriteTheEmulator
the attribute call gives VTIME no time :: link/src/line_settings.cpp :: int serial_set_attributes( ::     return set_line(fd, true, speed, 0, ATTRIBUTES_VTIME); ::     return set_line(fd, true, speed, 0, 0); :: SerialLine
a refused status is called malformed :: link/src/transfer.cpp :: int transfer_exchange( ::         failure_set(LINK_FAILURE_REFUSED, "status %u", answer.status); ::         failure_set(LINK_FAILURE_MALFORMED, "status %u", answer.status); :: SerialStatus
an exchange starts after link_abandon :: link/src/exchange.cpp :: int serial_exchange( ::     if (line_abandoned()) { ::     if (false) { :: SerialAbandon
link_release leaves the link held :: link/src/device_lock.cpp :: int device_lock_release( ::     link.held = 0; ::     (void)0; :: LinkLocks.AHeldLink
a 255-byte name is refused :: paths/path_walk.cpp :: bool next_component( ::     if (length > NAME_MAX) { ::     if (length >= NAME_MAX) { :: PathWalk.TakesNames
a dump onto the board's line by its name is written :: tool/boardreg/dump_delivery.cpp :: bool deliver_existing( ::     } else if (link != nullptr && link_holds_file(link, fd) != 0) { ::     } else if (link == nullptr && link_holds_file(link, fd) != 0) { :: shared_paths.TheBoardsOwnLine
a load's pieces overwrite each other :: tool/boardreg/load_source.cpp :: bool read_all( ::         const ssize_t got = ready < 0 ? -1 : read(fd, data + size, capacity - size); ::         const ssize_t got = ready < 0 ? -1 : read(fd, data, capacity - size); :: owed_answers.LateStale
no time limit gives a full fifo up at once :: tool/boardreg/dump_delivery.cpp :: bool wait_for_room( ::     if (left == 0) { ::     if (left <= 0) { :: dump_output.AFifoFull
the Ansible module writes the values backwards :: ansible/ansible_collections/boardset/board/plugins/modules/board_settings.py :: def main() ::     triple = ",".join(str(wanted[printed]) for printed in PRINTED) ::     triple = ",".join(str(wanted[printed]) for printed in reversed(PRINTED)) :: ansible_module
the Ansible module leaves an unmarked block :: ansible/ansible_collections/boardset/board/plugins/modules/board_settings.py :: def main() ::     differs = before["datavalid"] == 0 or any(wanted[printed] != before[printed] for printed in PRINTED) ::     differs = any(wanted[printed] != before[printed] for printed in PRINTED) :: ansible_module
the Ansible module names every value :: ansible/ansible_collections/boardset/board/plugins/modules/board_settings.py :: def named( ::         settings[parameter] = choices[number] if number < len(choices) else number ::         settings[parameter] = choices[number] :: ansible_module
the Ansible module takes three values for a block :: ansible/ansible_collections/boardset/board/plugins/modules/board_settings.py :: def read_block( ::     if status != 0 or len(values) != 4: ::     if status != 0: :: ansible_module
the list module's filter minds the case :: ansible/ansible_collections/boardset/board/plugins/modules/board_list.py :: def main() ::         boards = [board for board in boards if board["usb_id"] == wanted.lower()] ::         boards = [board for board in boards if board["usb_id"] == wanted] :: ansible_module
the list module swaps the by-id and serial columns :: ansible/ansible_collections/boardset/board/plugins/modules/board_list.py :: - :: COLUMNS = ("device", "usb_id", "by_id", "serial", "manufacturer", "product") :: COLUMNS = ("device", "usb_id", "serial", "by_id", "manufacturer", "product") :: ansible_module
the recipe takes a failed write :: examples/provision_boards.sh :: if [ "${1:-}" = --one ]; then ::         { printf '%s: failed: %s\n' "$device" "$(reason "$out")" >&2; exit 1; } ::         true; :: many_boards
the boot unit comes after the radio software :: packaging/systemd/boardset@.service :: - :: Before=boardset.target :: After=boardset.target :: boot_unit
the boot unit may hold the boot up :: packaging/systemd/boardset@.service :: - :: TimeoutStartSec=30 :: TimeoutStartSec=infinity :: boot_unit
the boot unit cannot open the board :: packaging/systemd/boardset@.service :: - :: SupplementaryGroups=dialout :: NoNewPrivileges=yes :: boot_unit
the boot unit outlives its board :: packaging/systemd/boardset@.service :: - :: BindsTo=dev-%i.device :: Wants=dev-%i.device :: boot_unit
the boot unit waits for a boot, not its board :: packaging/systemd/boardset@.service :: - :: WantedBy=dev-%i.device :: WantedBy=multi-user.target :: boot_unit
the shared library keeps its old CMake name :: link/CMakeLists.txt :: - :: set_target_properties(boardlink_shared PROPERTIES EXPORT_NAME boardlink) :: set_target_properties(boardlink_shared PROPERTIES EXPORT_NAME boardlink_shared) :: install_and_use
link_open_held_with keeps no lock :: link/src/link.cpp :: int link_open_held_with( ::     return open_with(out, path, true, options); ::     return open_with(out, path, false, options); :: boardset_e2e.NoOtherProgramGetsTheLock
the Python write takes an invalid block for the same :: python/boardlink/_board.py :: def write_settings( ::             if held.datavalid and (held.ant, held.led_select, held.led_function) == wanted: ::             if (held.ant, held.led_select, held.led_function) == wanted: :: python_package
the Python burst sends a size of 0 :: python/boardlink/_board.py :: def _size( ::     return _number(name, value, 1, _native.BURST_MAX) ::     return _number(name, value, 0, _native.BURST_MAX) :: python_package
the Python hold is not released on an exception :: python/boardlink/_board.py :: class _Hold: ::         self._board._leave_hold() ::         exception[0] is None and self._board._leave_hold() :: python_package
leaving a nested Python hold releases the outer :: python/boardlink/_board.py :: def _leave_hold( ::         if self._holds.depth == 0 and self._handle: ::         if self._handle: :: python_package
the Python timeout setter reaches no call :: python/boardlink/_board.py :: def timeout(self, value ::         self._apply_options() ::         pass :: python_package
a DeviceError without its errno :: python/boardlink/_errors.py :: class DeviceError( ::         self.errno = _errno_of(reason)  # type: ignore[assignment]  # None where unknown, as OSError's ::         self.errno = None  # type: ignore[assignment] :: python_package
a refused Python answer is not settled :: python/boardlink/_board.py :: def _refuse( ::         if handle: ::         if False: :: python_package
a busy line is given up at the quiet time :: link/src/line_settling.hpp :: - :: constexpr int LINE_QUIET_WAIT_MAX_MS = 300; :: constexpr int LINE_QUIET_WAIT_MAX_MS = 30; :: LineSettle
the quiet wait waits its whole bound :: link/src/line_settling.cpp :: std::size_t wait_for_quiet( ::            line_read_some(fd, clock_limit_from_now(LINE_QUIET_MS), false, chunk.data(), ::            line_read_some(fd, give_up, false, chunk.data(), :: LineSettle
a hung-up line is waited on for quiet :: link/src/line_settling.cpp :: std::size_t wait_for_quiet( ::                           chunk.size(), got) == line_got::bytes) { ::                           chunk.size(), got) != line_got::timed_out) { :: LineSettle
a timed-out send leaves its queue :: link/src/exchange.cpp :: int send_within( ::         (void)tcflush(fd, TCOFLUSH); ::         (void)fd; :: SendFaults.ATimedOutCommand
a settling that ran out is not done again :: link/src/line_settling.cpp :: int discard_stale_input( ::     if (link.unsettled != 0) { ::     if (false) { :: LineSettle.ALinkWhoseSettling
boardset takes the lock per exchange :: tool/boardset/boardset.cpp :: - ::     if (link_open_held_with(&board_link, device_path, &options) == -1) { ::     if (link_open_with(&board_link, device_path, &options) == -1) { :: boardset_e2e.NoOtherProgramGetsTheLock
a named temporary is not removed on stop :: paths/file_replace.cpp :: bool make_temporary( ::             watch(place.directory, made.name.data()); ::             (void)0; :: dump_output.AStopSignalDuringDelivery
the listing shows the serial in the by-id column :: tool/boardreg/board_list.cpp :: void board_print_row( ::             list_field(entry->product_id, shown[2], ""), list_field(entry->by_id, shown[3]), ::             list_field(entry->product_id, shown[2], ""), list_field(entry->serial, shown[3]), :: BoardList.FindsTheUsb
the emulator reopens whatever terminal has the path :: sim/pty_line.cpp :: bool sim_reopen_device( ::         if (fd >= 0 && fstat(fd, &node) == 0 && node.st_rdev == line.device_number && set_raw(fd)) { ::         if (fd >= 0 && fstat(fd, &node) == 0 && set_raw(fd)) { :: SimLine.AReplug
the emulator waits minutes for a host that never reads :: sim/line_send.cpp :: - :: constexpr std::chrono::milliseconds SEND_STALL_LIMIT{3000}; :: constexpr std::chrono::milliseconds SEND_STALL_LIMIT{300000}; :: SimLine.AnAnswerToAHost
the emulator takes a tail after power-up for a frame :: sim/serve.cpp :: void sim_power_loss( ::     run.decoder.drop_until_end(); // the frame half read goes too ::     (void)run.decoder; :: SimLine.APowerLoss
the emulator takes a read of 0 after a signal for no hang-up :: sim/serve.cpp :: void sim_serve( ::                    (got == 0 || (errno != EAGAIN && errno != EINTR))) { ::                    ((errno != EAGAIN && errno != EINTR))) { :: boardsim_test.AHangUpAfterAnInterrupted
a handle's own options ignored :: link/src/handle.hpp :: inline exchange_rules rules_for( ::     return link.has_own != 0 ? rules_of(link.own) : rules_now(); ::     return rules_now(); :: LinkOptions
options given at open not kept :: link/src/port.cpp :: int port_open_with( ::         cell->has_own = 1; ::         cell->has_own = 0; :: LinkOptions
options written past the caller's size :: link/src/link.cpp :: void give_options( ::     std::memcpy(to, &from, std::min(size, sizeof(from))); ::     std::memcpy(to, &from, sizeof(from)); :: LinkOptions
a handle's failures not traced with its records :: link/src/device_lock.hpp :: exchange_guard(link_cell& link, const exchange_rules& rules) ::         : failures_(rules.trace), turn_(link, rules), ::         : failures_(nullptr), turn_(link, rules), :: LinkOptions
the note before the results in one pipe :: tool/boardreg/reg_output.cpp :: void reg_say_closed() ::     tool_flush_standard_output(); ::     (void)0; :: boardreg_e2e.SetsAndGets
a failed settings write exits 0 :: tool/boardset/boardset.cpp :: int run( ::     return written == 0 ? 0 : EXIT_LINK_FAILURE; ::     return 0; :: boardset_e2e.AFailedWrite|fault_matrix
-w takes no blank before a number :: tool/boardset/board_settings.cpp :: bool parse_write_values( ::         while (is_blank(*next)) { ::         while (false) { :: boardset_e2e.WritesUnless
a stopped run says its send failed :: tool/boardset/board_settings.cpp :: void say_send_failed() ::     if (tool_stop_signal() == 0) { ::     if (true) { :: owed_answers.AStoppedBoardset
real-time signals not caught :: tool/stop_signals.cpp :: tool_signal_list tool_stop_signal_list() ::     for (int signal = SIGRTMIN; signal <= SIGRTMAX && list.count < list.signals.size(); ++signal) { ::     for (int signal = SIGRTMIN; false; ++signal) { :: stop_signal_list|owed_answers.EveryCaught
SIGPWR not caught :: tool/stop_signals.cpp :: constexpr int NAMED_STOP_SIGNALS[] = { ::     SIGXCPU,   SIGXFSZ, SIGVTALRM, SIGPROF, SIGPIPE, SIGPWR,  SIGIO, ::     SIGXCPU,   SIGXFSZ, SIGVTALRM, SIGPROF, SIGPIPE, SIGIO, :: stop_signal_list|owed_answers.EveryCaught
a usage error quotes operands raw :: tool/boardreg/reg_output.cpp :: void reg_say_usage_error( ::     fprintf(stderr, "%s\nTry 'boardreg --help'.\n", printable_name(message).c_str()); ::     fprintf(stderr, "%s\nTry 'boardreg --help'.\n", message); :: boardreg_e2e.UsageErrorsQuote
the Python module looks in the current directory :: python/boardlink/_native.py :: def _candidate( ::         return LIBRARY_NAME ::         chosen = LIBRARY_NAME :: python_package
the emulator appends through a second name :: sim/frame_log.cpp :: bool open_append( ::     if (held.place.exists && !S_ISDIR(held.place.info.st_mode) && held.place.info.st_nlink > 1 && ::     if (false && :: boardsim_test.RefusesToStart|shared_paths.TheEmulators
the emulator's records block :: sim/frame_log.cpp :: bool open_append( ::     sim_descriptor fd(path_open(held.place, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK, 0666)); ::     sim_descriptor fd(path_open(held.place, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK, 0666)); (void)fcntl(fd.get(), F_SETFL, O_WRONLY | O_APPEND); :: boardsim_test.AnUnreadFifo
the emulator's log forgets an earlier run's bytes :: sim/frame_log.cpp :: bool open_append( ::     record.size = S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) : 0; ::     record.size = 0; :: boardsim_test.ItsRecordFiles
the emulator's log stops short of its bound :: sim/frame_log.cpp :: bool room_for( ::     if (record.limit == 0 || record.size + bytes <= record.limit) { ::     if (record.limit == 0 || record.size + bytes < record.limit) { :: boardsim_test.ItsRecordFiles
the emulator serves the caller's own terminal :: sim/pty_line.cpp :: int open_terminal( ::     if (const char* own = path_own_terminal_refusal(fd); own != nullptr) { ::     if (const char* own = nullptr; own != nullptr) { :: shared_paths.TheCallersOwnTerminal
the flash opens a fifo swapped in and waits :: sim/flash_file.cpp :: bool sim_load_flash( ::     const int fd = path_open(held.place, O_RDONLY | O_NONBLOCK); ::     const int fd = path_open(held.place, O_RDONLY); :: SimFlash
a file is the same whatever its type :: paths/path_open.cpp :: bool path_same_file( ::            (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT); ::            true; :: SimFlash
load reads another user's fifo :: tool/boardreg/load_source.cpp :: int open_named( ::     if (path_owned_by_another_user(held.place)) { ::     if (false) { :: shared_paths.ALoadFromAFifo
the one-step resolve judges only the last entry :: paths/path_quick.cpp :: path_status path_resolve_quick( ::     if (path == nullptr || !way_is_trusted(path)) { ::     if (path == nullptr) { :: PathWalk.AnotherUsers
a walked open may take a controlling terminal :: paths/path_open.cpp :: int path_open( ::     flags |= O_NOFOLLOW | O_NOCTTY | O_CLOEXEC; ::     flags |= O_NOFOLLOW | O_CLOEXEC; :: PathOpen
a stop just after the rename ends the run :: tool/stop_signals.cpp :: void hold_stops_for_commit( ::     sigprocmask(committing ? SIG_BLOCK : SIG_UNBLOCK, &stop_set, nullptr); ::     (void)committing; :: dump_output.AStopSignalJustAfter
U+009F printed as it is :: common/printable_text.cpp :: void printable_copy( ::         const bool c1_in_utf8 = length == 2 && at[0] == 0xc2 && at[1] <= 0x9f; ::         const bool c1_in_utf8 = length == 2 && at[0] == 0xc2 && at[1] < 0x9f; :: PrintableText
any answer length taken :: link/src/transfer.cpp :: int transfer_check_length( ::     if (implied < 0 || carried == static_cast<std::size_t>(implied)) { ::     if (true) { :: owed_answers.AStaleBurst|owed_answers.APaddingBoard
a load chunk takes any answer :: link/src/transfer.cpp :: int run_burst( ::             if (transfer_check_length(*handle, rules, command, answer) != 0) { ::             if (false) { :: owed_answers.APaddingBoard
the settings read takes any length :: link/src/transfer.cpp :: long implied_length( ::         return write ? 0 : static_cast<long>(SETTINGS_BLOCK_LENGTH); ::         return write ? 0 : -1; :: owed_answers.AStaleBurst|owed_answers.APaddingBoard
a second answer in one read vanishes :: link/src/exchange.cpp :: receive_outcome receive_answer( ::     if (taken == receive_outcome::answer && within_run && ::     if (taken == receive_outcome::answer && false && :: fault_matrix|boardset_e2e.TwoAnswers
a burst ends without a quiet line :: link/src/transfer.cpp :: int run_burst( ::     if (exchange_end_run(*handle, rules, longest) != 0) { ::     if (false) { :: StrayAnswers.ACopyAfterTheNext
a held run ends without a quiet line :: link/src/line_settling.cpp :: int exchange_end_held_run( ::     return several ? exchange_end_run(link, rules, longest) : 0; ::     return 0; :: StrayAnswers
link_settle says settled without the owed answer :: link/src/link.cpp :: int link_settle( ::     return handle->unsettled == 0 ? 0 : -1; ::     return 0; :: LinkSettle
a single stale byte is left on the line :: link/src/line_settling.cpp :: int discard_stale_input( ::     if (queued > 0) { ::     if (queued > 1) { :: StaleInput
any stale frame in a run is an answer :: link/src/line_settling.cpp :: bool answer_comes( ::                 seen = passes_as_answer(slip_frame_view(coder)); ::                 seen = true; :: StaleInput
the close ignores the handle's own quiet :: link/src/port.cpp :: int serial_close( ::     const bool quiet = quiet_for(*handle); ::     const bool quiet = serial_quiet(); :: LinkOptions
a byte on the cancel pipe is no cancel :: link/src/wake_pipes.cpp :: bool wake_take_cancel( ::     if (written) { ::     if (false) { :: LinkCancel
the device lock's wait reads no cancel byte :: link/src/device_lock.cpp :: device_lock::device_lock( ::         if (line_abandoned() || wake_cancel_arrived()) { ::         if (line_abandoned()) { :: LinkCancel
a handle decodes with the process's codec :: link/src/exchange.cpp :: int serial_exchange( ::     switch (receive_answer(link.codec, answer, link.fd, limit, rules, within_run)) { ::     switch (receive_answer(codec, answer, link.fd, limit, rules, within_run)) { :: SerialExchange.AHandleNever
a hold is not its thread's :: link/src/handle_turn.cpp :: int turn_take( ::         const bool free = link.turn_depth == 0 || pthread_equal(link.turn_owner, self) != 0; ::         const bool free = true; :: LinkLocks
link_cancel sets nothing :: link/src/handle_turn.cpp :: void turn_cancel( ::     link.cancel_requested.store(1); ::     (void)0; :: LinkCancel
the waits do not watch the handle's cancel :: link/src/wake_pipes.cpp :: bool line_abandoned() ::     return abandon_requested.load() != 0 || (link != nullptr && link->cancel_requested.load() != 0); ::     return abandon_requested.load() != 0; :: LinkCancel
LIST
)

# Replaces the line; exits 3 when it is not there.
apply_edit() {
    FROM=$1 TO=$2 AFTER=$3 perl -e '
        my ($from, $to, $after) = @ENV{qw(FROM TO AFTER)};
        my $armed = $after eq "-";
        my $done = 0;
        my @lines = <STDIN>;
        for (@lines) {
            if (!$armed) { $armed = index($_, $after) >= 0; next; }
            if (!$done && $_ eq "$from\n") { $_ = "$to\n"; $done = 1; }
        }
        print @lines;
        exit($done ? 0 : 3);'
}

# Every edit must still apply before anything is built: a list that no
# longer matches the code fails at once.
# Splits one entry of the list into name, file, after, from, to and tests.
split_entry() {
    local rest
    name=${1%% :: *}; rest=${1#* :: }
    file=${rest%% :: *}; rest=${rest#* :: }
    after=${rest%% :: *}; rest=${rest#* :: }
    from=${rest%% :: *}; rest=${rest#* :: }
    to=${rest%% :: *}; tests=${rest#* :: }
}

stale=0
while IFS= read -r entry; do
    [ -z "$entry" ] && continue
    split_entry "$entry"
    if ! apply_edit "$from" "$to" "$after" <"$root/$file" >/dev/null; then
        echo "NO LONGER APPLIES: $name ($file)"
        stale=$((stale + 1))
    fi
done <<<"$MUTANTS"
[ "$stale" -eq 0 ] || exit 1

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$scratch"
echo "building a scratch copy in $scratch"
cmake -S "$scratch" -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBOARDSET_BUILD_BENCH=OFF >/dev/null
cmake --build "$scratch/build" >/dev/null

# The targets that the tests matching a CTest pattern run, and the programs:
# a mutant rebuilds only what its tests need.
targets_of() {
    (cd "$scratch/build" && ctest --show-only=json-v1 -R "$1") | python3 -c '
import json, os, sys
targets = {"boardset", "boardreg", "boardsim"}
for test in json.load(sys.stdin)["tests"]:
    command = test.get("command", [])
    if command and os.path.dirname(command[0]) == sys.argv[1]:
        targets.add(os.path.basename(command[0]))
print(" ".join(sorted(targets)))' "$scratch/build"
}

# Whether the entry numbered $1 is one of this run's.
chosen() {
    [ $(($1 % share_count)) -eq "$share_index" ] &&
        { [ -z "$only" ] || [[ "$name" =~ $only ]]; }
}

killed=0
survivors=()
broken=()
left=0
number=0
while IFS= read -r entry; do
    [ -z "$entry" ] && continue
    split_entry "$entry"
    number=$((number + 1))
    chosen "$number" || continue
    if [ "$deadline" -gt 0 ] && [ "$(date +%s)" -ge "$deadline" ]; then
        left=$((left + 1))
        continue
    fi
    if ! apply_edit "$from" "$to" "$after" <"$root/$file" >"$scratch/$file"; then
        echo "NO LONGER APPLIES: $name ($file)"
        broken+=("$name")
        cp "$root/$file" "$scratch/$file"
        continue
    fi
    # Nothing they run may read the list this loop reads: stdin is /dev/null.
    if ! cmake --build "$scratch/build" --target $(targets_of "$tests") >"$scratch/build.log" 2>&1 \
        </dev/null; then
        echo "DOES NOT BUILD: $name"
        tail -n 20 "$scratch/build.log"
        broken+=("$name")
    # The tests mostly wait on the emulator's delays: more at once than cores.
    elif (cd "$scratch/build" && ctest -R "$tests" -j "$(($(nproc) * 2))" --timeout 120 \
        >"$scratch/test.log" 2>&1 </dev/null); then
        echo "SURVIVED: $name (tests: $tests)"
        survivors+=("$name")
    else
        echo "killed: $name"
        killed=$((killed + 1))
    fi
    cp "$root/$file" "$scratch/$file"
done <<<"$MUTANTS"

# Every mutant must have been tried: a loop that ended early fails the run.
expected=0
number=0
while IFS= read -r entry; do
    [ -z "$entry" ] && continue
    split_entry "$entry"
    number=$((number + 1))
    if chosen "$number"; then
        expected=$((expected + 1))
    fi
done <<<"$MUTANTS"
untried=$((expected - killed - ${#survivors[@]} - ${#broken[@]} - left))
echo "$killed killed, ${#survivors[@]} survived, ${#broken[@]} no longer apply or build, $untried untried"
[ "$left" -eq 0 ] || echo "$left left for lack of time"
[ ${#survivors[@]} -eq 0 ] && [ ${#broken[@]} -eq 0 ] && [ "$untried" -eq 0 ]
