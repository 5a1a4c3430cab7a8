// Riding into the default track's rim and away again: from twelve places
// round it, at walking, medium and flat-out speeds, a player ridden
// straight into the face (and held there, throttle open, for a few
// seconds) turns back toward the hollow, bars at full lock and the throttle
// eased or held wide open (a keyboard's throttle key), or backs away with
// the back-up key, and is on the apron again within 10 s of trying; none
// gets over the crest.
#include "gamedata_fixture.h"

#include "app/default_data.h"
#include "race/race_fixture.h"
#include "tools/datagen/gen_track.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace {

const int PLACES = 12;
// Feet past the foot of the face, into the hollow, that count as back on
// the apron: the whole bike off the face's foot.
const float ON_THE_APRON = 5.0f;

// The player's keys: toward a point; at a wanted speed, or with the
// throttle held open (speed 0); turning, the bars at full lock while the
// way lies well off, the throttle eased or held wide open; or the back-up
// key held, steering the tail round.
struct Keys {
    float x, z;
    float speed;
    int back_up;
    int full_lock;
    int wide_open;
};

void press_keys(int, const BikeState *bike, RiderControls *c, void *context)
{
    const Keys *keys = (const Keys *)context;
    const dReal *p = dBodyGetPosition(bike->frame_body);
    const dReal *v = dBodyGetLinearVel(bike->frame_body);
    dVector3 forward;
    dBodyVectorToWorld(bike->frame_body, 0, 0, -1, forward);
    double heading = atan2(forward[0], forward[2]);
    double wanted = atan2(keys->x - p[0], keys->z - p[2]);
    double error = remainder(wanted - heading, 2.0 * M_PI);
    if (keys->back_up) {
        // Backing, the tail swings opposite to the bars: turned till the
        // tail points the way.
        double tail = remainder(error + M_PI, 2.0 * M_PI);
        c->back_up = 1.0f;
        c->steer = tail > 0.2 ? -1.0f : tail < -0.2 ? 1.0f : 0.0f;
        return;
    }
    // Positive steer turns right: a falling heading.
    int turning = keys->full_lock && std::fabs(error) > 0.5;
    c->steer = turning ? (error > 0 ? -1.0f : 1.0f) : (float)std::clamp(-0.5 * error, -1.0, 1.0);
    double speed = std::hypot(v[0], v[2]);
    c->throttle = turning ? (keys->wide_open ? 1.0f : 0.3f)
                : keys->speed <= 0.0f ? 1.0f
                                      : (float)std::clamp(0.3 + 0.1 * (keys->speed - speed), 0.0, 1.0);
}

// Parameters: the place round the rim and the approach.
struct RimEscape : testing::TestWithParam<std::tuple<int, int>> {
    TrackModel model = {};
    void SetUp() override
    {
        ASSERT_FALSE(gamedata_dir().empty()) << "RUTLINE_GAMEDATA is not set";
        use_game_data(gamedata_dir() + "/data");
        ASSERT_TRUE(create_physics_world());
        current_tic = 0;
        model.design = &DEFAULT_TRACK;
        model.extent = DEFAULT_TRACK.cell * (float)(2 << DEFAULT_TRACK.grid_exponent);
        model.side = (2 << DEFAULT_TRACK.grid_exponent) + 1;
        HeadlessRace race{};
        race.track = DEFAULT_TRACK_FOLDER;
        race.slot_codes[0] = SLOT_PLAYER;
        race.laps = 1;
        ASSERT_TRUE(start_headless_race(&race));
        race_settings.start_tic = current_tic;   // the gate is down
    }
    void TearDown() override
    {
        free_race_world();
    }
    RimPlace at(const dReal *p) const
    {
        RimPlace place;
        rim_place(&model, (float)p[0], (float)p[2], &place);
        return place;
    }
    // Runs 8 tics at a time with the keys until done(place, tics so far)
    // or the tics run out: 0 (and a failure) as soon as the bike is over
    // the crest's top.
    template <typename Done>
    int ride(Keys *keys, int most, Done done)
    {
        BikeState *bike = bike_slots[0];
        for (int tic = 8; tic <= most; tic += 8) {
            run_headless_tics(8, press_keys, keys);
            const dReal *p = dBodyGetPosition(bike->frame_body);
            RimPlace place = at(p);
            if (!(place.outward < place.crest)) {
                ADD_FAILURE() << "over the crest at (" << p[0] << ", " << p[2] << "), " << bike->crash_count
                              << " crashes";
                return 0;
            }
            if (done(place, tic))
                break;
        }
        return 1;
    }
};

}  // namespace

