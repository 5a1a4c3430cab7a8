// "@config": every kind of setting written and read back, the defaults
// written byte for byte the same after a read, damaged files setting only
// their good lines, a failed write keeping the old file, and the command
// line's option matcher.
#include "app/bike_setup.h"
#include "app/bindings.h"
#include "app/graphics_settings.h"
#include "app/option_screen_items.h"
#include "app/race_screens.h"
#include "app/settings.h"
#include "app/shell.h"
#include "app/sound_settings.h"
#include "platform/log.h"
#include "race/demo.h"
#include "starting_state.h"
#include "support/test_support.h"
#include "track/track.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

std::string config_path()
{
    return test_home_dir() + "config";
}

// Writes the current settings with write_config and returns the file's bytes; a failed write or
// read is recorded as a test failure, but the text is still returned, empty if the read failed.
std::string written_config()
{
    std::string text;
    EXPECT_EQ(write_config(), 1);
    EXPECT_TRUE(read_file(config_path(), &text));
    return text;
}

// The ASSERT leaves only this helper, not the test, so a failed write skips read_config while the
// calling test carries on.
void read_config_text(const std::string &text)
{
    ASSERT_TRUE(write_file(config_path(), text));
    read_config();
}

// Every setting as the program starts, and no track catalogue (the file
// then names the configured track); the same again afterwards.
struct Settings : testing::Test {
    void SetUp() override
    {
        free_track_catalogue();
        restore_starting_settings();
    }
    void TearDown() override
    {
        free_track_catalogue();
        restore_starting_settings();
    }
};

}  // namespace

TEST_F(Settings, DefaultsWriteReadAndWriteAgainTheSameBytes)
{
    std::string first = written_config();
    // The first 24 bytes show the file opens with the width and height, xres=640 and yres=480,
    // then the draw settings.
    EXPECT_EQ(first.compare(0, 24, "xres=640\nyres=480\ndraw_f"), 0);
    // Every block in its place: gates after the laps, the setup after the
    // time trial, the bindings last.
    size_t laps = first.find("laps=5.000000\nslot00=Empty\n");
    size_t setup = first.find("time_trial_abort=Yes\nbike=yz250f(2017)\nname=Joe Motocross\n");
    size_t bindings = first.find("map_scale=1.000000\nthrottle_key=(k)x\n");
    EXPECT_NE(laps, std::string::npos);
    EXPECT_NE(setup, std::string::npos);
    EXPECT_NE(bindings, std::string::npos);
    EXPECT_NE(first.find("slot19=Human\n"), std::string::npos);
    EXPECT_NE(first.find("server_name=localhost\nserver_name_hist00=\n"), std::string::npos);
    // The last 20 bytes are exactly "screenshot_key=(k)s\n" (15 + 4 + 1), so that binding is the
    // file's final line and nothing follows it.
    EXPECT_EQ(first.compare(first.size() - 20, 20, "screenshot_key=(k)s\n"), 0);

    // Reading back the defaults just written and writing again must give identical bytes, so a
    // read may not change, reorder or drop any value.
    read_config();
    EXPECT_EQ(written_config(), first);
}

