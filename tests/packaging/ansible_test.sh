#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Ansible module against the emulator, offline: changed then unchanged,
# check mode, a missing device, and its documentation.
set -euo pipefail
build_dir=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
for tool in ansible-playbook ansible-doc; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed: skipped"; exit 77; }
done

source "$source_dir/scripts/with_boardsim.sh"
export ANSIBLE_COLLECTIONS_PATH="$source_dir/ansible"
export ANSIBLE_LOCAL_TEMP="$scratch/ansible-local" ANSIBLE_REMOTE_TEMP="$scratch/ansible-remote"
export ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3
export HOME="$scratch" # nothing of the user's configuration

board="$scratch/board"
flash="$scratch/flash.bin"
log="$scratch/frames.log"
start_boardsim "$build_dir/boardsim" "$board" --settings 0,0,0,0 --flash "$flash" --log "$log"

# play NAME CHECK_MODE EXPECT_CHANGED [DEVICE [TIMEOUT]]: one run of the module,
# asserted inside.
play() {
    local name=$1 check=$2 changed=$3 device=${4:-$board} timeout=${5:-10}
    cat >"$scratch/$name.yml" <<PLAY
- hosts: localhost
  connection: local
  gather_facts: false
  tasks:
    - name: set the board
      boardset.board.board_settings:
        device: "$device"
        antenna: external
        led_select: wwan
        led_function: gpio
        boardset: "$build_dir/boardset"
        timeout: $timeout
      check_mode: $check
      register: result
      ignore_errors: true
    - name: the outcome
      ansible.builtin.assert:
        that: $changed
PLAY
    # Bounded: a module that waits for ever fails here, not at the test's limit.
    timeout 30 ansible-playbook -i localhost, "$scratch/$name.yml" >"$scratch/$name.out" 2>&1 ||
        { echo "$name:"; cat "$scratch/$name.out"; exit 1; }
}
writes() { grep -c '^30 ' "$log" || true; }

play first false "result.changed and not result.failed and result.settings.antenna == 'external'"
[ "$(od -An -tx1 "$flash" | tr -d ' \n')" = "01010001" ] || { echo "flash after the first run"; exit 1; }
[ "$(writes)" = 1 ] || { echo "the first run wrote $(writes) times"; exit 1; }

play second false "not result.changed and not result.failed and ansible_facts.board_settings.led_function == 'gpio'"
[ "$(writes)" = 1 ] || { echo "the second run wrote"; exit 1; }

printf '\001\000\001\000' >"$scratch/other.bin"
stop_boardsims
cp "$scratch/other.bin" "$flash"
rm -f "$board.tty"
start_boardsim "$build_dir/boardsim" "$board" --flash "$flash" --log "$log"
play check true "result.changed and result.diff.before.antenna == 'internal' and result.diff.after.antenna == 'external' and result.settings.antenna == 'internal' and result.settings.led_select == 'wpan' and ansible_facts.board_settings.antenna == 'internal'"
cmp -s "$flash" "$scratch/other.bin" || { echo "check mode changed the flash"; exit 1; }

play missing false "result.failed and 'FAIL TO CONNECT BOARD' in result.msg" "$scratch/no-such-board"

# A timeout that is not a positive number is refused before anything runs.
for bad in 0 -5; do
    play "timeout$bad" false "result.failed and 'positive' in result.msg" "$board" "$bad"
done

# A silent board: the module gives up at its timeout with rc 124.
start_boardsim "$build_dir/boardsim" "$scratch/silent" --silent
started=$SECONDS
play silent false "result.failed and result.rc == 124" "$scratch/silent" 2
[ $((SECONDS - started)) -lt 20 ] || { echo "the silent board took $((SECONDS - started)) s"; exit 1; }

# A board that acknowledges the write (its third command: the module reads,
# then boardset -w reads and writes) and keeps nothing: the read-back fails it.
start_boardsim "$build_dir/boardsim" "$scratch/forgetful" --fault-at 3 --forget
play forgetful false "result.failed and 'after writing' in result.msg" "$scratch/forgetful"

# A board that holds a valid block and keeps nothing of the write: the
# read-back is valid but different, and that fails too.
start_boardsim "$build_dir/boardsim" "$scratch/stubborn" --settings 1,0,0,0 --fault-at 3 --forget
play stubborn false "result.failed and 'after writing' in result.msg" "$scratch/stubborn"

# A write whose answer is bad: boardset exits 0 and says FAIL TO SEND.
start_boardsim "$build_dir/boardsim" "$scratch/refusing" --fault-at 3 --letter k
play refusing false "result.failed and 'FAIL TO SEND' in result.msg" "$scratch/refusing"

# An answer that gives no block of four values is no block.
start_boardsim "$build_dir/boardsim" "$scratch/garbled" --letter k
play garbled false "result.failed and 'FAIL TO READ OUT BOARD' in result.msg" "$scratch/garbled"

