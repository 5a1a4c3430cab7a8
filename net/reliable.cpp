// Reliable messages between the client and the race server: the numbered
// outgoing queue resent until acknowledged, the incoming packets delivered
// in number order, the server's messages and text commands, and the file
// upload that rides on them.
#include "net/client.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/bike_setup.h"
#include "bike/bike_setters.h"
#include "core/alloc.h"
#include "core/file.h"
#include "core/message.h"
#include "platform/log.h"
#include "race/demo.h"
#include "race/gates.h"
#include "race/race_control.h"
#include "race/results.h"
#include "track/erosion.h"

// One record serves both lists: an outgoing node holds a datagram built here, with send_time
// setting when the head may be resent, while a pending node holds a whole received datagram and
// leaves send_time at 0.
struct PacketNode {
    double send_time;
    PacketNode *next;
    uint32_t number;
    int length;
    uint8_t datagram[NET_DATAGRAM_MAX + 1];   // incoming ones are kept whole
};

// The outgoing FIFO: only its head is ever sent, and it leaves only when an acknowledgement
// carries its number, so one packet is in flight at a time; the tail pointer lets new_packet
// append without walking the list.
static PacketNode *outgoing_packets;
static PacketNode *outgoing_tail;
static int outgoing_count;
// The number given to the next outgoing packet; it wraps as an unsigned 32-bit count.
static uint32_t outgoing_counter;
// Packets that came ahead of expected_counter, kept sorted by their distance ahead of it, with no
// number twice.
static PacketNode *pending_reliable_messages;
static int pending_count;
// The number of the next incoming packet to hand to handle_reliable_message.
static uint32_t expected_counter;
// Keeps the queue-full notice to one log line until free_packet_lists clears it.
static int queue_full_reported;

// Upload state: the open file, set while a transfer runs; upload_ready, set by the server's
// "sendready"; the command sent after the last chunk; and the time the next chunk may go.
GameFile *upload_file;
int upload_ready;
char upload_end_text[UPLOAD_END_LENGTH];
double next_upload_time;

int outgoing_packet_count(void)
{
    return outgoing_count;
}

int pending_packet_count(void)
{
    return pending_count;
}

uint32_t expected_packet_number(void)
{
    return expected_counter;
}

void free_packet_lists(void)
{
    // The loop reference binds to the copies in the local array, so the statics still point at
    // freed nodes until the lines after the loop clear them.
    for (PacketNode *lists[2] = {outgoing_packets, pending_reliable_messages}; PacketNode *&node : lists)
        while (node) {
            PacketNode *next = node->next;
            checked_free(node);
            node = next;
        }
    outgoing_packets = outgoing_tail = nullptr;
    pending_reliable_messages = nullptr;
    outgoing_count = pending_count = 0;
    // Numbering restarts at 0 both ways, as a new connection expects.
    outgoing_counter = expected_counter = 0;
    queue_full_reported = 0;
}

static PacketNode *new_packet(void)
{
    // calloc leaves send_time at 0, so a node that becomes the head is sent at the first
    // send_reliable_head.
    PacketNode *node = (PacketNode *)checked_calloc(1, sizeof(PacketNode));
    if (!node)
        fatal_out_of_memory();
    node->number = outgoing_counter++;
    node->datagram[0] = PACKET_RELIABLE;
    // Header: type byte, slot at 1, key at 5, number at 9. The slot and key may be stale here;
    // send_reliable_head writes them again on every send.
    put_u32(node->datagram + 1, (uint32_t)own_slot);
    put_u32(node->datagram + 5, session_key);
    put_u32(node->datagram + 9, node->number);
    node->length = RELIABLE_OUT_HEADER;
    if (outgoing_tail)
        outgoing_tail->next = node;
    else
        outgoing_packets = node;
    outgoing_tail = node;
    outgoing_count++;
    return node;
}

