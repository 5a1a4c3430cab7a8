// A race nobody finishes still ends, as players meet it: the race server as
// a child process on 127.0.0.1, scripted raw riders and the game's client.
// The early riders stand at the gate, or one passes some gates and stops,
// or one finishes; a rider who joins after the gate drop watches that
// race. Once it ends within its bound, the late rider rides the next one
// from a grid place, told of every rider and seen by each, the game's
// client making its bike. Each case waits out its race, so each runs in a
// process of its own, all at once.
#include "tools/race_server/race_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app/stock_shapes.h"
#include "core/game_file.h"
#include "net/client.h"
#include "race/race_control.h"
#include "race/race_fixture.h"
#include "race/race_state.h"
#include "raw_rider.h"
#include "server_child.h"
#include "track/track.h"

namespace {

enum { BY_IDLE, BY_FINISH };

// The early raw rider's gates passed from a time on: seconds of server
// tics after the gate drop.
struct Pass {
    double after_drop;
    int gates;
};

struct Case {
    const char *name;
    double minutes;
    int laps;
    std::vector<Pass> passes;
    int game_client_late;   // the game's client joins late; else a raw rider does
    int ends_by;            // no gate passed for a while once time is up, or a grace after a finish
};

const double COUNTDOWN = 8;                              // the riders walk in before the drop
const uint32_t SLACK_TICS = 5 * SERVER_TIC_RATE;         // a pass's way to the server, on a busy machine
const int CASE_SECONDS = 280;                            // every case, at once, within this

// The fixture loop: 6 gates a lap, the first lap as the others. The race
// of 3 s ends its first lap before time up when that lap ends a second
// after the drop; a lap ended after time up decides the last lap: the
// race's lap more.
const Case CASES[] = {
    {"nobody moves", 0.05, 1, {}, 0, BY_IDLE},
    {"one rider passes some gates and stops", 0.05, 1, {{1, 3}, {5, 4}}, 0, BY_IDLE},
    {"one rider finishes while another never moves", 0.05, 1, {{1, 6}, {4.5, 12}, {6, 18}}, 0, BY_FINISH},
    {"a race by laps only, the game's client joining late", 0, 1, {{2, 1}}, 1, BY_IDLE},
    {"a race by minutes only", 0.05, 0, {}, 0, BY_IDLE},
};

using Clock = std::chrono::steady_clock;

// A rider of a case: a raw rider, or the game's client when raw is null.
struct Rider {
    RawRider *raw;
    const char *name;

