// Three game clients race the race server through a relay that loses a
// fifth of the datagrams each way and delays the rest by 300 ms. Each
// client is a process of its own: the scripted rider round a small loop,
// the game's client and race tic, and the shell's catch-up pacing. The
// relay notes every state a client sends and every record the server sends
// before it loses any; each client reports what it holds when the server
// opens the next session.
#include "tools/race_server/race_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <dirent.h>
#include <map>
#include <poll.h>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "app/frame_pacing.h"
#include "app/stock_shapes.h"
#include "core/game_file.h"
#include "net/client.h"
#include "platform/log.h"
#include "race/gates.h"
#include "race/history.h"
#include "race/race_fixture.h"
#include "race/race_state.h"
#include "server_child.h"
#include "track/erosion.h"
#include "track/terrain.h"

namespace {

const char *const RELAY_TRACK = "tracks/relay_loop";
// About 19 s a lap: a lap, the countdown and the joins fit the bound.
const LoopCourse RELAY_LOOP = {256.0f, 256.0f, 75.0f, 25.0f, 40.0f};
// Hard ground that never ruts, and a patch of loam across the loop that
// ruts under the tyres: a few erosion records a lap, as each client sends
// its reliable messages one at a time.
const char *const RELAY_TILES = "name hardpack\nfriction 1.0 1\nslip_function 1\nroll_resist 1 2 1\n"
                                "erode_lower 1000000\naddtile\n"
                                "name loam\nfriction 1.0 1\nslip_function 1\nroll_resist 1 2 1\n"
                                "erode_lower 1\nerode_upper 30\nerode_depth 0.05\nerode_radius 2\n"
                                "erode_inner_depth 0.02\naddtile\n";

void write_relay_track()
{
    write_loop_track(RELAY_TRACK, RELAY_LOOP, RELAY_TILES);
    // 4 ft tiles, row by z: the patch covers the loop a quarter of the way round.
    std::string tiles(128 * 128, '\0');
    float cx = RELAY_LOOP.x, cz = RELAY_LOOP.z + RELAY_LOOP.radius;
    for (int row = 0; row < 128; row++)
        for (int col = 0; col < 128; col++)
            if (fabsf(col * 4 + 2 - cx) < 20 && fabsf(row * 4 + 2 - cz) < 20)
                tiles[(size_t)row * 128 + col] = 1;
    write_file(test_data_dir() + RELAY_TRACK + "/tilemap", tiles);
}

const int CLIENTS = 3;
const double LOSS = 0.2, DELAY = 0.3;
const double TEST_SECONDS = 90;       // the whole race, within the 150 s it may take
const int WINDOW_TICS = 4 * 128;      // the last 4 s of states, as many as a client keeps
const int CARRY_TICS = 64;            // how far a rider is carried on past its newest state
// How far two held states may lie further apart for the time the rider's
// process and the server were silent: as long as each waited for a CPU
// meanwhile or the relay was held up, and this much more, not enough to
// hide a server or client that stalls or relays too few.
const double SILENCE_CREDIT = 0.25;
// How much longer than it waited for a CPU the server may send a client
// nothing in the race (it sends every 4 tics): well short of a second's
// stall.
const double SERVER_SILENCE_CREDIT = 0.5;
const double WAIT_SAMPLE_SECONDS = 0.02;
// Of the server's rounds in the race, one in this many may be missing from
// what the relay read (a datagram the kernel dropped on a busy machine).
const int ROUNDS_MISSED_PER = 50;

double monotonic_seconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

int bound_udp_socket(sockaddr_in *bound)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (fd < 0 || bind(fd, (sockaddr *)&a, sizeof a) != 0 || getsockname(fd, (sockaddr *)&a, &n) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    *bound = a;
    return fd;
}

// The lossy relay: clients talk to one front socket, and each client's
// datagrams reach the server from an upstream socket of its own. It notes
// what the server sent before it loses any of it, and what it passed on.
struct Relay {
    struct Peer {
        sockaddr_in client;
        int up;
        uint32_t slot;   // as its states name it (NET_NO_SLOT before the first)
    };
    struct Held {
        double due;
        int fd;
        sockaddr_in to;
        std::string bytes;
    };
    int front = -1;
    sockaddr_in front_address{}, server{};
    std::vector<Peer> peers;
    std::deque<Held> queue;   // one delay for all: oldest first
    std::mt19937 rng{20261211};
    int dropped = 0, passed = 0;
    // Every state a rider sent: (slot, session) -> tic -> packed state.
    std::map<std::pair<uint32_t, uint32_t>, std::map<uint32_t, std::string>> sent;
    // The tics of the states the server relayed that were passed on to a
    // client: (its slot, the rider's slot, session) -> tics.
    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, std::set<uint32_t>> delivered;
    // The same before the loss: the tics of the rider's states the server
    // sent the client, and the server's rounds (by its tic) that carried one.
    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, std::set<uint32_t>> relayed, rounds;
    // When the server sent a client (by its slot) each round of a session.
    std::map<std::pair<uint32_t, uint32_t>, std::map<uint32_t, double>> round_at;
    // The tics of the states passed on to the server: (slot, session) -> tics.
    std::map<std::pair<uint32_t, uint32_t>, std::set<uint32_t>> forwarded;
    // When each state was taken in, and when anything came from the server
    // for a client (by its slot): a process of the race held off the CPU
    // shows as a silence there.
    std::map<std::pair<uint32_t, uint32_t>, std::map<uint32_t, double>> sent_at;
    std::map<uint32_t, std::vector<double>> server_heard_for;

