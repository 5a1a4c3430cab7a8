// The client's datagram readers against hostile and edge-case packets,
// reliable delivery, server commands and rider strings; a raw socket plays
// the server and another a stranger.
#include "net/client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <functional>
#include <unistd.h>
#include <string>
#include <vector>

#include "app/shell.h"
#include "app/stock_shapes.h"
#include "core/file.h"
#include "core/message.h"
#include "race/gates.h"
#include "race/demo.h"
#include "race/history.h"
#include "race/race_state.h"
#include "support/test_support.h"
#include "track/erosion.h"

namespace {

// The newest message line sits one slot before next_line, wrapping past 0 to MESSAGE_LINES - 1.
std::string last_message()
{
    int i = (message_log.next_line + MESSAGE_LINES - 1) % MESSAGE_LINES;
    return message_log.lines[i];
}

// Encodes v with put_u32, so packets use the byte order the client reads. The four bytes come back
// as a string so packets can be built by concatenation.
std::string u32(uint32_t v)
{
    uint8_t b[4];
    put_u32(b, v);
    return std::string((const char *)b, 4);
}

// Passes bytes straight to the datagram handler, skipping the socket read that run_net_client
// does, so a packet takes effect at once without sleeping.
void feed(const std::string &bytes)
{
    handle_server_datagram((const uint8_t *)bytes.data(), (int)bytes.size());
}

// A raw UDP socket on 127.0.0.1 at a free port.
struct RawSocket {
    int fd = -1;
    SocketAddress address{};
    RawSocket()
    {
        // sin_port stays 0, so bind picks a free port. getsockname reads that port back into
        // address, which port() and send targets use; 16 is sizeof(sockaddr_in).
        fd = open_udp_socket();
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, (sockaddr *)&a, sizeof a);
        socklen_t n = sizeof a;
        getsockname(fd, (sockaddr *)&a, &n);
        address.length = 16;
        address.address = a;
    }
    ~RawSocket() { close_socket(fd); }
    int port() const { return ntohs(address.address.sin_port); }
    void send(const std::string &bytes, const SocketAddress &to) const
    {
        send_datagram(fd, bytes.data(), (int)bytes.size(), &to);
    }
    // Every datagram waiting (the socket is non-blocking).
    std::vector<std::string> drain() const
    {
        std::vector<std::string> out;
        uint8_t b[2048];
        SocketAddress from;
        // Waits up to about 200 ms for a first datagram, sleeping 1 ms after each empty read. Once
        // something has arrived, the first empty read ends the loop, so tests get what was already
        // sent without waiting further.
        for (int tries = 0; tries < 200; tries++) {
            int n = receive_datagram(fd, b, sizeof b, &from);
            if (n < 0) {
                if (!out.empty())
                    break;
                usleep(1000);
                continue;
            }
            out.emplace_back((const char *)b, (size_t)n);
        }
        return out;
    }
};

struct ClientTest : testing::Test {
    RawSocket server;
    void SetUp() override
    {
        // Points the client at this test's raw socket and runs one client step. That step opens
        // net_socket and sends the contact datagram the first test reads.
        stock_models_ok = 1;
        std::string target = "127.0.0.1:" + std::to_string(server.port());
        set_connect_target(target.c_str());
        run_net_client();
        ASSERT_NE(net_socket, -1);
    }
    void TearDown() override
    {
        disconnect_from_server();
        set_connect_target(nullptr);
    }
    // The client's address as the server sees it.
    SocketAddress client_address()
    {
        sockaddr_in a{};
        socklen_t n = sizeof a;
        getsockname(net_socket, (sockaddr *)&a, &n);
        // The address is set to loopback so the raw sockets have a destination they can send to,
        // whatever local address getsockname reports.
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        SocketAddress s{};
        s.length = 16;
        s.address = a;
        return s;
    }
    void welcome(uint32_t slot = 3, uint32_t key = 77, uint32_t version = 6)
    {
        // A type-2 datagram with slot, key and version. The defaults, slot 3 and key 77, are the
        // values later expected packets carry.
        feed("\x02" + u32(slot) + u32(key) + u32(version));
    }
};