// Each kind has a set, a clear and a check: every set runs, one file is written, every clear puts
// a different value in place, and after read_config each check must see the set value again.
TEST_F(Settings, EveryKindRoundTrips)
{
    struct Kind {
        const char *what;
        std::function<void()> set;
        std::function<void()> clear;
        std::function<void()> check;
    } kinds[] = {
        {"int", [] { configured_width = 1280; }, [] { configured_width = 640; },
         [] { EXPECT_EQ(configured_width, 1280); }},
        {"slider", [] { fov_slider.value = 87.5; }, [] { fov_slider.value = 110; },
         [] { EXPECT_EQ(fov_slider.value, 87.5); }},
        {"option", [] { render_texture_list.selected = 4; }, [] { render_texture_list.selected = 0; },
         [] { EXPECT_EQ(render_texture_list.selected, 4); }},
        {"text", [] { set_text_field_text(&server_field, "race.example:19801"); },
         [] { set_text_field_text(&server_field, ""); },
         [] { EXPECT_STREQ(server_field.text, "race.example:19801"); }},
        {"track name", [] { wanted_track = "tracks/far away"; }, [] { wanted_track = nullptr; },
         [] { EXPECT_STREQ(wanted_track, "tracks/far away"); }},
        {"map scale", [] { map_scale = 2.5f; }, [] { map_scale = 1.0f; }, [] { EXPECT_EQ(map_scale, 2.5f); }},
        {"gate", [] { gate_lists[39].selected = 4; }, [] { gate_lists[39].selected = 0; },
         [] { EXPECT_EQ(gate_lists[39].selected, 4); }},
        {"recent server", [] { strcpy(recent_servers[15], "old.example"); }, [] { recent_servers[15][0] = 0; },
         [] { EXPECT_STREQ(recent_servers[15], "old.example"); }},
        {"key binding", [] { parse_binding(&utility_bindings[7], "(k)p"); },
         [] { parse_binding(&utility_bindings[7], "pause"); },
         [] { EXPECT_STREQ(utility_bindings[7].key_name, "p"); }},
        {"axis binding", [] { parse_binding(&riding_bindings[9], "(0.062500,-0.875000)Pad axis 2"); },
         [] { parse_binding(&riding_bindings[9], "x"); },
         [] {
             // An axis binding replaces the earlier key binding, so key_name is null and only the
             // axis name and its two range ends are kept.
             const KeyBinding &b = riding_bindings[9];
             EXPECT_EQ(b.key_name, nullptr);
             EXPECT_STREQ(b.axis_name, "Pad axis 2");
             EXPECT_EQ(b.range_start, 0.0625f);
             EXPECT_EQ(b.range_end, -0.875f);
         }},
        {"setup slider", [] { bike_setup.rider_mass_distribution.value = 0.41; },
         [] { bike_setup.rider_mass_distribution.value = 0.33; },
         [] { EXPECT_EQ(bike_setup.rider_mass_distribution.value, 0.41); }},
        {"sound", [] { volume_slider.value = 3; }, [] { volume_slider.value = 10; },
         [] { EXPECT_EQ(volume_slider.value, 3); }},
        {"demo backups", [] { demo_backups = 4; }, [] { demo_backups = 0; }, [] { EXPECT_EQ(demo_backups, 4); }},
    };
    for (const Kind &k : kinds)
        k.set();
    std::string text = written_config();
    // The cleared values differ from the set ones, so a passing check can only come from
    // read_config restoring them.
    for (const Kind &k : kinds)
        k.clear();
    read_config();
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.what);
        k.check();
    }
    // The second write must equal the first, so reading the file back changed nothing beyond what
    // it restored.
    EXPECT_EQ(written_config(), text);
}

