// The edge of the ground: riders placed behind a gate whose back rows stand
// past the field's edge wait still on the ground for the drop, and a bike
// ridden flat out over every edge and corner of the field rides on past its
// last samples at the edge's height, upright and on its wheels, and turned
// round rides back to the middle.
#include "race_fixture.h"

#include <algorithm>
#include <cmath>

namespace {

const float MIDDLE = 256.0f;   // the loop track's middle, clear of the course
const float OUT = 60.0f;       // feet past the edge each ride goes

// Feet the bike's frame stands outside the field (0 on it).
float outside_field(const BikeState *bike)
{
    const dReal *p = dBodyGetPosition(bike->frame_body);
    float extent = current_terrain->extent;
    float x = (float)p[0], z = (float)p[2];
    return std::max({0.0f, -x, x - extent, -z, z - extent});
}

float distance_to_middle(const BikeState *bike)
{
    const dReal *p = dBodyGetPosition(bike->frame_body);
    return hypotf((float)p[0] - MIDDLE, (float)p[2] - MIDDLE);
}

// A start gate 20 ft from the field's near edge, its eight pieces 5 ft
// apart facing into the field: the rows behind it stand 10 ft apart, so of
// forty riders the back three rows are past the edge.
const char *const EDGE_GATE_TRACK = "tracks/edge_gate";
const int EDGE_GATE_RIDERS = 40;

void write_edge_gate_track()
{
    std::string gates = "startinggate:\n";
    for (int i = 0; i < 8; i++) {
        char line[128];
        snprintf(line, sizeof line, "[ %f 0 20 ] %f\n", 238.0f + 5.0f * (float)i, (float)M_PI);
        gates += line;
    }
    write_flat_track(EDGE_GATE_TRACK, HARD_TILE, gates + loop_checkpoint_lines(RACE_LOOP));
}

// The frame's height over the ground under it.
float frame_clearance(const BikeState *bike)
{
    const dReal *p = dBodyGetPosition(bike->frame_body);
    return (float)p[1] - sample_ground_height(current_terrain, (float)p[0], (float)p[2]);
}

}  // namespace

TEST_F(RaceWorld, RidersBehindAGateNearTheEdgeStandStillUntilItDrops)
{
    write_edge_gate_track();
    int codes[EDGE_GATE_RIDERS];
    codes[0] = SLOT_PLAYER;
    for (int slot = 1; slot < EDGE_GATE_RIDERS; slot++)
        codes[slot] = SLOT_ROBOT;
    ASSERT_TRUE(start(codes, EDGE_GATE_RIDERS, 1, 0, EDGE_GATE_TRACK));
    ASSERT_EQ(start_gate_count, 8);
    ASSERT_GT(race_settings.start_tic, current_tic);
    float placed[EDGE_GATE_RIDERS][3];
    int past_the_edge = 0;
    for (int slot = 0; slot < EDGE_GATE_RIDERS; slot++) {
        ASSERT_NE(bike_slots[slot], nullptr) << slot;
        const dReal *p = dBodyGetPosition(bike_slots[slot]->frame_body);
        for (int k = 0; k < 3; k++)
            placed[slot][k] = (float)p[k];
        past_the_edge += p[2] < 0.0;
    }
    ASSERT_GE(past_the_edge, 16);

    // Every tic until the drop, every rider where it was put: not thrown
    // up, not slid away, never off its bike.
    float worst_rise = 0.0f, worst_drift = 0.0f;
    int rise_slot = -1, drift_slot = -1, came_off = 0;
    while (current_tic < race_settings.start_tic) {
        run_headless_tics(1, ride_the_loop, nullptr);
        for (int slot = 0; slot < EDGE_GATE_RIDERS; slot++) {
            const BikeState *bike = bike_slots[slot];
            const dReal *p = dBodyGetPosition(bike->frame_body);
            float rise = (float)p[1] - placed[slot][1];
            float drift = hypotf((float)p[0] - placed[slot][0], (float)p[2] - placed[slot][2]);
            if (!(rise <= worst_rise)) {
                worst_rise = rise;
                rise_slot = slot;
            }
            if (!(drift <= worst_drift)) {
                worst_drift = drift;
                drift_slot = slot;
            }
            came_off += bike->crash_timer > 0;
        }
    }
    EXPECT_LT(worst_rise, 0.25f) << "slot " << rise_slot << " was thrown up";
    EXPECT_LT(worst_drift, 0.5f) << "slot " << drift_slot << " moved off its place";
    EXPECT_EQ(came_off, 0) << "rider-tics off the bike";
    // At the drop each stands still on both wheels.
    for (int slot = 0; slot < EDGE_GATE_RIDERS; slot++) {
        SCOPED_TRACE(slot);
        const BikeState *bike = bike_slots[slot];
        const dReal *v = dBodyGetLinearVel(bike->frame_body);
        EXPECT_LT(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 0.1);
        EXPECT_GT(bike->front_contact.depth, 0.0f);
        EXPECT_GT(bike->rear_contact.depth, 0.0f);
    }
}

TEST_F(RaceWorld, FlatOutOverEveryEdgeTheBikeRidesOnAndBack)
{
    const int codes[1] = {SLOT_PLAYER};
    ASSERT_TRUE(start(codes, 1, 1, 0));
    race_settings.start_tic = current_tic;   // the gate is down
    BikeState *bike = bike_slots[0];
    ASSERT_NE(bike, nullptr);
    for (int k = 0; k < 8; k++) {
        float a = (float)k * (float)M_PI / 4.0f;
        float dx = sinf(a), dz = cosf(a);
        SCOPED_TRACE(k);
        stand_bike(bike, MIDDLE, MIDDLE, dx, dz);
        // Away from the middle until well past the edge (6 s off at most).
        Heading away = {MIDDLE + dx * 10000.0f, MIDDLE + dz * 10000.0f, 1.0f};
        float lowest = 1e9f, highest = -1e9f;
        int came_off = 0;
        for (int tic = 0; tic < 15 * TIC_RATE && outside_field(bike) < OUT; tic += 8) {
            run_headless_tics(8, ride_toward, &away);
            if (outside_field(bike) > 0.0f) {
                lowest = std::min(lowest, frame_clearance(bike));
                highest = std::max(highest, frame_clearance(bike));
            }
            came_off |= bike->crash_timer > 0;
        }
        ASSERT_GE(outside_field(bike), OUT) << "held at the edge";
        // Over the ground past the edge the frame rides as on the field
        // (about 1.7 ft up): neither thrown up nor sunk into it.
        EXPECT_GT(lowest, 1.0f);
        EXPECT_LT(highest, 3.0f);
        EXPECT_FALSE(came_off) << "the rider came off";
        // Turned round out there, it rides back to the middle.
        const dReal *p = dBodyGetPosition(bike->frame_body);
        float x = (float)p[0], z = (float)p[2];
        stand_bike(bike, x, z, MIDDLE - x, MIDDLE - z);
        Heading middle = {MIDDLE, MIDDLE, 0.5f};
        int tics = 0;
        while (distance_to_middle(bike) > 30.0f && tics < 30 * TIC_RATE) {
            run_headless_tics(8, ride_toward, &middle);
            tics += 8;
        }
        EXPECT_LE(distance_to_middle(bike), 30.0f) << "stuck " << outside_field(bike) << " ft out";
    }
}
