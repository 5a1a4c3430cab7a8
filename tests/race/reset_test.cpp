// The race reset and the parts of the race tic around it: start positions
// behind the gate, the robot shuffle and slot codes, the falling start
// gate, the online false start and the time trial's lap change.
#include "race_fixture.h"

#include "app/shell.h"
#include "bike/bike_getters.h"
#include "bike/bike_pose.h"
#include "core/file.h"
#include "core/message.h"
#include "net/client.h"
#include "platform/audio.h"
#include "race/demo.h"
#include "race/gates.h"
#include "race/history.h"
#include "race/results.h"
#include "race/robot_table.h"
#include "render/camera.h"
#include "render/engine_sound.h"
#include "render/script_sound.h"
#include "track/objects.h"
#include "track/erosion.h"
#include "track/terrain.h"
#include "track/timing.h"

#include <algorithm>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace {

// Where the model's ground point under the frame's rest position went: the
// start position the bike was placed at.
void placed_at(const BikeState *bike, float *x, float *z)
{
    const BikeModel *m = get_bike_state_model(bike);
    dVector3 point;
    dBodyGetRelPointPos(bike->frame_body, -m->frame_position[0], 0, -m->frame_position[2],
                        point);
    *x = (float)point[0];
    *z = (float)point[2];
}

std::string all_messages()
{
    std::string text;
    for (int i = 0; i < message_log.next_line; i++)
        text += std::string(message_log.lines[i]) + "|";
    return text;
}

}  // namespace

TEST_F(RaceWorld, SixteenRidersStandInTwoRowsBehindTheGate)
{
    int codes[16];
    for (int &c : codes)
        c = SLOT_ROBOT;
    ASSERT_TRUE(start(codes, 16, 1, 0));
    ASSERT_EQ(start_gate_count, 8);
    for (int slot = 0; slot < 16; slot++) {
        BikeState *bike = bike_slots[slot];
        ASSERT_NE(bike, nullptr) << slot;
        EXPECT_EQ(rider_kind[slot], RIDER_ROBOT);
        const StartGatePiece *piece = &start_gate_pieces[slot % 8];
        float d = slot < 8 ? 0.625f : 10.625f;
        float x, z;
        placed_at(bike, &x, &z);
        EXPECT_NEAR(x, piece->x + sinf(piece->angle) * d, 0.01f) << slot;
        EXPECT_NEAR(z, piece->z + cosf(piece->angle) * d, 0.01f) << slot;
        // On the ground, touching nothing.
        EXPECT_LT(dBodyGetPosition(bike->frame_body)[1], 2.6) << slot;
    }
    EXPECT_EQ(bike_slots[16], nullptr);
}