TEST_P(RimEscape, RiddenIntoTheFaceTheRiderGetsBackOntoTheApron)
{
    struct Approach {
        const char *name;
        float speed;    // 0: flat out
        float run_up;   // feet short of the foot
    };
    const Approach APPROACHES[3] = {{"walking", 6.0f, 40.0f}, {"medium", 25.0f, 90.0f}, {"flat out", 0.0f, 160.0f}};
    const Approach &approach = APPROACHES[std::get<1>(GetParam())];
    // Out from the middle of the hollow, turned a little off the
    // terrain's axes, to the foot of the face.
    float a = (float)std::get<0>(GetParam()) * 2.0f * (float)M_PI / PLACES + 0.13f;
    float centre = model.extent * 0.5f, fx = centre, fz = centre;
    for (float s = 0.0f; s < centre * 1.4f; s += 1.0f) {
        fx = centre + sinf(a) * s, fz = centre + cosf(a) * s;
        RimPlace place;
        rim_place(&model, fx, fz, &place);
        if (place.outward >= 0.0f)
            break;
    }
    BikeState *bike = bike_slots[0];
    // The eased throttle and the back-up key first, then the throttle
    // held wide open.
    static const char *const WAYS[3] = {"riding away, throttle eased", "backing away",
                                        "riding away, throttle wide open"};
    for (int way = 0; way < 3; way++) {
        int back_up = way == 1, wide_open = way == 2;
        SCOPED_TRACE(testing::Message() << approach.name << ", " << WAYS[way]
                                        << ", foot at (" << fx << ", " << fz << ")");
        stand_bike(bike, fx - sinf(a) * approach.run_up, fz - cosf(a) * approach.run_up, sinf(a), cosf(a));
        // Into the face, and held into it for 3 s once there.
        Keys in = {fx + sinf(a) * 1000.0f, fz + cosf(a) * 1000.0f, approach.speed, 0, 0, 0};
        int reached = -1;
        float farthest = -1e9f;
        ASSERT_TRUE(ride(&in, 60 * TIC_RATE, [&](const RimPlace &place, int tic) {
            farthest = std::max(farthest, place.outward);
            if (reached < 0 && place.outward > -2.0f)
                reached = tic;
            return reached >= 0 && tic > reached + 3 * TIC_RATE;
        }));
        ASSERT_GE(reached, 0) << "never at the face";
        // A thrown rider gets back on first.
        ASSERT_TRUE(ride(&in, 30 * TIC_RATE, [&](const RimPlace &, int) { return bike->crash_timer == 0; }));
        ASSERT_EQ(bike->crash_timer, 0) << "still down 30 s after a fall";
        // Back toward the middle of the hollow.
        Keys away = {centre, centre, 0.0f, back_up, 1, wide_open};
        float outward = 0.0f;
        ASSERT_TRUE(ride(&away, 10 * TIC_RATE, [&](const RimPlace &place, int) {
            outward = place.outward;
            return place.outward < -ON_THE_APRON;
        }));
        EXPECT_LT(outward, -ON_THE_APRON) << "10 s on, " << outward << " ft past the foot, having got "
                                          << farthest << " ft up the face, " << bike->crash_count
                                          << " crashes";
    }
}

INSTANTIATE_TEST_SUITE_P(PlacesAndSpeeds, RimEscape,
                         testing::Combine(testing::Range(0, PLACES), testing::Range(0, 3)));