TEST_F(ClientTest, ContactPacketAndWelcomeFromStrangerOrServer)
{
    std::vector<std::string> got = server.drain();
    ASSERT_EQ(got.size(), 1u);
    const std::string &c = got[0];
    // The single contact datagram is 21 bytes. The checks read byte 1 as the password flag, 41 at
    // offset 9 and client_id at offset 13.
    ASSERT_EQ(c.size(), 21u);
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(c[1], 0);   // no password
    EXPECT_EQ(get_u32((const uint8_t *)c.data() + 9), 41u);
    EXPECT_EQ(get_u32((const uint8_t *)c.data() + 13), client_id);

    SocketAddress to = client_address();
    RawSocket stranger;
    const std::string welcome_bytes = "\x02" + u32(5) + u32(9) + u32(6);
    // The stranger sends the same welcome bytes to the client's real socket; only the sender
    // differs, so the drop comes from the sender alone.
    stranger.send(welcome_bytes, to);
    // The 20 ms sleep lets the datagram arrive before run_net_client reads the socket.
    usleep(20000);
    run_net_client();
    EXPECT_EQ(client_state, CLIENT_CONTACTING) << "a stranger's welcome is dropped";
    EXPECT_EQ(own_slot, NET_NO_SLOT);

    server.send(welcome_bytes, to);
    usleep(20000);
    run_net_client();
    EXPECT_EQ(client_state, CLIENT_SENDING_INFO);
    EXPECT_EQ(own_slot, 5);
    EXPECT_EQ(session_key, 9u);
    got = server.drain();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back()[0], CLIENT_SENDING_INFO) << "last send 0: the info goes at once";
}

TEST_F(ClientTest, PasswordProofIsFourBytesOfAnyPassword)
{
    uint32_t short_proof = password_proof("a", 1234);
    uint32_t long_proof = password_proof(std::string(500, 'p').c_str(), 1234);
    // Proofs differ between a 1-byte and a 500-byte password, and between keys 1234 and 1235.
    EXPECT_NE(short_proof, long_proof);
    EXPECT_NE(password_proof("a", 1235), short_proof) << "the key is part of the proof";
    snprintf(join_password, sizeof join_password, "secret");
    welcome();
    // Clearing last_send_time makes the next run_net_client send the info datagram at once,
    // without waiting.
    last_send_time = 0;
    run_net_client();
    std::vector<std::string> got = server.drain();
    ASSERT_FALSE(got.empty());
    const uint8_t *info = (const uint8_t *)got.back().data();
    ASSERT_EQ(info[0], CLIENT_SENDING_INFO);
    // RIPEMD-160 of "secret" and the key's bytes 4d 00 00 00 begins
    // 97 aa c6 bc (worked out apart from the game's digest); the field
    // carries those four bytes the other way round.
    EXPECT_EQ(got.back().substr(9, 4), std::string("\xbc\xc6\xaa\x97"));
    // Cleared so later tests in the process send no password.
    join_password[0] = '\0';
}

// Each case: packets fed after a welcome, then a check of the client.
struct PacketCase {
    const char *name;
    std::vector<std::string> packets;
    std::function<void()> check;
};

TEST_F(ClientTest, HostileAndEdgePacketsTable)
{
    // Each case starts from a fresh welcome (slot 3, key 77, state CLIENT_SENDING_INFO) and checks
    // that odd bytes either change nothing or end the join. In the shown-text cases, line feed,
    // carriage return and DEL each become one blank, while the escape byte is left as sent.
    const PacketCase cases[] = {
        {"welcome in another state changes nothing",
         {"\x02" + u32(9) + u32(1) + u32(6)},
         [] { EXPECT_EQ(own_slot, 3); EXPECT_EQ(session_key, 77u); }},
        {"short race packet ignored", {std::string("\x04") + u32(0)}, [] {
             EXPECT_EQ(client_state, CLIENT_SENDING_INFO);
         }},
        {"unknown track ends the join",
         {"\x04" + u32(4) + u32(0) + u32(3) + u32(100) + std::string(20, 'd') + "nowhere"},
         [] {
             EXPECT_EQ(client_state, CLIENT_DISCONNECTING);
             EXPECT_EQ(last_message(), "Can't find track 'nowhere'\n");
         }},
        {"text packet is shown as text, not a format",
         {"\x10%n%s%x"},
         [] {
             EXPECT_EQ(last_message(), "%n%s%x");
             EXPECT_EQ(client_state, CLIENT_DISCONNECTING);
         }},
        {"unknown track's name shown on one line",
         {"\x04" + u32(4) + u32(0) + u32(3) + u32(100) + std::string(20, 'd') + "no\nwhere\x1b"},
         [] { EXPECT_EQ(last_message(), "Can't find track 'no where\x1b'\n"); }},
        {"text packet's control bytes shown as blanks",
         {"\x10Kicked\r\n\x1b[30mhidden\x7f"},
         [] { EXPECT_EQ(last_message(), "Kicked  \x1b[30mhidden "); }},
        {"redirect with a wrong client id ignored", {"\x19" + u32(12345) + "elsewhere"}, [] {
             EXPECT_EQ(connect_target != nullptr, true);
             EXPECT_EQ(client_state, CLIENT_SENDING_INFO);
         }},
        {"time packet before syncing ignored", {"\x0a" + u32(0) + u32(100) + u32(0)}, [] {
             EXPECT_EQ(highest_server_tic, 0u);
         }},
        {"new session before syncing ignored", {"\x0e" + u32(9)}, [] { EXPECT_EQ(session_id, 0u); }},
    };
    for (const PacketCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The reset undoes what the previous case left, because a welcome only takes effect while
        // contacting, as the first case checks.
        client_state = CLIENT_CONTACTING;
        own_slot = NET_NO_SLOT;
        session_id = 0;
        welcome();
        for (const std::string &p : c.packets)
            feed(p);
        c.check();
    }
}