    bool open(int server_port)
    {
        front = bound_udp_socket(&front_address);
        server.sin_family = AF_INET;
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        server.sin_port = htons((uint16_t)server_port);
        return front >= 0;
    }
    ~Relay()
    {
        if (front >= 0)
            close(front);
        for (Peer &p : peers)
            close(p.up);
    }
    // 0 when the datagram is lost.
    bool hold(int fd, const sockaddr_in &to, const uint8_t *b, int n, double now)
    {
        if (std::uniform_real_distribution<double>(0, 1)(rng) < LOSS) {
            dropped++;
            return false;
        }
        queue.push_back({now + DELAY, fd, to, std::string((const char *)b, (size_t)n)});
        return true;
    }
    Peer *peer_of(const sockaddr_in &from)
    {
        for (Peer &p : peers)
            if (p.client.sin_port == from.sin_port && p.client.sin_addr.s_addr == from.sin_addr.s_addr)
                return &p;
        if (peers.size() >= 16)
            return nullptr;
        sockaddr_in unused;
        int up = bound_udp_socket(&unused);
        if (up < 0)
            return nullptr;
        peers.push_back({from, up, (uint32_t)NET_NO_SLOT});
        return &peers.back();
    }
    void note_state(Peer *p, const uint8_t *b, int n, double now)
    {
        if (n < STATE_PACKET_SIZE || b[0] != CLIENT_RUNNING)
            return;
        sent[{get_u32(b + 1), get_u32(b + 9)}][get_u32(b + 17)] = std::string((const char *)b + 21, PACKED_STATE_SIZE);
        sent_at[{get_u32(b + 1), get_u32(b + 9)}][get_u32(b + 17)] = now;
        if (p)
            p->slot = get_u32(b + 1);
    }
    // A datagram of the server's states for the peer: before the loss
    // (sent) or passed on.
    void note_records(const Peer &p, const uint8_t *b, int n, double now, bool sent)
    {
        if (n < STATES_HEADER_SIZE || b[0] != SERVER_STATES || p.slot == (uint32_t)NET_NO_SLOT)
            return;
        uint32_t session = get_u32(b + 1), round = get_u32(b + 5);
        if (sent)
            round_at[{p.slot, session}].emplace(round, now);
        uint32_t count = std::min(get_u32(b + 13), (uint32_t)(n - STATES_HEADER_SIZE) / STATE_RECORD_SIZE);
        for (uint32_t i = 0; i < count; i++) {
            const uint8_t *r = b + STATES_HEADER_SIZE + i * STATE_RECORD_SIZE;
            std::tuple<uint32_t, uint32_t, uint32_t> key{p.slot, get_u16(r), session};
            if (sent) {
                relayed[key].insert(get_u32(r + 4));
                rounds[key].insert(round);
            } else {
                delivered[key].insert(get_u32(r + 4));
            }
        }
    }
    // Moves what waits on the sockets into the queue and sends what is due.
    void pump(double now)
    {
        uint8_t b[2048];
        sockaddr_in from;
        socklen_t fl = sizeof from;
        ssize_t n;
        while ((n = recvfrom(front, b, sizeof b, 0, (sockaddr *)&from, &fl)) > 0) {
            fl = sizeof from;
            Peer *p = peer_of(from);
            note_state(p, b, (int)n, now);
            if (p && hold(p->up, server, b, (int)n, now) && n >= STATE_PACKET_SIZE && b[0] == CLIENT_RUNNING)
                forwarded[{get_u32(b + 1), get_u32(b + 9)}].insert(get_u32(b + 17));
        }
        for (Peer &p : peers)
            while ((n = recvfrom(p.up, b, sizeof b, 0, (sockaddr *)&from, &fl)) > 0) {
                fl = sizeof from;
                if (p.slot != (uint32_t)NET_NO_SLOT)
                    server_heard_for[p.slot].push_back(now);
                note_records(p, b, (int)n, now, true);
                if (hold(front, p.client, b, (int)n, now))
                    note_records(p, b, (int)n, now, false);
            }
        while (!queue.empty() && queue.front().due <= now) {
            const Held &h = queue.front();
            sendto(h.fd, h.bytes.data(), h.bytes.size(), 0, (const sockaddr *)&h.to, sizeof h.to);
            passed++;
            queue.pop_front();
        }
    }
    void wait(int ms)
    {
        std::vector<pollfd> fds{{front, POLLIN, 0}};
        for (Peer &p : peers)
            fds.push_back({p.up, POLLIN, 0});
        poll(fds.data(), fds.size(), ms);
    }
};

struct Silence {
    double from, to;
};

// The longest time between two of the sorted times within [from, to], the
// ends included.
Silence longest_silence(const std::vector<double> &times, double from, double to)
{
    Silence longest = {from, from};
    double previous = from;
    for (double t : times) {
        if (t < from)
            continue;
        if (t > to)
            break;
        if (t - previous > longest.to - longest.from)
            longest = {previous, t};
        previous = t;
    }
    if (to - previous > longest.to - longest.from)
        longest = {previous, to};
    return longest;
}

// How long the server and the clients waited for a CPU while they could
// have run (the kernel's count in schedstat), sampled as the race goes, and
// the relay's own pauses between two turns of its loop. A process's count
// is its threads' together: a client's race tic waits for the work pool's
// helpers, which may wait for a CPU while it does not.
struct CpuWaits {
    std::map<pid_t, std::vector<std::pair<double, double>>> samples;   // pid -> (time, seconds waited)
    std::map<pid_t, std::map<pid_t, double>> thread_waits;              // pid -> thread -> seconds, kept once it ends
    std::vector<Silence> relay_pauses;                                   // longer than a sample's time
    double relay_turn = 0;

