// The time-trial ghost across lap changes: a scripted rider rides laps of
// a small loop, slow ones with a long stop and fast ones with a short one,
// so that it beats the ghost every other lap; each stop ends at the tic
// that brings the coming lap change onto the alignment wanted against the
// replayed lap's first state, until every alignment of the 16-tic demo
// chunks has come both with a new fast lap and with the old one replayed.
// At every lap change the ghost stands at the first state of the lap it
// replays, then follows that lap tic by tic, and the board's best lap is
// the fastest lap ridden.
#include "race_fixture.h"

#include "demo_fixture.h"
#include "race/gates.h"
#include "track/timing.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

namespace {

const char *const GHOST_TRACK = "tracks/ghostloop";
// A loop of 75 ft radius (the race fixture's has 200 ft): a lap takes
// about 30 s.
const LoopCourse GHOST_LOOP = {256.0f, 256.0f, 75.0f, 22.0f, 20.0f};

const int CHUNK_TICS = 16;
const int MAX_LAPS = 44;
// A fast lap ends this many tics (and up to 15 more) before the ghost's:
// the beaten ghost is several feet behind the line at the lap change.
const int BEATEN_BY = 40;
// 1 ft in a tic is 128 ft/s (87 mph), well past any bike on this loop; a
// ghost jumping between the beaten lap and the new one moves several feet.
const double MAX_TIC_STEP = 1.0;
// Positions are packed to 1/2^24 of the terrain's 512 ft (3e-5 ft).
const double POSITION_TOLERANCE = 0.01;

struct RecordedState {
    int tic;
    std::string bytes;
};

// The states of a one-rider demo in tic order: the header's six lines
// (version, track, the rider's model, number and name and the empty line
// ending it), then the chunks with their lengths XOR-chained.
std::vector<RecordedState> read_recorded_states(const std::string &bytes)
{
    std::vector<RecordedState> states;
    size_t at = 0;
    for (int lines = 0; at < bytes.size() && lines < 6; at++)
        lines += bytes[at] == '\n';
    uint32_t previous = 0;
    while (at + 9 <= bytes.size()) {
        uint32_t length = read32(bytes, at) ^ previous;
        int type = (uint8_t)bytes[at + 8];
        at += 9;
        if (length > bytes.size() - at)
            break;
        for (size_t e = at; type == 1 && e + 44 <= at + length; e += 44)
            states.push_back({(int)read32(bytes, e + 1), bytes.substr(e + 5, PACKED_STATE_SIZE)});
        at += length;
        previous = length;
    }
    std::stable_sort(states.begin(), states.end(),
                     [](const RecordedState &a, const RecordedState &b) { return a.tic < b.tic; });
    return states;
}

std::string read_fastlap(void)
{
    std::string bytes;
    std::string name = std::string(GHOST_TRACK) + "/fastlap.kzdemo";
    if (!read_file(test_home_dir() + name, &bytes) && !read_file(test_data_dir() + name, &bytes))
        bytes.clear();
    return bytes;
}

void decode_position(const BikeState *bike, const std::string &state, double *out)
{
    PackedStateScale scale;
    get_packed_state_scale(bike, &scale);
    RiderStateValues values;
    decode_rider_state((const uint8_t *)state.data(), 5, &scale, &values);
    for (int k = 0; k < 3; k++)
        out[k] = values.frame_position[k];
}

// Where a lap's recording has the rider at a tic of its own: the states'
// positions blended between the two around it; 0 past its last state.
int recorded_position(const BikeState *bike, const std::vector<RecordedState> &states, int tic,
                      double *out)
{
    auto after = std::lower_bound(states.begin(), states.end(), tic,
                                  [](const RecordedState &s, int t) { return s.tic < t; });
    if (after == states.end())
        return 0;
    if (after->tic == tic || after == states.begin()) {
        decode_position(bike, after->bytes, out);
        return 1;
    }
    auto before = after - 1;
    double a[3], b[3];
    decode_position(bike, before->bytes, a);
    decode_position(bike, after->bytes, b);
    double t = (double)(tic - before->tic) / (after->tic - before->tic);
    for (int k = 0; k < 3; k++)
        out[k] = a[k] + t * (b[k] - a[k]);
    return 1;
}

void frame_position(const BikeState *bike, double *out)
{
    const dReal *p = dBodyGetPosition(bike->frame_body);
    for (int k = 0; k < 3; k++)
        out[k] = p[k];
}

double distance(const double *a, const double *b)
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

int residue(int tics)
{
    return (tics % CHUNK_TICS + CHUNK_TICS) % CHUNK_TICS;
}

double degrees_round_loop(const BikeState *bike)
{
    const dReal *p = dBodyGetPosition(bike->frame_body);
    double a = atan2(p[2] - GHOST_LOOP.z, p[0] - GHOST_LOOP.x) * 180.0 / M_PI;
    return a < 0.0 ? a + 360.0 : a;
}

// The rider's plan for a lap: its speed up to the stop before the line,
// how long it stands there at least, the shortest lap it may make, and
// the alignment wanted for the lap change that ends the lap, counted from
// a reference tic. It sets off at the first tic that gives both, taking
// the tics from the stop to the line that its last lap of the same kind
// took (the laps come to the stop a little differently).
struct StopAndGo {
    int fast;
    float speed;
    int hold;
    int lap_start;
    int shortest;
    int reference;
    int wanted;
    int ride_to_line[2];   // slow, fast
    int stopped_since;
    int release_tic;
    int released;
};

const float SPEED_FROM_THE_STOP = 22.0f;

// Round the loop at the lap's speed; past the gate at 240 degrees at
// 14 ft/s and from 255 degrees at 5 ft/s, braking when faster, so that
// every lap comes to the stop alike and within a small part of a tic's
// ride; past 265 degrees it brakes to a stand, waits, and sets off for the
// line (the lap's last gate, at 300 degrees) at the same speed every lap.
void ride_with_a_stop(int slot, const BikeState *bike, RiderControls *c, void *context)
{
    StopAndGo *ride = (StopAndGo *)context;
    int first = lap_gate_list.first_lap_count, per_lap = lap_gate_list.normal_lap_count;
    int g = bike->gates_passed;
    int before_line = g == first - 1 || g == first + per_lap - 1;
    const dReal *v = dBodyGetLinearVel(bike->frame_body);
    double speed = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    LoopCourse course = GHOST_LOOP;
    course.speed = ride->speed;
    double at = degrees_round_loop(bike);
    if (before_line && !ride->released && at < 265.0) {
        course.speed = at > 255.0 ? 5.0f : 14.0f;
        ride_the_loop(slot, bike, c, &course);
        if (speed > course.speed + 1.0)
            c->rear_brake = 1.0f;
        return;
    }
    if (before_line && !ride->released) {
        *c = RiderControls{};
        c->front_brake = 0.6f;
        c->rear_brake = 1.0f;
        c->dab = 1.0f;
        if (speed > 0.5) {
            ride->stopped_since = -1;
            return;
        }
        if (ride->stopped_since < 0)
            ride->stopped_since = current_tic;
        if (ride->release_tic < 0 && current_tic - ride->stopped_since >= ride->hold) {
            int to_line = ride->ride_to_line[ride->fast];
            int t = std::max(current_tic, ride->lap_start + ride->shortest - to_line);
            while (residue(t + to_line - ride->reference) != ride->wanted)
                t++;
            ride->release_tic = t;
        }
        if (ride->release_tic < 0 || current_tic < ride->release_tic)
            return;
        ride->released = 1;
    }
    if (ride->released)
        course.speed = SPEED_FROM_THE_STOP;
    ride_the_loop(slot, bike, c, &course);
}

int first_missing(const std::set<int> &residues)
{
    for (int r = 0; r < CHUNK_TICS; r++)
        if (!residues.count(r))
            return r;
    return 0;
}

}  // namespace