int queue_reliable_message(int type, const void *body, int length)
{
    if (net_socket == -1) {
        print_message("Not connected to server");
        return 0;
    }
    // Only erosion and keep-alive messages are refused at the limit; every other type is queued
    // past OUTGOING_QUEUE_MAX.
    if (outgoing_count >= OUTGOING_QUEUE_MAX && (type == MESSAGE_EROSION || type == MESSAGE_KEEP_ALIVE)) {
        if (!queue_full_reported)
            log_printf("Outgoing queue full: erosion and keep-alive messages dropped\n");
        queue_full_reported = 1;
        return 0;
    }
    PacketNode *node = new_packet();
    node->datagram[node->length++] = (uint8_t)type;
    // The body is cut to what fits after the header and type byte; a longer body is truncated and
    // still reported as queued (1).
    int room = RELIABLE_OUT_MAX - node->length;
    if (length > room)
        length = room;
    if (length > 0 && body) {
        memcpy(node->datagram + node->length, body, (size_t)length);
        node->length += length;
    }
    return 1;
}

void send_reliable_head(void)
{
    PacketNode *head = outgoing_packets;
    // Before the welcome the server takes no packet: a message queued then
    // (a keep-alive answer) waits for the slot and key it must carry.
    if (!head || net_socket == -1 || own_slot == NET_NO_SLOT)
        return;
    double now = net_now();
    // After a send the head waits RELIABLE_RESEND before going again, until its acknowledgement
    // removes it.
    if (head->send_time > now)
        return;
    head->send_time = now + RELIABLE_RESEND;
    put_u32(head->datagram + 1, (uint32_t)own_slot);
    put_u32(head->datagram + 5, session_key);
    // A failed send is reported only when socket_error_name is set; the packet stays at the head
    // and is resent at its next time.
    if (send_datagram(net_socket, head->datagram, head->length, &server_address) < 0 && socket_error_name) {
        char text[128];
        snprintf(text, sizeof text, "sendto error (%.100s)", socket_error_name);
        print_message(text);
    }
}

void receive_acknowledgement(const uint8_t *data, int length)
{
    // An acknowledgement counts only if its number, at byte 1, is the head's; stale or repeated
    // ones are ignored.
    if (length < 5 || !outgoing_packets || get_u32(data + 1) != outgoing_packets->number)
        return;
    PacketNode *head = outgoing_packets;
    outgoing_packets = head->next;
    if (!outgoing_packets)
        outgoing_tail = nullptr;
    outgoing_count--;
    checked_free(head);
}

void receive_reliable_packet(const uint8_t *data, int length)
{
    if (length < RELIABLE_IN_HEADER || length > NET_DATAGRAM_MAX)
        return;
    uint32_t number = get_u32(data + 1);
    // The distance is taken unsigned, so it survives wraparound. With expected 10, number 12 gives
    // 2, to be kept pending; number 9 gives 0xffffffff, which is -1 as int32 and so counts as
    // delivered before.
    uint32_t ahead = number - expected_counter;
    // A packet too far ahead gets no acknowledgement, so the server sends it again later.
    if (ahead > RELIABLE_AHEAD_MAX && (int32_t)ahead > 0)
        return;   // too far ahead: neither kept nor acknowledged

    // Packets delivered before are acknowledged again too, as the server keeps resending one whose
    // acknowledgement was lost.
    uint8_t ack[ACK_SIZE];
    ack[0] = PACKET_ACK;
    put_u32(ack + 1, (uint32_t)own_slot);
    put_u32(ack + 5, session_key);
    put_u32(ack + 9, number);
    if (net_socket != -1 && send_datagram(net_socket, ack, sizeof ack, &server_address) < 0 &&
        socket_error_name) {
        char text[128];
        snprintf(text, sizeof text, "sendto error (%.100s)", socket_error_name);
        print_message(text);
    }

    if ((int32_t)ahead < 0)
        return;   // delivered before
    if (ahead == 0) {
        expected_counter++;
        handle_reliable_message(data, length);
        // After the expected packet, pending ones that now continue the sequence are delivered in
        // order, with expected_counter moving up each time.
        while (pending_reliable_messages && pending_reliable_messages->number == expected_counter) {
            PacketNode *node = pending_reliable_messages;
            pending_reliable_messages = node->next;
            pending_count--;
            expected_counter++;
            handle_reliable_message(node->datagram, node->length);
            checked_free(node);
        }
        return;
    }
    PacketNode **link = &pending_reliable_messages;
    // The walk stops at the first node not nearer than the new one. With expected 10 and pending
    // 12 and 15, number 14 (4 ahead) passes 12 (2) and stops at 15 (5), so it goes between them.
    while (*link && (*link)->number - expected_counter < ahead)
        link = &(*link)->next;
    // A packet already pending is dropped; its acknowledgement went out above.
    if (*link && (*link)->number == number)
        return;
    PacketNode *node = (PacketNode *)checked_calloc(1, sizeof(PacketNode));
    if (!node)
        fatal_out_of_memory();
    node->number = number;
    node->length = length;
    // The length was checked against NET_DATAGRAM_MAX on entry, so the copy fits the node's
    // buffer.
    memcpy(node->datagram, data, (size_t)length);
    node->next = *link;
    *link = node;
    pending_count++;
}

