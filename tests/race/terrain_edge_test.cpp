// The edge of the ground: a bike ridden flat out over every edge and corner
// of a small field rides on past its last samples at the edge's height,
// upright and on its wheels, and turned round rides back to the middle.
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

// The frame's height over the ground under it.
float frame_clearance(const BikeState *bike)
{
    const dReal *p = dBodyGetPosition(bike->frame_body);
    return (float)p[1] - sample_ground_height(current_terrain, (float)p[0], (float)p[2]);
}

}  // namespace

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
