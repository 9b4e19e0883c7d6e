/* SPDX-License-Identifier: MIT */
/* Reads the board's settings block through the installed boardlink library,
 * from C: one locked exchange of the settings read command.
 *
 *   read_settings /dev/ttyACM0 */
#include <boardlink/link.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: read_settings <device>\n");
        return 2;
    }
    link_set_timeout(5000);
    link_set_quiet(1);
    link_handle link = NULL;
    if (link_open(&link, argv[1]) != 0) {
        fprintf(stderr, "read_settings: %s: %s\n", argv[1], link_last_error());
        return 1;
    }
    struct command_record command;
    memset(&command, 0, sizeof command);
    command.id = CMD_READ_SETTINGS;
    struct answer_record answer;
    if (link_transact(link, command, &answer) != 0) {
        fprintf(stderr, "read_settings: %s: %s\n", argv[1], link_last_error());
        link_close(link);
        return 1;
    }
    /* Filled now; still refused unless carried out and the whole block. */
    if (answer.status != LINK_STATUS_DONE ||
        link_record_length(answer.len_msb, answer.len_lsb) < 4) {
        fprintf(stderr, "read_settings: %s: the board refused the read\n", argv[1]);
        (void)link_settle(link);
        link_close(link);
        return 1;
    }
    printf("datavalid: %u\nant: %u\nled select: %u\nled function: %u\n", answer.payload[0],
           answer.payload[1], answer.payload[2], answer.payload[3]);
    return link_close(link) == 0 ? 0 : 1;
}
