// The natives of kz and the prelude, called from the loaded track script:
// every native with good and bad arguments in one table, then the ground,
// tiles, laps, running order, gate drop, statues and billboards in detail.
#include "script_fixture.h"
#include "script_samples.h"

#include "app/shell.h"
#include "bike/bike_getters.h"
#include "bike/contact_readout.h"
#include "platform/audio.h"
#include "race/gates.h"
#include "race/results.h"
#include "render/animated_texture.h"
#include "render/camera.h"
#include "render/script_sound.h"
#include "render/texture.h"
#include "track/timing.h"

#include <functional>
#include <vector>

namespace {

// What a row of the table gives: a number, a text, or undefined; and the
// array `a` (it starts as [7, 7, 7]) when the row names it.
struct Expected {
    // Selects what check compares: a NUMBER row compares `number` (a NaN there means the result
    // must be NaN), a TEXT row compares `text` against the result turned to a string, and an
    // UNDEFINED row only checks that the result is undefined.
    enum { NUMBER, TEXT, UNDEFINED } kind;
    double number;
    std::string text;
    std::vector<float> array;
};

// The optional array is what `a` must hold after the call; left empty, check skips the array
// entirely, so a row cannot expect an empty `a`.
Expected num(double v, std::vector<float> array = {})
{
    return {Expected::NUMBER, v, "", array};
}

Expected txt(const std::string &v)
{
    return {Expected::TEXT, 0, v, {}};
}

// For natives that only act and give back undefined, such as kz.message.
Expected nothing()
{
    return {Expected::UNDEFINED, 0, "", {}};
}

// One case of the big table: an expression evaluated in the loaded script and what it must yield.
struct Row {
    std::string code;
    Expected expected;
};

const std::vector<float> UNTOUCHED = {7, 7, 7};
// What an array argument must hold after a call that names no rider, or a wheel that is not
// touching: the native overwrites the starting 7s with zeros.
const std::vector<float> ZEROS = {0, 0, 0};

// The argument lists that name no rider, index or sound.
const char *const BAD_NUMBERS[] = {"200", "-1", "NaN", "Infinity", "1e300", "-1e300"};

// Adds to the track fixture a GL window and the assets the texture, animation and sound natives
// load: a sign image, an animation sequence and a short raw tone.
struct ScriptFunctions : ScriptTrack {
    GameWindow *window = nullptr;
    void SetUp() override
    {
        ScriptTrack::SetUp();
        window = open_test_gl_window();
        ASSERT_NE(window, nullptr);
        write_game_asset("@sign.png");
        write_game_asset("@anim.seq");
        // The length is given explicitly so that the file holds exactly these eight bytes,
        // whatever they contain.
        write_file(test_data_dir() + "snd/tone.raw", std::string("\x40\x1f\xc0\xe0\x40\x1f\xc0\xe0", 8));
    }
    // The base tear-down unloads the script and frees the race first; the sounds the script added
    // are freed after that. The audio handle is closed only if a test opened one, then zeroed so
    // the next test starts with none.
    void TearDown() override
    {
        ScriptTrack::TearDown();
        free_script_sounds();
        if (audio_handle)
            close_audio(audio_handle);
        audio_handle = 0;
        close_test_gl_window(window);
    }

    // Each row runs in a single eval that first resets `a` to [7, 7, 7] and stores the
    // expression's value in `r`; the parentheses let the row be any expression. A failing eval
    // returns from check alone, so the remaining rows still run and report.
    void check(const Row &row)
    {
        ASSERT_TRUE(run("a = [7, 7, 7]; r = (" + row.code + ");")) << row.code << ": "
                                                                   << script_message();
        duk_context *ctx = heap();
        duk_get_global_string(ctx, "r");
        const Expected &e = row.expected;
        if (e.kind == Expected::NUMBER) {
            EXPECT_TRUE(duk_is_number(ctx, -1)) << row.code;
            double v = duk_get_number(ctx, -1);
            // EXPECT_EQ never matches NaN with NaN, so a NaN expectation is checked with isnan
            // instead.
            if (std::isnan(e.number))
                EXPECT_TRUE(std::isnan(v)) << row.code;
            else
                EXPECT_EQ(v, e.number) << row.code;
        } else if (e.kind == Expected::TEXT) {
            EXPECT_TRUE(duk_is_string(ctx, -1)) << row.code;
            // The safe conversion cannot throw, so a wrong type still yields a comparable string
            // rather than an error.
            EXPECT_EQ(std::string(duk_safe_to_string(ctx, -1)), e.text) << row.code;
        } else {
            EXPECT_TRUE(duk_is_undefined(ctx, -1)) << row.code;
        }
        duk_pop(ctx);
        if (e.array.empty())
            return;
        duk_get_global_string(ctx, "a");
        for (size_t i = 0; i < e.array.size(); i++) {
            duk_get_prop_index(ctx, -1, (duk_uarridx_t)i);
            // A missing element or one that is not a number reads as NaN and fails the comparison;
            // narrowing to float matches expectations built from float and dReal data.
            EXPECT_EQ((float)duk_get_number_default(ctx, -1, NAN), e.array[i]) << row.code << " [" << i << "]";
            duk_pop(ctx);
        }
        // Pops the array, leaving the value stack as check found it.
        duk_pop(ctx);
    }
};

// Narrows an ODE body vector to floats for comparison with what the position and velocity natives
// write into `a`.
std::vector<float> body_vector(const dReal *v)
{
    return {(float)v[0], (float)v[1], (float)v[2]};
}

// Computes the expected result of a wheel-contact native: the read-out's return is the touching
// flag. When the wheel touches nothing, the expected array is zeros no matter what the query left
// in v, so the native must clear its array.
std::vector<float> contact_vector(int (*query)(BikeState *, float *), BikeState *bike, int *touching)
{
    float v[3] = {0, 0, 0};
    *touching = query(bike, v);
    if (!*touching)
        return ZEROS;
    return {v[0], v[1], v[2]};
}

}  // namespace

