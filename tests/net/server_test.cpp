// The race server as a child process on 127.0.0.1: the game's client
// joins it beside a scripted raw client, loads the track, syncs and takes
// the other rider's states; uploads and chat go through reliable messages.
// What a player meets online: a bumped remote rider stays on the ground, a
// setup change is told to the other rider, a missed checkpoint counts, a
// track rutted offline is loaded afresh on joining, a peer that never
// sends its information cannot hold the sessions, a server killed and
// started again sends its old riders offline, and a wrong password ends
// the join.
#include "tools/race_server/race_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "app/bike_setup.h"
#include "app/stock_shapes.h"
#include "bike/bike_getters.h"
#include "bike/bike_pose.h"
#include "bike/packed_state.h"
#include "core/file.h"
#include "core/message.h"
#include "core/replace_file.h"
#include "net/client.h"
#include "race/gates.h"
#include "race/race_fixture.h"
#include "race/race_state.h"
#include "raw_rider.h"
#include "server_child.h"
#include "track/terrain.h"

namespace {

// The server for these tests: 2 laps of the fixture loop, uploads allowed
// (into files of at most file_limit bytes when that is given).
pid_t start_server_child(const std::string &uploads, int *port, long file_limit = 0, int fixed_port = 0)
{
    ServerOptions o;
    default_server_options(&o);
    snprintf(o.track, sizeof o.track, "%s", RACE_TRACK);
    o.laps = 2;
    o.countdown = 20;
    snprintf(o.upload_folder, sizeof o.upload_folder, "%s", uploads.c_str());
    return ::start_server_child(o, port, file_limit, fixed_port);
}

std::string u32(uint32_t v)
{
    uint8_t b[4];
    put_u32(b, v);
    return std::string((const char *)b, 4);
}

struct ServerLoopback : RaceWorld {
    pid_t pid = -1;
    int port = -1;
    long file_limit = 0;   // the server's, when set before SetUp
    std::string uploads;
    void SetUp() override
    {
        RaceWorld::SetUp();
        uploads = test_dir() + "/uploads";
        mkdir(uploads.c_str(), 0755);
        scan_track_catalogue();
        pid = start_server_child(uploads, &port, file_limit);
        ASSERT_GT(pid, 0);
        ASSERT_GT(port, 0);
        stock_models_ok = 1;
    }
    void TearDown() override
    {
        disconnect_from_server();
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        RaceWorld::TearDown();
    }
    // Runs the game's client (and the race once synced) with the raw rider
    // for at most the given seconds, until done() holds.
    bool run_until(RawRider *raw, double seconds, const std::function<bool()> &done)
    {
        for (int i = 0; i < (int)(seconds * 128); i++) {
            if (raw)
                raw->step();
            run_net_client();
            if (client_state == CLIENT_RUNNING && server_tic_estimate > 0)
                race_tic();
            if (done())
                return true;
            usleep(7800);
        }
        return false;
    }
};

TEST_F(ServerLoopback, JoinBesideAnotherRiderAndTakeItsStates)
{
    RawRider raw;
    resolve_address(&raw.server, ("127.0.0.1:" + std::to_string(port)).c_str(), 0);
    raw.send(std::string(1, '\0') + std::string(8, '\0') + u32(41) + u32(99) + std::string(4, '\0'));
    ASSERT_TRUE(run_until(&raw, 5, [&] { return raw.synced != 0; }));

    std::string target = "127.0.0.1:" + std::to_string(port);
    set_connect_target(target.c_str());
    ASSERT_TRUE(run_until(&raw, 20, [&] { return client_state == CLIENT_RUNNING && slot_state_tics[raw.slot] > 0; }))
        << "state " << client_state;
    EXPECT_NE(own_slot, (int)raw.slot);
    EXPECT_EQ(slot_kinds[raw.slot], 5);
    EXPECT_STREQ(net_rider_info[raw.slot].name, "Raw Rider");
    EXPECT_TRUE(get_slot_bike((int)raw.slot) != nullptr);
    EXPECT_NE(get_slot_bike(own_slot), nullptr);
    EXPECT_EQ(local_gate_position, own_slot) << "joined before the drop: on the grid";

    // Chat reaches the other rider with the name in front.
    const char *line = "hello there";
    queue_reliable_message(MESSAGE_TEXT, line, (int)strlen(line));
    ASSERT_TRUE(run_until(&raw, 5, [&] { return raw.texts.find("hello there") != std::string::npos; }));

    // A 256-byte upload: one data message, then the end text.
    write_file(test_data_dir() + "outgoing/lap.txt", std::string(256, 'u'));
    ASSERT_TRUE(start_file_upload("lap.txt"));
    std::string saved;
    ASSERT_TRUE(run_until(&raw, 10, [&] { return read_file(uploads + "/lap.txt", &saved); }));
    EXPECT_EQ(saved, std::string(256, 'u'));
    EXPECT_EQ(upload_file, nullptr);
}

TEST_F(ServerLoopback, UploadNameLeavingTheFolderRefused)
{
    std::string target = "127.0.0.1:" + std::to_string(port);
    set_connect_target(target.c_str());
    ASSERT_TRUE(run_until(nullptr, 20, [&] { return client_state == CLIENT_RUNNING; }));
    // The client refuses the name itself; the server refuses it too.
    EXPECT_FALSE(start_file_upload("../x"));
    const char *upload[] = {"sendfile", "sendpart -abc", "namefile ../x"};
    for (const char *m : upload)
        queue_reliable_message(MESSAGE_COMMAND, m, (int)strlen(m));
    run_until(nullptr, 3, [&] { return outgoing_packet_count() == 0 && upload_ready == 0; });
    EXPECT_EQ(upload_ready, 0) << "the bad name is answered with a denial";
    EXPECT_FALSE(file_exists(test_dir() + "/x"));
}

// A server whose disk fills up: an upload it cannot write whole is
// answered "File not saved" and leaves no file; one within the limit is
// still saved whole.
struct ServerLoopbackFullDisk : ServerLoopback {
    ServerLoopbackFullDisk() { file_limit = 100; }
};

// The text among the messages shown since the line numbered first.
bool message_shown_since(int first, const char *text)
{
    for (int line = first; line != message_log.next_line; line = (line + 1) % MESSAGE_LINES)
        if (!strcmp(message_log.lines[line], text))
            return true;
    return false;
}

// Connects the game's client; 1 once it races.
bool connect_client(ServerLoopback *fixture)
{
    set_connect_target(("127.0.0.1:" + std::to_string(fixture->port)).c_str());
    return fixture->run_until(nullptr, 20, [] { return client_state == CLIENT_RUNNING; });
}

// Uploads the bytes under the name and waits for the server's answer:
// "File received" or "File not saved", the other never shown; "" when
// neither came.
std::string upload_answer(ServerLoopback *fixture, const std::string &name, const std::string &bytes)
{
    write_file(test_data_dir() + "outgoing/" + name, bytes);
    int first = message_log.next_line;
    if (!start_file_upload(name.c_str()))
        return "";
    fixture->run_until(nullptr, 10, [&] {
        return message_shown_since(first, "File received") || message_shown_since(first, "File not saved");
    });
    bool received = message_shown_since(first, "File received"), refused = message_shown_since(first, "File not saved");
    if (received == refused)
        return "";
    return received ? "File received" : "File not saved";
}

TEST_F(ServerLoopbackFullDisk, UploadNotWrittenWholeIsReportedAndRemoved)
{
    ASSERT_TRUE(connect_client(this));
    EXPECT_EQ(upload_answer(this, "big.txt", std::string(256, 'b')), "File not saved");
    EXPECT_FALSE(file_exists(uploads + "/big.txt"));
    EXPECT_FALSE(file_exists(uploads + "/big.txt" REPLACE_TEMP_SUFFIX));

    EXPECT_EQ(upload_answer(this, "small.txt", std::string(64, 's')), "File received");
    std::string saved;
    EXPECT_TRUE(read_file(uploads + "/small.txt", &saved));
    EXPECT_EQ(saved, std::string(64, 's'));
}

// A server whose renames fail: an upload goes through the checked write
// path, so it is answered "File not saved" and leaves neither the file nor
// its temporary.
int failing_rename(const char *, const char *)
{
    errno = EIO;
    return -1;
}

struct ServerLoopbackFailingRename : ServerLoopback {
    void SetUp() override
    {
        replace_rename = failing_rename;   // the server child takes it
        ServerLoopback::SetUp();
        replace_rename = rename;
    }
};

TEST_F(ServerLoopbackFailingRename, UploadIsWrittenThroughTheCheckedPath)
{
    ASSERT_TRUE(connect_client(this));
    EXPECT_EQ(upload_answer(this, "lap.txt", std::string(64, 'l')), "File not saved");
    EXPECT_FALSE(file_exists(uploads + "/lap.txt"));
    EXPECT_FALSE(file_exists(uploads + "/lap.txt" REPLACE_TEMP_SUFFIX));
}

// An upload never writes over a file of the folder: neither one of its name
// nor an earlier upload named as its temporary would be.
TEST_F(ServerLoopback, UploadLeavesTheFilesAlreadyThere)
{
    ASSERT_TRUE(connect_client(this));
    for (const char *kept : {"kept.txt", "kept.txt" REPLACE_TEMP_SUFFIX}) {
        SCOPED_TRACE(kept);
        write_file(uploads + "/" + kept, "first");
        EXPECT_EQ(upload_answer(this, "kept.txt", "second"), "File not saved");
        std::string bytes;
        EXPECT_TRUE(read_file(uploads + "/" + kept, &bytes));
        EXPECT_EQ(bytes, "first");
        unlink((uploads + "/" + kept).c_str());
    }
    EXPECT_EQ(upload_answer(this, "kept.txt", "second"), "File received");
}

TEST_F(ServerLoopback, ReconnectTakesTheFreedSlotAgain)
{
    std::string target = "127.0.0.1:" + std::to_string(port);
    set_connect_target(target.c_str());
    ASSERT_TRUE(run_until(nullptr, 20, [&] { return client_state == CLIENT_RUNNING; }));
    int first_slot = own_slot;
    uint32_t first_key = session_key;

    // The goodbye frees the slot; the server's answer closes the client.
    leave_server();
    ASSERT_TRUE(run_until(nullptr, 5, [&] { return net_socket == -1; }));
    EXPECT_EQ(own_slot, NET_NO_SLOT);

    set_connect_target(target.c_str());
    ASSERT_TRUE(run_until(nullptr, 20, [&] { return client_state == CLIENT_RUNNING; })) << "state " << client_state;
    EXPECT_EQ(own_slot, first_slot) << "the lowest free slot again";
    EXPECT_NE(session_key, first_key) << "a new key for the new contact";
    EXPECT_NE(get_slot_bike(own_slot), nullptr);
}

// The server dies without a word and is started again on its port. A
// client riding there is told it is gone and goes offline, and the player
// joins the new server; a goodbye said after the restart (Disconnect in
// the menu) ends too, where it waited for an answer for good.
TEST_F(ServerLoopback, ServerStartedAgainSendsItsOldRidersOffline)
{
    std::string target = "127.0.0.1:" + std::to_string(port);
    auto restart_server = [&] {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        int again = -1;
        pid = start_server_child(uploads, &again, 0, port);
        return pid > 0 && again == port;
    };
    set_connect_target(target.c_str());
    ASSERT_TRUE(run_until(nullptr, 20, [&] { return client_state == CLIENT_RUNNING; }));

    ASSERT_TRUE(restart_server());
    int first = message_log.next_line;
    EXPECT_TRUE(run_until(nullptr, 10, [&] { return net_socket == -1; })) << "state " << client_state;
    EXPECT_TRUE(message_shown_since(first, "Disconnected\n"));
    EXPECT_EQ(connect_target, nullptr);

    set_connect_target(target.c_str());
    ASSERT_TRUE(run_until(nullptr, 20, [&] { return client_state == CLIENT_RUNNING; })) << "state " << client_state;
    EXPECT_NE(get_slot_bike(own_slot), nullptr);

    ASSERT_TRUE(restart_server());
    leave_server();
    EXPECT_TRUE(run_until(nullptr, 10, [&] { return net_socket == -1; })) << "state " << client_state;
}

// The server dies without a word and stays away. Disconnect says goodbye
// to no one and waits; chosen again it leaves at once, and the player
// joins the server when it is started again.
TEST_F(ServerLoopback, DisconnectChosenAgainLeavesAServerThatIsGone)
{
    std::string target = "127.0.0.1:" + std::to_string(port);
    set_connect_target(target.c_str());
    ASSERT_TRUE(run_until(nullptr, 20, [&] { return client_state == CLIENT_RUNNING; }));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;

    leave_server();
    int first = message_log.next_line;
    EXPECT_FALSE(run_until(nullptr, 3, [&] { return net_socket == -1; })) << "no answer, still saying goodbye";
    EXPECT_EQ(client_state, CLIENT_DISCONNECTING);
    EXPECT_TRUE(message_shown_since(first, "Disconnecting\n")) << "the goodbye goes on being said";

    leave_server();
    EXPECT_EQ(net_socket, -1);
    EXPECT_EQ(connect_target, nullptr);
    EXPECT_EQ(own_slot, NET_NO_SLOT);

    int again = -1;
    pid = start_server_child(uploads, &again, 0, port);
    ASSERT_EQ(again, port);
    set_connect_target(target.c_str());
    ASSERT_TRUE(run_until(nullptr, 20, [&] { return client_state == CLIENT_RUNNING; })) << "state " << client_state;
    EXPECT_NE(get_slot_bike(own_slot), nullptr);
}

// A wrong password is told as text, and the goodbye the client says then
// ends its join: the server freed its slot already, and answers it.
TEST_F(ServerLoopback, WrongPasswordEndsTheJoinOffline)
{
    ServerOptions o;
    default_server_options(&o);
    snprintf(o.track, sizeof o.track, "%s", RACE_TRACK);
    snprintf(o.password, sizeof o.password, "sekrit");
    int guarded_port = -1;
    pid_t guarded = ::start_server_child(o, &guarded_port);
    ASSERT_GT(guarded, 0);
    snprintf(join_password, sizeof join_password, "guess");
    set_connect_target(("127.0.0.1:" + std::to_string(guarded_port)).c_str());
    int first = message_log.next_line;
    bool offline = run_until(nullptr, 10, [&] { return net_socket == -1; });
    int state = client_state;
    join_password[0] = '\0';
    kill(guarded, SIGTERM);
    waitpid(guarded, nullptr, 0);
    EXPECT_TRUE(offline) << "state " << state;
    EXPECT_TRUE(message_shown_since(first, "Wrong password\n"));
    EXPECT_TRUE(message_shown_since(first, "Disconnected\n"));
}

// A peer that makes contact and never sends its information, then sends
// syncing and running packets under the session ids it guesses, holds no
// session: beside it a rider asking for a restart in every session keeps
// getting new ones.
TEST_F(ServerLoopback, PeerWithoutItsInformationHoldsNoSession)
{
    RawRider raw;
    raw.ask_restart = 1;
    resolve_address(&raw.server, ("127.0.0.1:" + std::to_string(port)).c_str(), 0);
    raw.send(std::string(1, '\0') + std::string(8, '\0') + u32(41) + u32(99) + std::string(4, '\0'));
    ASSERT_TRUE(run_until(&raw, 5, [&] { return raw.synced != 0; }));

    int peer = open_udp_socket();
    ASSERT_NE(peer, -1);
    send_datagram(peer, (std::string(1, '\0') + std::string(8, '\0') + u32(41) + u32(77) + std::string(4, '\0')).data(),
                  CONTACT_SIZE, &raw.server);
    uint32_t peer_slot = NET_NO_SLOT, peer_key = 0, first = raw.session;
    int guesses = 0;
    // Sessions open about every second; the bound leaves room for a loaded
    // machine (a held session opens none however long it runs).
    bool opening = run_until(&raw, 20, [&] {
        uint8_t b[2048];
        SocketAddress from;
        int n;
        while ((n = receive_datagram(peer, b, sizeof b, &from)) >= 0)
            if (n >= WELCOME_SIZE && b[0] == SERVER_WELCOME) {
                peer_slot = get_u32(b + 1);
                peer_key = get_u32(b + 5);
            }
        if (peer_slot != NET_NO_SLOT)
            for (uint32_t id = raw.session; id <= raw.session + 2; id++) {
                std::string head = std::string(1, (char)CLIENT_SYNCING) + u32(peer_slot) + u32(peer_key);
                send_datagram(peer, (head + u32(id)).data(), SESSION_PACKET_SIZE, &raw.server);
                head[0] = (char)CLIENT_RUNNING;
                std::string running = head + u32(id) + u32(0) + u32(1) + std::string(PACKED_STATE_SIZE, '\0');
                send_datagram(peer, running.data(), STATE_PACKET_SIZE, &raw.server);
                guesses++;
            }
        return raw.session >= first + 12 && guesses > 100;
    });
    close_socket(peer);
    EXPECT_NE(peer_slot, (uint32_t)NET_NO_SLOT) << "the peer was welcomed";
    EXPECT_TRUE(opening) << "sessions " << first << " to " << raw.session << " after " << guesses
                         << " guessed session ids";
}

// The raw rider joins, then the game's client. The server opens a new
// session once the raw rider, who walked first, is found not told of the
// newcomer; the join is done when both ride one session in which the raw
// rider was told of the game's rider, so that what a case sends next
// belongs to the session that stays.
#define JOIN_BESIDE_RAW_RIDER(raw)                                                                          \
    RawRider raw;                                                                                        \
    resolve_address(&raw.server, ("127.0.0.1:" + std::to_string(port)).c_str(), 0);                      \
    raw.send(std::string(1, '\0') + std::string(8, '\0') + u32(41) + u32(99) + std::string(4, '\0'));    \
    ASSERT_TRUE(run_until(&raw, 5, [&] { return raw.synced != 0; }));                                   \
    set_connect_target(("127.0.0.1:" + std::to_string(port)).c_str());                                   \
    ASSERT_TRUE(run_until(&raw, 20, [&] {                                                                 \
        return client_state == CLIENT_RUNNING && get_slot_bike((int)raw.slot) && get_slot_bike(own_slot) && \
               raw.synced && raw.session == session_id && raw.told_of.count((uint32_t)own_slot);           \
    }))

// The bike's packed state as if it stood shifted by (dx, dz).
std::string shifted_state(BikeState *bike, float dx, float dz)
{
    move_bike_bodies(bike, dx, 0.0f, dz);
    uint8_t state[PACKED_STATE_SIZE];
    pack_rider_state(bike, state);
    move_bike_bodies(bike, -dx, 0.0f, -dz);
    return std::string((const char *)state, sizeof state);
}

TEST_F(ServerLoopback, BumpedRemoteRiderStaysOnTheGround)
{
    JOIN_BESIDE_RAW_RIDER(raw);
    BikeState *own = get_slot_bike(own_slot);
    BikeState *other = get_slot_bike((int)raw.slot);
    ASSERT_NE(local_gate_position, NET_NO_SLOT) << "a rider on the grid collides";
    // The other rider's states put it a foot beside ours for a moment, then
    // 12 ft clear: it is bumped, then rides clear of us.
    std::string touching = shifted_state(own, 1.0f, 0.0f), clear = shifted_state(own, 12.0f, 0.0f);
    raw.state = touching;
    ASSERT_TRUE(run_until(&raw, 5, [&] { return is_bike_physics_active(other) != 0; })) << "the bump wakes it";
    raw.state = clear;
    float lowest = 1e9f;
    int active_tics = 0;
    for (int t = 0; t < 128; t++) {
        run_until(&raw, 1.0 / 128, [] { return true; });
        const dReal *p = dBodyGetPosition(other->frame_body);
        float ground = get_terrain_height(current_terrain, (float)p[0], (float)p[2]);
        lowest = std::min(lowest, (float)p[1] - ground);
        active_tics += is_bike_physics_active(other);
    }
    EXPECT_GT(active_tics, 16) << "simulated here for a while after the bump";
    EXPECT_GE(lowest, 0.0f) << "the frame went below the ground";
}

double body_speed(dBodyID body)
{
    const dReal *v = dBodyGetLinearVel(body);
    return sqrt((double)(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
}

TEST_F(ServerLoopback, SetupChangeReachesTheOtherRiderAsText)
{
    JOIN_BESIDE_RAW_RIDER(raw);
    BikeSetupEntry &entry = bike_setup_table[0];
    // Changed and applied at once, when the bike stands still at the gate:
    // it settles on its springs a second or two after it is placed (placed
    // again when the race restarts), so the wait is long on a slow machine.
    // A race reset in between would apply the change itself and take it as
    // told, as a reset does.
    ASSERT_TRUE(run_until(&raw, 20, [&] {
        BikeState *bike = get_slot_bike(own_slot);
        if (!bike || body_speed(get_bike_body(bike)) > 0.1)
            return false;
        *entry.value += 1.0;
        apply_bike_setup(bike);
        return entry.changed == 1;
    })) << "bike speed " << body_speed(get_bike_body(get_slot_bike(own_slot))) << " ft/s, client state "
        << client_state << ", tic " << current_tic;
    int line = (message_log.next_line + MESSAGE_LINES - 1) % MESSAGE_LINES;
    std::string shown = message_log.lines[line];
    post_setup_change_notice();
    EXPECT_EQ(message_log.lines[line], shown);
    EXPECT_EQ((message_log.next_line + MESSAGE_LINES - 1) % MESSAGE_LINES, line) << "not shown here: told to the others";
    std::string letters = std::string(1, (char)entry.letter) + std::string(BIKE_SETUP_TABLE_ROWS - 1, '-');
    ASSERT_TRUE(run_until(&raw, 5, [&] { return raw.texts.find("Setup change") != std::string::npos; }));
    EXPECT_NE(raw.texts.find(": [SPAM] Setup change " + letters + "\n"), std::string::npos) << raw.texts;
}

TEST_F(ServerLoopback, MissedCheckpointRelayedAndCounted)
{
    JOIN_BESIDE_RAW_RIDER(raw);
    raw.reliable(MESSAGE_GATES, u32(raw.session) + u32(0) + u32(NET_GATE_MISSED));
    raw.reliable(MESSAGE_GATES, u32(raw.session) + u32(1) + u32(500));
    BikeState *other = get_slot_bike((int)raw.slot);
    ASSERT_TRUE(run_until(&raw, 5, [&] { return get_gates_passed(other) == 2 && !raw.unacked.size(); }))
        << "gates passed " << get_gates_passed(other);
    run_until(&raw, 0.25, [] { return false; });
    EXPECT_EQ(get_gate_time(other, 0), -1) << "missed: no time";
    EXPECT_EQ(get_gate_time(other, 1), 500);
    // The rider itself is told of both, the missed one as sent.
    std::vector<uint32_t> tics;
    for (const std::string &m : raw.gate_messages) {
        const uint8_t *b = (const uint8_t *)m.data();
        for (uint32_t k = 0; k < get_u32(b + 4); k++)
            tics.push_back(get_u32(b + 8 + k * GATE_RECORD_SIZE + 8));
    }
    std::vector<uint32_t> expected = {NET_GATE_MISSED, 500};
    EXPECT_EQ(tics, expected);
}

// Resident memory of a process, in bytes.
long resident_bytes(pid_t pid)
{
    std::string status;
    if (!read_file("/proc/" + std::to_string(pid) + "/status", &status))
        return -1;
    size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 6)) * 1024;
}

TEST_F(ServerLoopback, ChatFloodKeepsStatesFlowingInBoundedMemory)
{
    RawRider riders[3];
    for (int i = 0; i < 3; i++) {
        resolve_address(&riders[i].server, ("127.0.0.1:" + std::to_string(port)).c_str(), 0);
        riders[i].send(std::string(1, '\0') + std::string(8, '\0') + u32(41) + u32(200 + (uint32_t)i) +
                       std::string(4, '\0'));
    }
    auto step_all = [&] {
        for (RawRider &r : riders)
            r.step();
    };
    ASSERT_TRUE(run_until(nullptr, 10, [&] {
        step_all();
        return riders[0].synced && riders[1].synced && riders[2].synced;
    }));
    RawRider &flooder = riders[0], &rider = riders[1], &watcher = riders[2];
    ASSERT_TRUE(run_until(nullptr, 5, [&] {
        step_all();
        return watcher.newest_states[(int)rider.slot] > 0;
    }));
    long before = resident_bytes(pid);
    ASSERT_GT(before, 0);

    // 200,000 chat packets in bursts, the others riding between them. A
    // burst goes again, but for what was acknowledged, until the server
    // took all of it (a while at most), so that the flood reaches the
    // server rather than an overflowing socket.
    const uint32_t FLOOD = 200000, BURST = 200;
    uint32_t seen_at_half = 0;
    auto chat = [&](uint32_t number) {
        flooder.send(flooder.head(PACKET_RELIABLE) + u32(number) + std::string(1, (char)MESSAGE_TEXT) +
                     "no one likes a spammer");
    };
    // A burst waits for its acknowledgements by progress, not by a count of
    // rounds: a busy machine slows the server, not the test's outcome.
    for (uint32_t k = 0; k < FLOOD; k += BURST) {
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        for (int round = 0; std::chrono::steady_clock::now() < give_up; round++) {
            if (round % 8 == 0)
                for (uint32_t j = k; j < k + BURST; j++)
                    if (!flooder.acked.count(j))
                        chat(j);
            usleep(250);
            step_all();
            if (flooder.acked.count(k + BURST - 1) && flooder.acked.size() >= k + BURST)
                break;
        }
        if (k == FLOOD / 2)
            seen_at_half = watcher.newest_states[(int)rider.slot];
    }
    printf("%zu of the %u chat packets acknowledged\n", flooder.acked.size(), FLOOD);
    EXPECT_GT(flooder.acked.size(), (size_t)FLOOD * 9 / 10) << "the server took the flood";
    uint32_t seen_at_end = watcher.newest_states[(int)rider.slot];
    ASSERT_TRUE(run_until(nullptr, 10, [&] {
        step_all();
        return watcher.newest_states[(int)rider.slot] > seen_at_end + 64;
    })) << "states still relayed after the flood";
    long after = resident_bytes(pid);
    EXPECT_GT(seen_at_half, 0u);
    EXPECT_GT(seen_at_end, seen_at_half) << "states relayed during the flood";
    EXPECT_LT(after - before, 32L << 20) << "resident memory " << before << " -> " << after;
    printf("server resident memory %ld -> %ld bytes over the flood; %d lines relayed\n", before, after, (int)std::count(watcher.texts.begin(), watcher.texts.end(), '\n'));
    EXPECT_NE(watcher.texts.find("no one likes a spammer"), std::string::npos) << "a line of it relayed";
}

int rutted_cells()
{
    const Terrain *t = current_terrain;
    int count = 0;
    for (int i = 0; t && i < t->side * t->side; i++)
        count += t->heights[i] != t->loaded_heights[i];
    return count;
}

TEST_F(ServerLoopback, JoiningOnATrackRuttedOfflineLoadsItsGround)
{
    const int player[] = {1};
    ASSERT_TRUE(start(player, 1, 2, 0));
    ASSERT_STREQ(current_track.folder, RACE_TRACK);
    terrain_dig(current_terrain, LOOP_X, LOOP_Z, 6.0f, 1.0f);
    ASSERT_GT(rutted_cells(), 0);

    set_connect_target(("127.0.0.1:" + std::to_string(port)).c_str());
    ASSERT_TRUE(run_until(nullptr, 20, [&] { return client_state == CLIENT_RUNNING; }));
    EXPECT_STREQ(current_track.folder, RACE_TRACK);
    EXPECT_EQ(rutted_cells(), 0) << "the server's ground, not the ruts dug here";
    EXPECT_EQ(get_terrain_height(current_terrain, LOOP_X, LOOP_Z), 0.0f);
}

}   // namespace
