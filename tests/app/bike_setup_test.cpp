// The bike setup: the stability preset, setup keys with old bike names,
// applying the setup to a real bike (damping factors, the mechanic's
// refusal while it moves), the change notice, setup files and their names.
#include "app/bike_setup.h"
#include "app/key_value_file.h"
#include "app/shell.h"
#include "bike/bike_fixture.h"
#include "bike/bike_getters.h"
#include "core/message.h"
#include "starting_state.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// Shorthand for the global setup that every test here reads and writes directly, so each test
// restores the starting settings around its changes.
BikeSetup &s = bike_setup;

const char *last_message(void)
{
    // The log is a ring whose next_line is the slot to be written next, so the newest line sits
    // one slot back; adding MESSAGE_LINES - 1 before the modulo keeps the index from going
    // negative, e.g. with 8 lines and next_line 0 it reads slot 7.
    return message_log.lines[(message_log.next_line + MESSAGE_LINES - 1) % MESSAGE_LINES];
}

int messages_holding(const char *part)
{
    // Counts every held line that contains the text, old ones included, which is why the
    // moving-bike test clears the log before counting.
    int count = 0;
    for (const auto &line : message_log.lines)
        if (strstr(line, part))
            count++;
    return count;
}

}  // namespace

TEST(BikeSetup, StabilityDerivesItsSliders)
{
    StartingSettingsScope starting;
    struct {
        int stability;
        Slider *slider;
        double value;
    } cases[] = {
        {0, &s.roll_limit_angle, 90},      {0, &s.land_damping_falloff, 0},
        {0, &s.restricted_lock, 45},       {50, &s.roll_limit_factor, 21},
        {50, &s.restricted_lock, 7.5},     {50, &s.slow_damping_factor, 1.75},
        {100, &s.direct_steering, 0.125},  {100, &s.roll_damping, 80},
        {100, &s.restricted_lock, 1},      {99, &s.direct_steering, 1 - 0.875 * 0.95},
        {-40, &s.roll_limit_angle, 90},    {250, &s.restricted_lock, 1},
    };
    for (const auto &c : cases) {
        default_bike_setup(c.stability);
        // The stability and the slider label are streamed so a failing row names itself.
        EXPECT_NEAR(c.slider->value, c.value, 1e-12) << c.stability << " " << c.slider->label;
    }
}

TEST(BikeSetup, SetupKeysTakeTheirValuesAndOldBikeNames)
{
    StartingSettingsScope starting;
    struct {
        const char *key, *value;
        int result;
        const char *bike;
    } bikes[] = {
        {"bike", "yz250f", LINE_TAKEN, "yz250f(2008)"},
        {"bike", "crf250", LINE_TAKEN, "crf250(2008)"},
        {"bike", "cr125", LINE_TAKEN, "cr125"},
        {"bike", "yz999", LINE_REFUSED, "cr125"},
        {"bike", "", LINE_REFUSED, "cr125"},
    };
    // A refused value leaves the bike that was chosen before, so after the cr125 row the "yz999"
    // and empty rows still read cr125; the bare old names "yz250f" and "crf250" are taken as their
    // 2008 bikes.
    for (const auto &c : bikes) {
        EXPECT_EQ(parse_setup_key(c.key, c.value), c.result) << c.value;
        EXPECT_STREQ(selected_choice(&s.bike), c.bike) << c.value;
    }

    // "stability" sets the derived sliders; their own lines after it win.
    EXPECT_EQ(parse_setup_key("stability", "0"), LINE_TAKEN);
    EXPECT_EQ(parse_setup_key("roll_limit_angle", "30"), LINE_TAKEN);
    EXPECT_EQ(s.roll_limit_angle.value, 30);
    EXPECT_EQ(s.land_damping_falloff.value, 0);
    // A refused stability re-derives nothing, so the 30 set by the line after it stands.
    EXPECT_EQ(parse_setup_key("stability", "nan"), LINE_REFUSED);
    EXPECT_EQ(s.roll_limit_angle.value, 30);

    EXPECT_EQ(parse_setup_key("number", "12345"), LINE_TAKEN);
    // The number field keeps only its first three characters: "12345" becomes "123".
    EXPECT_STREQ(s.number.text, "123");
    EXPECT_EQ(parse_setup_key("stop_wheelies", "Front Only"), LINE_TAKEN);
    // Option names are matched with their case, so the lowercase spelling is refused.
    EXPECT_EQ(parse_setup_key("stop_wheelies", "front only"), LINE_REFUSED);
    EXPECT_EQ(parse_setup_key("bike_texture", "red"), LINE_TAKEN);
    EXPECT_STREQ(s.bike_graphics.wanted, "red");
    // A key this table does not know gives LINE_UNKNOWN_KEY, which is not the same result as a
    // refused value.
    EXPECT_EQ(parse_setup_key("xres", "800"), LINE_UNKNOWN_KEY);
}