TEST_F(RaceWorld, TheRobotOrderIsOneCycleAndSlotCodesPickTheirRobots)
{
    // 160 robots: rows are reused past the 80th.
    int codes[BIKE_SLOT_COUNT];
    for (int &c : codes)
        c = SLOT_ROBOT;
    ASSERT_TRUE(start(codes, BIKE_SLOT_COUNT, 1, 0));
    std::set<int> rows(robot_order, robot_order + ROBOT_TABLE_ROWS);
    EXPECT_EQ(rows.size(), (size_t)ROBOT_TABLE_ROWS);
    // Each position swapped with a lower one: no row keeps its place.
    for (int i = 0; i < ROBOT_TABLE_ROWS; i++)
        EXPECT_NE(robot_order[i], i) << i;
    for (int slot = 0; slot < BIKE_SLOT_COUNT; slot++)
        ASSERT_NE(bike_slots[slot], nullptr) << slot;
    EXPECT_STREQ(get_rider_number_text(bike_slots[80]), get_rider_number_text(bike_slots[0]));
    EXPECT_STREQ(rider_names[3], "Roborider");
    end_race();

    struct Case {
        int codes[4];
        int expect_kind[4];      // -1 = empty
        const char *number[4];   // null = any
    } cases[] = {
        // Two players: the first rides and is followed, the second stays empty.
        {{SLOT_PLAYER, SLOT_PLAYER, 0, 0}, {RIDER_LOCAL, -1, -1, -1}, {"999", nullptr, nullptr, nullptr}},
        // A robot by number, and an unknown code leaving its slot empty.
        {{SLOT_ROBOT_NUMBER + 57, 500, SLOT_ROBOT_125, 0},
         {RIDER_ROBOT, -1, RIDER_ROBOT, -1},
         {"57", nullptr, nullptr, nullptr}},
        // Nothing asked and no demo: one robot rides alone.
        {{0, 0, 0, 0}, {RIDER_ROBOT, -1, -1, -1}, {nullptr, nullptr, nullptr, nullptr}},
    };
    for (const Case &c : cases) {
        HeadlessRace race{};
        race.track = RACE_TRACK;
        for (int i = 0; i < 4; i++)
            race.slot_codes[i] = c.codes[i];
        race.laps = 1;
        ASSERT_TRUE(start_headless_race(&race));
        for (int slot = 0; slot < 4; slot++) {
            SCOPED_TRACE(slot);
            if (c.expect_kind[slot] < 0) {
                EXPECT_EQ(bike_slots[slot], nullptr);
                continue;
            }
            ASSERT_NE(bike_slots[slot], nullptr);
            EXPECT_EQ(rider_kind[slot], c.expect_kind[slot]);
            if (c.number[slot]) {
                EXPECT_STREQ(get_rider_number_text(bike_slots[slot]), c.number[slot]);
            }
        }
        EXPECT_EQ(followed_slot, 0);
        if (c.codes[2] == SLOT_ROBOT_125) {
            EXPECT_NE(strstr(get_bike_model_name(bike_slots[2]), "125"), nullptr);
        }
        end_race();
    }
}

TEST_F(RaceWorld, TheStartGateFallsAfterTheDropAndStopsWhereItIsHit)
{
    const int codes[1] = {SLOT_PLAYER};
    ASSERT_TRUE(start(codes, 1, 1, 0));
    Statue *piece = get_statue(start_gate_statues[0]);
    Statue *held = get_statue(start_gate_statues[1]);
    ASSERT_TRUE(piece && held);
    int drop = race_settings.start_tic;
    run_headless_tics(drop - current_tic, nullptr, nullptr);
    EXPECT_EQ(start_gate_fall[0], 1.0f) << "up until the drop";
    float up_y = piece->orientation[4];
    run_headless_tics(2, nullptr, nullptr);
    EXPECT_LT(start_gate_fall[0], 1.0f);
    // A touched piece stops this tic.
    float before = start_gate_fall[1];
    held->last_hit_tic = current_tic;
    run_headless_tics(1, nullptr, nullptr);
    EXPECT_EQ(start_gate_fall[1], before);
    EXPECT_EQ(start_gate_fall_speed[1], 0.0f);
    run_headless_tics(TIC_RATE, nullptr, nullptr);
    EXPECT_EQ(start_gate_fall[0], 0.0f) << "down within a second";
    EXPECT_NE(piece->orientation[4], up_y) << "turned as it fell";
    EXPECT_LE(start_gate_fall_speed[0], 8.0f);
}

TEST_F(RaceWorld, WatchingOnlineTheGateFallsLater)
{
    const int codes[1] = {SLOT_PLAYER};
    ASSERT_TRUE(start(codes, 1, 1, 0));
    race_settings.remote_delay_tics = 127;
    int drop = race_settings.start_tic;
    run_headless_tics(drop + 120 - current_tic, nullptr, nullptr);
    EXPECT_EQ(start_gate_fall[0], 1.0f);
    run_headless_tics(10, nullptr, nullptr);
    EXPECT_LT(start_gate_fall[0], 1.0f);
}

