// Camera keyframes (order, deletion, key files), the recording's demo name
// and the track information file.
#include "net/camera_keys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/file.h"
#include "core/message.h"
#include "net/console.h"
#include "race/demo.h"
#include "race/race_fixture.h"
#include "race/race_state.h"
#include "track/timing.h"
#include "track/track.h"

namespace {

// Returns the newest message line: next_line is the slot to be written next, so the newest is one
// before it. Adding MESSAGE_LINES before the modulo keeps the operand non-negative, so next_line 0
// gives index MESSAGE_LINES - 1 rather than a negative remainder.
std::string last_message()
{
    int i = (message_log.next_line + MESSAGE_LINES - 1) % MESSAGE_LINES;
    return message_log.lines[i];
}

// Builds a key with the last orientation component 1, the others 0, fov 90 and the given tic and
// x, with every other field zeroed. The expected file text "0.0000 … 1.0000 90.00" depends on
// these defaults.
CameraKey key_at(int tic, float x = 0.0f)
{
    CameraKey k{};
    k.position[0] = x;
    k.orientation[3] = 1.0f;
    k.fov = 90.0f;
    k.tic = tic;
    return k;
}

int add_key(int tic, float x = 0.0f)
{
    CameraKey k = key_at(tic, x);
    return insert_camera_key(&k);
}

// Reads camera_keys.data as count CameraKey records in stored order, so tests can compare the
// order the list keeps.
std::vector<int> key_tics()
{
    std::vector<int> tics;
    for (int i = 0; i < camera_keys.count; i++)
        tics.push_back(((const CameraKey *)camera_keys.data)[i].tic);
    return tics;
}

// Clearing after each test stops keys left by one test from shifting the indices that the next
// test checks.
struct CameraKeys : testing::Test {
    void TearDown() override { clear_camera_keys(); }
};

TEST_F(CameraKeys, InsertedInTicOrderSameTicAfter)
{
    for (int tic : {100, 300, 200})
        ASSERT_TRUE(add_key(tic));
    EXPECT_EQ(key_tics(), (std::vector<int>{100, 200, 300}));
    // The list holds 100, 200, 300 here; the new tic-200 key goes after the existing one, to index
    // 2, so keys of one tic keep the order they were inserted in.
    add_key(200, 7.0f);
    EXPECT_EQ(((const CameraKey *)camera_keys.data)[2].position[0], 7.0f);
}

TEST_F(CameraKeys, DeleteRemovesTheNearerKey)
{
    struct Case {
        int tic;
        std::vector<int> left;
    };
    // Keys sit at 100 and 300, and each case removes the one nearer the given tic: 150 is 50 from
    // 100, and 250 is 50 from 300. At 200 both keys are 100 away and the key at 100 goes, so a tie
    // removes the earlier key. Tics outside the range or on a key follow the same rule.
    const Case cases[] = {
        {150, {300}}, {250, {100}}, {200, {300}}, {50, {300}}, {400, {100}}, {300, {100}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tic);
        clear_camera_keys();
        add_key(100);
        add_key(300);
        delete_camera_key(c.tic);
        EXPECT_EQ(key_tics(), c.left);
    }
    // The last case left only 100; a delete away from it still removes it, and deleting from the
    // empty list leaves count at 0.
    delete_camera_key(0);
    EXPECT_EQ(camera_keys.count, 0) << "a single key is removed";
    delete_camera_key(0);
    EXPECT_EQ(camera_keys.count, 0);
}

TEST_F(CameraKeys, KeyFromTheFreeCamera)
{
    CameraRecord camera{};
    camera.x = 1, camera.y = 2, camera.z = 3;
    camera.yaw = (float)(M_PI / 2);
    camera.pitch = (float)(M_PI / 3);
    CameraKey k;
    make_camera_key(&camera, 75.0f, 640, &k);
    // Yaw π/2 and pitch π/3 give half angles π/4 and π/6. The expected rotation combines them as
    // c·sp ≈ 0.3536, s·cp ≈ 0.6124, -s·sp ≈ -0.3536 and c·cp ≈ 0.6124.
    const double c = cos(M_PI / 4), s = sin(M_PI / 4), cp = cos(M_PI / 6), sp = sin(M_PI / 6);
    EXPECT_FLOAT_EQ(k.orientation[0], (float)(c * sp));
    EXPECT_FLOAT_EQ(k.orientation[1], (float)(s * cp));
    EXPECT_FLOAT_EQ(k.orientation[2], (float)(-s * sp));
    EXPECT_FLOAT_EQ(k.orientation[3], (float)(c * cp));
    // The position is copied from the camera's x, y and z; fov and tic come straight from the
    // arguments.
    EXPECT_EQ(k.position[2], 3.0f);
    EXPECT_EQ(k.fov, 75.0f);
    EXPECT_EQ(k.tic, 640);
}

TEST_F(CameraKeys, KeyLinesTable)
{
    struct Case {
        const char *line;
        int ok;
    };
    // A line must hold nine finite numbers, read in order as position (3), orientation (4), fov
    // and tic. The tic may be negative and the trailing newline is optional. NaN, infinity, a
    // value beyond float range, a tic that is not a number, a missing ninth number and an empty
    // line all return 0.
    const Case cases[] = {
        {"1 2 3 0 0 0 1 90 128\n", 1},
        {"1.5 -2 3e2 0.1 0.2 0.3 0.9 60.25 -5", 1},
        {"1 2 3 0 0 0 1 90\n", 0},          // eight numbers
        {"1 2 3 0 nan 0 1 90 128\n", 0},
        {"1 2 3 0 0 0 inf 90 128\n", 0},
        {"1 2 3 0 0 0 1 1e39 128\n", 0},    // no float holds it
        {"1 2 3 0 0 0 1 90 x\n", 0},
        {"", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        CameraKey k{};
        EXPECT_EQ(parse_camera_key_line(c.line, &k), c.ok);
    }
    CameraKey k{};
    ASSERT_TRUE(parse_camera_key_line("1.5 -2 3e2 0.1 0.2 0.3 0.9 60.25 -5", &k));
    EXPECT_EQ(k.position[2], 300.0f);
    EXPECT_FLOAT_EQ(k.orientation[3], 0.9f);
    EXPECT_EQ(k.fov, 60.25f);
    EXPECT_EQ(k.tic, -5);
}

TEST_F(CameraKeys, FileRoundTripAndBadLines)
{
    CameraKey a = key_at(128, 1.25f), b = key_at(512, -3.5f);
    b.orientation[1] = 0.5f;
    insert_camera_key(&a);
    insert_camera_key(&b);
    // The name is trimmed, so "  flight " is written to keycam/flight under the test home. Each
    // key becomes one line: position and orientation to four decimals, fov to two, then the tic as
    // an integer.
    ASSERT_TRUE(write_camera_keys("  flight "));
    std::string text;
    ASSERT_TRUE(read_file(test_home_dir() + "keycam/flight", &text));
    EXPECT_EQ(text, "1.2500 0.0000 0.0000 0.0000 0.0000 0.0000 1.0000 90.00 128\n"
                    "-3.5000 0.0000 0.0000 0.0000 0.5000 0.0000 1.0000 90.00 512\n");
    clear_camera_keys();
    // Reading back restores both keys, and 0.5 survives the four-decimal text exactly.
    ASSERT_TRUE(read_camera_keys("flight"));
    ASSERT_EQ(key_tics(), (std::vector<int>{128, 512}));
    EXPECT_EQ(((const CameraKey *)camera_keys.data)[1].orientation[1], 0.5f);

    // Keys out of order are put in order; an eight-number line stops the read.
    ASSERT_TRUE(write_file(test_home_dir() + "keycam/broken",
                           "0 0 0 0 0 0 1 90 300\n0 0 0 0 0 0 1 90 100\n0 0 0 0 0 0 1 90\n0 0 0 0 0 0 1 90 200\n"));
    EXPECT_FALSE(read_camera_keys("broken"));
    EXPECT_EQ(key_tics(), (std::vector<int>{100, 300}));

    // A missing file, an empty name or one leaving the folder keep the list.
    for (const char *name : {"missing", "", "   ", "../flight", "a/b"}) {
        SCOPED_TRACE(name);
        // Blank names and names with a path separator are refused before any file is touched, for
        // reading and writing alike. "missing" is a valid name, so only its read is tried.
        EXPECT_FALSE(read_camera_keys(name));
        EXPECT_EQ(key_tics(), (std::vector<int>{100, 300}));
        if (strcmp(name, "missing") != 0) {
            EXPECT_FALSE(write_camera_keys(name));
        }
    }
    // "../flight" written from inside keycam would land here; the file's absence shows the refused
    // write created nothing outside the folder.
    EXPECT_FALSE(file_exists(test_home_dir() + "flight"));
}

TEST_F(CameraKeys, KeyFileCountIsBounded)
{
    // Up to the limit every key is taken, a file written backwards put in
    // tic order; one line past it stops the read with failure and keeps
    // the keys before it.
    std::string text, line;
    // Tics run from CAMERA_KEYS_MAX down to 1, so each key read sorts before every key read
    // earlier.
    for (int i = CAMERA_KEYS_MAX; i > 0; i--)
        text += "0 0 0 0 0 0 1 90 " + std::to_string(i) + "\n";
    ASSERT_TRUE(write_file(test_home_dir() + "keycam/full", text));
    EXPECT_TRUE(read_camera_keys("full"));
    ASSERT_EQ(camera_keys.count, CAMERA_KEYS_MAX);
    const CameraKey *keys = (const CameraKey *)camera_keys.data;
    // Counts keys whose tic equals index + 1; all of them match only if the list is exactly
    // 1..CAMERA_KEYS_MAX.
    int ordered = 0;
    for (int i = 0; i < camera_keys.count; i++)
        ordered += keys[i].tic == i + 1;
    EXPECT_EQ(ordered, CAMERA_KEYS_MAX);
    // The extra key has tic 0 and would sort to index 0. Index 0 still holding tic 1 shows the key
    // was refused, not inserted by pushing out another key.
    ASSERT_TRUE(write_file(test_home_dir() + "keycam/over", text + "0 0 0 0 0 0 1 90 0\n"));
    EXPECT_FALSE(read_camera_keys("over"));
    EXPECT_EQ(camera_keys.count, CAMERA_KEYS_MAX);
    EXPECT_EQ(((const CameraKey *)camera_keys.data)[0].tic, 1);
}

TEST_F(CameraKeys, KeysOfOneTicKeepTheFileOrder)
{
    // Read as if inserted one by one: by tic, a tic's keys in file order,
    // and a bad line keeps the keys before it in that order.
    ASSERT_TRUE(write_file(test_home_dir() + "keycam/mixed",
                           "1 0 0 0 0 0 1 90 300\n2 0 0 0 0 0 1 90 100\n3 0 0 0 0 0 1 90 300\n"
                           "4 0 0 0 0 0 1 90 100\n5 0 0 0 0 0 1 90 200\n6 0 0 0 0 0 1 90 100\n"
                           "bad\n7 0 0 0 0 0 1 90 50\n"));
    EXPECT_FALSE(read_camera_keys("mixed"));
    std::vector<float> order;
    for (int i = 0; i < camera_keys.count; i++)
        order.push_back(((const CameraKey *)camera_keys.data)[i].position[0]);
    // By tic: 100 holds x values 2, 4 and 6, 200 holds 5, and 300 holds 1 and 3. The "bad" line
    // ends the read, so the tic-50 key with x 7 is absent.
    EXPECT_EQ(order, (std::vector<float>{2, 4, 6, 5, 1, 3}));
    // Keys added afterwards still go after the file's keys of their tic.
    ASSERT_TRUE(add_key(100, 8.0f));
    // The three tic-100 keys fill indices 0 to 2, so the new one goes to index 3, ahead of the
    // tic-200 key.
    EXPECT_EQ(((const CameraKey *)camera_keys.data)[3].position[0], 8.0f);
}

TEST_F(CameraKeys, ConsoleAddListAndDeleteKeys)
{
    // The whole camera: a race run before leaves it anywhere.
    free_camera.x = 10.0f;
    free_camera.y = 0.0f;
    free_camera.z = 0.0f;
    free_camera.yaw = 0.0f;
    free_camera.pitch = 0.0f;
    // The added key takes the current tic, which the listing shows as time 2.00.
    current_tic = 256;
    EXPECT_EQ(run_console_line("/addkey"), 1);
    EXPECT_EQ(last_message(), "Keyframe added");
    EXPECT_EQ(run_console_line("/listkeys"), 1);
    // Zero yaw and pitch give the identity rotation. z prints as -0.00 because it is the negated
    // product of two zero sines, as in the formula checked above.
    EXPECT_EQ(last_message(), "pos = { 10.00, 0.00, 0.00 }, rot = { 0.00, 0.00, -0.00, 1.00 }, time = 2.00");
    // With no argument and a single key, /rmkey removes that key.
    EXPECT_EQ(run_console_line("/rmkey"), 1);
    EXPECT_EQ(last_message(), "Keyframe deleted");
    EXPECT_EQ(camera_keys.count, 0);
    // The console command returns 1 even when the read fails; the failure is reported only as a
    // message.
    EXPECT_EQ(run_console_line("/readkeys nothere"), 1);
    EXPECT_EQ(last_message(), "Error reading camera keys");
}

struct DemoNaming : testing::Test {
    void SetUp() override
    {
        // An open record file makes name_demo see a recording in progress; demo_name is cleared so
        // each test starts without a name.
        demo_record_file = file_open("@demos/default.kzdemo", "wb");
        ASSERT_NE(demo_record_file, nullptr);
        demo_name[0] = '\0';
    }
    void TearDown() override
    {
        file_close(demo_record_file);
        demo_record_file = nullptr;
        demo_name[0] = '\0';
    }
};

TEST_F(DemoNaming, NamesTable)
{
    struct Case {
        const char *text;
        int ok;
        const char *name;    // demo_name after
        const char *reply;
    };
    const std::string long_name(1017, 'n');
    // A demo's name is a plain file name of at most 63 characters, its
    // ".kzdemo" counted.
    const std::string longest(56, 'p'), too_long(57, 'q'), longest_named = longest + ".kzdemo";
    const std::string longest_with_suffix = std::string(56, 'r') + ".kzdemo";
    const std::string too_long_with_suffix = std::string(57, 's') + ".kzdemo";
    // Only the first word is used, with leading blanks skipped, and ".kzdemo" is added only when
    // missing. The limit counts the suffix: 56 + 7 = 63 characters is taken, and 57 + 7 = 64 is
    // refused whether or not the caller wrote the suffix. A refused name leaves the previous one
    // in demo_name.
    const Case cases[] = {
        {"  run1 more words", 1, "run1.kzdemo", "Demo name updated"},
        {"run2.kzdemo", 1, "run2.kzdemo", "Demo name updated"},
        {"run3", 1, "run3.kzdemo", "Demo name updated"},   // the second name replaces the first
        {long_name.c_str(), 0, "run3.kzdemo", "Name too long"},
        {too_long.c_str(), 0, "run3.kzdemo", "Name too long"},
        {too_long_with_suffix.c_str(), 0, "run3.kzdemo", "Name too long"},
        {"../up", 0, "run3.kzdemo", "Demo name must be a plain file name"},
        {"", 0, "run3.kzdemo", "Demo name must be a plain file name"},
        {longest.c_str(), 1, longest_named.c_str(), "Demo name updated"},
        {longest_with_suffix.c_str(), 1, longest_with_suffix.c_str(), "Demo name updated"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(name_demo(c.text), c.ok);
        EXPECT_STREQ(demo_name, c.name);
        if (c.reply) {
            EXPECT_EQ(last_message(), c.reply);
        }
    }
    // Reusing the open record handle avoids opening another file. It is cleared again afterwards
    // so no later code sees a play handle that TearDown closes.
    demo_play_file = demo_record_file;   // playing: nothing is being recorded
    EXPECT_EQ(name_demo("run4"), 0);
    EXPECT_EQ(last_message(), "Not currently recording a demo");
    demo_play_file = nullptr;
}

struct TrackInfo : RaceWorld {};

TEST_F(TrackInfo, FileDescribesTheLoadedTrack)
{
    // Before any race has started there is no track loaded, so nothing is saved.
    EXPECT_EQ(save_track_info(), 0) << "no track loaded";
    const int codes[] = {1};
    ASSERT_TRUE(start(codes, 1, 2, 0));
    EXPECT_EQ(run_console_line("/savetrackinfo"), 1);
    EXPECT_EQ(last_message(), std::string("Track info saved to ") + RACE_TRACK + ".trackinfo");
    std::string text;
    ASSERT_TRUE(read_file(test_home_dir() + RACE_TRACK + ".trackinfo", &text));
    // The 20-byte digest becomes 40 lowercase hex digits. Each snprintf writes two digits and a
    // NUL that the next call overwrites, and the last NUL lands at index 40.
    char hash[41];
    for (int i = 0; i < 20; i++)
        snprintf(hash + 2 * i, 3, "%02x", current_track.digest[i]);
    // The file must hold exactly these six key=value lines in this order. longname falls back to
    // the track's directory name when the track has none.
    std::string expected = std::string("dir=") + RACE_TRACK + "\nlongname=" +
                           (current_track.long_name ? current_track.long_name : RACE_TRACK) +
                           "\nfirstlap=" + std::to_string(lap_gate_list.first_lap_count) +
                           "\nnormallap=" + std::to_string(lap_gate_list.normal_lap_count) +
                           "\ngatecount=" + std::to_string(timing_gate_count) + "\nhash=" + hash + "\n";
    EXPECT_EQ(text, expected);
    // A nonzero gate count keeps the gatecount line from matching only because both sides read
    // zero.
    EXPECT_GT(timing_gate_count, 0);
}

}   // namespace
