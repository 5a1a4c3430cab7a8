// Leaving the course on the default track: a player ridden flat out off
// the course from the gate in each of eight directions for a minute stays
// on the drawn ground, held inside the hollow by its rim; turned round, the
// one that got farthest from the gate rides back to it. Ridden flat out at
// the rim itself, straight at it and slanting along it, for a minute, the
// player never gets over its crest. Ridden flat out from the gate itself
// across the hollow at the rim, with the whole run-up to gather speed, the
// player may top the crest but stays on the drawn ground, and so does one
// put on the crest and ridden flat out outward from there.
#include "gamedata_fixture.h"

#include "app/default_data.h"
#include "race/race_fixture.h"
#include "tools/datagen/gen_track.h"

#include <cmath>

namespace {

const int DIRECTIONS = 8;

struct LeaveCourse : testing::TestWithParam<int> {
    void SetUp() override
    {
        ASSERT_FALSE(gamedata_dir().empty()) << "RUTLINE_GAMEDATA is not set";
        use_game_data(gamedata_dir() + "/data");
        ASSERT_TRUE(create_physics_world());
        current_tic = 0;
    }
    void TearDown() override
    {
        free_race_world();
    }
};

// Where a ride ended and the farthest it got from where it began.
struct Outing {
    float x, z;
    float farthest;
};

// The player from the start straight, flat out along direction k for a
// minute: every eighth tic on the ground the game draws.
// The player on the start straight, 30 ft on from the gate it was put
// behind (clear of the gate's pieces).
void start_at_the_gate(float *x, float *z)
{
    HeadlessRace race{};
    race.track = DEFAULT_TRACK_FOLDER;
    race.slot_codes[0] = SLOT_PLAYER;
    race.laps = 1;
    ASSERT_TRUE(start_headless_race(&race));
    race_settings.start_tic = current_tic;   // the gate is down
    BikeState *bike = bike_slots[0];
    ASSERT_NE(bike, nullptr);
    const dReal *p = dBodyGetPosition(bike->frame_body);
    dVector3 forward;
    dBodyVectorToWorld(bike->frame_body, 0, 0, -1, forward);
    *x = (float)(p[0] + forward[0] * 30.0);
    *z = (float)(p[2] + forward[2] * 30.0);
}

void ride_out(int k, Outing *outing)
{
    float x0, z0;
    start_at_the_gate(&x0, &z0);
    if (testing::Test::HasFatalFailure())
        return;
    BikeState *bike = bike_slots[0];
    float a = (float)k * 2.0f * (float)M_PI / DIRECTIONS;
    stand_bike(bike, x0, z0, sinf(a), cosf(a));
    Heading away = {x0 + sinf(a) * 100000.0f, z0 + cosf(a) * 100000.0f, 1.0f};
    float extent = current_terrain->extent;
    outing->farthest = 0.0f;
    for (int tic = 0; tic < 60 * TIC_RATE; tic += 8) {
        run_headless_tics(8, ride_toward, &away);
        const dReal *p = dBodyGetPosition(bike->frame_body);
        ASSERT_TRUE(p[0] >= 0.0 && p[0] <= extent && p[2] >= 0.0 && p[2] <= extent)
            << "off the drawn ground at (" << p[0] << ", " << p[2] << ") after " << tic / TIC_RATE << " s";
        outing->farthest = std::max(outing->farthest, hypotf((float)p[0] - x0, (float)p[2] - z0));
    }
    const dReal *p = dBodyGetPosition(bike->frame_body);
    outing->x = (float)p[0];
    outing->z = (float)p[2];
}

}  // namespace