// A client placed in a state of a session without the race being loaded.
void place_in_state(int state)
{
    // Slot 3, key 77 and session 40 match what the session tables' packets carry. The acked slot
    // and the tic counters are cleared, so each case sees only its own packet's effect.
    own_slot = 3;
    session_key = 77;
    session_id = 40;
    client_state = state;
    acked_rider_slot = NET_NO_SLOT;
    highest_server_tic = 0;
    server_tic_estimate = 0;
}

TEST_F(ClientTest, SessionPacketsBoundsTable)
{
    struct Case {
        const char *name;
        int state;
        std::string packet;
        std::function<void()> check;
    };
    const std::string s = u32(40);
    // Each packet is a type byte, then session id 40. Slot 160, gate 161, the older session 39,
    // server tic 0 and tics above 2^30 are ignored. A rider packet for the own slot 3 moves the
    // state on but leaves slot 3's kind and strings untouched. In the state case, tic 600 is taken
    // before a record count of 0xffffffff is found too large for the 47 bytes that follow.
    const Case cases[] = {
        {"rider slot 160 ignored", CLIENT_TRACK_ACK, "\x06" + s + u32(160) + "cr125\n1\nx",
         [] { EXPECT_EQ(acked_rider_slot, (uint32_t)NET_NO_SLOT); EXPECT_EQ(client_state, CLIENT_TRACK_ACK); }},
        {"rider in own slot acknowledged, ours kept", CLIENT_TRACK_ACK, "\x06" + s + u32(3) + "kx125||||\n99\nOther",
         [] {
             EXPECT_EQ(client_state, CLIENT_BIKE_ACK);
             EXPECT_EQ(acked_rider_slot, 3u);
             EXPECT_EQ(slot_kinds[3], 0);
             EXPECT_STREQ(net_rider_info[3].name, "");
             EXPECT_STREQ(net_rider_info[3].number, "");
         }},
        {"rider of a stale session ignored", CLIENT_TRACK_ACK, "\x06" + u32(39) + u32(5) + "cr125",
         [] { EXPECT_EQ(client_state, CLIENT_TRACK_ACK); }},
        {"rider taken", CLIENT_TRACK_ACK, "\x06" + s + u32(5) + "cr125||||\n12\nAnn",
         [] {
             EXPECT_EQ(acked_rider_slot, 5u);
             EXPECT_EQ(slot_kinds[5], 5);
             EXPECT_STREQ(net_rider_info[5].name, "Ann");
             EXPECT_EQ(client_state, CLIENT_BIKE_ACK);
         }},
        {"own rider gate 161 ignored", CLIENT_BIKE_ACK, "\x08" + s + u32(161) + "x",
         [] { EXPECT_EQ(client_state, CLIENT_BIKE_ACK); }},
        {"time with server tic 0 ignored", CLIENT_SYNCING, "\x0a" + s + u32(0) + u32(0),
         [] { EXPECT_EQ(client_state, CLIENT_SYNCING); }},
        {"time past 2^30 ignored", CLIENT_SYNCING, "\x0a" + s + u32((1u << 30) + 1) + u32(0),
         [] { EXPECT_EQ(highest_server_tic, 0u); }},
        {"time syncs", CLIENT_SYNCING, "\x0a" + s + u32(500) + u32(0),
         [] {
             EXPECT_EQ(client_state, CLIENT_RUNNING);
             EXPECT_EQ(highest_server_tic, 500u);
             EXPECT_EQ(server_tic_estimate, 500);
             EXPECT_EQ(current_tic, 500);
         }},
        {"states with a count past the datagram", CLIENT_RUNNING,
         "\x0b" + s + u32(600) + u32(0) + u32(0xffffffffu) + std::string(47, '\0'),
         [] {
             EXPECT_EQ(highest_server_tic, 600u);
             EXPECT_EQ(last_message(), "State packet too small");
         }},
        {"new session older ignored", CLIENT_RUNNING, "\x0e" + u32(39),
         [] { EXPECT_EQ(client_state, CLIENT_RUNNING); }},
        {"new session newer", CLIENT_RUNNING, "\x0e" + u32(41),
         [] { EXPECT_EQ(client_state, CLIENT_RESTART); EXPECT_EQ(session_id, 41u); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        place_in_state(c.state);
        feed(c.packet);
        c.check();
    }
}

// A server reliable datagram: number, type, body.
std::string reliable(uint32_t number, int type, const std::string &body)
{
    // The header is type 0x11, a four-byte packet number and a one-byte message type: six bytes
    // before the body.
    return "\x11" + u32(number) + std::string(1, (char)type) + body;
}

TEST_F(ClientTest, ReliableDeliveryInOrderAndBounds)
{
    place_in_state(CLIENT_RUNNING);
    server.drain();
    // With the six-byte header this body makes a 1000-byte datagram, which must still be delivered
    // whole.
    const std::string big(1000 - 6, 'b');
    feed(reliable(2, MESSAGE_TEXT, "two"));
    feed(reliable(2, MESSAGE_TEXT, "two again"));
    EXPECT_EQ(pending_packet_count(), 1) << "a second copy while it waits is dropped";
    // Packet 1 is also held, waiting for 0.
    feed(reliable(1, MESSAGE_TEXT, big));
    EXPECT_EQ(pending_packet_count(), 2);
    // Packet 0 is the expected one. It is shown and releases 1 and 2 in turn, so nothing stays
    // pending and the next expected number is 3.
    feed(reliable(0, MESSAGE_TEXT, "zero"));
    EXPECT_EQ(pending_packet_count(), 0);
    EXPECT_EQ(expected_packet_number(), 3u);
    // The three lines in order, the big one whole.
    int last = (message_log.next_line + MESSAGE_LINES - 1) % MESSAGE_LINES;
    EXPECT_STREQ(message_log.lines[last], "two");
    // Two slots back is packet 0's line; packet 1's long line lies between the two.
    EXPECT_EQ(std::string(message_log.lines[(last + MESSAGE_LINES - 2) % MESSAGE_LINES]), "zero");

    // With 3 expected, 260 is 257 ahead and dropped, while 259 is exactly 256 ahead and held.
    feed(reliable(3 + 257, MESSAGE_TEXT, "far"));
    EXPECT_EQ(pending_packet_count(), 0) << "beyond 256 ahead: not kept";
    feed(reliable(3 + 256, MESSAGE_TEXT, "edge"));
    EXPECT_EQ(pending_packet_count(), 1);
    // Packet 1 was already delivered, so this copy is dropped and the expected number stays 3.
    feed(reliable(1, MESSAGE_TEXT, "old"));
    EXPECT_EQ(expected_packet_number(), 3u);

    // Acknowledgements: one for each packet but the far one.
    std::vector<std::string> acks = server.drain();
    int count = 0, far = 0;
    for (const std::string &a : acks)
        if (a.size() == 13 && a[0] == PACKET_ACK) {
            count++;
            far += get_u32((const uint8_t *)a.data() + 9) == 260u;
        }
    EXPECT_EQ(count, 6);
    EXPECT_EQ(far, 0);
}

// Chat lines (message 19) with the bytes a server not ours may send: each
// is one line on the message line, and the recording gets the line shown.
TEST_F(ClientTest, ChatLineControlBytesTable)
{
    struct Case {
        const char *name;
        std::string body;
        std::string shown;
    };
    // Inner line feeds and carriage returns, other bytes below 0x20 and DEL each become one blank.
    // Only the last line break of the body stays, as a line feed, so "\r\n\n" ends in two blanks
    // and "\n". ESC and bytes from 0x80 pass unchanged, and NUL ends the text.
    const Case cases[] = {
        {"plain line", "Ann: hi there", "Ann: hi there"},
        {"NUL ends the line", std::string("Ann: before\0after", 18), "Ann: before"},
        {"line feed inside", "Ann: one\ntwo", "Ann: one two"},
        {"carriage return", "Ann: \rBob: fake", "Ann:  Bob: fake"},
        {"a final line feed stays", "Ann: done\n", "Ann: done\n"},
        {"only the last of the final line breaks stays", "Ann: a\r\n\n", "Ann: a  \n"},
        {"colour escapes are kept", "Ann: \x1b[31mred\x1b[0m", "Ann: \x1b[31mred\x1b[0m"},
        {"tab, bell, backspace, unit separator", "Ann:\t\a\b\x1f!", "Ann:    !"},
        {"DEL", "Ann: del\x7f", "Ann: del "},
        {"bytes from 0x80 on are kept", "Ann: \x80" "caf\xc3\xa9\xff", "Ann: \x80" "caf\xc3\xa9\xff"},
    };
    place_in_state(CLIENT_RUNNING);
    hide_spam = 0;
    // With a record file open, each shown chat line is also written to the demo.
    demo_record_file = file_open("@demos/chat.kzdemo", "wb");
    ASSERT_NE(demo_record_file, nullptr);
    // The first chunk's length is XORed with this, so zero leaves it unchanged.
    demo_record_prev_length = 0;
    uint32_t number = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int before = message_log.next_line;
        feed(reliable(number++, MESSAGE_TEXT, c.body));
        // However many line breaks the body holds, exactly one log line is added.
        EXPECT_EQ(message_log.next_line, (before + 1) % MESSAGE_LINES) << "one line";
        EXPECT_EQ(last_message(), c.shown);
    }
    ASSERT_EQ(file_close(demo_record_file), 0);
    demo_record_file = nullptr;

    // One chat chunk per line, holding the line as shown.
    std::string bytes;
    ASSERT_TRUE(read_file(test_home_dir() + "demos/chat.kzdemo", &bytes));
    size_t at = 0;
    uint32_t previous = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LE(at + 9, bytes.size());
        // Each chunk is a four-byte length XORed with the previous chunk's length, then skipped
        // bytes up to offset 8, then byte 8 equal to 2, then the text. For example, "Ann: hi
        // there" (13) is stored as 13, and "Ann: before" (11) as 11 ^ 13 = 6.
        uint32_t length = get_u32((const uint8_t *)bytes.data() + at) ^ previous;
        EXPECT_EQ(bytes[at + 8], 2);
        ASSERT_LE(at + 9 + length, bytes.size());
        EXPECT_EQ(bytes.substr(at + 9, length), c.shown);
        previous = length;
        at += 9 + length;
    }
    // No bytes follow the last chunk.
    EXPECT_EQ(at, bytes.size());
}