TEST_F(RaceWorld, OnlineARiderRollingBeforeTheDropGetsAPenalty)
{
    const int codes[1] = {SLOT_PLAYER};
    ASSERT_TRUE(start(codes, 1, 1, 0));
    BikeState *bike = bike_slots[0];
    // Offline there is no such rule.
    move_bike_bodies(bike, 0, 0, -4.0f);
    run_headless_tics(1, nullptr, nullptr);
    EXPECT_EQ(false_start_penalty_tics, 0);

    net_socket = 1000;   // online: the race tic reads only the flag
    own_slot = 0;
    local_gate_position = 0;
    run_headless_tics(1, nullptr, nullptr);
    int expected = race_settings.start_tic + 15 * TIC_RATE - (current_tic - 1) - 1;
    EXPECT_EQ(false_start_penalty_tics, expected);
    EXPECT_NE(all_messages().find("15 second false start penalty"), std::string::npos);
    EXPECT_EQ(bike->front_brake, 1.0f);
    EXPECT_EQ(bike->clutch, 0.0f);
    int messages = message_log.next_line;
    run_headless_tics(10, nullptr, nullptr);
    EXPECT_EQ(message_log.next_line, messages) << "the message once";
    EXPECT_EQ(false_start_penalty_tics, expected - 10);
    net_socket = -1;
    own_slot = 160;
    local_gate_position = 160;
}

// A time trial on the loop, recorded, with no end of laps.
static bool start_recorded_time_trial(const char *track = RACE_TRACK)
{
    HeadlessRace race{};
    race.track = track;
    race.time_trial = 1;
    race.laps = 1000;
    race.record = 1;
    return start_headless_race(&race);
}

TEST_F(RaceWorld, ATimeTrialLapMakesTheFastLapAndItsGhost)
{
    ASSERT_TRUE(start_recorded_time_trial());
    EXPECT_TRUE(time_trial_mode);
    EXPECT_EQ(current_tic, 300 * TIC_RATE);
    BikeState *player = bike_slots[0];
    ASSERT_NE(player, nullptr);
    steady_setup(player);
    EXPECT_EQ(bike_slots[1], nullptr) << "no ghost before the first lap";

    // Ride until the ghost of the first whole lap rides beside the player.
    int tics = 0;
    while (!bike_slots[1] && tics < 90 * TIC_RATE) {
        run_headless_tics(16, ride_the_loop, nullptr);
        tics += 16;
    }
    ASSERT_NE(bike_slots[1], nullptr) << "no ghost after " << tics << " tics";
    EXPECT_EQ(rider_kind[1], RIDER_REMOTE);
    EXPECT_FALSE(is_bike_physics_active(bike_slots[1]));
    EXPECT_EQ(player->gates_passed, LOOP_GATES - 1 + 1) << "set back to the lap's start, then its gate";
    std::string fastlap;
    EXPECT_TRUE(read_file(test_home_dir() + "tracks/loop/fastlap.kzdemo", &fastlap) ||
                read_file(test_data_dir() + "tracks/loop/fastlap.kzdemo", &fastlap));
    // A whole lap later the lap has a time.
    tics = 0;
    while (last_lap_tics == 0 && tics < 80 * TIC_RATE) {
        run_headless_tics(16, ride_the_loop, nullptr);
        tics += 16;
    }
    EXPECT_GT(last_lap_tics, 40 * TIC_RATE);
    EXPECT_GT(best_lap_tics, 0);
    EXPECT_LE(best_lap_tics, last_lap_tics);
}