    uint32_t slot() const { return raw ? raw->slot : (uint32_t)own_slot; }
    // Synced into session s (the game's client: racing in it).
    bool in_session(uint32_t s) const
    {
        return raw ? raw->synced && raw->session == s && raw->race_session == s
                   : client_state == CLIENT_RUNNING && session_id == s && server_tic_estimate > 0;
    }
    uint32_t grid() const { return raw ? raw->own_gate : (uint32_t)local_gate_position; }
    bool told_of(uint32_t other) const
    {
        return raw ? raw->told_of.count(other) != 0 : other < NET_NO_SLOT && slot_kinds[other] == SLOT_REMOTE;
    }
    bool takes_states_of(uint32_t other) const
    {
        if (raw) {
            auto found = raw->session_states.find((int)other);
            return found != raw->session_states.end() && found->second > 0;
        }
        return other < NET_NO_SLOT && slot_state_tics[other] > 0;
    }
};

// What still keeps the riders from racing session s together: "" once
// every one is in it with a grid place, told of each other one and taking
// its states, and the game's client has a bike in every rider's slot.
std::string not_yet_racing(const std::vector<Rider> &riders, uint32_t s)
{
    std::ostringstream out;
    for (const Rider &r : riders) {
        if (!r.in_session(s)) {
            out << r.name << " not in session " << s << "; ";
            continue;
        }
        if (r.grid() == (uint32_t)NET_NO_SLOT)
            out << r.name << " has no grid place; ";
        for (const Rider &o : riders) {
            if (&o == &r)
                continue;
            if (!r.told_of(o.slot()))
                out << r.name << " not told of " << o.name << "; ";
            else if (!r.takes_states_of(o.slot()))
                out << r.name << " takes no states of " << o.name << "; ";
            if (!r.raw && (!get_slot_bike((int)o.slot()) || rider_kind[o.slot()] != RIDER_REMOTE))
                out << "the game's client shows no bike of " << o.name << "; ";
        }
        if (!r.raw && !get_slot_bike(own_slot))
            out << "the game's client has no bike of its own; ";
    }
    return out.str();
}

std::string u32(uint32_t v)
{
    return RawRider::u32(v);
}

// Runs a case against a server on the port: each failure a line "fail
// ...", and what was seen a line "seen ...".
std::string run_case(const Case &c, int port)
{
    std::ostringstream report;
    auto fail = [&](const std::string &text) { report << "fail " << text << "\n"; };
    std::string target = "127.0.0.1:" + std::to_string(port);
    RawRider early, other;   // other: the second early rider, or the late one
    for (RawRider *r : {&early, &other})
        resolve_address(&r->server, target.c_str(), 0);
    Rider game = {nullptr, "the game's client"};
    Rider a = {&early, "the early raw rider"};
    Rider x = c.game_client_late ? Rider{&other, "the second early raw rider"} : game;
    Rider late = c.game_client_late ? game : Rider{&other, "the late raw rider"};

    auto run_until = [&](double seconds, const std::function<bool()> &done) {
        Clock::time_point end = Clock::now() + std::chrono::milliseconds((long)(seconds * 1000));
        while (Clock::now() < end) {
            early.step();
            other.step();
            run_net_client();
            if (client_state == CLIENT_RUNNING && server_tic_estimate > 0)
                race_tic();
            if (done())
                return true;
            usleep(7800);
        }
        return false;
    };
    auto join = [&](const Rider &r, uint32_t id) {
        if (r.raw)
            r.raw->contact(id);
        else
            set_connect_target(target.c_str());
    };

    // The early riders walk into one session, told of each other.
    join(a, 100);
    if (!run_until(10, [&] { return early.synced != 0; })) {
        fail("the early raw rider never synced");
        return report.str();
    }
    join(x, 101);
    if (!run_until(30, [&] {
            uint32_t s = early.session;
            return a.in_session(s) && x.in_session(s) && a.told_of(x.slot()) && x.told_of(a.slot());
        })) {
        fail("the early riders never raced one session: " + not_yet_racing({a, x}, early.session));
        return report.str();
    }
    uint32_t first = early.session, drop = early.start_tic, time_up = drop + early.race_length;
    if (a.grid() == (uint32_t)NET_NO_SLOT || x.grid() == (uint32_t)NET_NO_SLOT)
        fail("an early rider has no grid place");

    // The gate drops; then the late rider walks in, and watches.
    if (!run_until(COUNTDOWN + 15, [&] { return early.server_tic() >= drop; }))
        fail("the gate never dropped");
    join(late, 102);
    if (!run_until(20, [&] { return late.in_session(first); })) {
        fail("the late rider never walked into session " + std::to_string(first));
        return report.str();
    }
    if (late.grid() != (uint32_t)NET_NO_SLOT)
        fail("the late rider has a grid place in the race under way");

    uint32_t last_pass = 0;
    int passed = 0;
    for (const Pass &p : c.passes) {
        uint32_t at = drop + (uint32_t)(p.after_drop * SERVER_TIC_RATE);
        run_until(p.after_drop + 20, [&] { return early.server_tic() >= at; });
        for (; passed < p.gates; passed++)
            early.reliable(MESSAGE_GATES, u32(first) + u32((uint32_t)passed) + u32(early.server_tic()));
        last_pass = early.server_tic();
    }

    // The race ends within its bound, and not before its rule has it end.
    uint32_t from = c.ends_by == BY_FINISH ? last_pass : std::max(time_up, last_pass);
    uint32_t earliest = from + (uint32_t)(c.ends_by == BY_FINISH ? SERVER_SESSION_GRACE_SECONDS : SERVER_IDLE_SECONDS) *
                                   SERVER_TIC_RATE;
    uint32_t latest = earliest + SLACK_TICS;
    double wait = (double)(latest - std::min(latest, early.server_tic())) / SERVER_TIC_RATE + 30;
    if (!run_until(wait, [&] { return early.session != first; })) {
        report << "fail no new session " << wait << " s on, at session tic " << early.server_tic()
               << "; the race's bound was tic " << latest << " (time up at " << time_up << ", the last pass at "
               << last_pass << ")\n";
        return report.str();
    }
    uint32_t ended = early.server_tics[first];
    report << "seen session " << first << " ended at tic " << ended << ", within " << earliest << ".." << latest
           << " (drop " << drop << ", time up " << time_up << ", last pass " << last_pass << ")\n";
    if (ended + 8 < earliest || ended > latest)
        fail("session " + std::to_string(first) + " ended at tic " + std::to_string(ended) + ", not within " +
             std::to_string(earliest) + ".." + std::to_string(latest));

    // The next session: everyone races it.
    std::vector<Rider> riders = {a, x, late};
    if (!run_until(40, [&] { return not_yet_racing(riders, early.session).empty(); }))
        fail("in session " + std::to_string(early.session) + ": " + not_yet_racing(riders, early.session));
    else
        report << "seen session " << early.session << " raced by all three, the late rider at grid place "
               << late.grid() << "\n";
    return report.str();
}

struct RaceBound : RaceWorld {
    std::vector<pid_t> groups;   // the cases not yet ended
    void TearDown() override
    {
        for (pid_t pid : groups)
            if (pid > 0) {
                kill(-pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        RaceWorld::TearDown();
    }
};

TEST_F(RaceBound, UnfinishedRaceEndsAndTheLateRiderRacesTheNext)
{
    RUN_TEST_BEFORE_ANY_WINDOW();
    scan_track_catalogue();
    stock_models_ok = 1;
    const int count = (int)(sizeof CASES / sizeof CASES[0]);
    std::vector<std::string> reports, logs;
    for (int i = 0; i < count; i++) {
        std::string folder = test_dir() + "/case" + std::to_string(i);
        reports.push_back(folder + "/report");
        logs.push_back(folder + "/race.log");
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            // A group of its own with its server: ended together.
            setpgid(0, 0);
            setenv("XDG_DATA_HOME", folder.c_str(), 1);
            setenv("VOKE_LOGFILE", (">>" + logs.back()).c_str(), 1);
            forget_search_folders();
            ServerOptions o;
            default_server_options(&o);
            snprintf(o.track, sizeof o.track, "%s", RACE_TRACK);
            o.minutes = CASES[i].minutes;
            o.laps = CASES[i].laps;
            o.countdown = COUNTDOWN;
            int port = -1;
            pid_t server = start_server_child(o, &port);
            std::string report = server > 0 && port > 0 ? run_case(CASES[i], port) : "fail no server\n";
            disconnect_from_server();
            if (server > 0) {
                kill(server, SIGTERM);
                waitpid(server, nullptr, 0);
            }
            write_file(reports.back(), report);
            _exit(0);
        }
        ASSERT_GT(pid, 0);
        groups.push_back(pid);
    }
    Clock::time_point end = Clock::now() + std::chrono::seconds(CASE_SECONDS);
    std::vector<int> done(count, 0);
    for (int left = count; left > 0 && Clock::now() < end;) {
        for (int i = 0; i < count; i++)
            if (!done[i] && waitpid(groups[i], nullptr, WNOHANG) == groups[i]) {
                done[i] = 1;
                groups[i] = -1;
                left--;
            }
        usleep(100000);
    }
    for (int i = 0; i < count; i++) {
        SCOPED_TRACE(CASES[i].name);
        std::string report, log;
        EXPECT_TRUE(done[i]) << "the case did not end within " << CASE_SECONDS << " s";
        EXPECT_TRUE(!done[i] || read_file(reports[i], &report)) << "no report";
        std::istringstream lines(report);
        bool failed = false;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("fail ", 0) == 0) {
                ADD_FAILURE() << line.substr(5);
                failed = true;
            } else {
                printf("%s: %s\n", CASES[i].name, line.c_str());
            }
        }
        // The end of what the server and the game's client logged.
        if ((failed || !done[i]) && read_file(logs[i], &log)) {
            size_t from = log.size();
            for (int n = 0; n < 80 && from > 0; n++)
                from = log.rfind('\n', from - 1);
            printf("---- the server's and the game client's log, its end\n%s", log.c_str() + (from == std::string::npos ? 0 : from));
        }
    }
}

}   // namespace
