// The race server's sessions without a socket: datagrams go in through its
// reader and what it sends is watched. The session's commands follow a
// client's race reset, a missed checkpoint keeps later passes flowing, a
// finished race waits a while for its passes to be held, a race ends when
// the game sees its riders finished (laps, time and laps, a lapped rider,
// a rider who never finishes), a race no rider finishes ends once time is
// up and no gate is passed for a while, or at its cap, a new session is
// repeated to a client that does not answer, keep-alives go only to
// clients that know their slot, a rider with a grid place that another
// does not know of opens a new session, a peer that never sends its
// information holds no session and is freed when silent, one that never
// syncs holds the next session a while at most, a peer sending as a
// joined client without a slot here is told it is gone, the relayed
// ping starts again with each session, and peers that have only made
// contact hold few slots per address and, once their wait is over, give
// their slots to new contacts, so that a flood of contacts leaves room for
// riders while a slow rider keeps its slot.
#include "tools/race_server/race_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <string>
#include <vector>

#include "platform/time.h"
#include "track/timing.h"

namespace {

const uint32_t KEY = 0x5eed;

struct Datagram {
    uint32_t host;
    int port;
    std::string bytes;
};
std::vector<Datagram> sent;

void observe(const SocketAddress *to, const uint8_t *bytes, int length)
{
    sent.push_back({to->address.sin_addr.s_addr, ntohs(to->address.sin_port),
                    std::string((const char *)bytes, (size_t)length)});
}

// A sender at 10.0.0.host.
SocketAddress address_of(int host, int port)
{
    SocketAddress a{};
    a.length = 16;
    a.address.sin_family = AF_INET;
    a.address.sin_addr.s_addr = htonl(0x0a000000u | (uint32_t)host);
    a.address.sin_port = htons((uint16_t)port);
    return a;
}

std::string u32(uint32_t v)
{
    uint8_t b[4];
    put_u32(b, v);
    return std::string((const char *)b, 4);
}

struct ServerSessions : testing::Test {
    SocketAddress addresses[4]{};
    LapGateList saved_laps{};
    int saved_timing_gates = 0;
    uint32_t next_number[4]{};

