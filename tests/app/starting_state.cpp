// The settings as the program starts, taken once before the first test,
// the menu keys' fixture, and the shut-down of a game started in this
// process.
#include "starting_state.h"

#include "app/bindings.h"
#include "app/game_main.h"
#include "app/menu.h"
#include "app/player_controls.h"
#include "app/race_screens.h"
#include "app/settings.h"
#include "render/render_settings.h"
#include "render/shaders.h"
#include "support/test_support.h"

#include <cstdio>
#include <string>

namespace {

std::string starting_config;   // "@config" as written before the first test

// Runs before the first test, while every setting still holds the value it
// starts with.
struct StartingSettings : testing::Environment {
    void SetUp() override
    {
        std::string path = test_home_dir() + "config";
        if (write_config() != 1 || !read_file(path, &starting_config))
            starting_config.clear();
        remove(path.c_str());
    }
};

testing::Environment *const starting_settings = testing::AddGlobalTestEnvironment(new StartingSettings);

}  // namespace

void restore_starting_settings(void)
{
    ASSERT_FALSE(starting_config.empty()) << "the settings were not written before the first test";
    // The test's own settings file, if it has one, stays as it was.
    std::string path = test_home_dir() + "config", own;
    bool had_own = read_file(path, &own);
    ASSERT_TRUE(write_file(path, starting_config));
    read_config();
    if (had_own)
        write_file(path, own);
    else
        remove(path.c_str());
    // The file names the keys as interned names: the defaults name them
    // without, and no track was named at the start.
    restore_default_bindings();
    // No key held, and no tap waiting for the next tic.
    clear_control_values();
    wanted_track = nullptr;
}

void restore_program_start(void)
{
    restore_starting_settings();
    set_menu_state(MENU_NONE);
    begin_menu_tics();
    exit_requested = 0;
}

void shut_down_started_game(void)
{
    delete_shader_programs();
    shader_programs_available = 0;
    ground_shaders_setting = 0;
    shut_down_game();
}

MenuKeys test_menu_keys(void)
{
    MenuKeys keys;
    keys.up = 1001, keys.down = 1002, keys.left = 1003, keys.right = 1004;
    keys.enter = 1005, keys.keypad_enter = 1006, keys.esc = 1007, keys.pause = 1008;
    keys.cursor_left = 1009, keys.cursor_right = 1010, keys.page_up = 1011, keys.page_down = 1012;
    keys.close = 1013;
    return keys;
}

void MenuKeysTest::SetUp()
{
    saved_keys = menu_keys;
    menu_keys = test_menu_keys();
    restore_program_start();
}

void MenuKeysTest::TearDown()
{
    restore_program_start();
    menu_keys = saved_keys;
}