TEST_F(ScriptFunctions, EveryNativeWithGoodAndBadArguments)
{
    // A readback device gives the sound natives real output to start, loop and stop.
    audio_handle = open_readback_audio(0, 44100, 735);
    ASSERT_NE(audio_handle, 0);
    // `a` and `r` are declared by the script, so check's assignments go to existing globals.
    ASSERT_TRUE(race_with("var a, r;"));
    ASSERT_NE(track_script, nullptr);
    BikeState *player = get_slot_bike(0), *robot = get_slot_bike(1);
    ASSERT_NE(player, nullptr);
    ASSERT_NE(robot, nullptr);
    ASSERT_GE(running_order_count, 2);
    // Known values for the rows to read back. Gate 0 was reached at tic 1234, which the script
    // sees as 1234 × 0.0078125 = 9.640625 seconds; one gate passed; the race length in tics, which
    // becomes seconds at 1/128 each; and a camera whose matrix holds 1 to 9 in order.
    set_gate_time(player, 0, 1234);
    set_gates_passed(player, 1);
    race_settings.length_tics = 3 * TIC_RATE + 5;
    camera_position[0] = 1.5f;
    camera_position[1] = 2.5f;
    camera_position[2] = -3.5f;
    const float camera[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    memcpy(camera_matrix, camera, sizeof camera);

    int sign = load_texture("@sign.png");
    ASSERT_NE(sign, 0);
    // Hand-written rows, in order. Texture names must start with "@" and may not climb out with
    // ".."; an argument that is not a string gives 0. A gate not yet reached reports -1 tic, that
    // is -0.0078125 seconds. Sound rows rely on the sound added earlier in the table being index
    // 0.
    std::vector<Row> rows = {
        {"kz.message('shown')", nothing()},
        {"kz.message()", nothing()},
        {"kz.read_texture('@sign.png')", num(sign)},
        {"kz.read_texture('sign.png')", num(0)},
        {"kz.read_texture('@../sign.png')", num(0)},
        {"kz.read_texture(5)", num(0)},
        {"kz.read_texture()", num(0)},
        {"kz.get_max_slots()", num(BIKE_SLOT_COUNT)},
        {"kz.get_running_count()", num(running_order_count)},
        {"kz.get_running_order_slot(1)", num(running_order[1].slot)},
        {"kz.get_running_order_slot()", num(running_order[0].slot)},
        {"kz.get_running_order_position(0)", num(running_order[0].gates)},
        {"kz.get_running_order_time(0)", num(running_order[0].last_gate_tic)},
        // Past the count: an older race's entry is never read.
        {"kz.get_running_order_slot(" + std::to_string(running_order_count) + ")", num(0)},
        {"kz.get_rider_down(0)", num(is_rider_down(player))},
        {"kz.get_seconds_per_tic()", num(0.0078125)},
        {"kz.get_first_lap_length()", num(lap_gate_list.first_lap_count)},
        {"kz.get_normal_lap_length()", num(lap_gate_list.normal_lap_count)},
        {"kz.get_timing_position(0)", num(get_gates_passed(player))},
        {"kz.get_timing_position()", num(get_gates_passed(player))},
        {"kz.get_timing(0, 0)", num(1234 * 0.0078125)},
        {"kz.get_timing(0, 1)", num(-0.0078125)},   // not reached
        {"kz.get_timing(0, NaN)", num(-0.0078125)},
        {"kz.get_timing(0, 1e300)", num(-0.0078125)},
        {"kz.get_rider_number(1)", txt(get_rider_number_text(robot))},
        {"kz.get_rider_name(1)", txt(rider_names[1])},
        {"kz.get_bike_model(1)", txt(get_bike_model_name(robot))},
        {"kz.get_position_(0, a)", num(1, body_vector(dBodyGetPosition(get_bike_body(player))))},
        {"kz.get_velocity_(1, a)", num(1, body_vector(dBodyGetLinearVel(get_bike_body(robot))))},
        {"kz.get_position_(0, 5)", num(0)},
        {"kz.get_velocity_(0)", num(0)},
        {"kz.get_finish_laps()", num(race_settings.laps)},
        {"kz.get_finish_time()", num((float)((3 * TIC_RATE + 5) / 128.0))},
        {"kz.get_gate_drop_time()", num(-1)},
        {"kz.get_camera_location(a, [])", num(1, {1.5f, 2.5f, -3.5f})},
        {"(function () { var m = []; kz.get_camera_location([], m); return m.join(); })()",
         txt("1,4,7,2,5,8,3,6,9")},
        {"kz.get_camera_location(1, 2)", num(1)},
        {"kz.begin_custom_frame(0)", num(0)},
        {"kz.end_custom_frame(-1)", num(0)},
        {"kz.paste_custom_frame(NaN, 0, 0, 0, 0, 0, 1, 1)", num(0)},
        {"kz.add_sound('@snd/tone.raw')", num(0)},
        {"kz.add_sound('snd/tone.raw')", num(0)},
        {"kz.add_sound('@snd/missing.raw')", num(0)},
        {"kz.start_sound(0)", num(1)},
        {"kz.set_sound_loop(0, 1)", num(1)},
        {"kz.set_sound_freq(0, 22050)", num(1)},
        {"kz.set_sound_freq(0, NaN)", num(0)},
        {"kz.set_sound_vol(0, 0.5)", num(1)},
        {"kz.set_sound_vol(0, 1e300)", num(0)},
        {"kz.set_sound_pos(0, 1, 2, 3)", num(1)},
        {"kz.set_sound_vel(0, 1, Infinity, 3)", num(0)},
        {"kz.stop_sound(0)", num(1)},
    };

    // Slots, indices and sounds that name nothing.
    const struct {
        // Each form holds exactly one "%", which is replaced with each entry of BAD_NUMBERS.
        const char *call;   // "%" stands for the bad number
        Expected neutral;
    } bad_forms[] = {
        {"kz.get_running_order_slot(%)", num(0)},
        {"kz.get_running_order_position(%)", num(0)},
        {"kz.get_running_order_time(%)", num(0)},
        {"kz.get_rider_down(%)", num(0)},
        {"kz.get_timing_position(%)", num(-1)},
        {"kz.get_timing(%, 0)", num(-1)},
        {"kz.get_rider_number(%)", txt("")},
        {"kz.get_rider_name(%)", txt("")},
        {"kz.get_bike_model(%)", txt("")},
        {"kz.get_position_(%, a)", num(0, ZEROS)},
        {"kz.get_velocity_(%, a)", num(0, ZEROS)},
        {"kz.pose_statue(%, 1, [0, 0, 0], [0, 0, 0], [1, 0, 0, 0, 1, 0, 0, 0, 1])", num(0)},
        {"kz.move_statue(%, 100, 0, 100, 0)", num(0)},
        {"kz.move_statue_absolute(%, 1, 2, 3, [1, 0, 0, 0, 1, 0, 0, 0, 1])", num(0)},
        {"kz.move_billboard(%, 1, 2, 3)", num(0)},
        {"kz.move_billboard_absolute(%, 1, 2, 3)", num(0)},
        {"kz.size_billboard(%, 4)", num(0)},
        {"kz.color_billboard(%, 1, 1, 1, 1)", num(0)},
        {"kz.begin_custom_frame(%)", num(0)},
        {"kz.end_custom_frame(%)", num(0)},
        {"kz.paste_custom_frame(%, 0, 0, 0, 0, 0, 1, 1)", num(0)},
        {"kz.start_sound(%)", num(0)},
        {"kz.stop_sound(%)", num(0)},
        {"kz.set_sound_loop(%, 1)", num(0)},
        {"kz.set_sound_freq(%, 100)", num(0)},
        {"kz.set_sound_vol(%, 1)", num(0)},
        {"kz.set_sound_pos(%, 1, 2, 3)", num(0)},
        {"kz.set_sound_vel(%, 1, 2, 3)", num(0)},
        {"kz.get_front_contact_depth(%)", num(0)},
        {"kz.get_front_contact_position(%, a)", num(0, ZEROS)},
        {"kz.get_front_contact_slip(%, a)", num(0, ZEROS)},
        {"kz.get_front_contact_velocity(%, a)", num(0, ZEROS)},
        {"kz.get_rear_contact_depth(%)", num(0)},
        {"kz.get_rear_contact_position(%, a)", num(0, ZEROS)},
        {"kz.get_rear_contact_slip(%, a)", num(0, ZEROS)},
        {"kz.get_rear_contact_velocity(%, a)", num(0, ZEROS)},
    };
    // Crosses every form with every bad number: 36 forms × 6 numbers, less the three statue forms
    // at -1, gives 213 rows.
    for (const auto &form : bad_forms)
        for (const char *bad : BAD_NUMBERS) {
            // -1 names the statue made just before the file's.
            if (strstr(form.call, "statue") && !strcmp(bad, "-1"))
                continue;
            std::string code = form.call;
            // Only the first "%" is replaced, which is enough because each form has one.
            code.replace(code.find('%'), 1, bad);
            rows.push_back({code, form.neutral});
        }

    // The wheel contacts of a real rider, as the read-outs give them.
    typedef int (*VectorQuery)(BikeState *, float *);
    // Each wheel-contact native is checked against the C read-out for the player: once with an
    // array, expecting the touching flag and the contact vector, and once with 5 in place of the
    // array, expecting 0.
    const struct {
        const char *name;
        VectorQuery query;
    } vectors[] = {
        {"get_front_contact_position", query_front_contact_position},
        {"get_front_contact_slip", query_front_contact_slip},
        {"get_front_contact_velocity", query_front_contact_velocity},
        {"get_rear_contact_position", query_rear_contact_position},
        {"get_rear_contact_slip", query_rear_contact_slip},
        {"get_rear_contact_velocity", query_rear_contact_velocity},
    };
    for (const auto &v : vectors) {
        int touching;
        std::vector<float> expected = contact_vector(v.query, player, &touching);
        rows.push_back({std::string("kz.") + v.name + "(0, a)", num(touching, expected)});
        rows.push_back({std::string("kz.") + v.name + "(0, 5)", num(0)});
    }
    // Depth has no array, so the read-out's value is the expected result itself.
    rows.push_back({"kz.get_front_contact_depth(0)", num(query_front_contact_depth(player))});
    rows.push_back({"kz.get_rear_contact_depth(0)", num(query_rear_contact_depth(player))});

    // All rows share one loaded script and run in table order, so later rows see whatever earlier
    // ones did, such as the sound added at index 0.
    for (const Row &row : rows)
        check(row);

    // The custom frame of an animation made by the script.
    ASSERT_TRUE(run("anim = kz.read_texture('@anim.seq');"));
    // A nonzero id that find_animation knows is required before custom frames can be tested.
    int anim = (int)number("anim");
    ASSERT_NE(anim, 0);
    ASSERT_NE(find_animation(anim), nullptr);
    std::string id = std::to_string(anim);
    // Pasting needs a frame begun first. Frame index 2 is refused while 1 is taken, and a NaN
    // position or a 1e300 size is refused.
    std::vector<Row> frames = {
        {"kz.paste_custom_frame(" + id + ", 0, 0, 0, 0, 0, 1, 1)", num(0)},   // no frame begun
        {"kz.begin_custom_frame(" + id + ")", num(1)},
        {"kz.paste_custom_frame(" + id + ", 1, 0, 0, 0.5, 0.5, 0.5, 0.5)", num(1)},
        {"kz.paste_custom_frame(" + id + ", 2, 0, 0, 0, 0, 1, 1)", num(0)},
        {"kz.paste_custom_frame(" + id + ", 0, NaN, 0, 0, 0, 1, 1)", num(0)},
        {"kz.paste_custom_frame(" + id + ", 0, 0, 0, 0, 0, 1e300, 1)", num(0)},
        {"kz.end_custom_frame(" + id + ")", num(1)},
    };
    for (const Row &row : frames)
        check(row);
    // Three add_sound rows, but only one sound exists: the name without "@" and the missing file
    // added none. The frequency and volume are the last good values, because the NaN and 1e300
    // settings were refused.
    EXPECT_EQ(script_sound_count, 1);
    EXPECT_EQ(script_sounds[0].frequency, 22050.0f);
    EXPECT_EQ(script_sounds[0].volume, 0.5f);
    EXPECT_EQ(script_sounds[0].position[2], 3.0f);
    // kz.message() without an argument left no second "shown".
    EXPECT_EQ(count_messages("shown"), 1);
}

TEST_F(ScriptFunctions, ElevationIsTheGroundHeightOnBothDiagonalsAndOutside)
{
    ASSERT_TRUE(race_with("var r;"));
    const Terrain *t = current_terrain;
    ASSERT_NE(t, nullptr);
    // Cell size of the terrain, used to build points in grid units.
    float s = t->cell;
    std::vector<std::pair<double, double>> points;
    // Cells of both parities: each one's diagonal, and a point in each of
    // its two triangles.
    for (int cx : {10, 11})
        for (int cz : {20, 21}) {
            // For each cell, three points on the main diagonal, three on the other, and one point
            // inside each triangle, for cells of both column and row parity.
            double x0 = cx * s, z0 = cz * s;
            for (double f : {0.25, 0.5, 0.75}) {
                points.push_back({x0 + f * s, z0 + f * s});
                points.push_back({x0 + (1 - f) * s, z0 + f * s});
            }
            points.push_back({x0 + 0.8 * s, z0 + 0.1 * s});
            points.push_back({x0 + 0.1 * s, z0 + 0.8 * s});
        }
    // Points off the ground on either axis: slightly and hugely negative, beyond the extent, and
    // 1e300, plus NaN for both coordinates.
    for (double outside : {-30.0, -1e30, (double)t->extent + 7, 1e300})
        points.push_back({outside, 40.0}), points.push_back({40.0, outside});
    points.push_back({NAN, NAN});
    for (const auto &p : points) {
        char code[160];
        if (std::isnan(p.first))
            snprintf(code, sizeof code, "r = kz.get_elevation(NaN, NaN);");
        else
            snprintf(code, sizeof code, "r = kz.get_elevation(%.17g, %.17g);", p.first, p.second);
        ASSERT_TRUE(run(code)) << code;
        // The expectation samples at float coordinates, so the native must give exactly the ground
        // height after narrowing its arguments to float, including off the ground.
        float expected = sample_ground_height(t, (float)p.first, (float)p.second);
        EXPECT_EQ(number("r"), (double)expected) << code;
    }
    // The two triangles of a cell really differ on this ground.
    ASSERT_TRUE(run("d = kz.get_elevation(20.8 * 2, 40.2 * 2) - kz.get_elevation(20.2 * 2, 40.8 * 2);"));
    EXPECT_NE(number("d"), 0.0);
}

TEST_F(ScriptFunctions, TileNumbersClampBeforeTheyTruncate)
{
    ASSERT_TRUE(race_with("var r;"));
    // A tile spans two terrain cells; T holds that width in the script.
    const double tile = 2.0 * current_terrain->cell;
    const int last = FIXTURE_TILES - 1;
    // Coordinates are clamped into the tile grid before being cut to whole tiles: negative values
    // and NaN give 0, and huge or infinite values give the last tile. For example, 4.5 T and 7.9 T
    // give column 4 and row 7, tile kind (4 + 21) % 4 = 1.
    const struct {
        const char *x, *z;
        int column, row;
    } cases[] = {
        {"4.5 * T", "7.9 * T", 4, 7},   {"0", "0", 0, 0},
        {"-5", "3.2 * T", 0, 3},        {"1e9", "2 * T", last, 2},
        {"NaN", "5 * T", 0, 5},         {"5 * T", "Infinity", 5, last},
        {"1e300", "-1e300", last, 0},   {"(128 - 0.5) * T", "127.99 * T", last, last},
    };
    ASSERT_TRUE(run("var T = " + std::to_string(tile) + ";"));
    for (const auto &c : cases) {
        std::string code = std::string("r = kz.get_tile_number(") + c.x + ", " + c.z + ");";
        ASSERT_TRUE(run(code)) << code;
        // Same formula that filled the tilemap in write_scripted_track.
        EXPECT_EQ(number("r"), (c.column + 3 * c.row) % SCRIPT_TILE_KINDS) << code;
    }
}

TEST_F(ScriptFunctions, WithoutTerrainTheGroundNativesGiveZero)
{
    ASSERT_TRUE(race_with("var r;"));
    Terrain *saved = current_terrain;
    // EXPECT rather than ASSERT on the eval, so the terrain is always restored before the test can
    // end and tear-down sees the real terrain.
    current_terrain = nullptr;
    EXPECT_TRUE(run("r = kz.get_elevation(10, 10) + kz.get_tile_number(10, 10);"));
    current_terrain = saved;
    EXPECT_EQ(number("r"), 0.0);
}

TEST_F(ScriptFunctions, LapArithmeticAndThePreludeConstants)
{
    // The prelude constants, read during the script's load and joined, must match the C values and
    // a tic of 1/128 second.
    ASSERT_TRUE(race_with("var loaded = [kz.max_slots, kz.first_lap_length, kz.normal_lap_length,"
                          " kz.seconds_per_tic, kz.tics_per_second].join();"));
    char expected[128];
    snprintf(expected, sizeof expected, "%d,%d,%d,0.0078125,128", BIKE_SLOT_COUNT, lap_gate_list.first_lap_count,
             lap_gate_list.normal_lap_count);
    EXPECT_EQ(text("loaded"), expected);
    // The constants are taken once: later changes of the list do not show.
    lap_gate_list.first_lap_count = 99;
    ASSERT_TRUE(run("same = kz.first_lap_length;"));
    EXPECT_NE(number("same"), 99.0);

    // With a first lap of 10 and normal laps of 8, lap 1 starts at index 9 and lap 2 at 17.
    // Indices 0 to 9 are lap 0, 10 to 17 lap 1, and 18 lap 2. A normal lap length of 0 yields lap
    // 0 rather than dividing by it.
    ASSERT_TRUE(run("kz.first_lap_length = 10; kz.normal_lap_length = 8;\n"
                    "r = [kz.lap_to_index(0), kz.lap_to_index(1), kz.lap_to_index(2), kz.index_to_lap(8),"
                    " kz.index_to_lap(9), kz.index_to_lap(10), kz.index_to_lap(17), kz.index_to_lap(18)].join();\n"
                    "kz.normal_lap_length = 0; z = kz.index_to_lap(50);"));
    EXPECT_EQ(text("r"), "0,9,17,0,0,1,1,2");
    EXPECT_EQ(number("z"), 0.0);
}

TEST_F(ScriptFunctions, TheRunningOrderAsObjectsAndPositionsAsArrays)
{
    ASSERT_TRUE(race_with("var order, here, none, there;"));
    ASSERT_GE(running_order_count, 2);
    // Times are set so the script sees seconds: 640 tics × 1/128 = 5.
    running_order[0].last_gate_tic = 0;
    running_order[1].last_gate_tic = 640;
    ASSERT_TRUE(run("order = JSON.stringify(kz.get_running_order()); here = kz.get_position(1);"
                    " none = kz.get_position(200); there = kz.get_velocity(-1);"));
    char expected[256];
    snprintf(expected, sizeof expected, "[{\"slot\":%d,\"position\":%d,\"time\":%d},"
                                        "{\"slot\":%d,\"position\":%d,\"time\":5}]",
             running_order[0].slot, running_order[0].gates, 0, running_order[1].slot, running_order[1].gates);
    EXPECT_EQ(text("order"), expected);
    // Positions give a three-element array for a real slot and null for slot 200 or -1.
    ASSERT_TRUE(run("n = (none === null) + (there === null); h = here.length;"));
    EXPECT_EQ(number("n"), 2.0);
    EXPECT_EQ(number("h"), 3.0);
}

TEST_F(ScriptFunctions, TheGateDropTimeAppearsOnceTheGateDrops)
{
    ASSERT_TRUE(race_with("var r;"));
    ASSERT_GT(race_settings.start_tic, 0);
    // One tic before the drop the time is -1; at the start tic it is start_tic / 128, narrowed to
    // float.
    current_tic = race_settings.start_tic - 1;
    ASSERT_TRUE(run("r = kz.get_gate_drop_time();"));
    EXPECT_EQ(number("r"), -1.0);
    current_tic = race_settings.start_tic;
    ASSERT_TRUE(run("r = kz.get_gate_drop_time();"));
    EXPECT_EQ(number("r"), (double)(float)(race_settings.start_tic / 128.0));
}

TEST_F(ScriptFunctions, PosesAreFixedInSizeByTheFirstAndKeepOnlyFiniteEntries)
{
    ASSERT_TRUE(race_with("function bones(n, v) { var a = []; for (var i = 0; i < n; i++) a.push(v + i);"
                          " return a; }\nvar r;"));
    // Script index 1 is the second statue of the file, which has no shape and no pose yet.
    Statue *plain = get_statue(statue_file_start + 1);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->pose_count, 0);
    // The first pose accepted fixes the bone count at 3, and later calls must match it. A count of
    // zero, short arrays, a number where an array belongs, and rotations with a NaN among the
    // first 27 are refused. A NaN past entry 27 is accepted, so only 9 rotation values per bone
    // are read. The 1e300 rotations have no float value.
    const struct {
        const char *code;
        int result;
        int count_after;
    } cases[] = {
        {"kz.pose_statue(1, 33, bones(99, 1), bones(99, 2), bones(297, 3))", 0, 0},
        {"kz.pose_statue(1, 0, bones(3, 1), bones(3, 2), bones(9, 3))", 0, 0},
        {"kz.pose_statue(1, 3, bones(8, 1), bones(9, 2), bones(27, 3))", 0, 0},   // a centre missing
        {"kz.pose_statue(1, 3, bones(9, 1), 5, bones(27, 3))", 0, 0},             // a number for an array
        {"kz.pose_statue(1, 3, bones(9, 1), bones(9, 2), bones(27, 3))", 1, 3},
        {"kz.pose_statue(1, 4, bones(12, 1), bones(12, 2), bones(36, 3))", 0, 3},
        {"kz.pose_statue(1, 3, bones(9, 10), bones(9, 20), bones(26, 30).concat([NaN]))", 0, 3},
        {"kz.pose_statue(1, 3, bones(9, 10), bones(9, 20), bones(27, 30).concat([NaN]))", 1, 3},
        {"kz.pose_statue(1, 3.9, bones(9, 1), bones(9, 2), bones(27, 1e300))", 0, 3},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(run(std::string("r = ") + c.code + ";")) << c.code;
        EXPECT_EQ(number("r"), c.result) << c.code;
        EXPECT_EQ(plain->pose_count, c.count_after) << c.code;
    }
    // The last accepted pose, as given.
    for (int i = 0; i < 9; i++) {
        EXPECT_EQ(plain->pose_centres[i], 10.0f + i);
        EXPECT_EQ(plain->pose_offsets[i], 20.0f + i);
    }
    for (int i = 0; i < 27; i++)
        EXPECT_EQ(plain->pose_rotations[i], 30.0f + i);

    // A negative index reaches the gate pieces made before the file's.
    ASSERT_GT(statue_file_start, 0);
    // Script index -1 reaches the table entry just before statue_file_start, whose pose count then
    // becomes 1.
    ASSERT_TRUE(run("r = kz.pose_statue(-1, 1, [1, 2, 3], [4, 5, 6], [1, 0, 0, 0, 1, 0, 0, 0, 1]);"));
    EXPECT_EQ(number("r"), 1.0);
    EXPECT_EQ(get_statue(statue_file_start - 1)->pose_count, 1);
}

