// The state this test program had before its first test, for the tests
// that read it: every "@config" setting, written by the game's own writer
// before any test ran; the rest of what a start-up finds; a fixture for the
// tests of the menu screens' keys; and the shut-down of a game a test
// started in this process.
#pragma once

#include "app/widgets.h"

#include <gtest/gtest.h>

// Every setting "@config" holds back at its value from the program's start,
// the bindings at their default keys, and no configured track name.
void restore_starting_settings(void);

// What the program's start-up finds beyond its settings file, as before
// the program starts: the starting settings, no menu shown, no key held
// back and no exit asked for.
void restore_program_start(void);

// Shuts down the game start_game started in this process, deleting its
// shader programs first while its window is current: a window the process
// opens later holds none of their names, and draws without them.
void shut_down_started_game(void);

// For a test without a fixture (its suite is named for a game record): the
// starting settings while it runs, and again once it ends.
struct StartingSettingsScope {
    StartingSettingsScope() { restore_starting_settings(); }
    ~StartingSettingsScope() { restore_starting_settings(); }
};

// A code of the test's own for every menu key: none is a typed character,
// MENU_KEY_DRAG or a key code of a window.
MenuKeys test_menu_keys(void);

// The menus as a screen's keys meet them: test_menu_keys() and the
// program's start (restore_program_start); afterwards the menu keys the
// process had and the program's start again.
struct MenuKeysTest : testing::Test {
    MenuKeys saved_keys = {};

    void SetUp() override;
    void TearDown() override;
};