TEST_F(ClientTest, ServerCommandsTable)
{
    place_in_state(CLIENT_RUNNING);
    struct Case {
        std::string command;
        std::function<void()> check;
    };
    // A single knockout value fills all 16 entries; a list sets entries in order and zeroes the
    // rest, and no value zeroes them all. Values are held between 0 and 460800: 999999 and
    // 99999999999 become 460800, and -3 becomes 0.
    const Case cases[] = {
        {"knockout 5", [] { for (int v : crash_delay_table) EXPECT_EQ(v, 5); }},
        {"knockout 999999 -3",
         [] {
             EXPECT_EQ(crash_delay_table[0], 460800);
             for (int i = 1; i < 16; i++) EXPECT_EQ(crash_delay_table[i], 0);
         }},
        {"knockout 99999999999", [] { for (int v : crash_delay_table) EXPECT_EQ(v, 460800); }},
        {"knockout", [] { for (int v : crash_delay_table) EXPECT_EQ(v, 0); }},
        {"off_course_bias 4.5", [] { EXPECT_FLOAT_EQ(off_course_bias, 4.5f); }},
        {"off_course_bias nan", [] { EXPECT_FLOAT_EQ(off_course_bias, 4.5f); }},
        {"off_course_scale inf", [] { EXPECT_FLOAT_EQ(off_course_scale, 1.5f); }},
        {"erode 7", [] { EXPECT_EQ(last_message(), "Malformed erode command received"); }},
        {"erode 39 12", [] { EXPECT_EQ(erosion_amount, -1) << "another session"; }},
        {"erode 40 0", [] { EXPECT_EQ(erosion_amount, 0); EXPECT_EQ(force_track_reload, 0); }},
        {"erode 40 999999", [] { EXPECT_EQ(erosion_amount, 0) << "past the bound"; }},
        {"erode 40 12", [] { EXPECT_EQ(erosion_amount, 12); EXPECT_EQ(force_track_reload, 1); }},
        {"erode -4294967256 13", [] { EXPECT_EQ(erosion_amount, 12) << "not a session id"; }},
        {"erode 4294967336 13", [] { EXPECT_EQ(erosion_amount, 12) << "past 32 bits"; }},
        {"redirect   host:1234   ", [] { EXPECT_STREQ(redirect_target, "host:1234"); }},
        {"redirect a\nb\x1b", [] { EXPECT_EQ(last_message(), "Redirecting to 'a b\x1b' in 10 seconds"); }},
        {"sendready", [] { EXPECT_EQ(upload_ready, 1); }},
        {"senddenied", [] { EXPECT_EQ(upload_ready, 0); EXPECT_EQ(last_message(), "Send file denied"); }},
    };
    // Starting values: -1 shows whether any erode was taken, and 1.5 shows whether a scale was
    // refused. NaN and infinity leave the old value. erode needs an id and an amount, and acts
    // only for session 40 within bounds. It sets force_track_reload only for a nonzero amount. Ids
    // that wrap to 40 are refused (4294967336 - 2^32 = 40). A redirect target is trimmed of
    // blanks.
    erosion_amount = -1;
    force_track_reload = 0;
    off_course_scale = 1.5f;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        run_server_command(c.command.data(), (int)c.command.size());
        c.check();
    }
    // Cleared so later tests do not see a pending track reload.
    force_track_reload = 0;
}