struct SetupOnBike : BikeWorld {
    BikeState *bike = nullptr;

    // The setup as the program starts, before and after.
    void SetUp() override
    {
        // Restoring before the world and bike exist, and again after they are gone, makes every
        // test here start from and leave behind the same setup.
        restore_starting_settings();
        BikeWorld::SetUp();
        bike = create_bike("yz250f(2017)", 0, 1, "7", nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(bike, nullptr);
    }
    void TearDown() override
    {
        BikeWorld::TearDown();
        restore_starting_settings();
    }
};

// The sliders at 0, 50 and 100 give fast factors of 0.25, 1 and 4 and slow factors of -1, 0 and 1,
// each multiplied by the model's damping entry for that adjuster (fork indices 0 to 2, shock
// indices 0 and 3 here).
TEST_F(SetupOnBike, DampingSlidersGiveTheirFactors)
{
    const BikeModel *model = find_bike_model("yz250f(2017)");
    struct {
        double slider;
        float fast, slow;
    } cases[] = {{0, 0.25f, -1.0f}, {50, 1.0f, 0.0f}, {100, 4.0f, 1.0f}};
    for (const auto &c : cases) {
        // Every adjuster gets the same slider value, so one row of factors checks them all.
        s.fork_compression.value = s.fork_rebound.value = s.shock_compression.value = c.slider;
        s.fork_slow_compression.value = s.shock_slow_rebound.value = c.slider;
        apply_bike_setup(bike);
        EXPECT_FLOAT_EQ(bike->fork_hs_compression, c.fast * model->fork_damping[0]) << c.slider;
        EXPECT_FLOAT_EQ(bike->fork_hs_rebound, c.fast * model->fork_damping[2]) << c.slider;
        EXPECT_FLOAT_EQ(bike->shock_hs_compression, c.fast * model->shock_damping[0]) << c.slider;
        EXPECT_FLOAT_EQ(bike->fork_ls_compression, c.slow * model->fork_damping[1]) << c.slider;
        EXPECT_FLOAT_EQ(bike->shock_ls_rebound, c.slow * model->shock_damping[3]) << c.slider;
    }
    // Degrees become radians, miles per hour feet per second, and the
    // options their modes.
    s.roll_limit_angle.value = 90;
    // 30 mph is 30 × 5280 / 3600 = 44 ft/s; the selected stop_wheelies option 2 lands in the
    // bike's option bits shifted left by one, as 2 << 1.
    s.max_dab_speed.value = 30;
    s.stop_wheelies.selected = 2;
    s.arcade.selected = 1;
    apply_bike_setup(bike);
    EXPECT_FLOAT_EQ(bike->roll_limit_angle, (float)(M_PI / 2));
    EXPECT_FLOAT_EQ(bike->max_dab_speed, 44.0f);
    EXPECT_EQ(bike->bike_options & OPTION_STOP_WHEELIES, 2 << 1);
    EXPECT_EQ(bike->arcade_physics, 1);
}

TEST_F(SetupOnBike, AMovingBikeKeepsItsSetupAndTheMechanicComplainsOnce)
{
    // Applied at rest, leveling 20 reaches the bike and becomes the value later refusals must
    // keep.
    s.leveling.value = 20;
    apply_bike_setup(bike);
    dBodySetLinearVel(get_bike_body(bike), 0.2, 0, 0);
    s.leveling.value = 90;
    // A refusal long before (whatever an earlier test left), its line gone:
    // the mechanic has had his time.
    current_time = -1000;
    // This refusal is stamped at time -1000, and the log is then wiped so that its line never
    // counts below.
    apply_bike_setup(bike);
    memset(&message_log, 0, sizeof message_log);
    struct {
        double time;
        int messages;   // mechanic lines shown so far
    } attempts[] = {{0, 0}, {5, 1}, {30, 1}, {31, 2}};
    for (const auto &a : attempts) {
        current_time = a.time;
        apply_bike_setup(bike);
        EXPECT_EQ(messages_holding("Mechanic can't keep up"), a.messages) << a.time;
        EXPECT_FLOAT_EQ(bike->leveling, 20.0f) << a.time;
    }
    EXPECT_STREQ(last_message(), "Settings not applied.  Mechanic can't keep up error.");
    EXPECT_EQ(s.leveling.value, 90);   // the slider keeps the value

    // A speed of 0.1 counts as stopped while 0.2 did not, so the value that was held back now
    // applies.
    dBodySetLinearVel(get_bike_body(bike), 0.1, 0, 0);
    apply_bike_setup(bike);
    EXPECT_FLOAT_EQ(bike->leveling, 90.0f);
}

TEST_F(SetupOnBike, TheChangeNoticeNamesEachChangedValueByLetter)
{
    // Start from values the changes below really change.
    s.fork_compression.value = 50;
    // Setting these before the reset makes the changes below real differences from the reset state
    // rather than no-ops.
    s.rider_mass_distribution.value = 0.5;
    reset_bike_setup_changes();
    char text[128];
    EXPECT_EQ(take_setup_change_notice(text, sizeof text), 0);
    s.leveling.value += 1;
    s.rider_mass_distribution.value = 0.4;
    s.fork_compression.value = 10;
    apply_bike_setup(bike);
    ASSERT_EQ(take_setup_change_notice(text, sizeof text), 1);
    // The notice has one character per setup table row, '-' for unchanged; rows 0, 21 and 38
    // (leveling, fork compression and rider mass distribution here) carry their letters.
    std::string letters(BIKE_SETUP_TABLE_ROWS, '-');
    letters[0] = 'l';
    letters[21] = 'C';
    letters[38] = 'm';
    EXPECT_EQ(std::string(text), "[SPAM] Setup change " + letters + "\n");
    EXPECT_EQ(take_setup_change_notice(text, sizeof text), 0);   // announced once
}

// Empty names, path separators, a leading dot, control characters and names of 64 characters are
// refused; 63 characters, inner dots and spaces pass and get the "@setups/" prefix.
TEST(BikeSetup, SetupNamesStayInsideTheSetupsFolder)
{
    StartingSettingsScope starting;
    struct {
        std::string name;
        std::string path;   // empty: refused
    } cases[] = {
        {"", ""},
        {"a/b", ""},
        {"a\\b", ""},
        {".hidden", ""},
        {"..", ""},
        {"tab\tname", ""},
        {"del\x7f", ""},
        {std::string(64, 'n'), ""},
        {"race day", "@setups/race day"},
        {"v1.2", "@setups/v1.2"},
        {std::string(63, 'n'), "@setups/" + std::string(63, 'n')},
    };
    for (auto &c : cases) {
        // The buffer starts empty and is compared only for names that are taken.
        char path[128] = "";
        EXPECT_EQ(build_setup_path(c.name.c_str(), path, sizeof path), !c.path.empty()) << c.name;
        if (!c.path.empty()) {
            EXPECT_EQ(std::string(path), c.path);
        }
    }
    // A name that fails the path check makes both the write and the read return 0.
    EXPECT_EQ(write_setup_file("../escape"), 0);
    EXPECT_EQ(read_setup_file("../escape"), 0);
}

TEST(BikeSetup, SetupFilesRoundTrip)
{
    StartingSettingsScope starting;
    parse_setup_key("bike", "kx450f(2018)");
    set_text_field_text(&s.name, "Test Rider");
    set_text_field_text(&s.number, "999");
    s.shock_preload.value = 12;
    s.sticky_dab.selected = 1;
    // The "@setups/" prefix resolves to the setups folder under the test home directory, where the
    // file is read back raw.
    ASSERT_EQ(write_setup_file("mine"), 1);
    std::string text;
    ASSERT_TRUE(read_file(test_home_dir() + "setups/mine", &text));
    EXPECT_NE(text.find("bike=kx450f(2018)\nname=Test Rider\nnumber=999\n"), std::string::npos);
    // The shock_preload slider is written under the key shock_preload_adjustment, with six
    // decimals.
    EXPECT_NE(text.find("shock_preload_adjustment=12.000000\n"), std::string::npos);

    // Every value is changed before the read, so each check below proves the file restored it.
    parse_setup_key("bike", "cr125");
    set_text_field_text(&s.name, "Someone");
    set_text_field_text(&s.number, "1");
    s.shock_preload.value = 50;
    s.sticky_dab.selected = 0;
    ASSERT_EQ(read_setup_file("mine"), 1);
    EXPECT_STREQ(selected_choice(&s.bike), "kx450f(2018)");
    EXPECT_STREQ(s.name.text, "Test Rider");
    EXPECT_STREQ(s.number.text, "999");
    EXPECT_EQ(s.shock_preload.value, 12);
    EXPECT_EQ(s.sticky_dab.selected, 1);
    // Reading a setup that does not exist returns 0.
    EXPECT_EQ(read_setup_file("missing"), 0);
}