TEST_F(ScriptFunctions, StatuesMoveOnTheGroundOrExactlyButNeverWithAShape)
{
    ASSERT_TRUE(race_with("var r;"));
    // File statue 0 has a collision shape; file statue 2 has none.
    Statue *shaped = get_statue(statue_file_start);
    Statue *plain = get_statue(statue_file_start + 2);
    ASSERT_NE(shaped->shape, nullptr);
    ASSERT_EQ(plain->shape, nullptr);
    Statue shaped_before = *shaped;

    // Cleared so the test can tell whether a move marks the terrain changed (7 after a move); a
    // refused move leaves it 0 and the shaped statue unchanged byte for byte.
    current_terrain->change_state = 0;
    ASSERT_TRUE(run("r = kz.move_statue(0, 50, 1, 60, 0.5);"));
    EXPECT_EQ(number("r"), 0.0);
    EXPECT_EQ(memcmp(shaped, &shaped_before, sizeof *shaped), 0);
    EXPECT_EQ(current_terrain->change_state, 0);

    ASSERT_TRUE(run("r = kz.move_statue(2, 50.5, 1.25, 60.25, 0.5);"));
    EXPECT_EQ(number("r"), 1.0);
    EXPECT_EQ(plain->x, 50.5f);
    EXPECT_EQ(plain->z, 60.25f);
    EXPECT_EQ(plain->height_offset, 1.25f);
    EXPECT_EQ(plain->yaw, 0.5f);
    // Moving on the ground puts y at the ground height plus the offset, and builds the orientation
    // from the ground basis at the new x and z with the given yaw.
    EXPECT_EQ(plain->y, sample_ground_height(current_terrain, 50.5f, 60.25f) + 1.25f);
    float basis[9];
    compute_ground_basis(basis, 50.5f, 60.25f, 0.5f);
    EXPECT_EQ(memcmp(basis, plain->orientation, sizeof basis), 0);
    EXPECT_EQ(current_terrain->change_state, 7);

    // Values that are not finite, or not as floats, change nothing; nor a
    // yaw whose power of two (the facing distance) is not.
    Statue placed = *plain;
    // 1e39 and -1e300 have no float value. Yaw 200 is refused because its power of two, 2^200,
    // overflows a float.
    for (const char *bad :
         {"NaN, 1, 1, 0", "1, Infinity, 1, 0", "1, 1, -1e300, 0", "1, 1, 1, NaN", "1, 1e39, 1, 0", "1, 1, 1, 200"}) {
        ASSERT_TRUE(run(std::string("r = kz.move_statue(2, ") + bad + ");"));
        EXPECT_EQ(number("r"), 0.0) << bad;
        EXPECT_EQ(memcmp(plain, &placed, sizeof placed), 0) << bad;
    }

    // A yaw of 3.25 or more keeps its power of two, as a loaded statue does.
    ASSERT_TRUE(run("r = kz.move_statue(2, 50.5, 1.25, 60.25, 4);"));
    EXPECT_EQ(number("r"), 1.0);
    // A yaw of 4 keeps 2^4 = 16 as its power of two.
    EXPECT_EQ(plain->yaw_power, 16.0f);

    // Exactly: the matrix is read column by column; the height offset stays.
    current_terrain->change_state = 0;
    ASSERT_TRUE(run("r = kz.move_statue_absolute(2, 1, 2, 3, [1, 2, 3, 4, 5, 6, 7, 8, 9]);"));
    EXPECT_EQ(number("r"), 1.0);
    EXPECT_EQ(plain->y, 2.0f);
    EXPECT_EQ(plain->height_offset, 1.25f);
    // The script's [1..9], read column by column, is stored as rows of 1, 4, 7 / 2, 5, 8 / 3, 6,
    // 9.
    const float by_rows[9] = {1, 4, 7, 2, 5, 8, 3, 6, 9};
    EXPECT_EQ(memcmp(plain->orientation, by_rows, sizeof by_rows), 0);
    EXPECT_EQ(current_terrain->change_state, 7);
    placed = *plain;
    // A NaN element, a short array, a number instead of an array, or a NaN y each leave the statue
    // as it was.
    for (const char *bad : {"1, 2, 3, [1, 2, 3, 4, NaN, 6, 7, 8, 9]", "1, 2, 3, [1, 2, 3]", "1, 2, 3, 7",
                            "1, NaN, 3, [1, 2, 3, 4, 5, 6, 7, 8, 9]"}) {
        ASSERT_TRUE(run(std::string("r = kz.move_statue_absolute(2, ") + bad + ");"));
        EXPECT_EQ(number("r"), 0.0) << bad;
        EXPECT_EQ(memcmp(plain, &placed, sizeof placed), 0) << bad;
    }
    // The shaped statue is refused here too.
    ASSERT_TRUE(run("r = kz.move_statue_absolute(0, 1, 2, 3, [1, 0, 0, 0, 1, 0, 0, 0, 1]);"));
    EXPECT_EQ(number("r"), 0.0);
}