TEST_F(ClientTest, OutgoingQueueBoundDropsOnlyErosionAndKeepAlive)
{
    place_in_state(CLIENT_RUNNING);
    for (int i = 0; i < OUTGOING_QUEUE_MAX; i++)
        ASSERT_EQ(queue_reliable_message(MESSAGE_TEXT, "x", 1), 1);
    // At the bound, erosion and keep-alive messages are refused with 0, while chat is still queued
    // past it.
    EXPECT_EQ(queue_reliable_message(MESSAGE_EROSION, "x", 1), 0);
    EXPECT_EQ(queue_reliable_message(MESSAGE_KEEP_ALIVE, "x", 1), 0);
    EXPECT_EQ(queue_reliable_message(MESSAGE_TEXT, "chat", 4), 1);
    EXPECT_EQ(outgoing_packet_count(), OUTGOING_QUEUE_MAX + 1);
    std::string body(600, 'c');
    // The queue now holds OUTGOING_QUEUE_MAX + 2 messages.
    queue_reliable_message(MESSAGE_TEXT, body.data(), (int)body.size());
    server.drain();
    // Only the head goes, and only again after its acknowledgement.
    send_reliable_head();
    send_reliable_head();
    std::vector<std::string> sent = server.drain();
    ASSERT_EQ(sent.size(), 1u);
    // The one datagram sent carries packet number 0 at offset 9.
    EXPECT_EQ(get_u32((const uint8_t *)sent[0].data() + 9), 0u);
    // Type 0x12 acknowledges number 0 and removes the head, leaving MAX + 2 - 1 = MAX + 1.
    feed("\x12" + u32(0));
    EXPECT_EQ(outgoing_packet_count(), OUTGOING_QUEUE_MAX + 1);
}