    void note_relay_turn(double now)
    {
        if (relay_turn > 0 && now - relay_turn > WAIT_SAMPLE_SECONDS)
            relay_pauses.push_back({relay_turn, now});
        relay_turn = now;
    }
    // The longest of the relay's pauses within s.
    double relay_paused(const Silence &s) const
    {
        double longest = 0;
        for (const Silence &p : relay_pauses)
            longest = std::max(longest, std::min(p.to, s.to) - std::max(p.from, s.from));
        return longest;
    }
    void take(pid_t pid, double now)
    {
        std::string folder = "/proc/" + std::to_string(pid) + "/task";
        DIR *d = opendir(folder.c_str());
        if (!d)
            return;
        std::map<pid_t, double> &threads = thread_waits[pid];
        while (dirent *e = readdir(d)) {
            pid_t thread = (pid_t)atoi(e->d_name);
            if (thread <= 0)
                continue;
            std::string path = folder + "/" + e->d_name + "/schedstat";
            FILE *f = fopen(path.c_str(), "r");
            unsigned long long running, waiting;
            if (f && fscanf(f, "%llu %llu", &running, &waiting) == 2)
                threads[thread] = (double)waiting * 1e-9;
            if (f)
                fclose(f);
        }
        closedir(d);
        double waited = 0;
        for (const auto &[thread, seconds] : threads)
            waited += seconds;
        samples[pid].push_back({now, waited});
    }
    // From the last sample at or before from to the first at or after to.
    double during(pid_t pid, const Silence &s) const
    {
        auto found = samples.find(pid);
        if (found == samples.end() || found->second.empty())
            return 0;
        double begin = found->second.front().second, end = found->second.back().second;
        for (const auto &[at, waited] : found->second) {
            if (at <= s.from)
                begin = waited;
            if (at >= s.to) {
                end = waited;
                break;
            }
        }
        return end - begin;
    }
};

// ---- a client process ------------------------------------------------------------------------

std::string hex(const uint8_t *b, int n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; i++) {
        s += digits[b[i] >> 4];
        s += digits[b[i] & 15];
    }
    return s;
}