TEST_F(RaceWorld, ALapWhoseRecordingFailedDoesNotBecomeTheFastLap)
{
    std::string log_path = test_dir() + "/lap.log";
    setenv("VOKE_LOGFILE", (">>" + log_path).c_str(), 1);
    // Another game records the track's last lap: this one records nothing,
    // and the file keeps the other game's lap.
    std::string lastlap = test_home_dir() + "tracks/loop/lastlap.kzdemo";
    ASSERT_TRUE(write_file(lastlap, "another game's lap"));
    int other = open(lastlap.c_str(), O_WRONLY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    ASSERT_TRUE(start_recorded_time_trial());
    steady_setup(bike_slots[0]);
    // Each lap's recording is refused once: the second refusal comes at
    // the end of the first lap.
    auto refusals = [&] {
        std::string log;
        read_file(log_path, &log);
        int count = 0;
        for (size_t at = log.find("Can't record the demo '" + lastlap); at != std::string::npos;
             at = log.find("Can't record the demo '" + lastlap, at + 1))
            count++;
        return count;
    };
    EXPECT_EQ(refusals(), 1);
    int tics = 0;
    while (refusals() < 2 && tics < 90 * TIC_RATE) {
        run_headless_tics(16, ride_the_loop, nullptr);
        tics += 16;
    }
    ASSERT_EQ(refusals(), 2) << "the first lap did not end in " << tics << " tics";
    EXPECT_FALSE(file_exists(test_home_dir() + "tracks/loop/fastlap.kzdemo"));
    EXPECT_EQ(bike_slots[1], nullptr) << "no ghost";
    close(other);
}

// A time trial on the track (its laps written first unless null) ridden
// for a whole lap, whose recording is copied to "demos/lap.kzdemo".
void record_time_trial_lap(const char *track, const char *laps, int *lap_tics)
{
    if (laps) {
        write_loop_track(track, RACE_LOOP, HARD_TILE, laps);
        reset_file_layer();
    }
    ASSERT_TRUE(start_recorded_time_trial(track));
    steady_setup(bike_slots[0]);
    int tics = 0;
    while (last_lap_tics == 0 && tics < 200 * TIC_RATE) {
        run_headless_tics(16, ride_the_loop, nullptr);
        tics += 16;
    }
    ASSERT_GT(last_lap_tics, 0) << "no whole lap in " << tics << " tics";
    *lap_tics = last_lap_tics;
    std::string folder = std::string(track) + "/fastlap.kzdemo", lap;
    ASSERT_TRUE(read_file(test_home_dir() + folder, &lap) || read_file(test_data_dir() + folder, &lap));
    ASSERT_TRUE(write_file(test_home_dir() + "demos/lap.kzdemo", lap));
}

// A time trial's lap copied among the demos and raced against: the race
// runs on its own clock from 0 with one lap, the lap's rider waits where
// its lap starts until the gate drops and then rides it, and once the
// player's lap and the recorded one are ridden the results are written,
// listing both, the lap's rider with the time of its lap; so also where
// the first lap is twice round the loop.
TEST_F(RaceWorld, RacingAgainstATimeTrialLapIsARaceOfOneLapFromTheGateDrop)
{
    const struct {
        const char *track;
        const char *laps;   // null: the fixture's loop
    } cases[] = {
        {RACE_TRACK, nullptr},
        {"tracks/twice", "firstlap:\n0 1 2 3 4 5 0 1 2 3 4 5\nnormallap:\n0 1 2 3 4 5\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.track);
        int lap_tics = 0;
        record_time_trial_lap(c.track, c.laps, &lap_tics);
        if (HasFatalFailure())
            return;

        ASSERT_TRUE(start_race_against("@demos/lap.kzdemo", 3, 0, c.track));
        ASSERT_EQ(demo_rider_count, 1);
        int rider = demo_riders[0].slot;
        ASSERT_GE(rider, 0);
        ASSERT_NE(bike_slots[rider], nullptr);
        BikeState *player = bike_slots[3];
        ASSERT_NE(player, nullptr);
        steady_setup(player);
        EXPECT_EQ(current_tic, 0);

        auto rider_at = [&](double *out) {
            const dReal *p = dBodyGetPosition(bike_slots[rider]->frame_body);
            for (int k = 0; k < 3; k++)
                out[k] = p[k];
        };
        run_headless_tics(64, ride_the_loop, nullptr);
        double waiting[3], dropped[3], riding[3];
        rider_at(waiting);
        run_headless_tics(race_settings.start_tic - current_tic, ride_the_loop, nullptr);
        rider_at(dropped);
        EXPECT_LT(std::hypot(dropped[0] - waiting[0], dropped[2] - waiting[2]), 0.5) << "rode before the drop";
        run_headless_tics(3 * TIC_RATE, ride_the_loop, nullptr);
        rider_at(riding);
        EXPECT_GT(std::hypot(riding[0] - dropped[0], riding[2] - dropped[2]), 10.0) << "still after the drop";

        int tics = 0;
        while (!results_written && tics < 300 * TIC_RATE) {
            run_headless_tics(16, ride_the_loop, nullptr);
            tics += 16;
        }
        ASSERT_TRUE(results_written) << "the race did not end in " << tics << " tics";
        EXPECT_TRUE(player->finished);
        EXPECT_TRUE(bike_slots[rider]->finished) << "the lap's rider was not timed";
        // Its time in the results: the lap it rode, from the drop.
        const RunningOrderEntry *entry =
            std::find_if(results_order, results_order + results_order_count,
                         [&](const RunningOrderEntry &e) { return e.slot == rider; });
        ASSERT_NE(entry, results_order + results_order_count);
        EXPECT_NEAR(entry->last_gate_tic - race_settings.start_tic, lap_tics, 8);
        std::string results;
        ASSERT_TRUE(read_file(test_home_dir() + "results.txt", &results));
        EXPECT_NE(results.find("|Laps=1|Track=" + std::string(c.track) + "|"), std::string::npos) << results;
        // The rows of the finished riders, between the column names and the
        // first empty line.
        size_t rows_at = results.find("Best Time\r\n");
        ASSERT_NE(rows_at, std::string::npos) << results;
        std::string rows = results.substr(rows_at, results.find("\r\n\r\n", rows_at) - rows_at);
        EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 2) << results;
    }
}

// A time trial's lap watched on a track whose first lap goes twice round,
// rewound a second: before the gate drop its rider keeps the gates it had
// behind it at the drop, and after it has passed gates of its lap it keeps
// those it passed before the tic it went back to. Either way it is timed
// over its lap as when watched without a rewind.
TEST_F(RaceWorld, AWatchedTimeTrialLapRewoundIsStillTimed)
{
    const char *track = "tracks/twice";
    int lap_tics = 0;
    record_time_trial_lap(track, "firstlap:\n0 1 2 3 4 5 0 1 2 3 4 5\nnormallap:\n0 1 2 3 4 5\n", &lap_tics);
    if (HasFatalFailure())
        return;
    struct Case {
        const char *name;
        int lap_gates;   // of its lap passed before the rewind, -1 for none before the drop
    } cases[] = {
        {"watched through", 0},
        {"rewound before the drop", -1},
        {"rewound after the first gate of its lap", 1},
        {"rewound after four gates of its lap", 4},
    };
    std::vector<int> watched;   // the gate times watched through
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessRace race{};
        race.track = track;
        race.playback = 1;
        demo_to_play = "@demos/lap.kzdemo";
        int started = start_headless_race(&race);
        demo_to_play = nullptr;
        ASSERT_TRUE(started);
        ASSERT_EQ(demo_rider_count, 1);
        BikeState *rider = get_slot_bike(demo_riders[0].slot);
        ASSERT_NE(rider, nullptr);
        int behind = get_gates_passed(rider);
        ASSERT_GT(behind, 0);

        if (c.lap_gates < 0) {
            run_headless_tics(race_settings.start_tic - current_tic + 4 * TIC_RATE, nullptr, nullptr);
            seek_replay(-(float)(current_tic + TIC_RATE) / (float)TIC_RATE);
            ASSERT_LT(current_tic, race_settings.start_tic);
            EXPECT_EQ(get_gates_passed(rider), behind) << "the gates behind it at the drop were dropped";
        } else if (c.lap_gates > 0) {
            int tics = 0;
            while (get_gates_passed(rider) < behind + c.lap_gates && tics < 300 * TIC_RATE) {
                run_headless_tics(1, nullptr, nullptr);
                tics++;
            }
            ASSERT_EQ(get_gates_passed(rider), behind + c.lap_gates);
            // Two seconds on, a second back: the gate stays behind.
            run_headless_tics(2 * TIC_RATE, nullptr, nullptr);
            std::vector<int> before;
            for (int g = 0; g < get_gates_passed(rider); g++)
                before.push_back(get_gate_time(rider, g));
            ASSERT_LT(before.size(), (size_t)behind + 6) << "the lap ended within two seconds of a gate";
            seek_replay(-1.0f);
            int kept = 0;
            while (kept < (int)before.size() && before[kept] <= current_tic)
                kept++;
            ASSERT_GE(kept, behind + c.lap_gates);
            EXPECT_EQ(get_gates_passed(rider), kept) << "the gates of its lap before the rewind";
        }

        int tics = 0;
        while (!rider->finished && tics < 300 * TIC_RATE) {
            run_headless_tics(16, nullptr, nullptr);
            tics += 16;
        }
        EXPECT_TRUE(rider->finished) << "the lap's rider was not timed";
        std::vector<int> times;
        for (int g = 0; g < get_gates_passed(rider); g++)
            times.push_back(get_gate_time(rider, g));
        if (c.lap_gates == 0)
            watched = times;
        else
            EXPECT_EQ(times, watched) << "gate times as when watched through";
    }
}