TEST_F(ClientTest, MessageQueuedBeforeTheWelcomeCarriesTheSlotItGets)
{
    server.drain();
    // A keep-alive reaches the client while its welcome is lost: the answer
    // waits, and goes with the slot and key of the welcome.
    feed(reliable(0, MESSAGE_KEEP_ALIVE, ""));
    // The keep-alive's answer is queued even though no welcome has come.
    ASSERT_EQ(outgoing_packet_count(), 1);
    send_reliable_head();
    for (const std::string &b : server.drain())
        EXPECT_NE(b[0], PACKET_RELIABLE) << "nothing reliable goes without a slot";
    welcome(5, 1234);
    send_reliable_head();
    std::vector<std::string> sent = server.drain();
    ASSERT_EQ(sent.size(), 1u);
    // A reliable datagram: type byte, slot at offset 1, key at 5, packet number at 9, message type
    // at 13.
    const uint8_t *b = (const uint8_t *)sent[0].data();
    EXPECT_EQ(b[0], PACKET_RELIABLE);
    EXPECT_EQ(get_u32(b + 1), 5u);
    EXPECT_EQ(get_u32(b + 5), 1234u);
    EXPECT_EQ(get_u32(b + 9), 0u);
    EXPECT_EQ(b[13], MESSAGE_KEEP_ALIVE);
}