# settings NAME BOARD ANTENNA SELECT FUNCTION EXPECT: the module with these values.
settings() {
    cat >"$scratch/$1.yml" <<PLAY
- hosts: localhost
  connection: local
  gather_facts: false
  tasks:
    - name: set the board
      boardset.board.board_settings:
        device: "$2"
        antenna: $3
        led_select: $4
        led_function: $5
        boardset: "${BOARDSET_UNDER_TEST:-$build_dir/boardset}"
      register: result
      ignore_errors: true
    - name: the outcome
      ansible.builtin.assert:
        that: $6
PLAY
    timeout 30 ansible-playbook -i localhost, "$scratch/$1.yml" >"$scratch/$1.out" 2>&1 ||
        { echo "$1:"; cat "$scratch/$1.out"; exit 1; }
}
flash_of() { od -An -tx1 "$1" | tr -d ' \n'; }

# The values go in their order: a triple that reads otherwise backwards.
start_boardsim "$build_dir/boardsim" "$scratch/ordered" --flash "$scratch/ordered.bin"
settings ordered "$scratch/ordered" external wpan tx "result.changed and not result.failed"
[ "$(flash_of "$scratch/ordered.bin")" = "01010100" ] ||
    { echo "the ordered board holds $(flash_of "$scratch/ordered.bin")"; exit 1; }

# A block not marked valid is written even when it holds the wanted values.
start_boardsim "$build_dir/boardsim" "$scratch/unmarked" --settings 0,1,0,1 \
    --flash "$scratch/unmarked.bin"
settings unmarked "$scratch/unmarked" external wwan gpio "result.changed and not result.failed"
[ "$(flash_of "$scratch/unmarked.bin")" = "01010001" ] || { echo "the unmarked block stayed"; exit 1; }

# A value outside the module's names is shown as its number, not a crash.
start_boardsim "$build_dir/boardsim" "$scratch/odd" --settings 1,2,0,0
settings odd "$scratch/odd" external wwan tx \
    "result.changed and not result.failed and result.before.antenna == 2"

# A boardset that exits 0 with only three values gave no block: a failure
# that says so, not a traceback.
printf '#!/bin/sh\nprintf "datavalid: 1\\nant: 0\\nled select: 0\\n"\n' >"$scratch/three"
chmod +x "$scratch/three"
BOARDSET_UNDER_TEST="$scratch/three" settings three "$scratch/odd" external wwan tx \
    "result.failed and result.msg == 'boardset printed no settings block'"

# The list module's filter, in either case, on what boardreg list prints.
printf '#!/bin/sh\nprintf "/dev/ttyACM0\\t1d50:6089\\t-\\t0001\\tMaker\\tConcentrator\\n/dev/ttyUSB0\\t0403:6001\\t-\\t-\\t-\\t-\\n"\n' \
    >"$scratch/lister"
chmod +x "$scratch/lister"
for wanted in 1d50:6089 1D50:6089; do
    cat >"$scratch/list.yml" <<PLAY
- hosts: localhost
  connection: local
  gather_facts: false
  tasks:
    - name: the boards of one id
      boardset.board.board_list:
        boardreg: "$scratch/lister"
        usb_id: "$wanted"
      register: listed
    - name: only that board, its columns in place
      ansible.builtin.assert:
        that:
          - listed.boards | length == 1
          - listed.boards[0].device == '/dev/ttyACM0'
          - listed.boards[0].serial == '0001'
          - listed.boards[0].by_id is none
PLAY
    timeout 30 ansible-playbook -i localhost, "$scratch/list.yml" >"$scratch/list.out" 2>&1 ||
        { echo "list $wanted:"; cat "$scratch/list.out"; exit 1; }
done

# Two boards on one host: each keeps its own fact.
start_boardsim "$build_dir/boardsim" "$scratch/left" --settings 1,0,0,0
start_boardsim "$build_dir/boardsim" "$scratch/right" --settings 1,1,1,1
cat >"$scratch/two.yml" <<PLAY
- hosts: localhost
  connection: local
  gather_facts: false
  tasks:
    - name: the left board
      boardset.board.board_settings:
        device: "$scratch/left"
        boardset: "$build_dir/boardset"
    - name: the right board
      boardset.board.board_settings:
        device: "$scratch/right"
        boardset: "$build_dir/boardset"
    - name: both facts survive
      ansible.builtin.assert:
        that:
          - lookup('vars', 'board_settings_' + ('$scratch/left' | regex_replace('[^A-Za-z0-9]+', '_') | trim('_'))).antenna == 'internal'
          - lookup('vars', 'board_settings_' + ('$scratch/right' | regex_replace('[^A-Za-z0-9]+', '_') | trim('_'))).antenna == 'external'
          - board_settings.led_function == 'gpio'
    - name: the boards boardreg list finds
      boardset.board.board_list:
        boardreg: "$build_dir/boardreg"
      register: listed
    - name: a list, whatever this host has
      ansible.builtin.assert:
        that: listed.boards is sequence and not listed.changed
PLAY
timeout 30 ansible-playbook -i localhost, "$scratch/two.yml" >"$scratch/two.out" 2>&1 ||
    { echo "two boards:"; cat "$scratch/two.out"; exit 1; }

ansible-doc boardset.board.board_settings >"$scratch/doc" 2>&1 || { cat "$scratch/doc"; exit 1; }
grep -q "led_function" "$scratch/doc" || { echo "ansible-doc rendered no options"; exit 1; }
echo "ansible test passed"
