// The edge of the ground: a bike ridden flat out at every edge and corner
// of a small field is held by the bank past the last samples, and rides
// back to the middle.
#include "race_fixture.h"

#include <algorithm>
#include <cmath>

namespace {

const float MIDDLE = 256.0f;   // the loop track's middle, clear of the course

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

}  // namespace

TEST_F(RaceWorld, FlatOutAtEveryEdgeTheBankHoldsTheBikeAndItRidesBack)
{
    const int codes[1] = {SLOT_PLAYER};
    ASSERT_TRUE(start(codes, 1, 1, 0));
    race_settings.start_tic = current_tic;   // the gate is down
    BikeState *bike = bike_slots[0];
    ASSERT_NE(bike, nullptr);
    const float bank_width = EDGE_BANK_HEIGHT / EDGE_BANK_SLOPE;
    for (int k = 0; k < 8; k++) {
        float a = (float)k * (float)M_PI / 4.0f;
        float dx = sinf(a), dz = cosf(a);
        SCOPED_TRACE(k);
        stand_bike(bike, MIDDLE, MIDDLE, dx, dz);
        // Away from the middle for 15 s: the edge is 6 s off at most.
        Heading away = {MIDDLE + dx * 10000.0f, MIDDLE + dz * 10000.0f, 1.0f};
        float farthest = 0.0f;
        for (int tic = 0; tic < 15 * TIC_RATE; tic += 8) {
            run_headless_tics(8, ride_toward, &away);
            farthest = std::max(farthest, outside_field(bike));
        }
        EXPECT_LT(farthest, bank_width) << "the bike went over the bank";
        // Turned round where it was held, it rides back to the middle
        // within half a minute: no rut or ledge at the edge keeps it.
        const dReal *p = dBodyGetPosition(bike->frame_body);
        float x = (float)p[0], z = (float)p[2];
        stand_bike(bike, x, z, MIDDLE - x, MIDDLE - z);
        Heading middle = {MIDDLE, MIDDLE, 0.5f};
        int tics = 0;
        while (distance_to_middle(bike) > 30.0f && tics < 30 * TIC_RATE) {
            run_headless_tics(8, ride_toward, &middle);
            tics += 8;
        }
        EXPECT_LE(distance_to_middle(bike), 30.0f) << "stuck at the edge, " << outside_field(bike) << " ft out";
    }
}