TEST_F(Settings, DamagedFilesSetOnlyTheirGoodLines)
{
    std::string log_path = test_dir() + "/settings.log";
    // The messages for rejected lines, checked at the end of this test, are read back from
    // log_path.
    log_printf("VOKE_LOGFILE=%s", log_path.c_str());
    // The line is 5 + 1018 + 9 + 4000 = 5032 characters long; "minutes=9" sits inside it, so
    // minutes staying 0 shows no part of an over-long line is read as a new line.
    std::string long_line = "name=" + std::string(1018, 'a') + "minutes=9" + std::string(4000, 'b');
    struct Row {
        const char *what;
        std::string text;   // empty: no file at all
        std::function<void()> check;
    } rows[] = {
        {"missing file", "", [] { EXPECT_EQ(laps_slider.value, 5); }},
        {"CR LF line ends", "fov=100\r\nlaps=6\r\n",
         [] {
             EXPECT_EQ(fov_slider.value, 100);
             EXPECT_EQ(laps_slider.value, 6);
         }},
        {"a word for a number", "laps=many\nxres=wide\n",
         [] {
             EXPECT_EQ(laps_slider.value, 5);
             EXPECT_EQ(configured_width, 640);
         }},
        {"not a number", "laps=nan\nmap_scale=nan\nfov=inf\n",
         [] {
             EXPECT_EQ(laps_slider.value, 5);
             EXPECT_EQ(map_scale, 1.0f);
             EXPECT_EQ(fov_slider.value, 110);
         }},
        {"out of range", "laps=75\nmap_scale=20\nxres=20\nyres=99999999999\nmessage_lines=5000\n",
         [] {
             // laps and map_scale are held to their ends, 50 and 8, while a width of 20 and a huge
             // height leave 640 and 480 as they were.
             EXPECT_EQ(laps_slider.value, 50);
             EXPECT_EQ(map_scale, 8.0f);
             EXPECT_EQ(configured_width, 640);
             EXPECT_EQ(configured_height, 480);
             EXPECT_EQ(max_message_lines, 5);
         }},
        {"map scale below its range", "map_scale=0\n", [] { EXPECT_EQ(map_scale, 0.125f); }},
        {"a 5000-character line is dropped whole", long_line + "\nlaps=7\n",
         [] {
             EXPECT_STREQ(bike_setup.name.text, "Joe Motocross");
             EXPECT_EQ(minutes_slider.value, 0);
             EXPECT_EQ(laps_slider.value, 7);
         }},
        {"no '='", "fov 100\nlaps=8\n",
         [] {
             EXPECT_EQ(fov_slider.value, 110);
             EXPECT_EQ(laps_slider.value, 8);
         }},
        {"NUL bytes", std::string("fov=1\0" "00\nlaps=9\n", sizeof "fov=1\0" "00\nlaps=9\n" - 1),
         [] {
             EXPECT_EQ(fov_slider.value, 110);
             EXPECT_EQ(laps_slider.value, 9);
         }},
        {"a cut last line", "fov=100\nlaps=3", [] { EXPECT_EQ(laps_slider.value, 3); }},
        {"unknown keys", "colour=blue\nground_texture_distance=5\nlaps=4\n", [] { EXPECT_EQ(laps_slider.value, 4); }},
        {"use_fbo alone", "use_fbo=No\n", [] { EXPECT_STREQ(selected_choice(&render_texture_list), "Hardware/Copy"); }},
        {"render_texture after use_fbo wins", "use_fbo=No\nrender_texture=Shaders/Direct\n",
         [] { EXPECT_STREQ(selected_choice(&render_texture_list), "Shaders/Direct"); }},
        {"use_fbo after render_texture wins", "render_texture=Software\nuse_fbo=Yes\n",
         [] { EXPECT_STREQ(selected_choice(&render_texture_list), "Hardware/Direct"); }},
        {"gate keys match whole", "slot40=Human\nslot-1=Human\nslot5=Human\nslot05=Robot\n",
         [] {
             // Only slot5 sets gate 5: slot05 does not match it, and slot40 and slot-1 match no
             // gate. Gates 17 to 22 are left out of the loop, so their values are not checked.
             EXPECT_EQ(gate_lists[5].selected, 2);
             for (int i = 0; i < GATE_COUNT; i++)
                 if (i != 5 && (i < 17 || i > 22)) {
                     EXPECT_EQ(gate_lists[i].selected, 0) << i;
                 }
         }},
        {"history keys match whole and fit",
         "server_name_hist16=x\nserver_name_hist1=y\nserver_name_hist02=" + std::string(127, 'h') +
             "\nserver_name_hist03=" + std::string(126, 'k') + "\n",
         [] {
             // hist16 matches no entry and hist1 matches none, since keys match whole; a
             // 127-character value is rejected while one of 126 characters is kept.
             EXPECT_STREQ(recent_servers[1], "");
             EXPECT_STREQ(recent_servers[2], "");
             EXPECT_EQ(std::string(recent_servers[3]), std::string(126, 'k'));
         }},
        {"a binding range of equal ends", "throttle_key=(1,1)Pad axis 0\nclutch_key=(0,nan)Pad axis 1\n",
         [] {
             // A range whose ends are equal, or whose end is nan, is rejected, so both bindings
             // keep their defaults, x and z.
             EXPECT_STREQ(riding_bindings[9].key_name, "x");
             EXPECT_STREQ(riding_bindings[4].key_name, "z");
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Back to the defaults the rows look at.
        laps_slider.value = 5, minutes_slider.value = 0, fov_slider.value = 110, map_scale = 1.0f;
        configured_width = 640, configured_height = 480, max_message_lines = 5;
        set_text_field_text(&bike_setup.name, "Joe Motocross");
        render_texture_list.selected = 2;
        // The file is removed so the missing-file row finds nothing; every other row writes a new
        // one.
        unlink(config_path().c_str());
        if (row.text.empty())
            read_config();
        else
            read_config_text(row.text);
        row.check();
    }
    std::string log;
    ASSERT_TRUE(read_file(log_path, &log));
    EXPECT_NE(log.find("line 1: line too long"), std::string::npos);
    EXPECT_NE(log.find("bad value for \"laps\""), std::string::npos);

    // After ten rejected lines only the count is logged.
    std::string many;
    for (int i = 0; i < 12; i++)
        many += "laps=bad" + std::to_string(i) + "\n";
    read_config_text(many);
    log.clear();
    ASSERT_TRUE(read_file(log_path, &log));
    EXPECT_NE(log.find("line 10: bad value"), std::string::npos);
    EXPECT_EQ(log.find("line 11: bad value"), std::string::npos);
    EXPECT_NE(log.find("12 lines ignored in all"), std::string::npos);
}

TEST_F(Settings, AFailedWriteKeepsTheOldFile)
{
    configured_width = 800;
    std::string old = written_config();
    configured_width = 1024;
    std::string home = test_home_dir();
    std::string temporary = home + "config.tmp";
    if (geteuid() != 0) {
        // A read-only home folder stops the temporary file from being created, so write_config
        // must fail and leave the old file in place.
        ASSERT_EQ(chmod(home.c_str(), 0555), 0);
    } else {
        // Permissions do not stop root: a folder in the temporary's place does.
        ASSERT_EQ(mkdir(temporary.c_str(), 0755), 0);
    }
    EXPECT_EQ(write_config(), 0);
    // Write access comes back before the old file is read and before the later writes in this
    // test.
    chmod(home.c_str(), 0755);
    std::string now;
    ASSERT_TRUE(read_file(config_path(), &now));
    EXPECT_EQ(now, old);
    if (geteuid() != 0) {
        // Checked only without root, because for root the temporary's place holds the folder made
        // above.
        EXPECT_FALSE(file_exists(temporary));
    }
    // A value written never holds a line break.
    rmdir(temporary.c_str());
    set_text_field_text(&bike_setup.name, "two\nlines\rhere");
    std::string text = written_config();
    // The name is written as "two", with the next key, number, right after it, so the rest from
    // the first line break on is not in the written value.
    EXPECT_NE(text.find("\nname=two\nnumber="), std::string::npos);
}

TEST_F(Settings, OptionMatching)
{
    struct {
        std::vector<std::string> arguments;
        const char *name;
        bool wants_value;
        int matched;
        const char *value;   // null: none
        int left;            // arguments left after the call
        int ended;
    } cases[] = {
        {{"--width=800"}, "--width", true, 1, "800", 0, 0},
        {{"--width", "800", "x"}, "--width", true, 1, "800", 1, 0},
        {{"--width"}, "--width", true, 1, nullptr, 0, 0},
        {{"--widthx=800"}, "--width", true, 0, nullptr, 1, 0},
        {{"--", "--width"}, "--width", true, 0, nullptr, 1, 1},
        {{"--warp"}, "--warp", false, 1, nullptr, 0, 0},
        {{"--warp=1"}, "--warp", false, 0, nullptr, 1, 0},
        {{}, "--warp", false, 0, nullptr, 0, 0},
    };
    for (const auto &c : cases) {
        std::vector<char *> argv;
        for (const std::string &a : c.arguments)
            argv.push_back(const_cast<char *>(a.c_str()));
        // The cursor holds the arguments still to read, their count, and whether "--" has been
        // seen; a match takes its arguments off the front, and the count shows how many remain.
        OptionCursor cursor = {argv.data(), (int)argv.size(), 0};
        const char *value = nullptr;
        // A null value pointer asks for a flag option, so "--warp=1" does not match a flag, while
        // "--width" given with no value after it still matches, with a null value.
        EXPECT_EQ(match_option(&cursor, c.name, c.wants_value ? &value : nullptr), c.matched) << c.name;
        if (c.value) {
            EXPECT_STREQ(value, c.value);
        } else {
            EXPECT_EQ(value, nullptr);
        }
        EXPECT_EQ(cursor.count, c.left);
        EXPECT_EQ(cursor.options_ended, c.ended);
    }
    // After "--" nothing matches, not even the flag options.
    std::string a = "--", b = "--warp";
    // Once "--" has been taken, the cursor's options have ended, so neither a value option nor a
    // flag option matches what follows.
    char *argv[] = {a.data(), b.data()};
    OptionCursor cursor = {argv, 2, 0};
    const char *value;
    EXPECT_EQ(match_option(&cursor, "--width", &value), 0);
    EXPECT_EQ(match_option(&cursor, "--warp", nullptr), 0);
}