    void SetUp() override
    {
        saved_laps = lap_gate_list;
        saved_timing_gates = timing_gate_count;
        server_send_observer = observe;
        sent.clear();
        for (int i = 0; i < 4; i++) {
            addresses[i].length = 16;
            addresses[i].address.sin_family = AF_INET;
            addresses[i].address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addresses[i].address.sin_port = htons((uint16_t)(31000 + i));
        }
    }
    void TearDown() override
    {
        stop_race_server();
        server_send_observer = nullptr;
        lap_gate_list = saved_laps;
        timing_gate_count = saved_timing_gates;
    }
    // The track's laps: the first of `first` gates, then `per_lap` each.
    static void lay_out_laps(int first, int per_lap)
    {
        lap_gate_list = LapGateList{};
        timing_gate_count = first + per_lap;
        lap_gate_list.first_lap_count = lap_gate_list.first_lap_timing = first;
        lap_gate_list.normal_lap_count = lap_gate_list.normal_lap_timing = per_lap;
    }
    static void start(double countdown, void (*more)(ServerOptions *) = nullptr)
    {
        ServerOptions o;
        default_server_options(&o);
        o.port = 0;
        o.countdown = countdown;
        if (more)
            more(&o);
        prepare_race_server(&o, KEY);
    }
    // A fresh server with room for the riders, nothing sent yet.
    static void start_with_room_for(int riders)
    {
        static int room;
        room = riders;
        sent.clear();
        start(10, [](ServerOptions *o) { o->max_riders = room; });
    }
    void from(int i, const std::string &b)
    {
        handle_client_datagram((const uint8_t *)b.data(), (int)b.size(), &addresses[i]);
    }
    void from_at(int i, const std::string &b, double now)
    {
        handle_client_datagram_at((const uint8_t *)b.data(), (int)b.size(), &addresses[i], now);
    }
    static std::string head(int type, int slot)
    {
        return std::string(1, (char)type) + u32((uint32_t)slot) + u32(KEY);
    }
    static std::string contact(int i) { return contact_with_id(500 + (uint32_t)i); }
    static std::string contact_with_id(uint32_t id)
    {
        return std::string(1, '\0') + std::string(8, '\0') + u32(41) + u32(id) + std::string(4, '\0');
    }
    static std::string info(int slot)
    {
        return head(CLIENT_SENDING_INFO, slot) + std::string(32, '\0') + "cr125||||\n" + std::to_string(slot) + "\nRider";
    }
    static void send_at(const SocketAddress &a, const std::string &b, double now)
    {
        handle_client_datagram_at((const uint8_t *)b.data(), (int)b.size(), &a, now);
    }
    static std::string running(int i, uint32_t session, uint32_t tic)
    {
        return head(CLIENT_RUNNING, i) + u32(session) + u32(0) + u32(tic) + std::string(39, '\0');
    }
    // Contact and client info: client i takes slot i.
    void join(int i)
    {
        from(i, contact(i));
        from(i, head(CLIENT_SENDING_INFO, i) + std::string(32, '\0') + "cr125||||\n" + std::to_string(i) + "\nRider");
    }
    // The track acknowledgement, then one acknowledgement per other rider.
    void walk(int i, const std::vector<int> &others)
    {
        uint32_t session = server_session_id();
        from(i, head(CLIENT_TRACK_ACK, i) + u32(session));
        for (int other : others)
            from(i, head(CLIENT_BIKE_ACK, i) + u32(session) + u32((uint32_t)other));
    }
    void sync(int i)
    {
        from(i, head(CLIENT_SYNCING, i) + u32(server_session_id()));
    }
    static void tics(int n)
    {
        for (int k = 0; k < n; k++)
            run_server_tic_at((double)clock_milliseconds() * 0.001);
    }
    // What went to client i: every datagram of the type, and the bodies of
    // the reliable messages of a message type (each number once).
    std::vector<std::string> to(int i, int type) const { return to_address(addresses[i], type); }
    static std::vector<std::string> to_address(const SocketAddress &a, int type)
    {
        std::vector<std::string> out;
        for (const Datagram &d : sent)
            if (d.host == a.address.sin_addr.s_addr && d.port == ntohs(a.address.sin_port) &&
                (uint8_t)d.bytes[0] == type)
                out.push_back(d.bytes);
        return out;
    }
    // The slot of the last welcome to the sender, NET_NO_SLOT when none.
    static uint32_t welcomed_slot(const SocketAddress &a)
    {
        std::vector<std::string> welcomes = to_address(a, SERVER_WELCOME);
        return welcomes.empty() ? NET_NO_SLOT : get_u32((const uint8_t *)welcomes.back().data() + 1);
    }
    std::vector<std::string> messages(int i, int message) const
    {
        std::vector<std::string> out;
        std::vector<uint32_t> numbers;
        for (const std::string &b : to(i, PACKET_RELIABLE)) {
            uint32_t number = get_u32((const uint8_t *)b.data() + 1);
            if (b.size() < 6 || (uint8_t)b[5] != message ||
                std::find(numbers.begin(), numbers.end(), number) != numbers.end())
                continue;
            numbers.push_back(number);
            out.push_back(b.substr(6));
        }
        return out;
    }
    // Two riders walked and synced in the session.
    void two_synced_riders()
    {
        join(0);
        join(1);
        walk(0, {1});
        walk(1, {0});
        sync(0);
        sync(1);
    }
    // Client i's reliable message number n to the server.
    void reliable(int i, uint32_t number, int message, const std::string &body)
    {
        from(i, head(PACKET_RELIABLE, i) + u32(number) + std::string(1, (char)message) + body);
    }
    // Rider i passes its next gates up to `gates` passed, all at the tic.
    void pass_gates_to(int i, int gates, uint32_t tic)
    {
        for (int gate = passed[i]; gate < gates; gate++)
            reliable(i, next_number[i]++, MESSAGE_GATES, u32(server_session_id()) + u32((uint32_t)gate) + u32(tic));
        passed[i] = std::max(passed[i], gates);
    }
    int passed[4]{};
    std::vector<SocketAddress> many;
    // Every reliable packet the server sent so far acknowledged.
    void acknowledge_all(int riders)
    {
        for (int i = 0; i < riders; i++)
            for (const std::string &b : to(i, PACKET_RELIABLE))
                from(i, head(PACKET_ACK, i) + b.substr(1, 4));
    }
};

TEST_F(ServerSessions, SessionCommandsFollowTheClientsRaceReset)
{
    start(10, [](ServerOptions *o) {
        snprintf(o->commands[0], sizeof o->commands[0], "knockout 5 9");
        o->command_count = 1;
        o->erode = 512;
    });
    join(0);
    walk(0, {});
    tics(2);
    ASSERT_EQ(to(0, SERVER_OWN_RIDER).size(), 1u) << "walked to its grid place";
    EXPECT_TRUE(messages(0, MESSAGE_COMMAND).empty()) << "nothing before the client's reset";

    sync(0);
    sync(0);   // a repeated sync queues nothing more
    tics(2);
    std::vector<std::string> commands = messages(0, MESSAGE_COMMAND);
    std::vector<std::string> expected = {"knockout 5 9", "erode " + std::to_string(server_session_id()) + " 512"};
    EXPECT_EQ(commands, expected);
}

TEST_F(ServerSessions, MissedCheckpointCountsAndLaterPassesAreRelayed)
{
    start(10);
    two_synced_riders();
    tics(1);
    uint32_t session = server_session_id();
    struct Pass {
        uint32_t gate, tic;
    };
    // The tic -1 marks a checkpoint missed; a pass out of order is refused.
    const Pass passes[] = {{0, 100}, {1, NET_GATE_MISSED}, {2, 300}, {4, 400}, {3, NET_TIC_MAX + 1u}};
    uint32_t number = 0;
    for (const Pass &p : passes)
        reliable(0, number++, MESSAGE_GATES, u32(session) + u32(p.gate) + u32(p.tic));
    tics(1);

    std::vector<std::string> gates = messages(1, MESSAGE_GATES);
    ASSERT_EQ(gates.size(), 1u) << "one batch for the tic";
    const uint8_t *b = (const uint8_t *)gates[0].data();
    EXPECT_EQ(get_u32(b), session);
    ASSERT_EQ(get_u32(b + 4), 3u) << "gates 0, 1 (missed) and 2";
    const Pass relayed[] = {{0, 100}, {1, NET_GATE_MISSED}, {2, 300}};
    for (int k = 0; k < 3; k++) {
        const uint8_t *r = b + 8 + k * GATE_RECORD_SIZE;
        EXPECT_EQ(get_u32(r), 0u);
        EXPECT_EQ(get_u32(r + 4), relayed[k].gate);
        EXPECT_EQ(get_u32(r + 8), relayed[k].tic);
    }
}

TEST_F(ServerSessions, FinishedRaceWaitsForItsGatePassesToBeHeld)
{
    struct Case {
        const char *name;
        int acknowledge;          // the riders acknowledge the relayed passes
        int tics_to_new_session;  // after both finished, at most
    };
    const Case cases[] = {
        {"passes acknowledged", 1, 8},
        {"passes never acknowledged: the wait ends", 0, SERVER_FINISH_WAIT_SECONDS * SERVER_TIC_RATE + 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        start(10, [](ServerOptions *o) { o->laps = 1; });
        lay_out_laps(2, 2);
        two_synced_riders();
        tics(1);
        uint32_t session = server_session_id();
        for (int i = 0; i < 2; i++)
            for (uint32_t gate = 0; gate < 2; gate++)
                reliable(i, gate, MESSAGE_GATES, u32(session) + u32(gate) + u32(100 + gate));
        tics(16);
        EXPECT_EQ(server_session_id(), session) << "both finished, the passes not yet held";
        if (c.acknowledge)
            for (int i = 0; i < 2; i++)
                for (const std::string &b : to(i, PACKET_RELIABLE))
                    from(i, head(PACKET_ACK, i) + b.substr(1, 4));
        int waited = 0;
        while (server_session_id() == session && waited < c.tics_to_new_session) {
            tics(1);
            waited++;
        }
        EXPECT_EQ(server_session_id(), session + 1) << "after " << waited << " tics";
        if (!c.acknowledge) {
            EXPECT_GE(waited, SERVER_FINISH_WAIT_SECONDS * SERVER_TIC_RATE - 32);
        }
        stop_race_server();
    }
}

TEST_F(ServerSessions, NewSessionRepeatedUntilTheClientAnswers)
{
    start(10);
    two_synced_riders();
    tics(4);
    // Both ask for a restart: the next session opens.
    for (int i = 0; i < 2; i++)
        from(i, head(SERVER_NOTHING, i) + "\x01");
    tics(4);
    ASSERT_EQ(server_session_id(), 2u);
    ASSERT_EQ(to(0, SERVER_NEW_SESSION).size(), 1u);
    ASSERT_EQ(to(1, SERVER_NEW_SESSION).size(), 1u);

    // Client 0 answers and walks again; client 1 lost the packet.
    from(0, head(CLIENT_RESTART, 0) + u32(2));
    EXPECT_EQ(to(0, SERVER_RACE).size(), 2u) << "the race packet of the new session";
    tics(2 * SERVER_NEW_SESSION_REPEAT);
    EXPECT_EQ(to(0, SERVER_NEW_SESSION).size(), 1u) << "an answered client is not asked again";
    EXPECT_EQ(to(1, SERVER_NEW_SESSION).size(), 3u) << "asked every " << SERVER_NEW_SESSION_REPEAT << " tics";
    for (const std::string &b : to(1, SERVER_NEW_SESSION))
        EXPECT_EQ(get_u32((const uint8_t *)b.data() + 1), 2u);
}

TEST_F(ServerSessions, KeepAliveOnlyToAClientThatKnowsItsSlot)
{
    start(10);
    // Client 0's welcome is lost: it has only contacted.
    from(0, std::string(1, '\0') + std::string(8, '\0') + u32(41) + u32(500) + std::string(4, '\0'));
    double later = (double)clock_milliseconds() * 0.001 + 4.0;
    run_server_tic_at(later);
    EXPECT_TRUE(messages(0, MESSAGE_KEEP_ALIVE).empty()) << "its answer could carry no slot";

    // Once it has sent its information, a quiet client is asked to answer.
    from(0, head(CLIENT_SENDING_INFO, 0) + std::string(32, '\0') + "cr125||||\n1\nRider");
    run_server_tic_at(later);
    EXPECT_EQ(messages(0, MESSAGE_KEEP_ALIVE).size(), 1u);
}

// A peer that has made contact but never sends its information: its
// syncing and running packets under the session's id, and its contact sent
// again, neither sync it nor count as hearing from it, so it holds no
// session and is freed as a silent one; the riders, heard from, stay and
// their restart requests open sessions.
TEST_F(ServerSessions, PeerWithoutItsInformationIsNotTakenAndFreedWhenSilent)
{
    start(10);
    two_synced_riders();
    double start_time = (double)clock_milliseconds() * 0.001;
    from_at(2, contact(2), start_time);
    ASSERT_EQ(server_client_count(), 3);
    uint32_t first = server_session_id();
    for (int second = 1; second <= SERVER_SILENCE_SECONDS + 1; second++) {
        double now = start_time + second;
        uint32_t session = server_session_id();
        for (int i = 0; i < 2; i++) {
            from_at(i, running(i, session, (uint32_t)second), now);
            from_at(i, head(SERVER_NOTHING, i) + "\x01", now);
        }
        from_at(2, head(CLIENT_SYNCING, 2) + u32(session), now);
        from_at(2, running(2, session, (uint32_t)second), now);
        from_at(2, contact(2), now);
        for (int k = 0; k < SERVER_STATE_EVERY; k++)
            run_server_tic_at(now);
        if (server_session_id() > session)
            for (int i = 0; i < 2; i++) {
                from_at(i, head(CLIENT_RESTART, i) + u32(server_session_id()), now);
                walk(i, {1 - i});
                sync(i);
            }
        if (second < SERVER_SILENCE_SECONDS) {
            EXPECT_EQ(server_client_count(), 3) << second << " s";
        }
    }
    EXPECT_EQ(server_client_count(), 2) << "the peer is freed, the riders stay";
    EXPECT_GE(server_session_id(), first + SERVER_SILENCE_SECONDS) << "a new session every second";
}

// A peer that sends its information and keeps answering but never syncs,
// or walks again every second: the riders' restart requests wait for it a
// while, then open a session every second; its walk, going on through the
// sessions, never starts another wait.
TEST_F(ServerSessions, AClientThatNeverSyncsHoldsTheNextSessionAWhileAtMost)
{
    for (int rewalks : {0, 1}) {
        SCOPED_TRACE(rewalks ? "walks again every second" : "never syncs");
        sent.clear();
        start(10);
        two_synced_riders();
        join(2);
        double start_time = (double)clock_milliseconds() * 0.001;
        uint32_t first = server_session_id();
        int opened_at = 0;
        for (int second = 1; second <= SERVER_WALK_WAIT_SECONDS + 6; second++) {
            double now = start_time + second;
            uint32_t session = server_session_id();
            for (int i = 0; i < 2; i++) {
                from_at(i, running(i, session, (uint32_t)second), now);
                from_at(i, head(SERVER_NOTHING, i) + "\x01", now);
            }
            if (rewalks)
                from_at(2, head(CLIENT_RESTART, 2) + u32(session), now);
            from_at(2, head(CLIENT_TRACK_ACK, 2) + u32(session), now);
            for (int k = 0; k < SERVER_STATE_EVERY; k++)
                run_server_tic_at(now);
            if (server_session_id() > session) {
                if (!opened_at)
                    opened_at = second;
                for (int i = 0; i < 2; i++) {
                    from_at(i, head(CLIENT_RESTART, i) + u32(server_session_id()), now);
                    walk(i, {1 - i});
                    sync(i);
                }
            }
        }
        EXPECT_EQ(server_client_count(), 3);
        EXPECT_GT(opened_at, SERVER_WALK_WAIT_SECONDS - 2) << "waited for while it walks";
        EXPECT_LE(opened_at, SERVER_WALK_WAIT_SECONDS + 1);
        EXPECT_GE(server_session_id(), first + 5) << "then a new session every second";
        stop_race_server();
    }
}

TEST_F(ServerSessions, RiderWithAGridPlaceUnknownToAnotherOpensANewSession)
{
    struct Case {
        const char *name;
        int late_walk;   // the second rider walks only after the gate drop
        uint32_t session_after;
    };
    const Case cases[] = {
        {"grid place taken before the drop, synced after it", 0, 2},
        {"walked after the drop: it watches", 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        start(0.25);   // the grid is set 32 tics after the session opens
        join(0);
        walk(0, {});
        sync(0);
        join(1);
        if (c.late_walk)
            tics(40);
        walk(1, {0});
        std::vector<std::string> own = to(1, SERVER_OWN_RIDER);
        ASSERT_EQ(own.size(), 1u);
        EXPECT_EQ(get_u32((const uint8_t *)own[0].data() + 5), c.late_walk ? (uint32_t)NET_NO_SLOT : 1u);
        if (!c.late_walk)
            tics(40);
        sync(1);
        tics(8);
        EXPECT_EQ(server_session_id(), c.session_after);
        stop_race_server();
    }
}

// A peer sending what only a joined client sends, with no slot here (this
// server started after it joined, or freed its slot), is answered with the
// goodbye; contact, a datagram too short to name a slot and unknown types
// are not. The joined rider beside it keeps its slot and hears no goodbye.
TEST_F(ServerSessions, PacketOfAClientWithoutASlotHereIsAnsweredWithTheGoodbye)
{
    start(10);
    join(0);
    walk(0, {});
    sync(0);
    uint32_t session = server_session_id();
    struct Case {
        const char *what;
        std::string bytes;
        bool answered;
    };
    const Case cases[] = {
        {"state in the joined rider's slot", running(0, session, 5), true},
        {"state in a free slot", running(5, session, 5), true},
        {"client info", head(CLIENT_SENDING_INFO, 6) + std::string(32, '\0') + "cr125||||\n1\nX", true},
        {"syncing", head(CLIENT_SYNCING, 3) + u32(session), true},
        {"restart", head(CLIENT_RESTART, 3) + u32(session), true},
        {"restart request", head(SERVER_NOTHING, 3) + "\x01", true},
        {"goodbye", head(CLIENT_DISCONNECTING, 3), true},
        {"reliable message", head(PACKET_RELIABLE, 7) + u32(0) + "\x13hi", true},
        {"acknowledgement", head(PACKET_ACK, 7) + u32(0), true},
        {"slot no one has", head(CLIENT_RUNNING, NET_NO_SLOT) + u32(session) + std::string(47, '\0'), true},
        {"too short to name a slot", head(CLIENT_RUNNING, 3).substr(0, 8), false},
        {"unknown type", std::string(1, (char)99) + u32(3) + u32(KEY) + std::string(8, '\0'), false},
        {"welcome type from a client", head(SERVER_WELCOME, 3) + u32(6), false},
    };
    for (const Case &c : cases) {
        sent.clear();
        from(1, c.bytes);
        std::vector<std::string> byes = to(1, SERVER_DISCONNECT);
        EXPECT_EQ(byes.size(), c.answered ? 1u : 0u) << c.what;
        if (!byes.empty()) {
            EXPECT_EQ(byes[0].size(), 1u) << c.what;
        }
    }
    sent.clear();
    from(0, running(0, session, 6));
    EXPECT_TRUE(to(0, SERVER_DISCONNECT).empty()) << "the joined rider is known";
    EXPECT_EQ(server_client_count(), 1);
}

// One address sends four contacts every quarter second, each from a new
// port, and never its information. Two riders from other addresses contact
// once a second until welcomed, as the game's client does, then walk, sync
// and race: they are admitted, also when the flood's address held every
// slot, and each takes the other's states; the flood's address never holds
// more slots than its bound.
TEST_F(ServerSessions, ContactFloodFromOneAddressLeavesRoomForRidersFromOthers)
{
    struct Case {
        const char *name;
        int max_riders;
    };
    const Case cases[] = {
        {"slots to spare", 16},
        {"two slots beside the flood's", SERVER_CONTACTS_PER_ADDRESS + 2},
        {"the flood's address held every slot", SERVER_CONTACTS_PER_ADDRESS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start_with_room_for(c.max_riders);
        const SocketAddress riders[2] = {address_of(2, 41000), address_of(3, 41000)};
        uint32_t slot[2] = {NET_NO_SLOT, NET_NO_SLOT};
        int joined = 0, flood_port = 40000, most_held = 0;
        double t0 = (double)clock_milliseconds() * 0.001;
        for (int step = 0; step < 12 * 4; step++) {
            double now = t0 + step * 0.25;
            for (int k = 0; k < 4; k++, flood_port++)
                send_at(address_of(1, flood_port), contact_with_id((uint32_t)flood_port), now);
            uint32_t session = server_session_id();
            if (!joined && step % 4 == 0 && step > 0) {
                for (int i = 0; i < 2; i++) {
                    send_at(riders[i], contact_with_id(600 + (uint32_t)i), now);
                    slot[i] = welcomed_slot(riders[i]);
                }
                if (slot[0] != NET_NO_SLOT && slot[1] != NET_NO_SLOT) {
                    for (int i = 0; i < 2; i++)
                        send_at(riders[i], info((int)slot[i]), now);
                    for (int i = 0; i < 2; i++) {
                        send_at(riders[i], head(CLIENT_TRACK_ACK, (int)slot[i]) + u32(session), now);
                        send_at(riders[i], head(CLIENT_BIKE_ACK, (int)slot[i]) + u32(session) + u32(slot[1 - i]), now);
                        send_at(riders[i], head(CLIENT_SYNCING, (int)slot[i]) + u32(session), now);
                    }
                    joined = 1;
                }
            }
            if (joined)
                for (int i = 0; i < 2; i++)
                    send_at(riders[i], running((int)slot[i], session, (uint32_t)step + 1), now);
            for (int k = 0; k < SERVER_STATE_EVERY; k++)
                run_server_tic_at(now);
            int riders_held = (slot[0] != NET_NO_SLOT) + (slot[1] != NET_NO_SLOT);
            most_held = std::max(most_held, server_client_count() - riders_held);
        }
        ASSERT_TRUE(joined) << "the riders were never both welcomed";
        EXPECT_EQ(most_held, SERVER_CONTACTS_PER_ADDRESS) << "slots held by the flood at most";
        for (int i = 0; i < 2; i++) {
            EXPECT_EQ(to_address(riders[i], SERVER_OWN_RIDER).size(), 1u) << "rider " << i << " walked";
            EXPECT_TRUE(to_address(riders[i], SERVER_DISCONNECT).empty()) << "rider " << i;
            std::vector<std::string> states = to_address(riders[i], SERVER_STATES);
            ASSERT_FALSE(states.empty()) << "rider " << i << " is sent states";
            const uint8_t *p = (const uint8_t *)states.back().data();
            ASSERT_EQ(get_u32(p + 13), 1u) << "rider " << i;
            EXPECT_EQ(get_u16(p + STATES_HEADER_SIZE), slot[1 - i]) << "rider " << i << " takes the other's state";
        }
        stop_race_server();
    }
}

// A rider slow to send its information, or slow in its walk after it (a big
// track loading), keeps its slot while contacts come: the wait for its
// information starts again with each welcome its repeated contact gets, a
// slot whose information came is never given up, and one whose wait is over
// is given up only when no slot is free.
TEST_F(ServerSessions, SlowRiderKeepsItsSlotThroughAContactFlood)
{
    enum { CONTACT, INFO, TRACK_ACK };
    struct Event {
        double at;
        int what;
    };
    struct Case {
        const char *name;
        int max_riders;
        double flood_interval;   // seconds between the flood's contacts
        int flood_hosts;         // addresses the flood's contacts come from in turn
        std::vector<Event> events;
    };
    const double late = SERVER_CONTACT_SECONDS - 0.25;
    const Case cases[] = {
        {"two welcomes lost, its information late in the wait", 1, 0.0625, 1,
         {{0, CONTACT}, {1, CONTACT}, {2, CONTACT}, {2 + late, INFO}, {2 + late + 0.25, TRACK_ACK}}},
        {"its walk held up by a big track", 1, 0.0625, 1,
         {{0, CONTACT}, {0, INFO}, {SERVER_SILENCE_SECONDS - 1, TRACK_ACK}}},
        {"its information long after the wait, slots free", 16, 1.0, 64,
         {{0, CONTACT}, {SERVER_SILENCE_SECONDS - 2, INFO}, {SERVER_SILENCE_SECONDS - 1.75, TRACK_ACK}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start_with_room_for(c.max_riders);
        const SocketAddress slow = address_of(9, 42000);
        double t0 = (double)clock_milliseconds() * 0.001, next_flood = t0 + 0.25;
        int flood = 0;
        size_t next_event = 0;
        for (int step = 0; next_event < c.events.size() || step % 4 != 0; step++) {
            double now = t0 + step * 0.25;
            for (; next_flood < now + 0.25; next_flood += c.flood_interval, flood++)
                send_at(address_of(100 + flood % c.flood_hosts, 40000 + flood), contact_with_id(1000 + (uint32_t)flood),
                        now);
            for (; next_event < c.events.size() && c.events[next_event].at <= step * 0.25; next_event++) {
                int slot = (int)welcomed_slot(slow);
                switch (c.events[next_event].what) {
                case CONTACT: send_at(slow, contact_with_id(900), now); break;
                case INFO: send_at(slow, info(slot), now); break;
                case TRACK_ACK: send_at(slow, head(CLIENT_TRACK_ACK, slot) + u32(server_session_id()), now); break;
                }
            }
            for (int k = 0; k < SERVER_STATE_EVERY; k++)
                run_server_tic_at(now);
        }
        EXPECT_GT(flood, 8) << "contacts came meanwhile";
        std::vector<std::string> welcomes = to_address(slow, SERVER_WELCOME);
        ASSERT_FALSE(welcomes.empty());
        for (const std::string &w : welcomes)
            EXPECT_EQ(get_u32((const uint8_t *)w.data() + 1), welcomed_slot(slow)) << "one slot all along";
        EXPECT_EQ(to_address(slow, SERVER_RACE).size(), 1u) << "its information was taken";
        EXPECT_EQ(to_address(slow, SERVER_OWN_RIDER).size(), 1u) << "its walk went on";
        EXPECT_TRUE(to_address(slow, SERVER_DISCONNECT).empty());
        EXPECT_TRUE(to_address(slow, SERVER_FULL).empty());
        stop_race_server();
    }
}

// Two peers make contact and never send their information; the server is
// full. A third contact just before the older one's wait is over is told
// the server is full, and the older one's information is still taken; one
// just after gets the older one's slot with a welcome, and the older one's
// information is then answered with the goodbye.
TEST_F(ServerSessions, ContactWithoutInformationGivesItsSlotToANewContactAfterItsWait)
{
    struct Case {
        const char *name;
        double third_at;   // after the older contact
        bool taken;
    };
    const Case cases[] = {
        {"just before the wait is over", SERVER_CONTACT_SECONDS - 0.25, false},
        {"just after the wait is over", SERVER_CONTACT_SECONDS + 0.25, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start_with_room_for(2);
        const SocketAddress older = address_of(1, 40000), newer = address_of(2, 40000), third = address_of(3, 40000);
        double t0 = (double)clock_milliseconds() * 0.001;
        send_at(older, contact_with_id(1), t0);
        send_at(newer, contact_with_id(2), t0 + 0.5);
        ASSERT_EQ(welcomed_slot(older), 0u);
        ASSERT_EQ(welcomed_slot(newer), 1u);
        run_server_tic_at(c.third_at + t0);
        send_at(third, contact_with_id(3), t0 + c.third_at);
        EXPECT_EQ(welcomed_slot(third), c.taken ? 0u : (uint32_t)NET_NO_SLOT);
        EXPECT_EQ(to_address(third, SERVER_FULL).size(), c.taken ? 0u : 1u);
        EXPECT_EQ(server_client_count(), 2);

        send_at(older, info(0), t0 + c.third_at);
        EXPECT_EQ(to_address(older, SERVER_RACE).size(), c.taken ? 0u : 1u);
        EXPECT_EQ(to_address(older, SERVER_DISCONNECT).size(), c.taken ? 1u : 0u);
        if (c.taken) {
            send_at(third, info(0), t0 + c.third_at);
            EXPECT_EQ(to_address(third, SERVER_RACE).size(), 1u) << "the new contact's information is taken";
        }
        // The newer contact's wait is not over: its information is taken.
        send_at(newer, info(1), t0 + c.third_at);
        EXPECT_EQ(to_address(newer, SERVER_RACE).size(), 1u);
        stop_race_server();
    }
}

// Contacts without their information are bounded per address, over all its
// ports; riders of that address who sent theirs do not count, nor does a
// contact sent again, and other addresses are not held back.
TEST_F(ServerSessions, ContactsWithoutInformationAreBoundedPerAddress)
{
    start(10);
    auto port = [](int k) { return address_of(1, 40000 + k); };
    for (int k = 0; k <= SERVER_CONTACTS_PER_ADDRESS; k++)
        send_at(port(k), contact_with_id(100 + (uint32_t)k), 0);
    for (int k = 0; k < SERVER_CONTACTS_PER_ADDRESS; k++)
        EXPECT_EQ(welcomed_slot(port(k)), (uint32_t)k);
    const SocketAddress past = port(SERVER_CONTACTS_PER_ADDRESS);
    EXPECT_EQ(welcomed_slot(past), (uint32_t)NET_NO_SLOT);
    EXPECT_EQ(to_address(past, SERVER_FULL).size(), 1u);

    const SocketAddress other = address_of(2, 40000);
    send_at(other, contact_with_id(200), 0);
    EXPECT_EQ(welcomed_slot(other), (uint32_t)SERVER_CONTACTS_PER_ADDRESS) << "another address";

    // One of the address's peers sends its information: room for one more.
    send_at(port(0), info(0), 0);
    ASSERT_EQ(to_address(port(0), SERVER_RACE).size(), 1u);
    send_at(past, contact_with_id(100 + SERVER_CONTACTS_PER_ADDRESS), 0);
    EXPECT_EQ(welcomed_slot(past), (uint32_t)SERVER_CONTACTS_PER_ADDRESS + 1);

    // A contact sent again is welcomed to its slot; a new one is refused.
    send_at(port(1), contact_with_id(101), 0);
    EXPECT_EQ(to_address(port(1), SERVER_WELCOME).size(), 2u);
    EXPECT_EQ(welcomed_slot(port(1)), 1u);
    const SocketAddress next = port(SERVER_CONTACTS_PER_ADDRESS + 1);
    send_at(next, contact_with_id(100 + SERVER_CONTACTS_PER_ADDRESS + 1), 0);
    EXPECT_EQ(welcomed_slot(next), (uint32_t)NET_NO_SLOT);
    EXPECT_EQ(to_address(next, SERVER_FULL).size(), 1u);
    EXPECT_EQ(server_client_count(), SERVER_CONTACTS_PER_ADDRESS + 2);
}

}   // namespace

// The ping the server relays for a rider is the session tic less the tic the
// rider last echoed. The tic starts again with each session, so an echo of
// the last session must not stand against the new one: the rider's ping
// stays the few tics it is, on the second race as on the first.
TEST_F(ServerSessions, RelayedPingStartsAgainWithEachSession)
{
    start(10);
    two_synced_riders();
    for (uint32_t session = 1; session <= 2; session++) {
        SCOPED_TRACE("session " + std::to_string(session));
        ASSERT_EQ(server_session_id(), session);
        tics(session == 1 ? 600 : 40);   // the first race runs far past where the second one is
        uint32_t echoed = server_session_tic() - 6;
        from(0, head(CLIENT_RUNNING, 0) + u32(session) + u32(echoed) + u32(echoed) + std::string(39, '\0'));
        sent.clear();
        tics(SERVER_STATE_EVERY);
        std::vector<std::string> states = to(1, SERVER_STATES);
        ASSERT_FALSE(states.empty());
        const uint8_t *p = (const uint8_t *)states.back().data();
        ASSERT_EQ(get_u32(p + 1), session);
        ASSERT_EQ(get_u32(p + 13), 1u) << "rider 0's state";
        const uint8_t *r = p + STATES_HEADER_SIZE;
        EXPECT_EQ(get_u16(r), 0u);
        // Sent on one of the tics run since the echo.
        EXPECT_GE(get_u16(r + 2), 6u);
        EXPECT_LE(get_u16(r + 2), 6u + SERVER_STATE_EVERY);

        // Both ask for a restart and walk into the next session.
        for (int i = 0; i < 2; i++)
            from(i, head(SERVER_NOTHING, i) + "\x01");
        tics(4);
        for (int i = 0; i < 2; i++) {
            from(i, head(CLIENT_RESTART, i) + u32(session + 1));
            walk(i, {1 - i});
            sync(i);
        }
    }
}

// The race ends when the game's results see every rider finished: after
// the race's laps, or in a timed race the race's laps after the first lap
// completed once time is up, and each rider as it completes a lap after
// the winner's finish. The laps here: gates 0-1, then 2-3, 4-5, ...; the
// gate drops at tic 129, time is up 2 s later at tic 385.
TEST_F(ServerSessions, RaceEndsWhenTheGameSeesItsRidersFinished)
{
    struct Step {
        uint32_t at;     // run the server to this session tic first
        int rider;       // -1: no passes
        int gates;       // its gates passed from then on
        uint32_t tic;    // the tic of those passes
        int over;        // the next session has opened by a few tics later
    };
    struct Case {
        const char *name;
        double minutes;
        int laps;
        std::vector<Step> steps;
    };
    const uint32_t grace = SERVER_SESSION_GRACE_SECONDS * SERVER_TIC_RATE;
    const Case cases[] = {
        {"2 s + 1 lap: the lap after the one ended at time up",
         2.0 / 60.0, 1,
         {{150, 0, 2, 200, 0}, {150, 1, 2, 210, 0},          // lap 1 before time up
          {500, 0, 4, 400, 0}, {500, 1, 4, 420, 0},          // lap 2 ends after it: the race is 3 laps
          {700, 0, 6, 600, 0}, {700, 1, 6, 650, 1}}},
        {"2 s, a last lap longer than the grace",
         2.0 / 60.0, 0,
         {{150, 0, 2, 300, 0}, {150, 1, 2, 320, 0},
          {385 + grace + 100, -1, 0, 0, 0},                  // still on the lap that ends the race
          {385 + grace + 200, 0, 4, 385 + grace + 150, 0},
          {385 + grace + 300, 1, 4, 385 + grace + 250, 1}}},
        {"3 laps: a lapped rider finishes at its next lap end",
         0.0, 3,
         {{350, 1, 2, 300, 0},                               // its lap 1
          {950, 0, 6, 900, 0},                               // the winner's 3 laps
          {1000, 1, 4, 980, 1}}},                            // its lap 2, ended after the winner's finish
        {"a length under half a tic, told as none: a laps race",
         1e-6, 1,
         {{150, 0, 2, 200, 0}, {150, 1, 2, 210, 1}}},
        {"2 s: a rider who never finishes ends the race a grace after the first finish",
         2.0 / 60.0, 0,
         {{400, 0, 2, 390, 0},
          {400 + grace - 16, -1, 0, 0, 0},
          {400 + grace + 16, -1, 0, 0, 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        memset(passed, 0, sizeof passed);
        memset(next_number, 0, sizeof next_number);
        static double minutes;
        static int laps;
        minutes = c.minutes;
        laps = c.laps;
        start(1, [](ServerOptions *o) {
            o->minutes = minutes;
            o->laps = laps;
        });
        lay_out_laps(2, 2);
        two_synced_riders();
        uint32_t session = server_session_id();
        for (const Step &step : c.steps) {
            SCOPED_TRACE("at tic " + std::to_string(step.at));
            while (server_session_tic() < step.at && server_session_id() == session)
                tics(1);
            if (step.rider >= 0)
                pass_gates_to(step.rider, step.gates, step.tic);
            for (int k = 0; k < 16; k++) {
                acknowledge_all(2);
                tics(1);
            }
            EXPECT_EQ(server_session_id(), step.over ? session + 1 : session);
        }
        stop_race_server();
    }
}

// A race that no rider finishes ends all the same: once time is up (at the
// gate drop in a race of laps only) and no rider has passed a gate for a
// while, and at the latest at a cap of some minutes a lap after time up.
// Both riders are heard from every second of the server's clock, and
// acknowledge what it sends. The laps: gates 0-1, then 2-3, 4-5, ...; the
// gate drops at tic 129, and in a timed race time is up 2 s later, at 385.
TEST_F(ServerSessions, RaceThatNoRiderFinishesEndsWithinItsBound)
{
    struct Case {
        const char *name;
        double minutes;
        int laps;
        std::vector<uint32_t> passes;   // session tics of rider 0's passes of its next gates
        uint32_t pass_every;            // then one every so many tics (0: none)
        int lap_ends_missed;            // the laps' last gates are passed as missed
        uint32_t ends_at;               // the tic from which the race is over
    };
    const uint32_t idle = SERVER_IDLE_SECONDS * SERVER_TIC_RATE, lap_cap = SERVER_LAP_CAP_SECONDS * SERVER_TIC_RATE;
    const Case cases[] = {
        {"2 s + 1 lap, nobody moves", 2.0 / 60.0, 1, {}, 0, 0, 385 + idle},
        {"laps only, nobody moves", 0.0, 2, {}, 0, 0, 129 + idle},
        {"2 s only, nobody moves", 2.0 / 60.0, 0, {}, 0, 0, 385 + idle},
        {"gates passed before time up, then none", 2.0 / 60.0, 1, {200, 210, 300}, 0, 0, 385 + idle},
        {"gates passed after time up, then none", 2.0 / 60.0, 1, {200, 2000, 3000}, 0, 0, 3000 + idle},
        {"laps only: a gate passed after the drop, then none", 0.0, 1, {1000}, 0, 0, 1000 + idle},
        {"every lap's last gate missed, a gate every 50 s: the cap", 2.0 / 60.0, 1, {200}, 50 * SERVER_TIC_RATE, 1,
         385 + 2 * lap_cap},
        {"laps only, 3 laps, the same: the cap", 0.0, 3, {200}, 50 * SERVER_TIC_RATE, 1, 129 + 4 * lap_cap},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        static double minutes;
        static int laps;
        minutes = c.minutes;
        laps = c.laps;
        start(1, [](ServerOptions *o) {
            o->minutes = minutes;
            o->laps = laps;
        });
        lay_out_laps(2, 2);
        two_synced_riders();
        const uint32_t session = server_session_id();
        const double t0 = (double)clock_milliseconds() * 0.001;
        uint32_t number = 0, gate = 0, ended = 0;
        size_t next_pass = 0;
        while (ended == 0 && server_session_tic() < c.ends_at + 16) {
            uint32_t tic = server_session_tic();
            double now = t0 + tic * (1.0 / SERVER_TIC_RATE);
            bool pass = next_pass < c.passes.size() ? tic == c.passes[next_pass]
                                                    : c.pass_every && !c.passes.empty() && tic > c.passes.back() &&
                                                          (tic - c.passes.back()) % c.pass_every == 0;
            if (pass) {
                next_pass++;
                uint32_t at = c.lap_ends_missed && gate % 2 == 1 ? NET_GATE_MISSED : tic;
                from_at(0, head(PACKET_RELIABLE, 0) + u32(number++) + std::string(1, (char)MESSAGE_GATES) +
                               u32(session) + u32(gate++) + u32(at),
                        now);
            }
            if (tic % SERVER_TIC_RATE == 0) {
                for (int i = 0; i < 2; i++) {
                    from_at(i, running(i, session, tic), now);
                    for (const std::string &b : to(i, PACKET_RELIABLE))
                        from_at(i, head(PACKET_ACK, i) + b.substr(1, 4), now);
                }
                sent.clear();
            }
            run_server_tic_at(now);   // the tic after this one: over on it when the next session opens
            if (server_session_id() != session)
                ended = tic + 1;
        }
        EXPECT_EQ(server_client_count(), 2) << "both riders kept";
        if (ended == 0) {
            ADD_FAILURE() << "not over by tic " << c.ends_at + 16;
        } else {
            EXPECT_GE(ended, c.ends_at) << "over too soon";
            EXPECT_LT(ended, c.ends_at + SERVER_STATE_EVERY) << "over late";
        }
        stop_race_server();
    }
}

// A client sends each step of its walk a second after the last, so a
// session that opens with many riders must leave them the time to walk in
// before the gate drops: twelve riders who walked in too late for the
// first race, and only watched it, all take grid places in the next.
TEST_F(ServerSessions, ManyRidersWalkInBeforeTheDrop)
{
    const int riders = 12;
    start(SERVER_DEFAULT_COUNTDOWN, [](ServerOptions *o) { o->max_riders = 16; });
    std::vector<SocketAddress> saved(addresses, addresses + 4);
    many.assign(riders, SocketAddress{});
    for (int i = 0; i < riders; i++) {
        many[i] = addresses[0];
        many[i].address.sin_port = htons((uint16_t)(32000 + i));
    }
    auto send = [&](int i, const std::string &b) {
        handle_client_datagram((const uint8_t *)b.data(), (int)b.size(), &many[i]);
    };
    auto own_gates = [&](int i) {
        std::vector<uint32_t> gates;
        for (const Datagram &d : sent)
            if (d.port == ntohs(many[i].address.sin_port) && (uint8_t)d.bytes[0] == SERVER_OWN_RIDER)
                gates.push_back(get_u32((const uint8_t *)d.bytes.data() + 5));
        return gates;
    };
    for (int i = 0; i < riders; i++) {
        send(i, contact(i));
        send(i, head(CLIENT_SENDING_INFO, i) + std::string(32, '\0') + "cr125||||\n" + std::to_string(i) + "\nRider");
    }
    for (uint32_t session = 1; session <= 2; session++) {
        SCOPED_TRACE("session " + std::to_string(session));
        ASSERT_EQ(server_session_id(), session);
        if (session > 1)
            for (int i = 0; i < riders; i++)
                send(i, head(CLIENT_RESTART, i) + u32(session));
        sent.clear();
        // One step a second: the track, then each other rider in slot order.
        for (int step = 0; step < riders; step++) {
            for (int i = 0; i < riders; i++) {
                if (step == 0) {
                    send(i, head(CLIENT_TRACK_ACK, i) + u32(session));
                    continue;
                }
                int other = step - 1 < i ? step - 1 : step;
                send(i, head(CLIENT_BIKE_ACK, i) + u32(session) + u32((uint32_t)other));
            }
            tics(SERVER_TIC_RATE);
        }
        for (int i = 0; i < riders; i++) {
            std::vector<uint32_t> gates = own_gates(i);
            ASSERT_FALSE(gates.empty()) << "rider " << i << " walked in";
            if (session == 2) {
                EXPECT_EQ(gates.back(), (uint32_t)i) << "rider " << i << " has its grid place";
            }
            send(i, head(CLIENT_SYNCING, i) + u32(session));
        }
        tics(SERVER_STATE_EVERY * 2);
    }
    std::copy(saved.begin(), saved.end(), addresses);
}