// The end of a race (a time trial given up) frees the other riders mid-race:
// their states go with them, so that none is left to place the next rider
// of the slot; the player keeps its own.
TEST_F(RaceWorld, TheEndOfARaceTakesTheFreedRidersStatesWithThem)
{
    const int codes[3] = {SLOT_PLAYER, SLOT_ROBOT, SLOT_ROBOT};
    ASSERT_TRUE(start(codes, 3, 1, 1));
    run_headless_tics(64, nullptr, nullptr);
    for (int slot = 0; slot < 3; slot++)
        ASSERT_NE(state_history[slot].ticks[state_history[slot].head], HISTORY_EMPTY) << slot;
    end_race();
    EXPECT_NE(state_history[0].ticks[state_history[0].head], HISTORY_EMPTY);
    for (int slot = 1; slot < 3; slot++) {
        const int32_t *ticks = state_history[slot].ticks;
        EXPECT_EQ(std::count(ticks, ticks + HISTORY_LENGTH, HISTORY_EMPTY), HISTORY_LENGTH) << slot;
    }
}

TEST_F(RaceWorld, TheResetGivesRidersEngineVoicesAndPutsTheListenerAboveTheFollowedBike)
{
    audio_handle = open_readback_audio(0, 22050, 344);
    ASSERT_NE(audio_handle, 0);
    write_file(test_data_dir() + "snd/x.raw", "\x10\x20\x30\x40");
    const int codes[3] = {SLOT_ROBOT, SLOT_PLAYER, SLOT_ROBOT};
    ASSERT_TRUE(start(codes, 3, 1, 0));
    for (int slot = 0; slot < 3; slot++) {
        EXPECT_NE(engine_sounds[slot].voice, nullptr) << slot;
        EXPECT_EQ(engine_sounds[slot].level, 1.0f) << slot;
    }
    EXPECT_EQ(engine_sounds[3].voice, nullptr);
    ASSERT_EQ(followed_slot, 1);
    const dReal *p = dBodyGetPosition(bike_slots[1]->frame_body);
    EXPECT_EQ(camera_position[0], (float)p[0]);
    EXPECT_EQ(camera_position[1], (float)p[1] + 5.0f);
    EXPECT_EQ(camera_position[2], (float)p[2]);

    // The next reset frees the track script's sounds and every old voice.
    ASSERT_EQ(load_script_sound("@snd/x.raw"), 0);
    ASSERT_TRUE(start(codes, 2, 1, 0));
    EXPECT_EQ(script_sound_count, 0);
    EXPECT_EQ(engine_sounds[2].voice, nullptr);
    // The end of the race keeps only the player's slot 0 and its voice.
    end_race();
    EXPECT_NE(engine_sounds[0].voice, nullptr);
    EXPECT_EQ(engine_sounds[1].voice, nullptr);
    free_engine_sound(&engine_sounds[0]);
    close_audio(audio_handle);
    audio_handle = 0;
}