// ---- messages from the server ------------------------------------------------------------

static void take_gate_records(const uint8_t *data, int length)
{
    // The offsets here count from the start of the packet, header included; a message for another
    // session id is ignored.
    if (length < GATES_HEADER_SIZE || get_u32(data + 6) != session_id)
        return;
    uint32_t count = get_u32(data + 10);
    // The count is capped by the records the length holds, so no read goes past the datagram.
    uint32_t room = (uint32_t)(length - GATES_HEADER_SIZE) / GATE_RECORD_SIZE;
    if (count > room)
        count = room;
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *r = data + GATES_HEADER_SIZE + i * GATE_RECORD_SIZE;
        uint32_t slot = get_u32(r), gate = get_u32(r + 4), tic = get_u32(r + 8);
        // A checkpoint missed comes as the tic 0xffffffff: no time (-1),
        // but it counts as passed.
        if (slot >= NET_NO_SLOT || (int)slot == own_slot || gate >= NET_GATE_INDEX_MAX ||
            (tic > NET_TIC_MAX && tic != NET_GATE_MISSED))
            continue;
        BikeState *bike = get_slot_bike((int)slot);
        if (!bike)
            continue;
        set_gate_time(bike, (int)gate, tic == NET_GATE_MISSED ? -1 : (int)tic);
        // Each record sets gates passed to its gate plus one; a later record for the same bike
        // overrides an earlier one.
        set_gates_passed(bike, (int)gate + 1);
    }
    // Results are written once per message, even when every record was skipped.
    write_results();
}

void handle_reliable_message(const uint8_t *data, int length)
{
    if (length < RELIABLE_IN_HEADER + 1 || length > NET_DATAGRAM_MAX)
        return;
    const uint8_t *body = data + RELIABLE_IN_HEADER + 1;
    // The checks above keep body_length between 0 and NET_DATAGRAM_MAX minus the header, so the
    // text copy below fits its buffer with its terminator.
    int body_length = length - RELIABLE_IN_HEADER - 1;
    switch (data[RELIABLE_IN_HEADER]) {
    case MESSAGE_TEXT: {
        // Shown and recorded as one line, whatever bytes a server sends.
        char text[NET_DATAGRAM_MAX + 1];
        memcpy(text, body, (size_t)body_length);
        text[body_length] = '\0';
        blank_control_bytes(text);
        print_message(text);
        write_demo_chunk(2, text, (int)strlen(text));
        break;
    }
    case MESSAGE_KEEP_ALIVE:
        // The answer is queued reliably; 25 is the text's length without its terminator. With the
        // outgoing queue full it is dropped.
        queue_reliable_message(MESSAGE_KEEP_ALIVE, "Roger that!  Still alive!", 25);
        break;
    case MESSAGE_GATES: take_gate_records(data, length); break;
    case MESSAGE_COMMAND: run_server_command((const char *)body, body_length); break;
    case MESSAGE_EROSION:
        // Erosion applies only when the first four body bytes match session_id; the rest is queued
        // and also recorded as demo chunk 5.
        if (body_length >= 4 && get_u32(body) == session_id) {
            queue_erosion_message(body + 4, body_length - 4);
            write_demo_chunk(5, body + 4, body_length - 4);
        }
        break;
    default: break;
    }
}

// ---- server commands ---------------------------------------------------------------------

// The command word followed by a blank or the end; the rest after it.
static const char *command_word(const char *text, const char *word)
{
    // "knockout 5" for the word "knockout" gives " 5"; "knockouts" gives null.
    size_t n = strlen(word);
    if (strncmp(text, word, n) != 0 || (text[n] != '\0' && text[n] != ' ' && text[n] != '\t'))
        return nullptr;
    return text + n;
}

