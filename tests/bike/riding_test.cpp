// Riding a whole bike through race_tic on the riding fixture: settling,
// launching, braking, steering, a crash under a bar, determinism, and the
// range guard that keeps a broken bike from reaching the physics.
#include "riding_fixture.h"

#include "bike/bike_getters.h"
#include "bike/engine.h"
#include "bike/packed_state.h"
#include "bike/particles.h"
#include "bike/physics_utils.h"
#include "bike/steering.h"
#include "race/lap_pool.h"
#include "track/terrain.h"

#include <cstring>
#include <vector>

namespace {

// Length of the frame body's linear velocity, in the same units the tests compare against feet per
// second (44, or mph times 5280 / 3600).
double frame_speed(const BikeState *bike)
{
    const dReal *v = dBodyGetLinearVel(bike->frame_body);
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// Points into the body's own storage, so it follows the body through later steps; callers that
// need the value from before a run (start_z, sound, start_x) copy it into doubles first.
const dReal *frame_position(const BikeState *bike)
{
    return dBodyGetPosition(bike->frame_body);
}

// Checks the position, linear velocity and angular velocity of each body from get_bike_bodies,
// then the engine speed and rear wheel angle, and returns false on the first NaN or infinity.
// Tests call it after every race_tic so a blow-up is reported at the tic it happened.
bool bike_is_finite(const BikeState *bike)
{
    dBodyID bodies[BIKE_BODY_COUNT];
    get_bike_bodies(bike, bodies);
    for (dBodyID body : bodies) {
        const dReal *p = dBodyGetPosition(body);
        const dReal *v = dBodyGetLinearVel(body);
        const dReal *w = dBodyGetAngularVel(body);
        for (int k = 0; k < 3; k++)
            if (!std::isfinite(p[k]) || !std::isfinite(v[k]) || !std::isfinite(w[k]))
                return false;
    }
    return std::isfinite(bike->engine_speed) && std::isfinite(bike->rear_wheel_angle);
}

// Every body moving at the speed along the bike's forward axis (-z turned
// by the yaw), wheels rolling without slip.
void set_rolling(BikeState *bike, float speed)
{
    const BikeModel *m = get_bike_state_model(bike);
    dVector3 forward;
    // The frame's own -z axis in world terms; every body gets the same velocity along it, so no
    // joint is stretched at the start.
    dBodyVectorToWorld(bike->frame_body, 0, 0, -1, forward);
    dBodyID bodies[BIKE_BODY_COUNT];
    get_bike_bodies(bike, bodies);
    for (dBodyID body : bodies)
        dBodySetLinearVel(body, forward[0] * speed, forward[1] * speed, forward[2] * speed);
    const WheelSpec *specs[2] = {&m->front_wheel, &m->rear_wheel};
    dBodyID wheels[2] = {bike->front_wheel_body, bike->rear_wheel_body};
    for (int i = 0; i < 2; i++) {
        // Spin that keeps the contact point at rest: travelling at s toward the wheel's -z with
        // the contact R below the axle needs an angular velocity of -s / R about the axle. For
        // example, R = 1 ft at 30 ft/s gives -30 rad/s.
        double spin = -speed / (specs[i]->rim_radius + specs[i]->tyre_radius);
        dVector3 axle;
        // The spin is about the wheel's own x axis (its axle), turned into world axes because
        // dBodySetAngularVel takes world coordinates.
        dBodyVectorToWorld(wheels[i], spin, 0, 0, axle);
        dBodySetAngularVel(wheels[i], axle[0], axle[1], axle[2]);
    }
}

// Tests call this before every race_tic, so each input is held at the same value for the whole
// run. The clutch is always set to 1.
void hold_controls(BikeState *bike, float throttle, float front, float rear, float steer,
                   float dab)
{
    set_throttle(bike, throttle);
    set_front_brake(bike, front);
    set_rear_brake(bike, rear);
    set_steer(bike, steer);
    set_dab(bike, dab);
    set_clutch(bike, 1.0f);
}

}  // namespace

TEST_F(RidingWorld, SettlesUprightWithAFootDown)
{
    // Dropped from 0.5 ft above its rest height, then given 256 tics with the dab held before
    // anything is measured.
    BikeState *bike = add_bike(0, 300, 400, 0, 0.5f);
    ASSERT_NE(bike, nullptr);
    const BikeModel *m = get_bike_state_model(bike);
    for (int tic = 0; tic < 256; tic++) {
        hold_controls(bike, 0, 0, 0, 0, 1);
        race_tic();
        ASSERT_TRUE(bike_is_finite(bike)) << "tic " << tic;
    }
    EXPECT_LT(frame_speed(bike), 0.25);
    // Each joint must sit within its travel, with 0.02 of slack at either stop.
    EXPECT_LT(std::fabs(get_bike_lean(bike->frame_body)), 0.1f);
    float fork = (float)dJointGetSliderPosition(bike->fork_joint);
    float swingarm = (float)dJointGetHingeAngle(bike->swingarm_joint);
    EXPECT_GE(fork, -m->fork_travel - 0.02f);
    EXPECT_LE(fork, 0.02f);
    EXPECT_GE(swingarm, -get_swingarm_travel(m) - 0.02f);
    EXPECT_LE(swingarm, 0.02f);
    // The support lifts the foot by 8 tics' worth and the pose lowers it by
    // 4 within each step: a foot held down ends each tic 4/128 short of 1.
    EXPECT_NEAR(bike->foot_down_amount, 1.0f - 4.0f * TIC_LENGTH, 1e-6f);
    EXPECT_EQ(bike->crash_count, 0);
    // Both wheels must still be touching the ground at the end, so the bike is standing on them
    // and not on the dabbed foot alone.
    EXPECT_GT(bike->front_contact.depth, 0.0f);
    EXPECT_GT(bike->rear_contact.depth, 0.0f);
}

TEST_F(RidingWorld, LaunchesThroughTheGearsToTopSpeed)
{
    // The long track gives 8192 ft of run. Starting at z 8000 and heading toward -z keeps the
    // whole 30 s ride on the grid.
    use_long_riding_track();
    BikeState *bike = add_bike(0, 300, 8000);
    ASSERT_NE(bike, nullptr);
    set_gear(bike, 0);
    set_auto_shift(bike, 1);
    set_stop_wheelies(bike, 3);
    const BikeModel *m = get_bike_state_model(bike);
    // The highest gear reached must equal what step_gear returns for 5 on this model.
    int top_gear = step_gear(m, 5);
    double reached_44 = -1;
    int highest_gear = 0;
    for (int tic = 0; tic < 30 * 128; tic++) {
        hold_controls(bike, 1, 0, 0, 0, 0);
        race_tic();
        ASSERT_TRUE(bike_is_finite(bike)) << "tic " << tic;
        // Only the first crossing is kept. (tic + 1) is used because the tic has already been
        // stepped, which gives seconds since the start. The value stays -1 if 44 ft/s is never
        // reached, and a check below catches that.
        if (reached_44 < 0 && frame_speed(bike) >= 44.0)
            reached_44 = (tic + 1) * TIC_LENGTH;
        highest_gear = std::max(highest_gear, bike->gear);
    }
    // 472 lbf at the wheel on 12.76 slugs: no sooner than 1.2 s.
    EXPECT_GE(reached_44, 1.2);
    EXPECT_LE(reached_44, 4.0);
    EXPECT_GT(reached_44, 0);
    EXPECT_EQ(highest_gear, top_gear);
    // The default bike tops out at 65-80 mph.
    double speed = frame_speed(bike);
    EXPECT_GE(speed, 65.0 * 5280 / 3600);
    EXPECT_LE(speed, 80.0 * 5280 / 3600);
    EXPECT_LT(std::fabs(get_bike_lean(bike->frame_body)), 0.2f);
    EXPECT_EQ(bike->crash_count, 0);
}

TEST_F(RidingWorld, BothBrakesStopFromThirtyWithoutAFlip)
{
    BikeState *bike = add_bike(0, 300, 450);
    ASSERT_NE(bike, nullptr);
    // 64 tics with no input let the suspension settle, so the braking run starts from contact and
    // not from a drop.
    for (int tic = 0; tic < 64; tic++) {   // settle on the ground first
        hold_controls(bike, 0, 0, 0, 0, 0);
        race_tic();
    }
    set_rolling(bike, 30.0f);
    double start_z = frame_position(bike)[2];
    // Stops after 5 s or once the speed falls to 0.2 ft/s, whichever comes first.
    for (int tic = 0; tic < 5 * 128 && frame_speed(bike) > 0.2; tic++) {
        hold_controls(bike, 0, 1, 1, 0, 0);
        race_tic();
        ASSERT_TRUE(bike_is_finite(bike));
    }
    // The bike faces -z (yaw 0), so the distance braked is how far z fell.
    double distance = start_z - frame_position(bike)[2];
    // The brakes give 445 lbf: no shorter than 12.5 ft.
    EXPECT_GE(distance, 12.5);
    EXPECT_LE(distance, 40.0);
    EXPECT_LT(frame_speed(bike), 0.5);
    EXPECT_EQ(bike->crash_count, 0);
    // r[5] is the world y component of the frame's own y axis. Above 0.7 means the frame is tilted
    // less than about 45 degrees from upright.
    const dReal *r = dBodyGetRotation(bike->frame_body);
    EXPECT_GT(r[5], 0.7) << "the frame stays upright";
}

namespace {

struct TurnResult {
    std::vector<double> x, z;
    double lean = 0, speed = 0, radius = 0;
};

// Three points on a circle: its radius.
double circle_radius(double x1, double z1, double x2, double z2, double x3, double z3)
{
    // Circumradius abc / (4 * area), where area2 is twice the area. For example, (0,0), (1,0),
    // (0,1) gives a = 1, b = sqrt 2, c = 1 and area2 = 1, so the radius is about 0.707. Points on
    // a line get 1e9, standing for a straight path.
    double a = std::hypot(x2 - x1, z2 - z1), b = std::hypot(x3 - x2, z3 - z2);
    double c = std::hypot(x3 - x1, z3 - z1);
    double area2 = std::fabs((x2 - x1) * (z3 - z1) - (x3 - x1) * (z2 - z1));
    return area2 > 0 ? a * b * c / (2 * area2) : 1e9;
}

}  // namespace

// The stability values a player starts with (the setup menu's stability
// 100): with them a held steer input asks the lean follower for a lean, so
// the bike settles into a steady turn. The bare default setup steers by
// torque alone (direct steering 1), which keeps a held input leaning on.
void apply_start_stability(BikeState *bike)
{
    set_leveling(bike, 20);
    set_roll_damping(bike, 80);
    set_roll_limit_angle(bike, (float)(M_PI / 4));
    set_roll_limit_factor(bike, 32);
    set_steering_damping(bike, 60);
    set_steering_strength(bike, 75);
    set_max_steering_force(bike, 400);
    set_direct_steering(bike, 0.125f);
    set_slow_damping_speed(bike, 40);
    set_slow_damping_factor(bike, 2);
    set_land_damping_falloff(bike, 0.25f);
    set_land_damping_factor(bike, 2);
    set_full_lock_speed(bike, 10);
    set_restricted_lock_speed(bike, 50);
    set_restricted_lock_angle(bike, (float)(M_PI / 180));
}

class RidingTurns : public RidingWorld {
protected:
    // Starts at (256, 400) in gear 2 with the start stability values, settles for 32 tics, then
    // rolls at 30 ft/s for 6 s with the steer held. The frame's x and z are sampled every 16 tics,
    // giving 48 samples.
    TurnResult ride_turn(float steer)
    {
        TurnResult result;
        BikeState *bike = add_bike(0, 256, 400);
        // EXPECT and an early return are used here, because gtest's ASSERT macros can only be used
        // in functions that return void.
        EXPECT_NE(bike, nullptr);
        if (!bike)
            return result;
        apply_start_stability(bike);
        set_gear(bike, 2);
        for (int tic = 0; tic < 32; tic++) {
            hold_controls(bike, 0, 0, 0, 0, 0);
            race_tic();
        }
        set_rolling(bike, 30.0f);
        for (int tic = 0; tic < 6 * 128; tic++) {
            // Hold about 30 ft/s with the throttle.
            float throttle = frame_speed(bike) < 30.0 ? 0.6f : 0.2f;
            hold_controls(bike, throttle, 0, 0, steer, 0);
            race_tic();
            if (tic % 16 == 0) {
                result.x.push_back(frame_position(bike)[0]);
                result.z.push_back(frame_position(bike)[2]);
            }
        }
        size_t n = result.x.size();
        result.lean = get_bike_lean(bike->frame_body);
        result.speed = frame_speed(bike);
        // Samples n-9, n-5 and n-1 are 64 tics apart each and span the last second, after the turn
        // has had 5 s to settle.
        result.radius = circle_radius(result.x[n - 9], result.z[n - 9], result.x[n - 5],
                                      result.z[n - 5], result.x[n - 1], result.z[n - 1]);
        EXPECT_TRUE(bike_is_finite(bike));
        EXPECT_EQ(bike->crash_count, 0);
        return result;
    }
};

TEST_F(RidingTurns, OppositeSteerGivesMirrorPathsAndASteadyLean)
{
    TurnResult right = ride_turn(0.5f);
    // Rebuilding the world between the two runs makes the left turn start from the same state as
    // the right turn.
    TearDown();
    SetUp();
    TurnResult left = ride_turn(-0.5f);
    ASSERT_EQ(right.x.size(), left.x.size());
    double length = 0;
    for (size_t i = 1; i < right.x.size(); i++)
        length += std::hypot(right.x[i] - right.x[i - 1], right.z[i] - right.z[i - 1]);
    for (size_t i = 0; i < right.x.size(); i++) {
        // A mirror path is reflected about x = 256, with z equal. Each sample may be off by 2 % of
        // the right path's length.
        EXPECT_NEAR(right.x[i] - 256.0, -(left.x[i] - 256.0), 0.02 * length) << i;
        EXPECT_NEAR(right.z[i], left.z[i], 0.02 * length) << i;
    }
    EXPECT_GT(right.x.back(), 256.0 + 5.0) << "positive steer turns toward +x";
    // A steady turn balances gravity and the turn: tan|lean| = v^2 / (32 r).
    double expected = right.speed * right.speed / (32.0 * right.radius);
    EXPECT_NEAR(std::tan(std::fabs(right.lean)), expected, 0.3 * expected);
}

TEST_F(RidingWorld, ABarAtChestHeightThrowsTheRiderWhoGetsBackOn)
{
    // The bike starts 40 ft short of the bar. At 30 ft/s toward -z it reaches the bar a little
    // over a second into the roll.
    BikeState *bike = add_bike(0, 256, BAR_Z + 40);
    ASSERT_NE(bike, nullptr);
    set_gear(bike, 2);
    for (int tic = 0; tic < 32; tic++) {
        hold_controls(bike, 0, 0, 0, 0, 0);
        race_tic();
    }
    set_rolling(bike, 30.0f);
    int crash_tic = -1, last_timer = 0, held_while_sliding = 0, counted_down = 0;
    for (int tic = 0; tic < 14 * 128; tic++) {
        hold_controls(bike, 0, 0, 0, 0, 0);
        race_tic();
        ASSERT_TRUE(bike_is_finite(bike)) << tic;
        if (crash_tic < 0 && bike->crash_timer > 0)
            crash_tic = tic;
        // last_timer > 0 means both this tic and the one before fall inside the crash, so the
        // timer change between them is meaningful. held_while_sliding records the timer staying
        // put while the rider moves at 2 ft/s or more. counted_down records it falling by exactly
        // one.
        if (crash_tic >= 0 && bike->crash_timer > 0 && last_timer > 0) {
            const dReal *v = dBodyGetLinearVel(bike->rider_body);
            double rider_speed2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
            if (bike->crash_timer == last_timer && rider_speed2 >= 4.0)
                held_while_sliding = 1;
            if (bike->crash_timer == last_timer - 1)
                counted_down = 1;
        }
        last_timer = bike->crash_timer;
        // The loop ends as soon as the rider is back on, so the checks below see the state right
        // after remounting.
        if (crash_tic >= 0 && bike->crash_timer == 0)
            break;
    }
    ASSERT_GE(crash_tic, 0) << "the rider was not thrown";
    EXPECT_TRUE(held_while_sliding);
    EXPECT_TRUE(counted_down);
    EXPECT_EQ(bike->crash_timer, 0) << "not back on the bike";
    EXPECT_EQ(bike->crash_count, 1);
    // Remounting must re-attach the rider joint between the rider (body 0) and the frame (body 1).
    EXPECT_EQ(dJointGetBody(bike->rider_joint, 0), bike->rider_body);
    EXPECT_EQ(dJointGetBody(bike->rider_joint, 1), bike->frame_body);
    // Statue 0 is the bar written to the track's statues file. A positive last_hit_tic shows the
    // bike touched it.
    Statue *bar = get_statue(0);
    ASSERT_NE(bar, nullptr);
    EXPECT_GT(bar->last_hit_tic, 0);
}

namespace {

struct RunRecord {
    std::vector<std::vector<uint8_t>> states;
    std::vector<ErosionQueueEntry> queue;
    std::vector<float> particles;
};

}  // namespace

class RidingDeterminism : public RidingWorld {
protected:
    // erosion_amount is raised so the tyres dig ruts. SetUp does not reset it, which is why it is
    // set back to 0 before returning. Bike a runs full throttle for 6 s and then brakes, while b
    // holds 0.8 throttle; both steer along sine curves. Each tic both bikes are packed, giving 2 x
    // 1280 records.
    RunRecord ride_script()
    {
        RunRecord record;
        erosion_amount = 512;
        BikeState *a = add_bike(0, 240, 450);
        BikeState *b = add_bike(1, 260, 452);
        EXPECT_TRUE(a && b);
        if (!a || !b)
            return record;
        set_auto_shift(a, 1);
        set_auto_shift(b, 1);
        for (int tic = 0; tic < 10 * 128; tic++) {
            float t = tic * TIC_LENGTH;
            hold_controls(a, t < 6 ? 1.0f : 0.0f, t > 6 ? 0.5f : 0.0f, t > 6 ? 1.0f : 0.0f,
                          std::sin(t) * 0.4f, 0);
            hold_controls(b, 0.8f, 0, 0, -std::sin(t * 1.3f) * 0.3f, 0);
            race_tic();
            for (BikeState *bike : {a, b}) {
                std::vector<uint8_t> bytes(PACKED_STATE_SIZE);
                pack_rider_state(bike, bytes.data());
                record.states.push_back(bytes);
            }
        }
        // The queue is a ring: entries are read from oldest, wrapping modulo EROSION_QUEUE_SIZE,
        // so two runs compare in the same order.
        for (int i = 0; i < erosion_queue.count; i++)
            record.queue.push_back(
                erosion_queue.entries[(erosion_queue.oldest + i) % EROSION_QUEUE_SIZE]);
        // Position and velocity components are interleaved per axis for each live particle, in
        // list order.
        for (ParticleNode *p = live_particles; p; p = p->next)
            for (int k = 0; k < 3; k++) {
                record.particles.push_back(p->position[k]);
                record.particles.push_back(p->velocity[k]);
            }
        erosion_amount = 0;
        return record;
    }
};

TEST_F(RidingDeterminism, TheSameScriptTwiceGivesTheSameRace)
{
    RunRecord first = ride_script();
    TearDown();
    SetUp();
    RunRecord second = ride_script();
    ASSERT_EQ(first.states.size(), second.states.size());
    // Byte-exact equality: any difference in a packed record fails at the first tic where the two
    // runs part.
    for (size_t i = 0; i < first.states.size(); i++)
        ASSERT_EQ(first.states[i], second.states[i]) << "state " << i;
    EXPECT_GT(first.queue.size(), 0u) << "the tyres dug ruts";
    ASSERT_EQ(first.queue.size(), second.queue.size());
    EXPECT_EQ(memcmp(first.queue.data(), second.queue.data(),
                     first.queue.size() * sizeof(ErosionQueueEntry)),
              0);
    EXPECT_GT(first.particles.size(), 0u) << "the wheels threw dirt";
    EXPECT_EQ(first.particles, second.particles);
}

TEST_F(RidingWorld, ABikeOutOfRangeIsSetUprightWhereItLastWasSound)
{
    BikeState *bike = add_bike(0, 300, 400);
    BikeState *other = add_bike(1, 200, 400);
    ASSERT_TRUE(bike && other);
    // After 16 tics the frame's position is taken as the sound place every breakage should bring
    // the bike back to.
    run_tics(16);
    double sound[3];
    for (int k = 0; k < 3; k++)
        sound[k] = frame_position(bike)[k];
    struct Breakage {
        const char *what;
        void (*apply)(BikeState *);
    } cases[] = {
        {"NaN velocity", [](BikeState *b) { dBodySetLinearVel(b->rider_body, NAN, 0, 0); }},
        {"huge spin", [](BikeState *b) { dBodySetAngularVel(b->front_wheel_body, 0, 0, 2e4); }},
        {"far away", [](BikeState *b) { dBodySetPosition(b->swingarm_body, 3e6, 0, 0); }},
        {"infinite position",
         [](BikeState *b) { dBodySetPosition(b->frame_body, INFINITY, 1, 1); }},
    };
    // Each breakage is followed by one race_tic, which must restore the bike upright and nearly
    // still within half a foot of the sound x and z, and leave the other bike untouched. Eight
    // more tics then pass before the next case.
    for (const Breakage &c : cases) {
        c.apply(bike);
        race_tic();
        EXPECT_TRUE(bike_is_finite(bike)) << c.what;
        EXPECT_NEAR(frame_position(bike)[0], sound[0], 0.5) << c.what;
        EXPECT_NEAR(frame_position(bike)[2], sound[2], 0.5) << c.what;
        EXPECT_LT(frame_speed(bike), 2.0) << c.what;
        EXPECT_TRUE(bike_is_finite(other)) << c.what;
        run_tics(8);
    }
}

TEST_F(RidingWorld, NegativeTicsAndHostileControlsStayFinite)
{
    BikeState *bike = add_bike(0, 300, 400);
    ASSERT_NE(bike, nullptr);
    // With the tic counter starting far below zero, the test also checks that race_tic advances it
    // by exactly one per call.
    current_tic = -1000;   // a demo may start anywhere
    set_gear(bike, 0);
    for (int tic = 0; tic < 256; tic++) {
        // Full steer alternating between -1 and 1 every tic, with back_up held for the first 128
        // tics.
        hold_controls(bike, 1, 0, 0, tic % 2 ? 1.0f : -1.0f, 0);
        set_back_up(bike, tic < 128 ? 1.0f : 0.0f);
        race_tic();
        ASSERT_TRUE(bike_is_finite(bike)) << tic;
    }
    EXPECT_EQ(current_tic, -1000 + 256);
}

// Realign after a fall: a bike at rest tipped 0.4 rad, the dab control on,
// realign on, no knock, its line behind it, turns in place at pi/2 rad/s,
// the way the line lies to its side; without realign it does not turn.
TEST_F(RidingWorld, AStoppedTippedBikeTurnsInPlaceTowardItsLine)
{
    struct Case {
        const char *what;
        float line_x;      // the line point 40 ft behind the bike, this far to its side
        int realign;
        double yaw_rate;   // about +y
    } cases[] = {
        {"line behind to the left (-x)", -10.0f, 1, M_PI / 2},
        {"line behind to the right (+x)", 10.0f, 1, -M_PI / 2},
        {"realign off", -10.0f, 0, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BikeState *bike = create_bike("yz250f(2017)", 0, 1, "7", nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(bike, nullptr);
        // A tilt of 0.4 rad about z tips the bike sideways. Lifting it to 0.08 ft puts it at the
        // rest height used by place_riding_bike.
        rotate_bike_bodies(bike, 0, 0, 1, 0.4f);   // tipped about the ground line
        move_bike_bodies(bike, 300.0f, 0.08f, 400.0f);
        set_auto_align(bike, c.realign);
        bike->personality = 1;
        bike->line_index = 0;
        // The new slot is returned by append_to_growable_array and filled below with a single line
        // point 40 ft behind the bike (z 440 against 400) and line_x to its side.
        LineSample *point = (LineSample *)append_to_growable_array(&bike->own_line);
        ASSERT_NE(point, nullptr);
        *point = LineSample{300.0f + c.line_x, 0.0f, 440.0f, 0.0f, 0.0f};
        ASSERT_NEAR(get_bike_lean(bike->frame_body), 0.4f, 1e-3f);

        const dReal *start = dBodyGetPosition(bike->frame_body);
        double start_x = start[0], start_z = start[2];
        // From the first tic with its wheel contacts read, while it is
        // tipped between pi/8 and 0.35 pi (it settles slowly meanwhile).
        hold_controls(bike, 0, 0, 0, 0, 1);
        // The first tic happens outside the loop so that the wheel contacts have been read before
        // any yaw rate is checked.
        race_tic();
        int turning = 0;
        double fastest = 0;
        for (int tic = 1; tic < 32; tic++) {
            hold_controls(bike, 0, 0, 0, 0, 1);
            race_tic();
            ASSERT_TRUE(bike_is_finite(bike));
            const dReal *w = dBodyGetAngularVel(bike->frame_body);
            fastest = std::max(fastest, std::fabs(w[1]));
            double lean = std::fabs(get_bike_lean(bike->frame_body));
            // 1.0995574 is the 0.35 pi bound. Checks apply only with realign on and the lean
            // inside that window.
            if (!c.realign || !(lean > M_PI / 8 && lean < 1.0995574))
                continue;
            EXPECT_EQ(bike->knock, 0.0f);
            EXPECT_NEAR(w[1], c.yaw_rate, 0.01) << "tic " << tic;
            turning++;
        }
        // 31 means that every one of tics 1 to 31 was inside the lean window and turning at the
        // expected rate.
        if (c.realign)
            EXPECT_EQ(turning, 31) << "turning while tipped";
        else
            EXPECT_LT(fastest, 0.5) << "no turn but what the roll support gives";
        // In place: the frame stays within a foot of where it stood.
        const dReal *end = dBodyGetPosition(bike->frame_body);
        EXPECT_LT(std::hypot(end[0] - start_x, end[2] - start_z), 1.0);
        free_bike(bike);
    }
}