namespace {

// Ground that ruts: the loop track's tile with one erosion limit.
const char *const LOAM_TILE = "name loam\nfriction 1.0 1\nslip_function 1\nroll_resist 1 2 1\n"
                              "erode_limit 0 1 1\naddtile\n";

// A rut of 64 points across checkpoint 0, as a tyre would send it.
void queue_rut_across_the_first_checkpoint(void)
{
    float x, z, dx, dz;
    loop_gate(0, &x, &z, &dx, &dz);
    ErosionRecord record{};
    clear_erosion_record(&record);
    record.step_bounds[0] = 0.0f;
    record.step_bounds[1] = -0.1f;
    record.step_bounds[2] = 1.0f;
    record.step_bounds[3] = 0.1f;
    record.point_count = EROSION_POINTS;
    for (int i = 0; i < EROSION_POINTS; i++)
        record.points[i] = {x - 16.0f + 0.5f * (float)i, z, 1.0f, 0.0f, 4};
    uint8_t message[EROSION_MESSAGE_MAX];
    int length = encode_erosion_record(message, &record);
    ASSERT_GT(length, 0);
    queue_erosion_message(message, length);
}

// Frames of the erode stage while the race runs on, the tic advancing as
// in a race (a viewer at the rut, when given, holds it up to 2 s).
void drain_frames(int frames, const float *viewer)
{
    for (int i = 0; i < frames; i++) {
        int lock = current_terrain->edit_lock;
        current_terrain->edit_lock = 0;
        drain_erosion_queue(viewer, 100.0f);
        current_terrain->edit_lock = lock;
        current_tic += 2;
    }
}

std::vector<float> terrain_heights(void)
{
    const Terrain *t = current_terrain;
    return std::vector<float>(t->heights, t->heights + (size_t)t->side * t->side);
}

int changed_samples(const std::vector<float> &before)
{
    std::vector<float> now = terrain_heights();
    int changed = 0;
    for (size_t i = 0; i < now.size() && i < before.size(); i++)
        changed += now[i] != before[i];
    return changed;
}

}  // namespace