struct TimeTrialGhost : RaceWorld {
    void SetUp() override
    {
        RaceWorld::SetUp();
        write_loop_track(GHOST_TRACK, GHOST_LOOP, HARD_TILE);
    }
};

TEST_F(TimeTrialGhost, AtEveryLapChangeTheGhostStartsAtTheLapsFirstStateAndFollowsIt)
{
    HeadlessRace race{};
    race.track = GHOST_TRACK;
    race.time_trial = 1;
    race.laps = 1000;
    ASSERT_TRUE(start_headless_race(&race));
    BikeState *player = bike_slots[0];
    ASSERT_NE(player, nullptr);
    steady_setup(player);
    const int line_gate = lap_gate_list.first_lap_count - 1;

    StopAndGo ride{};
    ride.speed = GHOST_LOOP.speed;
    ride.hold = 128;
    ride.lap_start = current_tic;
    ride.stopped_since = ride.release_tic = -1;
    int laps = 0, new_ghosts = 0, fastest = 0;
    std::string fastlap;
    std::vector<RecordedState> replayed;   // the lap the ghost replays
    int ghost_start = -1;                  // the tic it stands at the lap's first state
    double ghost_at[3] = {0, 0, 0};
    std::set<int> new_alignments, replayed_alignments;

    while (laps < MAX_LAPS && (new_alignments.size() < CHUNK_TICS ||
                               replayed_alignments.size() < CHUNK_TICS)) {
        run_headless_tics(1, ride_with_a_stop, &ride);
        BikeState *ghost = bike_slots[1];
        if (get_gate_time(player, line_gate) != current_tic) {
            // A lap the ghost ends lowers the best lap only below the
            // fastest one ridden.
            EXPECT_EQ(best_lap_tics, fastest) << "at tic " << current_tic << " of lap " << laps + 1;
            // Within a lap: the ghost is where its lap had the rider, one
            // tic behind the race's count, and never leaps.
            if (ghost_start < 0) {
                EXPECT_EQ(ghost, nullptr);
            } else if (!ghost) {
                ADD_FAILURE() << "the ghost went in lap " << laps + 1;
            } else {
                double now[3], wanted[3];
                frame_position(ghost, now);
                EXPECT_LE(distance(now, ghost_at), MAX_TIC_STEP)
                    << "ghost leapt at tic " << current_tic << ", " << current_tic - 1 - ghost_start
                    << " tics into lap " << laps + 1;
                int own_tic = replayed.front().tic + (current_tic - 1 - ghost_start);
                if (recorded_position(ghost, replayed, own_tic, wanted)) {
                    EXPECT_LE(distance(now, wanted), POSITION_TOLERANCE)
                        << "ghost off its lap at tic " << current_tic << ", "
                        << current_tic - 1 - ghost_start << " tics into lap " << laps + 1;
                }
                if (current_tic - 1 == ghost_start) {
                    EXPECT_EQ(get_gate_time(ghost, line_gate), ghost_start)
                        << "the ghost's lap starts with the player's, lap " << laps + 1;
                }
                std::copy(now, now + 3, ghost_at);
            }
            if (HasFailure())
                return;
            continue;
        }

        // A lap change: the lap ridden ended at the tic before.
        laps++;
        if (laps > 1) {
            int lap_tics = current_tic - 1 - ride.lap_start;
            EXPECT_EQ(last_lap_tics, lap_tics) << "lap " << laps;
            fastest = fastest == 0 ? lap_tics : std::min(fastest, lap_tics);
            EXPECT_EQ(best_lap_tics, fastest) << "lap " << laps;
        }
        ride.ride_to_line[ride.fast] = current_tic - ride.release_tic;
        if (laps == 1)
            ride.ride_to_line[1] = ride.ride_to_line[0];

        std::string bytes = read_fastlap();
        bool new_ghost = !bytes.empty() && bytes != fastlap;
        fastlap = bytes;
        replayed = read_recorded_states(fastlap);
        if (replayed.empty()) {
            EXPECT_EQ(bike_slots[1], nullptr) << "a ghost without a fast lap, lap " << laps;
            ghost_start = -1;
        } else if (BikeState *ghost = bike_slots[1]) {
            double now[3], first[3];
            frame_position(ghost, now);
            decode_position(ghost, replayed.front().bytes, first);
            EXPECT_LE(distance(now, first), POSITION_TOLERANCE)
                << "the new ghost is not at its lap's first state at lap change " << laps
                << " (tic " << current_tic << ")";
            ghost_start = current_tic;
            std::copy(now, now + 3, ghost_at);
            int alignment = residue(current_tic - replayed.front().tic);
            (new_ghost ? new_alignments : replayed_alignments).insert(alignment);
            new_ghosts += new_ghost;
        } else {
            ADD_FAILURE() << "no ghost after lap change " << laps;
        }
        if (HasFailure())
            return;

        // The next lap: the second (the first ghost, with a long stop that
        // leaves room for the fast laps to come) and every other one after
        // it slow, a second slower than the fastest; the rest fast, each
        // beating the ghost of the fastest lap.
        ride.fast = laps >= 2 && laps % 2 == 0;
        ride.lap_start = current_tic;
        ride.speed = ride.fast ? 24.0f : GHOST_LOOP.speed;
        ride.hold = laps == 1 ? 1000 : 160;
        ride.shortest = laps < 2     ? 0
                        : ride.fast ? fastest - BEATEN_BY - (CHUNK_TICS - 1)
                                    : fastest + TIC_RATE;
        ride.reference = ride.fast || replayed.empty() ? current_tic : replayed.front().tic;
        ride.wanted = first_missing(ride.fast ? new_alignments : replayed_alignments);
        ride.stopped_since = ride.release_tic = -1;
        ride.released = 0;
    }
    EXPECT_EQ(new_alignments.size(), (size_t)CHUNK_TICS) << "laps " << laps;
    EXPECT_EQ(replayed_alignments.size(), (size_t)CHUNK_TICS) << "laps " << laps;
    EXPECT_GE(new_ghosts, CHUNK_TICS) << "laps that beat the ghost";
}