TEST(RiderInfo, SlotStringsTable)
{
    struct Case {
        const char *name;
        std::string text;
        const char *model, *rider, *number, *person;
    };
    // Rider text is '|'-separated parts on the first line, then the number, then the name. A
    // texture path is kept only when it starts with '@'; paths with ".." or a backslash are left
    // empty. The number is cut to 3 characters and the name to 63. Control bytes become blanks and
    // ESC stays.
    const Case cases[] = {
        {"all parts", "cr125|@riders/a.png|@bikes/b.png|@w.png|@h.png\n12\nAnn", "cr125", "@riders/a.png", "12",
         "Ann"},
        {"number cut to 3, control bytes blanked, escape kept", "yz|||| \n12345\nA\x01" "B\x1b" "C", "yz", "", "123",
         "A B\x1b" "C"},
        {"path leaving the data", "yz|@../../etc/x|||\n1\nB", "yz", "", "1", "B"},
        {"backslash and plain names", "yz|@a\\b|||\n1\nB", "yz", "", "1", "B"},
        {"no '@'", "yz|riders/a.png|||\n1\nB", "yz", "", "1", "B"},
        {"long name cut to 63", "yz\n1\n" + std::string(300, 'n'), "yz", "", "1", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case writes slot 7 over what the previous case left.
        set_rider_slot_info(7, c.text.data(), (int)c.text.size());
        EXPECT_STREQ(net_rider_info[7].model, c.model);
        EXPECT_STREQ(net_rider_info[7].rider_texture, c.rider);
        EXPECT_STREQ(net_rider_info[7].number, c.number);
        if (c.person)
            EXPECT_STREQ(net_rider_info[7].name, c.person);
        else
            EXPECT_EQ(strlen(net_rider_info[7].name), 63u);
    }
    // Missing parts keep the old values.
    set_rider_slot_info(8, "cr250|@r.png|||\n9\nOld", 21);
    set_rider_slot_info(8, "yz", 2);
    EXPECT_STREQ(net_rider_info[8].model, "yz");
    EXPECT_STREQ(net_rider_info[8].rider_texture, "@r.png");
    EXPECT_STREQ(net_rider_info[8].name, "Old");
    // Slot 160 lies outside the table, so the call returns without writing.
    set_rider_slot_info(160, "yz", 2);   // out of range: nothing
}

TEST(RiderInfo, ClientInfoFallsBackWhenTooLong)
{
    char small[12];
    // Twelve bytes cannot hold the '|'-separated form, so a form without '|' is written; 512 bytes
    // hold the full form.
    format_client_info(small, sizeof small);
    EXPECT_EQ(strchr(small, '|'), nullptr);
    char big[512];
    format_client_info(big, sizeof big);
    EXPECT_NE(strchr(big, '|'), nullptr);
}

TEST(ClientOffline, ErosionAndQueueingWithoutSocket)
{
    // This test has no fixture, so no socket has been opened.
    ASSERT_EQ(net_socket, -1);
    EXPECT_EQ(queue_reliable_message(MESSAGE_TEXT, "hi", 2), 0);
    EXPECT_EQ(last_message(), "Not connected to server");
    EXPECT_EQ(outgoing_packet_count(), 0);
}

TEST_F(ClientTest, RestartRequestOnlyWhileRacing)
{
    welcome();
    server.drain();
    // In CLIENT_SENDING_INFO a restart is refused and nothing is sent.
    EXPECT_EQ(send_restart_request(), 0);
    client_state = CLIENT_RUNNING;
    EXPECT_EQ(send_restart_request(), 1);
    EXPECT_EQ(last_message(), "Requesting restart\n");
    std::vector<std::string> got = server.drain();
    ASSERT_EQ(got.size(), 1u);
    // The request carries slot 3 and key 77 from the welcome, then the four bytes 01 00 00 00.
    EXPECT_EQ(got[0], "\x0d" + u32(3) + u32(77) + std::string("\x01\0\0\0", 4));
}

TEST_F(ClientTest, LeavingSaysGoodbyeOnceAdmitted)
{
    server.drain();
    welcome();
    // After a welcome, leaving waits for the server: the state changes but the socket stays open.
    leave_server();
    EXPECT_EQ(client_state, CLIENT_DISCONNECTING);
    EXPECT_NE(net_socket, -1) << "open until the server answers";
    run_net_client();
    std::vector<std::string> got = server.drain();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), "\x0f" + u32(3) + u32(77));
    // A bare 0x0f from the server completes the leave: the socket closes and the connect target is
    // cleared.
    server.send("\x0f", client_address());
    usleep(20000);
    run_net_client();
    EXPECT_EQ(net_socket, -1);
    EXPECT_EQ(connect_target, nullptr);
}