// What a client holds as the next session opens: its slot, race session
// and gate drop, every rider's gate times, the states of the others it keeps.
std::string client_report(int reached_running, uint32_t race_session, int eroded_cells)
{
    std::ostringstream out;
    out << "slot " << own_slot << "\ngrid " << local_gate_position << "\nsession " << race_session
        << "\nstart " << race_settings.start_tic << "\nrunning " << reached_running << "\neroded " << eroded_cells
        << "\nqueued " << outgoing_packet_count() << "\n";
    for (int slot = 0; slot < BIKE_SLOT_COUNT; slot++) {
        BikeState *bike = get_slot_bike(slot);
        if (!bike)
            continue;
        int passed = get_gates_passed(bike);
        out << "gates " << slot << " " << passed;
        for (int g = 0; g < passed; g++)
            out << " " << get_gate_time(bike, g);
        out << "\n";
        if (slot == own_slot)
            continue;
        const StateHistory *h = &state_history[slot];
        for (int i = 0; i < HISTORY_LENGTH; i++)
            if (h->ticks[i] != HISTORY_EMPTY)
                out << "state " << slot << " " << h->ticks[i] << " " << hex(h->states[i], PACKED_STATE_SIZE) << "\n";
    }
    return out.str();
}

int eroded_cell_count()
{
    const Terrain *t = current_terrain;
    if (!t)
        return 0;
    int count = 0;
    for (int i = 0; i < t->side * t->side; i++)
        count += t->heights[i] != t->loaded_heights[i];
    return count;
}

// The main loop's erosion drain, viewed from our own rider.
void drain_erosion()
{
    BikeState *own = own_slot != NET_NO_SLOT ? get_slot_bike(own_slot) : nullptr;
    if (erosion_amount <= 0 || !current_terrain || !own)
        return;
    const dReal *p = dBodyGetPosition(own->frame_body);
    float viewer[3] = {(float)p[0], (float)p[1], (float)p[2]};
    int lock = current_terrain->edit_lock;
    current_terrain->edit_lock = 0;
    drain_erosion_queue(viewer, (float)erosion_amount / 1024.0f);
    current_terrain->edit_lock = lock;
}

// Joins through the relay and races until the server opens the session
// after the race; writes the report and ends the process.
[[noreturn]] void run_relay_client(int index, int relay_port, const std::string &report_path)
{
    std::string home = test_dir() + "/client" + std::to_string(index);
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    forget_search_folders();
    std::string target = "127.0.0.1:" + std::to_string(relay_port);
    set_connect_target(target.c_str());

    LoopClock clock{};
    clock.last_frame_time = wall_clock_seconds();
    PacingMode mode = {0.0f, 0, 1};
    int reached_running = 0, done = 0;
    uint32_t race_session = 0;
    std::string report;
    double give_up = monotonic_seconds() + TEST_SECONDS - 5;
    while (!done && monotonic_seconds() < give_up) {
        double step = pace_frame(&clock, &mode);
        if (net_socket != -1) {
            double behind = TIC_LENGTH * ((double)server_tic_estimate - current_tic - 1);
            step *= catch_up_factor(behind, current_tic < race_settings.start_tic);
        }
        advance_loop_time(&clock, step);
        double tic_time;
        while (!done && next_due_tic(&clock, &tic_time)) {
            BikeState *own = own_slot != NET_NO_SLOT ? get_slot_bike(own_slot) : nullptr;
            if (own && client_state == CLIENT_RUNNING) {
                RiderControls c{};
                ride_the_loop(own_slot, own, &c, (void *)&RELAY_LOOP);
                apply_rider_controls(own, &c);
            }
            int before = client_state;
            if (before == CLIENT_RUNNING)
                race_session = session_id;
            run_net_client();
            if (client_state != before)
                log_printf("state %d -> %d at tic %d, session %u, slot %d\n", before, client_state, current_tic,
                           session_id, own_slot);
            reached_running |= client_state == CLIENT_RUNNING;
            // The session after the race: what we hold of it is final.
            if (before == CLIENT_RUNNING && client_state != CLIENT_RUNNING && own && check_bike_finished(own)) {
                report = client_report(reached_running, race_session, eroded_cell_count());
                done = 1;
                break;
            }
            if (server_tic_estimate > 0)
                race_tic();
        }
        drain_erosion();
    }
    if (!done)
        report = client_report(reached_running, race_session, eroded_cell_count()) + "timed out\n";
    write_file(report_path, report);
    _exit(0);
}