static void set_off_course_value(const char *text, float *value)
{
    char *end;
    errno = 0;
    double v = strtod(text, &end);
    // Text with no number, infinity, NaN and values beyond 3.0e38 are refused, so the float cast
    // stays finite; text after the number is ignored.
    if (end == text || !std::isfinite(v) || fabs(v) > 3.0e38) {
        log_printf("Server command refused: %.100s\n", text);
        return;
    }
    *value = (float)v;
}

static void run_knockout(const char *rest)
{
    long last = 0;
    int i = 0;
    const char *p = rest;
    // Up to KNOCKOUT_ENTRIES integers are read, each clamped to 0..KNOCKOUT_MAX. The entries left
    // over take the last value read, or 0 when none was: "3 7" fills 3, 7, 7, 7 and so on.
    for (; i < KNOCKOUT_ENTRIES; i++) {
        char *end;
        long v = strtol(p, &end, 10);
        if (end == p)
            break;
        p = end;
        last = v < 0 ? 0 : v > (long)KNOCKOUT_MAX ? (long)KNOCKOUT_MAX : v;
        crash_delay_table[i] = (int)last;
    }
    for (; i < KNOCKOUT_ENTRIES; i++)
        crash_delay_table[i] = (int)last;
}

// A decimal number after optional blanks, read as unsigned 32 bits: 1 when
// one is there. A negative or too large one reads as 2^32, which no session
// id equals.
static int read_unsigned(const char **text, uint64_t *value)
{
    const char *p = *text;
    while (*p == ' ' || *p == '\t')
        p++;
    int negative = *p == '-';
    if (*p == '+' || *p == '-')
        p++;
    if (*p < '0' || *p > '9')
        return 0;
    uint64_t v = 0;
    for (; *p >= '0' && *p <= '9'; p++)
        v = v > 0xffffffffu ? v : v * 10 + (uint64_t)(*p - '0');
    *value = negative || v > 0xffffffffu ? 0x100000000u : v;
    *text = p;
    return 1;
}

static void run_erode(const char *text)
{
    char *end;
    // The read starts after "erode", expecting a session id and then an amount.
    const char *p = text + 5;
    uint64_t id = 0;
    int read = read_unsigned(&p, &id);
    long amount = read ? strtol(p, &end, 10) : 0;
    if (!read || end == p) {
        print_message("Malformed erode command received");
        return;
    }
    // A command for another session is dropped without a message.
    if (id != session_id)
        return;
    if (amount < 0 || amount > NET_EROSION_AMOUNT_MAX) {
        log_printf("Server command refused: %.100s\n", text);
        return;
    }
    // From -1, an amount of 0 only sets erosion to 0, with no demo chunk and no reload.
    if (erosion_amount == -1 && amount == 0) {
        erosion_amount = 0;
        return;
    }
    erosion_amount = (int)amount;
    char chunk[32];
    snprintf(chunk, sizeof chunk, "erode %d", erosion_amount);
    write_demo_chunk(3, chunk, (int)strlen(chunk));
    // Only a positive amount makes the track reload.
    if (amount > 0)
        force_track_reload = 1;
}

static void run_redirect(const char *rest)
{
    while (*rest == ' ' || *rest == '\t')
        rest++;
    int n = (int)strlen(rest);
    // Blanks on either side are trimmed, and the target is cut to REDIRECT_LENGTH bytes.
    while (n > 0 && (rest[n - 1] == ' ' || rest[n - 1] == '\t'))
        n--;
    if (n > REDIRECT_LENGTH)
        n = REDIRECT_LENGTH;
    memcpy(redirect_target, rest, (size_t)n);
    redirect_target[n] = '\0';
    redirect_time = net_now() + REDIRECT_DELAY;
    char text[200];
    snprintf(text, sizeof text, "Redirecting to '%s' in 10 seconds", redirect_target);
    // Control bytes from the target are blanked in the shown line only; redirect_target keeps
    // them.
    blank_control_bytes(text);
    print_message(text);
}