TEST_F(ClientTest, ErodeTakesASessionIdPast2To31)
{
    place_in_state(CLIENT_RUNNING);
    // 3000000000 is above 2^31 - 1, so the id must be read as an unsigned 32-bit value to match.
    session_id = 3000000000u;
    erosion_amount = -1;
    const char *command = "erode 3000000000 24";
    run_server_command(command, (int)strlen(command));
    EXPECT_EQ(erosion_amount, 24);
    force_track_reload = 0;
}

TEST_F(ClientTest, DisconnectSaysGoodbyeInEveryState)
{
    struct Case {
        const char *name;
        int welcomed;
        int state;
        std::string packet;
    };
    // Before any welcome the goodbye carries slot 160 and key 0; after it, slot 3 and key 77.
    const Case cases[] = {
        {"contacting", 0, CLIENT_CONTACTING, "\x0f" + u32(160) + u32(0)},
        {"sending info", 1, CLIENT_SENDING_INFO, "\x0f" + u32(3) + u32(77)},
        {"racing", 1, CLIENT_RUNNING, "\x0f" + u32(3) + u32(77)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case closed the socket, so the client is pointed at the server again and
        // run once to reopen it.
        if (net_socket == -1) {
            set_connect_target(("127.0.0.1:" + std::to_string(server.port())).c_str());
            run_net_client();
        }
        ASSERT_NE(net_socket, -1);
        if (c.welcomed)
            welcome();
        client_state = c.state;
        server.drain();
        disconnect_from_server();
        EXPECT_EQ(net_socket, -1);
        EXPECT_EQ(connect_target, nullptr);
        EXPECT_EQ(last_message(), "Disconnecting\n");
        std::vector<std::string> got = server.drain();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], c.packet);
    }
}

TEST_F(ClientTest, ShutdownKeepsOnlyARedirectWhoseTimeHasCome)
{
    struct Case {
        const char *name;
        const char *redirect;
        double time;
        const char *target;   // connect target after the shutdown
    };
    const Case cases[] = {
        {"no redirect", "", 0, nullptr},
        {"redirect still counting down", "other:19801", 1e9, nullptr},
        {"redirect whose time has come", "other:19801", 0, "other:19801"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (net_socket == -1) {
            set_connect_target(("127.0.0.1:" + std::to_string(server.port())).c_str());
            run_net_client();
        }
        ASSERT_NE(net_socket, -1);
        welcome();
        snprintf(redirect_target, sizeof redirect_target, "%s", c.redirect);
        // Time 0 has already passed and 1e9 lies far ahead. Only a redirect whose time has passed
        // stays as the next connect target.
        redirect_time = c.time;
        server.drain();
        disconnect_at_shutdown();
        EXPECT_EQ(net_socket, -1);
        EXPECT_EQ(server.drain().size(), 1u) << "the disconnect packet";
        if (c.target)
            EXPECT_STREQ(connect_target, c.target);
        else
            EXPECT_EQ(connect_target, nullptr);
    }
}

TEST_F(ClientTest, LeavingWhileContactingClosesAtOnce)
{
    // Before any welcome, leaving closes the socket at once without waiting for the server.
    leave_server();
    EXPECT_EQ(net_socket, -1);
    EXPECT_EQ(last_message(), "Disconnected\n");
}

TEST_F(ClientTest, PlayerRowsOfAnnouncedRidersInSlotOrder)
{
    for (int &kind : slot_kinds)   // whatever earlier tests in this process left
        kind = 0;
    slot_kinds[7] = 5;
    slot_kinds[2] = 1;
    slot_kinds[4] = 2;   // a robot: not the server's
    slot_pings[7] = 64;
    set_rider_slot_info(7, "cr250||||\n12\nSeven", 18);
    PlayerRow rows[4];
    // Only kinds 1 and 5, at slots 2 and 7, are listed, in slot order; the robot at slot 4 is left
    // out.
    ASSERT_EQ(build_player_rows(rows, 4), 2);
    EXPECT_EQ(rows[0].slot, 2);
    EXPECT_EQ(rows[1].slot, 7);
    // A stored ping of 64 is reported as 500 ms.
    EXPECT_EQ(rows[1].ping_ms, 500);
    EXPECT_STREQ(rows[1].number, "12");
    EXPECT_STREQ(rows[1].name, "Seven");
    EXPECT_STREQ(rows[1].bike, net_rider_info[7].model);
    EXPECT_EQ(build_player_rows(rows, 1), 1) << "bounded by the room given";
}

}   // namespace