TEST_F(LeaveCourse, FlatOutOffTheCourseTheRiderStaysOnDrawnGroundAndRidesBack)
{
    Outing farthest = {0, 0, -1.0f};
    for (int k = 0; k < DIRECTIONS; k++) {
        SCOPED_TRACE(k);
        Outing outing;
        ride_out(k, &outing);
        if (HasFatalFailure())
            return;
        // Off the course and into the hills, not held up near the gate.
        EXPECT_GT(outing.farthest, 300.0f);
        if (outing.farthest > farthest.farthest)
            farthest = outing;
    }
    // Turned round where its minute ended, it rides back to the gate.
    float gate_x, gate_z;
    start_at_the_gate(&gate_x, &gate_z);
    if (HasFatalFailure())
        return;
    BikeState *bike = bike_slots[0];
    stand_bike(bike, farthest.x, farthest.z, gate_x - farthest.x, gate_z - farthest.z);
    Heading back = {gate_x, gate_z, 0.6f};
    float left = farthest.farthest;
    for (int tic = 0; tic < 90 * TIC_RATE && left > 60.0f; tic += 8) {
        run_headless_tics(8, ride_toward, &back);
        const dReal *p = dBodyGetPosition(bike->frame_body);
        left = hypotf((float)p[0] - gate_x, (float)p[2] - gate_z);
    }
    EXPECT_LE(left, 60.0f) << "from " << farthest.farthest << " ft out, " << left << " ft short of the gate";
}

namespace {

// The rim round the default track's terrain as its design makes it.
struct RimModel {
    TrackModel model = {};
    RimModel()
    {
        model.design = &DEFAULT_TRACK;
        model.extent = DEFAULT_TRACK.cell * (float)(2 << DEFAULT_TRACK.grid_exponent);
        model.side = (2 << DEFAULT_TRACK.grid_exponent) + 1;
    }
    RimPlace at(float x, float z) const
    {
        RimPlace place;
        rim_place(&model, x, z, &place);
        return place;
    }
    // Out from the middle along angle a, step feet at a time, to the first
    // point where reached(x, z) holds.
    template <typename Reached>
    void walk_out(float a, float step, Reached reached, float *x, float *z) const
    {
        float centre = model.extent * 0.5f;
        for (float s = 0.0f; s < centre * 1.4f; s += step) {
            *x = centre + sinf(a) * s, *z = centre + cosf(a) * s;
            if (reached(*x, *z))
                return;
        }
    }
};

// Direction k of the eight out from the middle, turned a little off the
// terrain's axes.
float rim_direction(int k)
{
    return (float)k * 2.0f * (float)M_PI / DIRECTIONS + 0.3f;
}

// The player stood at (x, z) facing along (dx, dz) and ridden flat out that
// way for a number of seconds; every eighth tic check(position, tic) looks
// at the frame, until the first fatal failure.
template <typename Check>
void ride_flat_out(float x, float z, float dx, float dz, int seconds, Check check)
{
    BikeState *bike = bike_slots[0];
    stand_bike(bike, x, z, dx, dz);
    Heading away = {x + dx * 100000.0f, z + dz * 100000.0f, 1.0f};
    for (int tic = 0; tic < seconds * TIC_RATE && !testing::Test::HasFatalFailure(); tic += 8) {
        run_headless_tics(8, ride_toward, &away);
        check(dBodyGetPosition(bike->frame_body), tic);
    }
}

bool on_drawn_ground(const dReal *p)
{
    float extent = current_terrain->extent;
    return p[0] >= 0.0 && p[0] <= extent && p[2] >= 0.0 && p[2] <= extent;
}

}  // namespace

// From the hollow short of the apron, in eight directions from the middle,
// flat out straight at the rim and slanting 45 degrees either way: for a
// minute each, the bike never passes the crest's top (nor the terrain's
// edge beyond it).
TEST_P(LeaveCourse, FlatOutAtTheRimTheRiderNeverGetsOverItsCrest)
{
    RimModel rim;
    float x0, z0;
    start_at_the_gate(&x0, &z0);
    ASSERT_FALSE(HasFatalFailure());
    float a = rim_direction(GetParam());
    // Out from the middle to 60 ft short of the apron.
    float sx = 0.0f, sz = 0.0f;
    rim.walk_out(a, 2.0f, [&](float x, float z) {
        return rim.at(x + sinf(a) * 60.0f, z + cosf(a) * 60.0f).part != RIM_HOLLOW;
    }, &sx, &sz);
    for (float slant : {0.0f, 0.785f, -0.785f}) {
        SCOPED_TRACE(testing::Message() << "slanting " << slant);
        float farthest = -1e9f;
        ride_flat_out(sx, sz, sinf(a + slant), cosf(a + slant), 60, [&](const dReal *p, int tic) {
            RimPlace place = rim.at((float)p[0], (float)p[2]);
            farthest = std::max(farthest, place.outward);
            ASSERT_LT(place.outward, place.crest)
                << "over the crest at (" << p[0] << ", " << p[2] << ") after " << tic / TIC_RATE << " s";
        });
        ASSERT_FALSE(HasFatalFailure());
        // It got to the rim's face: the face turned it back.
        EXPECT_GT(farthest, 0.0f) << "never at the face";
    }
}