TEST_F(RaceWorld, RutsQueuedInOneRaceAreNotDugIntoTheNext)
{
    write_loop_track("tracks/loam", RACE_LOOP, LOAM_TILE);
    write_loop_track("tracks/loam_too", RACE_LOOP, LOAM_TILE);
    // Tracks written after the file index was made are found once it is made again.
    reset_file_layer();
    for (const char *next : {"tracks/loam", "tracks/loam_too"}) {
        SCOPED_TRACE(next);
        HeadlessRace race{};
        race.track = "tracks/loam";
        race.slot_codes[0] = SLOT_PLAYER;
        race.laps = 1;
        force_track_reload = 1;
        ASSERT_TRUE(start_headless_race(&race));
        ASSERT_NE(current_terrain, nullptr);

        // The rut digs on this ground.
        std::vector<float> fresh = terrain_heights();
        queue_rut_across_the_first_checkpoint();
        drain_frames(200, nullptr);
        ASSERT_EQ(erosion_queue.count, 0);
        ASSERT_GT(changed_samples(fresh), 0) << "the rut digs nothing here";

        // Late in the race another rut waits beside the watching rider.
        current_tic = 40000;
        queue_rut_across_the_first_checkpoint();
        float x, z, dx, dz;
        loop_gate(0, &x, &z, &dx, &dz);
        const float viewer[3] = {x - 16.0f, 0.0f, z};
        drain_frames(1, viewer);
        ASSERT_EQ(erosion_queue.count, EROSION_POINTS);

        race.track = next;
        ASSERT_TRUE(start_headless_race(&race));
        EXPECT_EQ(erosion_queue.count, 0);
        // The new race's ground stays as it began, however long it runs.
        std::vector<float> start = terrain_heights();
        drain_frames(400, nullptr);
        EXPECT_EQ(changed_samples(start), 0);
    }
}