// ---- the parent --------------------------------------------------------------------------------

pid_t start_relay_server(int *port)
{
    ServerOptions o;
    default_server_options(&o);
    snprintf(o.track, sizeof o.track, "%s", RELAY_TRACK);
    o.laps = 1;
    // Long enough for a walk that loses a fifth of its packets each way:
    // each step is resent once a second, so a step takes about 1.6 s and a
    // join of five steps has taken 16 s; a rider who walks in after the
    // drop only watches. The countdown runs from the session that all three
    // riders walk into again once the last has been seen.
    o.countdown = 20;
    o.erode = 1024;
    return start_server_child(o, port);
}

struct Report {
    int slot = -1, grid = -1, start = -1, running = 0, eroded = 0, timed_out = 0;
    uint32_t session = 0;
    std::map<int, std::vector<int>> gates;                       // slot -> gate tics
    std::map<int, std::map<uint32_t, std::string>> states;       // slot -> tic -> state
    std::string results;
};

std::string unhex(const std::string &h)
{
    std::string b;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        b += (char)std::stoi(h.substr(i, 2), nullptr, 16);
    return b;
}

bool read_report(const std::string &path, Report *r)
{
    std::string text;
    if (!read_file(path, &text))
        return false;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        if (word == "slot")
            in >> r->slot;
        else if (word == "grid")
            in >> r->grid;
        else if (word == "session")
            in >> r->session;
        else if (word == "start")
            in >> r->start;
        else if (word == "running")
            in >> r->running;
        else if (word == "eroded")
            in >> r->eroded;
        else if (word == "timed")
            r->timed_out = 1;
        else if (word == "gates") {
            int slot, n;
            in >> slot >> n;
            std::vector<int> &g = r->gates[slot];
            for (int i = 0; i < n; i++) {
                int t;
                in >> t;
                g.push_back(t);
            }
        } else if (word == "state") {
            int slot;
            uint32_t tic;
            std::string h;
            in >> slot >> tic >> h;
            r->states[slot][tic] = unhex(h);
        }
    }
    return true;
}

// The results file without its date: the same race, written by each.
std::string results_without_date(const std::string &text)
{
    size_t date = text.find("|Date=");
    size_t eol = text.find("\r\n");
    if (date == std::string::npos || eol == std::string::npos || date > eol)
        return text;
    return text.substr(0, date) + text.substr(eol);
}

struct RelayRace : RaceWorld {
    std::vector<pid_t> children;
    void SetUp() override
    {
        // One log for the server and the clients, each line appended.
        setenv("VOKE_LOGFILE", (">>" + test_dir() + "/race.log").c_str(), 1);
        RaceWorld::SetUp();
    }
    void TearDown() override
    {
        // What the server and the clients logged, when the race went wrong.
        std::string log;
        if (HasFailure() && read_file(test_dir() + "/race.log", &log))
            printf("---- the server's and the clients' log\n%s", log.c_str());
        for (pid_t pid : children) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        RaceWorld::TearDown();
    }
};