// Put on the crest, 10 ft behind its top, in eight directions from the
// middle, and ridden flat out outward, straight and slanting 45 degrees
// either way, for half a minute each: the bike stays on the drawn ground.
TEST_P(LeaveCourse, FlatOutFromTheCrestOutwardTheRiderStaysOnDrawnGround)
{
    RimModel rim;
    float x0, z0;
    start_at_the_gate(&x0, &z0);
    ASSERT_FALSE(HasFatalFailure());
    float a = rim_direction(GetParam());
    float sx = 0.0f, sz = 0.0f;
    rim.walk_out(a, 1.0f, [&](float x, float z) {
        RimPlace place = rim.at(x, z);
        return place.part == RIM_CREST && place.outward > place.crest + 10.0f;
    }, &sx, &sz);
    for (float slant : {0.0f, 0.785f, -0.785f}) {
        SCOPED_TRACE(testing::Message() << "slanting " << slant << " from (" << sx << ", " << sz << ")");
        ride_flat_out(sx, sz, sinf(a + slant), cosf(a + slant), 30, [&](const dReal *p, int tic) {
            ASSERT_TRUE(on_drawn_ground(p))
                << "off the drawn ground at (" << p[0] << ", " << p[2] << ") after " << tic / TIC_RATE << " s";
        });
        ASSERT_FALSE(HasFatalFailure());
    }
}

INSTANTIATE_TEST_SUITE_P(Directions, LeaveCourse, testing::Range(0, DIRECTIONS));

namespace {

// From the gate, a fan of headings across the hollow toward the rim on
// the -x side, every HEADING_STEP feet along the far border.
const int HEADINGS = 11;
const float HEADING_STEP = 40.0f;

}  // namespace

struct FromTheGate : LeaveCourse {};

// Turned round at the gate and ridden flat out at the rim with the whole
// hollow as a run-up: the bike comes to the face fast enough to climb it,
// and one that gets over the crest (and crashes there or not, rides on or
// is thrown) is held inside the terrain for the rest of a minute.
TEST_P(FromTheGate, FlatOutAcrossTheHollowTheRiderStaysOnDrawnGround)
{
    RimModel rim;
    float x0, z0;
    start_at_the_gate(&x0, &z0);
    ASSERT_FALSE(HasFatalFailure());
    float dx = 60.0f - x0, dz = (float)(GetParam() - 2) * HEADING_STEP;
    float length = hypotf(dx, dz);
    float farthest = -1e9f;
    ride_flat_out(x0, z0, dx / length, dz / length, 60, [&](const dReal *p, int tic) {
        farthest = std::max(farthest, rim.at((float)p[0], (float)p[2]).outward);
        ASSERT_TRUE(on_drawn_ground(p)) << "off the drawn ground at (" << p[0] << ", " << p[1] << ", " << p[2]
                                        << ") after " << tic / TIC_RATE << " s, "
                                        << bike_slots[0]->crash_count << " crashes";
    });
    ASSERT_FALSE(HasFatalFailure());
    // It got up the rim's face, with speed to spare.
    EXPECT_GT(farthest, 20.0f) << "never up the face";
}

INSTANTIATE_TEST_SUITE_P(Headings, FromTheGate, testing::Range(0, HEADINGS));