TEST_F(ScriptFunctions, BillboardsMoveResizeAndTakeColours)
{
    ASSERT_TRUE(race_with("var r;"));
    ASSERT_GT(billboard_file_start, 0);   // particles come first
    // Only two billboards follow the file start, so file index 2 names none.
    ASSERT_EQ(billboard_table.count, billboard_file_start + 2);
    Billboard *second = get_billboard(billboard_file_start + 1);
    Billboard before_file = *get_billboard(billboard_file_start - 1);

    ASSERT_TRUE(run("r = kz.move_billboard(1, 30.5, 2, 40.25);"));
    EXPECT_EQ(number("r"), 1.0);
    EXPECT_EQ(second->x, 30.5f);
    EXPECT_EQ(second->z, 40.25f);
    // Moving on the ground sets y to the ground height plus 2; the absolute move sets y directly.
    EXPECT_EQ(second->y, sample_ground_height(current_terrain, 30.5f, 40.25f) + 2.0f);
    ASSERT_TRUE(run("r = kz.move_billboard_absolute(1, -5, 6, 7);"));
    EXPECT_EQ(number("r"), 1.0);
    EXPECT_EQ(second->x, -5.0f);
    EXPECT_EQ(second->y, 6.0f);
    EXPECT_EQ(second->z, 7.0f);
    float height = second->height;
    ASSERT_TRUE(run("r = kz.size_billboard(1, 4.5);"));
    EXPECT_EQ(number("r"), 1.0);
    // Size changes the width alone.
    EXPECT_EQ(second->width, 4.5f);
    EXPECT_EQ(second->height, height);
    ASSERT_TRUE(run("r = kz.color_billboard(1, 2, -1, 0.5, 1);"));
    EXPECT_EQ(number("r"), 1.0);
    // Each colour component is clamped to 0..1 and scaled to 0..255 with rounding: 2 gives 255, -1
    // gives 0, and 0.5 gives 127.5, which rounds to 128.
    const uint8_t rgba[4] = {255, 0, 128, 255};
    EXPECT_EQ(memcmp(second->colour, rgba, 4), 0);
    ASSERT_TRUE(run("r = kz.color_billboard(1, NaN, 0.1, 1e300, -Infinity);"));
    // NaN and -Infinity give 0, 0.1 gives 25.5, which rounds to 26, and 1e300 clamps to 255.
    const uint8_t odd[4] = {0, 26, 255, 0};
    EXPECT_EQ(memcmp(second->colour, odd, 4), 0);

    // Nothing that is not finite, and nothing before the file's first.
    Billboard kept = *second;
    for (const char *code : {"kz.move_billboard(1, NaN, 0, 0)", "kz.move_billboard(1, 0, 1e39, 0)",
                             "kz.move_billboard(1, 0, 0, 1e300)", "kz.move_billboard_absolute(1, 0, Infinity, 0)",
                             "kz.size_billboard(1, NaN)", "kz.size_billboard(1, -1e39)",
                             "kz.move_billboard(2, 1, 1, 1)"}) {
        ASSERT_TRUE(run(std::string("r = ") + code + ";"));
        EXPECT_EQ(number("r"), 0.0) << code;
        EXPECT_EQ(memcmp(second, &kept, sizeof kept), 0) << code;
    }
    // Unlike statues, index -1 reaches no billboard: the particle billboard before the file's
    // stays untouched.
    ASSERT_TRUE(run("r = kz.move_billboard(-1, 1, 1, 1) + kz.size_billboard(-1, 1);"));
    EXPECT_EQ(number("r"), 0.0);
    EXPECT_EQ(memcmp(get_billboard(billboard_file_start - 1), &before_file, sizeof before_file), 0);
}

TEST_F(ScriptFunctions, AScriptCallingEveryFunctionRunsWithoutAnError)
{
    ASSERT_TRUE(race_with(EVERY_FUNCTION_SCRIPT));
    ASSERT_NE(track_script, nullptr);
    // After three tics and one frame, the script has left no error message.
    run_tics(3);
    EXPECT_STREQ(script_vm_message(track_script), "");
    call_frame_handler();
    EXPECT_STREQ(script_vm_message(track_script), "");
    // What the hooks did to the track.
    const Statue *posed = get_statue(statue_file_start + 1);
    EXPECT_EQ(posed->pose_count, 2);
    // The hooks are expected to see the third tic as tic 2, that is 2 × 0.0078125 seconds, while
    // the frame message shows 3 × 0.0078125 = 0.0234375.
    EXPECT_EQ(posed->pose_offsets[0], 2 * 0.0078125f);   // the third tic's seconds
    EXPECT_EQ(get_statue(statue_file_start + 2)->x, 90.0f);
    EXPECT_EQ(get_billboard(billboard_file_start + 1)->width, 3 + 2 * 0.0078125f);
    EXPECT_EQ(count_messages("frame 0.0234375"), 1);
}
