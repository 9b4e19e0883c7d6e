/* SPDX-License-Identifier: MIT */
/* A C program that drives the line with the record calls alone: link_open,
 * link_send and link_receive on the handle's descriptor, link_close; every
 * result checked before what it filled is read. Prints the settings block
 * as four numbers, or the reason. */
#include <boardlink/link.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    link_set_timeout(5000);
    link_handle link = NULL;
    if (link_open(&link, argv[1]) != 0) {
        return 1;
    }
    const int fd = link_descriptor(link);
    struct command_record command;
    memset(&command, 0, sizeof command);
    command.id = CMD_READ_SETTINGS;
    struct answer_record answer;
    int result = 1;
    if (fd < 0 || link_descriptor(NULL) != -1) {
        printf("no descriptor\n");
    } else if (link_send(command, fd) != 0 || link_receive(&answer, fd) != 0) {
        printf("%s\n", link_last_error());
    } else if (answer.id != CMD_READ_SETTINGS || answer.status != LINK_STATUS_DONE ||
               link_record_length(answer.len_msb, answer.len_lsb) < 4) {
        printf("refused\n");
    } else {
        printf("%u %u %u %u\n", answer.payload[0], answer.payload[1], answer.payload[2],
               answer.payload[3]);
        result = 0;
    }
    return link_close(link) == 0 ? result : 1;
}