TEST_F(RelayRace, ThreeClientsRaceALapThroughLossAndDelay)
{
    write_relay_track();
    scan_track_catalogue();
    stock_models_ok = 1;

    int port = -1;
    pid_t server = start_relay_server(&port);
    ASSERT_GT(server, 0);
    children.push_back(server);
    ASSERT_GT(port, 0);
    Relay relay;
    ASSERT_TRUE(relay.open(port));
    int relay_port = ntohs(relay.front_address.sin_port);

    std::vector<pid_t> clients;
    std::vector<std::string> paths;
    for (int i = 0; i < CLIENTS; i++) {
        paths.push_back(test_dir() + "/report" + std::to_string(i));
        pid_t pid = fork();
        if (pid == 0)
            run_relay_client(i, relay_port, paths.back());
        ASSERT_GT(pid, 0);
        children.push_back(pid);
        clients.push_back(pid);
    }
    const std::vector<pid_t> client_pids = clients;

    // Relay until every client has ended, within the bound.
    double end = monotonic_seconds() + TEST_SECONDS, next_sample = 0;
    int running = CLIENTS;
    CpuWaits waits;
    while (running > 0 && monotonic_seconds() < end) {
        relay.wait(1);
        double now = monotonic_seconds();
        relay.pump(now);
        waits.note_relay_turn(now);
        if (now >= next_sample) {
            next_sample = now + WAIT_SAMPLE_SECONDS;
            waits.take(server, now);
            for (pid_t pid : clients)
                if (pid > 0)
                    waits.take(pid, now);
        }
        for (pid_t &pid : clients) {
            int status;
            if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "client status " << status;
                pid = -1;
                running--;
            }
        }
    }
    ASSERT_EQ(running, 0) << "the clients did not finish within " << TEST_SECONDS << " s";
    EXPECT_GT(relay.dropped, 0);
    double lost = (double)relay.dropped / (relay.dropped + relay.passed + relay.queue.size());
    EXPECT_NEAR(lost, LOSS, 0.05);

    Report reports[CLIENTS];
    for (int i = 0; i < CLIENTS; i++) {
        ASSERT_TRUE(read_report(paths[i], &reports[i])) << "client " << i << " wrote no report";
        read_file(test_dir() + "/client" + std::to_string(i) + "/Rutline/results.txt", &reports[i].results);
    }

    for (const Report &c : reports) {
        SCOPED_TRACE("client in slot " + std::to_string(c.slot));
        EXPECT_EQ(c.running, 1) << "reached the running state";
        EXPECT_NE(c.grid, NET_NO_SLOT) << "on the grid, not watching";
        EXPECT_EQ(c.timed_out, 0);
        EXPECT_GT(c.eroded, 0) << "the riders' ruts changed the ground";
        EXPECT_EQ(c.gates.size(), (size_t)CLIENTS) << "a bike for every rider";
        for (const Report &r : reports) {
            if (&r == &c)
                continue;
            // Gate times as the rider itself took them.
            ASSERT_TRUE(c.gates.count(r.slot));
            ASSERT_TRUE(r.gates.count(r.slot));
            ASSERT_EQ(r.gates.at(r.slot).size(), 6u) << "a lap of 6 checkpoints";
            EXPECT_EQ(c.gates.at(r.slot), r.gates.at(r.slot)) << "gate times of slot " << r.slot;

            // The rider's states. Each goes through the relay twice, and the
            // server passes on only a rider's newest state every 4 tics
            // (those that reach it in a burst from a process held up on a
            // busy machine give way to the newest), so how many reach the
            // client is no measure. What the server sent, before the relay
            // lost any of it, is: every round of 4 tics from the gate drop to
            // the rider's finish carries the rider's newest state. And what
            // the player meets: the client keeps every state that reached it,
            // byte-equal to the one sent, and over the whole race no two
            // states that reached it are further apart than a rider is
            // carried on past its newest, but for the time the rider's
            // process or the server (or the relay) was held off the CPU, up
            // to a limit: no state could come then.
            const std::map<uint32_t, std::string> &held = c.states.count(r.slot) ? c.states.at(r.slot)
                                                                                   : std::map<uint32_t, std::string>();
            ASSERT_FALSE(held.empty()) << "states of slot " << r.slot;
            const std::map<uint32_t, std::string> &sent = relay.sent[{(uint32_t)r.slot, r.session}];
            uint32_t newest = held.rbegin()->first;
            uint32_t drop = (uint32_t)c.start, finish = (uint32_t)r.gates.at(r.slot).back();
            ASSERT_EQ(c.start, r.start) << "one gate drop";
            ASSERT_LT(drop, finish);
            EXPECT_GE(newest, finish) << "held states reach past the rider's finish";
            int in_window = 0;
            for (auto it = sent.upper_bound(newest - WINDOW_TICS); it != sent.end() && it->first <= newest; ++it)
                in_window++;
            EXPECT_GE(in_window, 100) << "a state every 4 tics";
            for (const auto &[tic, bytes] : held) {
                auto s = sent.find(tic);
                if (s == sent.end())
                    ADD_FAILURE() << "slot " << r.slot << " never sent a state at tic " << tic;
                else
                    EXPECT_EQ(bytes, s->second) << "state of slot " << r.slot << " at tic " << tic;
            }
            const std::tuple<uint32_t, uint32_t, uint32_t> pair{(uint32_t)c.slot, (uint32_t)r.slot, r.session};
            const std::set<uint32_t> &reached = relay.delivered[pair];
            std::vector<uint32_t> reached_in_window, held_in_window;
            for (auto it = reached.upper_bound(newest - WINDOW_TICS); it != reached.end() && *it <= newest; ++it)
                reached_in_window.push_back(*it);
            for (auto it = held.upper_bound(newest - WINDOW_TICS); it != held.end(); ++it)
                held_in_window.push_back(it->first);
            EXPECT_EQ(held_in_window, reached_in_window) << "slot " << r.slot << ": the states that reached the client";

            // The server's rounds over the race, before the loss.
            const std::set<uint32_t> &rounds = relay.rounds[pair];
            int due = 0, carried = 0;
            uint32_t first_round = (drop + SERVER_STATE_EVERY - 1) / SERVER_STATE_EVERY * SERVER_STATE_EVERY;
            for (uint32_t round = first_round; round <= finish; round += SERVER_STATE_EVERY) {
                due++;
                carried += (int)rounds.count(round);
            }
            EXPECT_GE(carried, due - due / ROUNDS_MISSED_PER) << "slot " << r.slot << ": the server's rounds from the "
                                                              << "drop at " << drop << " to the finish at " << finish
                                                              << " that carried its state";
            const std::set<uint32_t> &passed_on = relay.forwarded[{(uint32_t)r.slot, r.session}];
            const std::set<uint32_t> &relayed = relay.relayed[pair];
            auto count_in_race = [&](const std::set<uint32_t> &tics) {
                return std::distance(tics.lower_bound(drop), tics.upper_bound(finish));
            };

            // The gaps over the race.
            const std::map<uint32_t, double> &times = relay.sent_at[{(uint32_t)r.slot, r.session}];
            std::vector<double> rider_heard;
            for (const auto &[tic, at] : times)
                rider_heard.push_back(at);
            std::sort(rider_heard.begin(), rider_heard.end());
            pid_t rider = client_pids[&r - reports];
            const std::vector<double> &server_heard = relay.server_heard_for[(uint32_t)c.slot];
            auto first = reached.upper_bound(drop);
            ASSERT_NE(first, reached.begin()) << "slot " << r.slot << ": a state from before the drop reached it";
            --first;
            int longest_gap = 0, worst_gap = 0, worst_allowed = 0, worst_excess = INT32_MIN;
            uint32_t worst_at = 0;
            double worst_silent = 0, worst_waited = 0;
            for (auto it = first; std::next(it) != reached.end() && *it < finish; ++it) {
                uint32_t a = *it, b = *std::next(it);
                ASSERT_TRUE(times.count(a) && times.count(b));
                double from = times.at(a), to = times.at(b);
                Silence rider_quiet = longest_silence(rider_heard, from, to);
                Silence server_quiet = longest_silence(server_heard, from, to + DELAY);
                double silent = rider_quiet.to - rider_quiet.from + server_quiet.to - server_quiet.from;
                double waited = std::max(waits.during(rider, rider_quiet), waits.relay_paused(rider_quiet)) +
                                std::max(waits.during(server, server_quiet), waits.relay_paused(server_quiet));
                int allowed = CARRY_TICS + (int)std::ceil(std::min(silent, waited + SILENCE_CREDIT) / TIC_LENGTH);
                int gap = (int)(b - a);
                longest_gap = std::max(longest_gap, gap);
                if (gap - allowed > worst_excess) {
                    worst_excess = gap - allowed;
                    worst_gap = gap, worst_allowed = allowed, worst_at = a;
                    worst_silent = silent, worst_waited = waited;
                }
            }
            char silence[240];
            snprintf(silence, sizeof silence,
                     "the rider's process and the server were silent for %.2f s, of which they waited %.2f s "
                     "for a CPU or the relay was held up",
                     worst_silent, worst_waited);
            EXPECT_LE(worst_gap, worst_allowed)
                << "slot " << r.slot << ": tics between two states that reached the client from tic " << worst_at
                << "; " << silence
                << (worst_silent > worst_waited + SILENCE_CREDIT ? ": more than a busy machine's silence" : "");

            printf("client %d: the server's rounds carried slot %d's state in %d of %d from the drop to the finish, "
                   "%ld of the %ld states passed on to it; the client holds %zu of %d states sent in the last 4 s; "
                   "over the race two that reached it were at most %d tics apart, and the gap nearest its bound "
                   "%d tics against %d allowed (%s)\n",
                   c.slot, r.slot, carried, due, (long)count_in_race(relayed), (long)count_in_race(passed_on),
                   held_in_window.size(), in_window, longest_gap, worst_gap, worst_allowed, silence);
        }

        // The server's silences towards the client over the race, before
        // the loss: none much longer than it waited for a CPU.
        uint32_t last_finish = 0;
        for (const Report &r : reports)
            if (r.gates.count(r.slot) && !r.gates.at(r.slot).empty())
                last_finish = std::max(last_finish, (uint32_t)r.gates.at(r.slot).back());
        const std::vector<double> &server_heard = relay.server_heard_for[(uint32_t)c.slot];
        const std::map<uint32_t, double> &round_times = relay.round_at[{(uint32_t)c.slot, c.session}];
        auto drop_round = round_times.lower_bound((uint32_t)c.start);
        auto finish_round = round_times.lower_bound(last_finish);
        ASSERT_TRUE(drop_round != round_times.end() && finish_round != round_times.end());
        Silence longest_quiet = {0, 0};
        double longest_excess = -1, longest_waited = 0;
        for (size_t i = 1; i < server_heard.size(); i++) {
            Silence quiet = {server_heard[i - 1], server_heard[i]};
            if (quiet.to < drop_round->second || quiet.from > finish_round->second)
                continue;
            double waited = std::max(waits.during(server, quiet), waits.relay_paused(quiet));
            if (quiet.to - quiet.from - waited > longest_excess) {
                longest_excess = quiet.to - quiet.from - waited;
                longest_quiet = quiet, longest_waited = waited;
            }
        }
        EXPECT_LE(longest_excess, SERVER_SILENCE_CREDIT)
            << "the server sent nothing for " << longest_quiet.to - longest_quiet.from << " s in the race, "
            << longest_quiet.from - drop_round->second << " s after the drop, of which it waited " << longest_waited
            << " s for a CPU or the relay was held up";
        printf("client %d: the server's longest silence to it in the race %.3f s, %.3f s beyond its waits\n", c.slot,
               longest_quiet.to - longest_quiet.from, longest_excess);
        EXPECT_EQ(c.gates.at(c.slot).size(), 6u);
        printf("slot %d passed its checkpoints at", c.slot);
        for (int tic : c.gates.at(c.slot))
            printf(" %d", tic);
        printf("\n");
        EXPECT_FALSE(c.results.empty()) << "results written";
        EXPECT_EQ(results_without_date(c.results), results_without_date(reports[0].results));
    }
    printf("relay: %d passed, %d dropped\n", relay.passed, relay.dropped);

    kill(server, SIGTERM);
    int status = 0;
    waitpid(server, &status, 0);
    children.clear();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}   // namespace
