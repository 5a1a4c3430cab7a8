// Unsaved edits and the menus' starts that let go of the edited track: the
// leave-track screen asks first, Escape keeps the edits, any other key goes
// on; a start that keeps the track, or edits already saved, go at once.
#include "race/race_fixture.h"

#include "app/menu.h"
#include "app/race_screens.h"
#include "app/widgets.h"
#include "core/message.h"
#include "core/socket.h"
#include "editor/editor.h"
#include "net/client.h"
#include "race/demo.h"
#include "race/demo_fixture.h"
#include "race/series.h"
#include "track/terrain.h"
#include "track/track.h"

#include <cstring>
#include <string>

namespace {

const char *const OTHER_TRACK = "tracks/loop_other";
const int ESCAPE = 1010;

struct LeaveEditedTrack : RaceWorld {
    void SetUp() override
    {
        RaceWorld::SetUp();
        write_loop_track(OTHER_TRACK, RACE_LOOP, HARD_TILE);
        // Demos with no riders of their own, each on its track, and one
        // whose header is cut short.
        ASSERT_TRUE(write_demo("edited.kzdemo", v6_header(0, RACE_TRACK)));
        ASSERT_TRUE(write_demo("other.kzdemo", v6_header(0, OTHER_TRACK)));
        ASSERT_TRUE(write_demo("damaged.kzdemo", "KZ06 0 0 3 1800\n"));
        menu_keys.esc = ESCAPE;
        menu_keys.cursor_left = 1000;
        menu_keys.cursor_right = 1001;
        mouse_held = 0;
        editor_on = 1;
        const int codes[1] = {1};
        ASSERT_TRUE(start(codes, 1, 1, 0));
        ASSERT_STREQ(current_track.folder, RACE_TRACK);
        ASSERT_NE(editor_state, nullptr);
    }
    void TearDown() override
    {
        menu_state = MENU_NONE;
        set_connect_target(nullptr);
        disconnect_from_server();
        editor_on = 0;
        RaceWorld::TearDown();
    }
    // A bump raised with the editor's height setter, as its brushes do.
    void edit() { editor_set_height(current_terrain, 20, 20, 5.0f); }
    bool edit_kept() const
    {
        return current_terrain && !strcmp(current_track.folder, RACE_TRACK) &&
               current_terrain->heights[20 * current_terrain->side + 20] == 5.0f &&
               (current_terrain->change_state & 2);
    }
    // One tic's worth of a key through the menus' event handling.
    static void press(int code)
    {
        begin_menu_tics();
        menu_event(code, 1);
        menu_event(code, 0);
    }
    static void choose_track(const char *folder)
    {
        scan_track_catalogue();
        build_track_list();
        ASSERT_TRUE(select_track_folder(folder));
    }
    static int catalogue_index(const char *folder)
    {
        for (int i = 0; i < track_catalogue.count; i++)
            if (!strcmp(track_catalogue.folders[i], folder))
                return i;
        return -1;
    }
    static void start_new_race()
    {
        menu_state = MENU_NEW_RACE;
        menu_selection = 1;   // Start Race
        press(' ');
    }
};

TEST_F(LeaveEditedTrack, NewRaceOnAnotherTrackWarnsFirst)
{
    edit();
    choose_track(OTHER_TRACK);
    start_new_race();
    ASSERT_EQ(menu_state, MENU_LEAVE_TRACK);
    EXPECT_TRUE(track_has_unsaved_changes());
    EXPECT_TRUE(edit_kept());
    // A drag of the mouse is no answer.
    menu_key(MENU_KEY_DRAG);
    EXPECT_EQ(menu_state, MENU_LEAVE_TRACK);
    // Escape: back to the edited track, nothing lost.
    press(ESCAPE);
    EXPECT_EQ(menu_state, MENU_NONE);
    EXPECT_TRUE(edit_kept());
    // Asked again, any other key goes on to the other track.
    start_new_race();
    ASSERT_EQ(menu_state, MENU_LEAVE_TRACK);
    press('x');
    EXPECT_EQ(menu_state, MENU_NONE);
    ASSERT_NE(current_terrain, nullptr);
    EXPECT_STREQ(current_track.folder, OTHER_TRACK);
    EXPECT_FALSE(track_has_unsaved_changes());
}

// Which New Race starts ask first: only those that would free the edited
// track while it holds unsaved changes.
TEST_F(LeaveEditedTrack, OnlyStartsThatLoseEditsWarn)
{
    struct Case {
        const char *name;
        bool edited, saved, other_track, reload, editor;
        bool warns;
    } cases[] = {
        {"edited, another track", true, false, true, false, true, true},
        {"edited, the same track", true, false, false, false, true, false},
        {"edited, the same track reloaded", true, false, false, true, true, true},
        {"edited and saved, another track", true, true, true, false, true, false},
        {"unedited, another track", false, false, true, false, true, false},
        {"height set with the editor off", true, false, true, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case from the track as its files give it, the last case's
        // edits thrown away.
        editor_on = 1;
        current_terrain->change_state = 0;
        force_track_reload = 1;
        choose_track(RACE_TRACK);
        start_new_race();
        ASSERT_EQ(menu_state, MENU_NONE);
        ASSERT_STREQ(current_track.folder, RACE_TRACK);
        editor_on = c.editor;
        if (c.edited)
            edit();
        if (c.saved) {
            ASSERT_EQ(editor_key('s', 1), 1);
            ASSERT_STREQ(editor_state->status, "Saved!");
        }
        force_track_reload = c.reload;
        choose_track(c.other_track ? OTHER_TRACK : RACE_TRACK);
        start_new_race();
        if (c.warns) {
            EXPECT_EQ(menu_state, MENU_LEAVE_TRACK);
            EXPECT_TRUE(edit_kept());
            press(ESCAPE);
        } else {
            EXPECT_EQ(menu_state, MENU_NONE);
            EXPECT_STREQ(current_track.folder, c.other_track ? OTHER_TRACK : RACE_TRACK);
        }
        // The saved bump stays in the track's files: flattened for the next case.
        if (c.saved) {
            force_track_reload = 1;
            choose_track(RACE_TRACK);
            start_new_race();
            editor_set_height(current_terrain, 20, 20, 0.0f);
            ASSERT_EQ(editor_key('s', 1), 1);
        }
    }
}

// The other screens that start a race on a track of their own, or join a
// server (whose race loads its track afresh), ask first as well.
TEST_F(LeaveEditedTrack, TimeTrialSeriesAndServerWarn)
{
    edit();
    choose_track(OTHER_TRACK);
    // A series of one round on the edited track, while the other is chosen.
    SeriesRound round = {};
    round.name = "Round";
    round.track = catalogue_index(RACE_TRACK);
    ASSERT_GE(round.track, 0);
    SeriesEvent event = {};
    event.title = "Cup";
    event.rounds = &round;
    event.round_count = 1;
    struct SeriesGuard {
        ~SeriesGuard()
        {
            series_list.events = nullptr;
            series_list.count = 0;
            chosen_series = -1;
        }
    } guard;
    series_list.events = &event;
    series_list.count = 1;
    chosen_series = 0;
    // Connect lets go of the track only when the server's race starts,
    // and its warning says so.
    struct Case {
        const char *name;
        int screen, item;
        bool warns;
        int way;
    } cases[] = {
        {"time trial", MENU_TIME_TRIAL, 1, true, LEAVING_AT_ONCE},
        {"multiplayer connect", MENU_MULTIPLAYER, 1, true, LEAVING_FOR_SERVER},
        {"series event on the edited track", MENU_SERIES_STANDINGS, 2, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        menu_state = c.screen;
        menu_selection = c.item;
        leave_track_way = -1;
        press(' ');
        EXPECT_EQ(menu_state, c.warns ? MENU_LEAVE_TRACK : MENU_NONE);
        if (c.warns) {
            EXPECT_EQ(leave_track_way, c.way);
        }
        EXPECT_EQ(connect_target, nullptr);
        press(ESCAPE);
        EXPECT_TRUE(edit_kept());
    }
    // The same event's round on the other track.
    round.track = catalogue_index(OTHER_TRACK);
    menu_state = MENU_SERIES_STANDINGS;
    menu_selection = 2;
    press(' ');
    EXPECT_EQ(menu_state, MENU_LEAVE_TRACK);
    press(ESCAPE);
    EXPECT_TRUE(edit_kept());
}

// A demo is played on the track its header names, or on the chosen one
// when it cannot be played: only one that would load another track, or
// reload this one, asks first; one on the edited track plays over the edits.
TEST_F(LeaveEditedTrack, DemoWarnsOnlyWhenItsTrackIsNotTheEditedOne)
{
    struct ListGuard {
        int mode = playback_mode_list.selected, record = record_demo_list.selected;
        ~ListGuard()
        {
            playback_mode_list.selected = mode;
            record_demo_list.selected = record;
            free_demo_list();
        }
    } guard;
    // Raced against, so that the player has a bike though the demos hold none.
    playback_mode_list.selected = 1;
    record_demo_list.selected = 0;
    struct Case {
        const char *name;
        const char *demo;
        const char *chosen;
        bool reload, warns, played;
    } cases[] = {
        {"demo of the edited track, another chosen", "demos/edited.kzdemo", OTHER_TRACK, false, false, true},
        {"demo of another track", "demos/other.kzdemo", RACE_TRACK, false, true, true},
        {"damaged demo, the edited track chosen", "demos/damaged.kzdemo", RACE_TRACK, false, false, false},
        {"damaged demo, another track chosen", "demos/damaged.kzdemo", OTHER_TRACK, false, true, false},
        {"demo of the edited track, reload asked", "demos/edited.kzdemo", RACE_TRACK, true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        current_terrain->change_state = 0;
        edit();
        choose_track(c.chosen);
        build_demo_list();
        int row = -1;
        for (int i = 0; i < demo_list.count; i++)
            if (!strcmp(((const char *const *)demo_list.data)[i], c.demo))
                row = i;
        ASSERT_GE(row, 0);
        ASSERT_LT(row, LIST_PAGE_ROWS);
        force_track_reload = c.reload;
        menu_state = MENU_PLAYBACK_RACE;
        menu_selection = 3 + row;
        demo_play_file_name[0] = '\0';
        press(' ');
        if (c.warns) {
            EXPECT_EQ(menu_state, MENU_LEAVE_TRACK);
            EXPECT_EQ(leave_track_way, LEAVING_AT_ONCE);
            EXPECT_STREQ(demo_play_file_name, "") << "nothing played yet";
            press(ESCAPE);
            EXPECT_TRUE(edit_kept());
            force_track_reload = 0;
            continue;
        }
        EXPECT_EQ(menu_state, MENU_NONE);
        EXPECT_STREQ(demo_play_file_name, (std::string("@") + c.demo).c_str());
        EXPECT_EQ(demo_play_file != nullptr, c.played);
        EXPECT_TRUE(edit_kept()) << "the demo plays on the edited ground";
    }
}

// Joined to a server, the player may edit its track; the server's next race
// loads its own track whatever the player does, and cannot wait on a
// warning: the lost edits are told of on the message line then.
TEST_F(LeaveEditedTrack, ServersRaceTellsOfTheEditsItDrops)
{
    const char *const NOTICE = "Unsaved track changes lost: the server's race loads its own track";
    auto notice_shown = [&] {
        for (const auto &line : message_log.lines)
            if (strstr(line, NOTICE))
                return true;
        return false;
    };
    struct Case {
        const char *name;
        bool edited, editor, told;
    } cases[] = {
        {"edited", true, true, true},
        {"unedited", false, true, false},
        {"height set with the editor off", true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        editor_on = 1;
        ASSERT_NE(current_terrain, nullptr);
        current_terrain->change_state = 0;
        editor_on = c.editor;
        if (c.edited)
            edit();
        memset(&message_log, 0, sizeof message_log);
        // Joined, our rider acknowledged: the server's packet of our own
        // rider starts its race.
        net_socket = open_udp_socket();
        ASSERT_NE(net_socket, -1);
        snprintf(server_track, sizeof server_track, "%s", RACE_TRACK);
        server_start_tic = 1280;
        server_laps = 2;
        own_slot = 2;
        session_id = 40;
        client_state = CLIENT_BIKE_ACK;
        std::string packet = "\x08" + le32(40) + le32(1) + "kx125||||\n1\nMe";
        handle_server_datagram((const uint8_t *)packet.data(), (int)packet.size());
        EXPECT_NE(client_state, CLIENT_BIKE_ACK) << "the packet was taken";
        ASSERT_NE(current_terrain, nullptr);
        EXPECT_EQ(current_terrain->heights[20 * current_terrain->side + 20], 0.0f) << "the server's ground";
        EXPECT_EQ(notice_shown(), c.told);
        close_connection();
    }
}

} // namespace