void run_server_command(const char *command, int length)
{
    if (!command || length < 0)
        return;
    char text[NET_DATAGRAM_MAX + 1];
    if (length > NET_DATAGRAM_MAX)
        length = NET_DATAGRAM_MAX;
    memcpy(text, command, (size_t)length);
    // The copy is cut to NET_DATAGRAM_MAX bytes and terminated, so a command ends at its first
    // zero byte.
    text[length] = '\0';
    const char *rest;
    if (!strcmp(text, "no_arcade")) {
        arcade_physics_forbidden = 1;
        if (bike_setup.arcade.selected == 1)
            print_message("Arcade physics disabled");
        for (int slot = 0; slot < BIKE_SLOT_COUNT; slot++) {
            BikeState *bike = get_slot_bike(slot);
            // Arcade physics goes off for every existing bike not ridden remotely.
            if (bike && rider_kind[slot] != RIDER_REMOTE)
                set_arcade_physics(bike, 0);
        }
    } else if (!strncmp(text, "off_course_bias", 15)) {
        set_off_course_value(text + 15, &off_course_bias);
    } else if (!strncmp(text, "off_course_scale", 16)) {
        set_off_course_value(text + 16, &off_course_scale);
    } else if ((rest = command_word(text, "knockout"))) {
        run_knockout(rest);
    } else if (command_word(text, "erode")) {
        run_erode(text);
    } else if (!strcmp(text, "sendready")) {
        // Only the exact word opens the pacing in step_file_upload.
        upload_ready = 1;
    } else if (command_word(text, "senddenied")) {
        print_message("Send file denied");
        upload_ready = 0;
        stop_file_upload();
    } else if ((rest = command_word(text, "redirect"))) {
        run_redirect(rest);
    }
}

// ---- erosion and upload ------------------------------------------------------------------

void send_erode_record(const uint8_t *message, int length)
{
    // With no socket, the record goes straight to the local erosion queue, with no length check.
    if (net_socket == -1) {
        queue_erosion_message(message, length);
        return;
    }
    if (length < 0 || length > EROSION_MESSAGE_MAX)
        return;
    uint8_t body[4 + EROSION_MESSAGE_MAX];
    put_u32(body, session_id);
    memcpy(body + 4, message, (size_t)length);
    queue_reliable_message(MESSAGE_EROSION, body, 4 + length);
}

void stop_file_upload(void)
{
    if (upload_file)
        file_close(upload_file);
    upload_file = nullptr;
    // Emptying the end text means no "namefile" command goes out for a stopped transfer.
    upload_end_text[0] = '\0';
}

int start_file_upload(const char *name)
{
    char path[96];
    if (!build_folder_path("@outgoing/", name, path, sizeof path)) {
        print_message("Can't open file");
        return 0;
    }
    if (upload_file) {
        print_message("Stopping previous transfer");
        stop_file_upload();
    }
    upload_file = file_open(path, "rb");
    if (!upload_file) {
        print_message("Can't open file");
        return 0;
    }
    snprintf(upload_end_text, sizeof upload_end_text, "namefile %s", name);
    // Chunks flow only after the server answers "sendready"; "senddenied" closes the file.
    queue_reliable_message(MESSAGE_COMMAND, "sendfile", 8);
    print_message("Sending file");
    return 1;
}

void step_file_upload(void)
{
    if (!upload_ready || !upload_file)
        return;
    double now = net_now();
    if (now < next_upload_time)
        return;
    // One chunk per UPLOAD_PACING, each sent as "sendpart -" followed by up to UPLOAD_CHUNK file
    // bytes.
    next_upload_time = now + UPLOAD_PACING;
    uint8_t body[10 + UPLOAD_CHUNK];
    memcpy(body, "sendpart -", 10);
    int n = file_read(upload_file, body + 10, UPLOAD_CHUNK);
    if (n > 0) {
        queue_reliable_message(MESSAGE_COMMAND, body, 10 + n);
        return;
    }
    char end[UPLOAD_END_LENGTH];
    // The end text is copied first because stop_file_upload empties it; once the read gives no
    // more bytes, the command "namefile" with the name closes the transfer.
    snprintf(end, sizeof end, "%s", upload_end_text);
    stop_file_upload();
    queue_reliable_message(MESSAGE_COMMAND, end, (int)strlen(end));
}
