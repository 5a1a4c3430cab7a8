// What lies over what in a race, read back from a 1280x720 window with the
// generated fonts: the results board's heads, rows and panel beside the
// status lines, the status and message lines on a dark ground over any sky,
// below the track cameras' ticker and beside (or else not under) a menu,
// the instruments under a menu, the console's last message
// line above its command line, and the warm-up banner clear of the viewed
// rider's name.
#include "app/hud.h"
#include "app/main_loop.h"
#include "app/menu.h"
#include "app/race_overlay.h"
#include "app/settings.h"
#include "app/widgets.h"
#include "core/message.h"
#include "net/client.h"
#include "datagen/gamedata_fixture.h"
#include "net/console.h"
#include "render/font.h"
#include "render/camera_views.h"
#include "render/gl_extensions.h"
#include "render/overlay.h"
#include "render/scene.h"
#include "render/texture.h"
#include "support/render_fixtures.h"
#include "tests/race/lap_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <memory>

namespace {

const int WIDTH = 1280, HEIGHT = 720;
const float SKY[3] = {0.3f, 0.45f, 0.8f};
const float CLOUD[3] = {1.0f, 1.0f, 1.0f};

// A frame read back as GL gives it, bottom row first; y counts from the top.
struct Image {
    std::unique_ptr<unsigned char[]> rgb;
    const unsigned char *at(int x, int y) const { return &rgb[((size_t)(HEIGHT - 1 - y) * WIDTH + x) * 3]; }
    bool differs(const Image &other, int x, int y) const { return memcmp(at(x, y), other.at(x, y), 3) != 0; }
};

// A frame over the sky (or a cloud) with the drawing given, read back.
Image draw_frame(const std::function<void()> &draw, const float *sky = SKY)
{
    glClearColor(sky[0], sky[1], sky[2], 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    set_projection((float)WIDTH, (float)HEIGHT, 90.0f);
    draw();
    Image image{std::unique_ptr<unsigned char[]>(new unsigned char[(size_t)WIDTH * HEIGHT * 3])};
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGB, GL_UNSIGNED_BYTE, image.rgb.get());
    return image;
}

// The bounds of the pixels where two frames differ (left of a limit);
// empty when none do.
struct Bounds {
    int x0 = WIDTH, y0 = HEIGHT, x1 = -1, y1 = -1;
    bool empty() const { return x1 < 0; }
    bool meets(const WidgetRect &r) const { return r.x0 <= x1 && x0 <= r.x1 && r.y0 <= y1 && y0 <= r.y1; }
};

Bounds difference(const Image &a, const Image &b, int limit = WIDTH)
{
    Bounds d;
    for (int y = 0; y < HEIGHT; y++)
        for (int x = 0; x < limit; x++)
            if (a.differs(b, x, y)) {
                d.x0 = std::min(d.x0, x), d.y0 = std::min(d.y0, y);
                d.x1 = std::max(d.x1, x), d.y1 = std::max(d.y1, y);
            }
    return d;
}

// A pixel's darkest channel.
int level(const unsigned char *p)
{
    return std::min({p[0], p[1], p[2]});
}

// The commonest level along a line of pixels from x0 to x1: its ground.
int commonest_level(const Image &image, int y, int x0, int x1)
{
    int counts[256] = {0};
    for (int x = x0; x <= x1; x++)
        counts[level(image.at(x, y))]++;
    return (int)(std::max_element(counts, counts + 256) - counts);
}

// A band of text over its ground: the darkest of the band rows' commonest
// levels, and how many pixels stand 80 levels above their row's ground.
struct TextOnGround {
    int ground;
    int text;
};

TextOnGround text_on_ground(const Image &image, int y0, int y1, int x0, int x1)
{
    TextOnGround t = {255, 0};
    for (int y = y0; y < y1; y++) {
        int g = commonest_level(image, y, x0, x1);
        t.ground = std::min(t.ground, g);
        for (int x = x0; x <= x1; x++)
            t.text += level(image.at(x, y)) >= g + 80;
    }
    return t;
}

struct HudLayout : LapFixture {
    GameWindow *window = nullptr;

    void SetUp() override
    {
        LapFixture::SetUp();
        if (gamedata_dir().empty())
            GTEST_SKIP() << "no generated data";
        use_game_data(gamedata_dir() + "/data");
        window = open_test_gl_window(WIDTH, HEIGHT);
        if (!window)
            GTEST_SKIP() << "no display";
        load_fonts();
        window_width = WIDTH;
        window_height = HEIGHT;
        show_fps = show_race_time = show_ping = show_speed = show_render_stats = 0;
        message_log.visible_lines = 0;
        menu_state = MENU_NONE;   // the board stands aside while a menu is shown
    }
    void TearDown() override
    {
        menu_state = MENU_NONE;
        camera_index = -1;
        show_fps = show_render_stats = 0;
        show_race_time = 0;
        show_ping = 1;
        pitboard_texture = 0;
        if (window) {
            free_fonts();
            close_test_gl_window(window);
        }
        LapFixture::TearDown();
    }
};

}  // namespace

// Two finished riders on the board, a race-time line beside it: the heads,
// the first row and the status line each keep their own place, and the
// rows stand on a dark panel even over a white cloud.
TEST_F(HudLayout, ResultsBoardHeadsRowsAndStatusLinesKeepApart)
{
    add_rider(1, steady_times(13, 100), RIDER_ROBOT, "7")->finished = 1;
    add_rider(2, steady_times(13, 100), RIDER_LOCAL, "12")->finished = 1;
    set_running_order({1, 2});
    running_order[0].last_gate_tic = 1300;
    running_order[1].last_gate_tic = 1460;
    current_tic = 5000;

    // Nothing viewed, then the first row white: its text is what changed.
    Image grey = draw_frame([] { draw_hud(-1, 0, 0); });
    Image first_white = draw_frame([] { draw_hud(1, 0, 0); });
    Bounds first_row = difference(first_white, grey);
    bike_states[1].finished = 0;   // the leader riding on: no board
    Image no_board = draw_frame([] { draw_hud(-1, 0, 0); });
    bike_states[1].finished = 1;
    Bounds board = difference(grey, no_board);
    ASSERT_FALSE(first_row.empty());
    ASSERT_FALSE(board.empty());

    // Across the first row's lines of pixels every bright pixel is its own
    // text: nothing of the column heads reaches down there. Bright: well
    // above the board's ground and brighter than the sky there.
    auto bright = [&](int x, int y, int ground) {
        int l = level(grey.at(x, y));
        return l > ground + 40 && l > level(no_board.at(x, y));
    };
    int stray = 0;
    for (int y = first_row.y0; y <= first_row.y1; y++) {
        int ground = commonest_level(grey, y, board.x0, board.x1);
        for (int x = board.x0; x <= board.x1; x++)
            stray += bright(x, y, ground) && !first_white.differs(grey, x, y);
    }
    EXPECT_EQ(stray, 0) << "the heads reach into the first row";

    // The status line beside the board, half a line clear of it at least.
    show_race_time = 1;
    Image with_time = draw_frame([] { draw_hud(-1, 0, 0); });
    show_race_time = 0;
    Bounds time_line = difference(with_time, grey);
    ASSERT_FALSE(time_line.empty());
    EXPECT_GE(time_line.x0 - board.x1, HEIGHT / 50 / 2) << "the status line meets the board";

    // Over a white cloud the first row stands on a dark ground.
    Image cloud = draw_frame([] { draw_hud(-1, 0, 0); }, CLOUD);
    int lightest = 0;
    for (int y = first_row.y0; y <= first_row.y1; y++)
        lightest = std::max(lightest, commonest_level(cloud, y, board.x0, board.x1));
    EXPECT_LE(lightest, 110);
}

// Three finished riders over a white cloud: every row's grey text, the
// striped second row's as well as the others', stands well above a dark
// ground, and the column heads between the title and the first row are
// drawn tall enough to read (more than half a line).
TEST_F(HudLayout, ResultsBoardRowsAndHeadsReadOverABrightSky)
{
    const int slots[3] = {1, 2, 3};
    for (int slot : slots)
        add_rider(slot, steady_times(13, 100), RIDER_ROBOT, std::to_string(slot + 6).c_str())->finished = 1;
    set_running_order({1, 2, 3});
    for (int p = 0; p < 3; p++)
        running_order[p].last_gate_tic = 1300 + 160 * p;
    current_tic = 5000;
    const float LINE = HEIGHT / 50.0f;

    Image grey = draw_frame([] { draw_hud(-1, 0, 0); }, CLOUD);
    int first_row_top = HEIGHT;
    for (int slot : slots) {
        SCOPED_TRACE("row of slot " + std::to_string(slot));
        // The row's band: where it changes when its rider is the viewed one.
        Image viewed = draw_frame([slot] { draw_hud(slot, 0, 0); }, CLOUD);
        Bounds row = difference(viewed, grey);
        ASSERT_FALSE(row.empty());
        first_row_top = std::min(first_row_top, row.y0);
        TextOnGround band = text_on_ground(grey, row.y0, row.y1 + 1, row.x0, row.x1);
        EXPECT_LE(band.ground, 110) << "no dark ground behind the row";
        EXPECT_GT(band.text, 20) << "the row's grey text does not stand apart from its ground";
    }

    // The heads: bright pixels between the title's line and the first row.
    int title_bottom = (int)(1.25f * LINE) + 1, top = HEIGHT, bottom = -1;
    for (int y = title_bottom; y < first_row_top; y++) {
        int g = commonest_level(grey, y, 0, WIDTH / 3);
        for (int x = 0; x < WIDTH / 3; x++)
            if (level(grey.at(x, y)) >= g + 80) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    }
    ASSERT_GE(bottom, top) << "no column heads";
    EXPECT_GT(bottom - top + 1, LINE / 2) << "the column heads are too small to read";
}

// The frame rate and two message lines over a white cloud, the sky and the
// dark: in each line's band the text stands well above its ground, which
// stays dark however bright the sky behind it.
TEST_F(HudLayout, StatusAndMessageLinesReadOverAnyGround)
{
    print_message("Contacting server\n");
    print_message("Can't resolve address\n");
    int messages = message_log.visible_lines;
    ASSERT_EQ(messages, 2);
    const float BLACK[3] = {0, 0, 0};
    const float LINE = HEIGHT / 50.0f;
    for (const float *ground_colour : {CLOUD, SKY, BLACK}) {
        SCOPED_TRACE(ground_colour[0] + ground_colour[1]);
        show_fps = 0;
        message_log.visible_lines = 0;
        Image bare = draw_frame([] { draw_hud(-1, 0, 0); }, ground_colour);
        show_fps = 1;
        message_log.visible_lines = messages;
        Image lines = draw_frame([] { draw_hud(-1, 0, 0); }, ground_colour);
        Bounds shown = difference(lines, bare);
        ASSERT_FALSE(shown.empty());
        // Three lines from the top, a quarter line down at most.
        for (int line = 0; line < 3; line++) {
            SCOPED_TRACE(line);
            int y0 = (int)(LINE * (float)line), y1 = (int)(LINE * ((float)line + 1.25f));
            TextOnGround band = text_on_ground(lines, y0, y1, shown.x0, shown.x1);
            EXPECT_GT(band.text, 20) << "the text does not stand apart from its ground";
            EXPECT_LE(band.ground, 110) << "no dark ground behind the line";
        }
    }
}

// A track camera's ticker with the race time shown, as the camera view
// draws them: the time line's rows (panel included) all lie below the
// ticker's lowest row.
TEST_F(HudLayout, RaceTimeStandsBelowTheTrackCamerasTicker)
{
    camera_index = 0;
    ASSERT_TRUE(is_broadcast_overlay_shown());
    current_tic = 5000;
    auto ticker = [] {
        begin_draw_step();
        draw_broadcast_overlay();
        end_draw_step();
    };
    Image sky = draw_frame([] {});
    Image boxes = draw_frame(ticker);
    show_race_time = 1;
    Image both = draw_frame([&] {
        ticker();
        draw_hud(-1, 0, hud_top_in_view(VIEW_CAMERA));
    });
    Bounds strip = difference(boxes, sky);
    Bounds time_line = difference(both, boxes);
    ASSERT_FALSE(strip.empty());
    ASSERT_FALSE(time_line.empty());
    EXPECT_GT(time_line.y0, strip.y1) << "the time line reaches up into the ticker";
    EXPECT_LT(time_line.y0, strip.y1 + HEIGHT / 50) << "the time line stands a line or more below the ticker";
}

// A chooser opened during a race: the render statistics' long lines would
// reach its title and rows, so nothing of them shows under it; the frame
// rate's short line stays in the margin left of the menu's screen.
TEST_F(HudLayout, StatusLinesStandAsideUnderAMenuUnlessBesideIt)
{
    static const char *const CHOICES[] = {"first", "second", "third"};
    static OptionList list = {"List", CHOICES, 3, 0, {-1, -1, -1, -1}};
    open_chooser(&list, "Choose One", set_choice_result);
    show_render_stats = 1;
    Image menu = draw_frame([] { draw_menu(); });
    Image stats_under = draw_frame([] {
        draw_hud(-1, 0, 0);
        draw_menu();
    });
    Bounds shown = difference(stats_under, menu);
    EXPECT_TRUE(shown.empty()) << "status lines under the menu at " << shown.x0 << "," << shown.y0 << " to "
                               << shown.x1 << "," << shown.y1;

    show_render_stats = 0;
    show_fps = 1;
    Image fps_beside = draw_frame([] {
        draw_hud(-1, 0, 0);
        draw_menu();
    });
    Bounds fps = difference(fps_beside, menu);
    ASSERT_FALSE(fps.empty()) << "the frame rate did not show beside the menu";
    const WidgetRect &title_row = chooser_rows[0].rect;
    EXPECT_LT(fps.x1, title_row.x0) << "the frame rate reaches the menu's rows";
}

// The bike list opened during a race covers the pit board's corner: the
// frame is the menu's alone, as if no instrument were there.
TEST_F(HudLayout, InstrumentsStandAsideWhileAMenuIsShown)
{
    pitboard_texture = load_texture("!@pitboard.png");
    ASSERT_NE(pitboard_texture, 0);
    add_rider(2, steady_times(4, 100), RIDER_LOCAL, "12");
    set_running_order({2});
    current_tic = 5000;

    Image sky = draw_frame([] {});
    Image instruments = draw_frame([] { draw_race_overlay(2); });
    Bounds pit_board = difference(instruments, sky, WIDTH / 2);   // the tachometer stands on the right
    ASSERT_FALSE(pit_board.empty());

    static const char *const BIKES[] = {"bike 1",  "bike 2",  "bike 3",  "bike 4",  "bike 5",  "bike 6",  "bike 7",
                                        "bike 8",  "bike 9",  "bike 10", "bike 11", "bike 12", "bike 13", "bike 14",
                                        "bike 15", "bike 16", "bike 17", "bike 18", "bike 19", "bike 20"};
    static OptionList bikes = {"Bike", BIKES, 20, 0, {-1, -1, -1, -1}};
    open_chooser(&bikes, "Choose Bike", set_choice_result);
    Image menu = draw_frame([] { draw_menu(); });
    Image both = draw_frame([] {
        draw_race_overlay(2);
        draw_menu();
    });
    // Rows of the list lie over the pit board.
    int over = 0;
    for (const MenuItem &row : chooser_rows)
        over += pit_board.meets(row.rect);
    EXPECT_GT(over, 2);
    Bounds shown = difference(both, menu);
    EXPECT_TRUE(shown.empty()) << "instruments under the menu at " << shown.x0 << "," << shown.y0 << " to "
                               << shown.x1 << "," << shown.y1;
}

// Two laps done: the pit board carries every line, the last and best lap
// times too, and all of its text is written on the board's face, none of
// it on the pole, the frame or the sky beside them.
TEST_F(HudLayout, PitBoardTextStandsOnTheBoardsFace)
{
    add_rider(2, steady_times(13, 3000), RIDER_LOCAL, "12");
    set_running_order({2});
    current_tic = 50000;

    pitboard_texture = load_texture("!@pitboard.png");
    ASSERT_NE(pitboard_texture, 0);
    Image board = draw_frame([] { draw_race_overlay(2); });
    pitboard_texture = 0;
    Image bare = draw_frame([] { draw_race_overlay(2); });

    // The lower left quarter holds the pit board alone. The face: light
    // pixels the picture brings; the text: black pixels over the bare sky.
    Bounds face, text;
    for (int y = HEIGHT / 2; y < HEIGHT; y++)
        for (int x = 0; x < WIDTH / 2; x++) {
            if (board.differs(bare, x, y) && level(board.at(x, y)) > 150) {
                face.x0 = std::min(face.x0, x), face.y0 = std::min(face.y0, y);
                face.x1 = std::max(face.x1, x), face.y1 = std::max(face.y1, y);
            }
            if (level(bare.at(x, y)) < 40) {
                text.x0 = std::min(text.x0, x), text.y0 = std::min(text.y0, y);
                text.x1 = std::max(text.x1, x), text.y1 = std::max(text.y1, y);
            }
        }
    ASSERT_FALSE(face.empty());
    ASSERT_FALSE(text.empty());
    // Six lines (number, lap and place, gap, last, best) reach well down.
    EXPECT_GT(text.y1 - text.y0, (face.y1 - face.y0) / 2) << "the lap time lines did not show";
    EXPECT_GE(text.x0, face.x0) << "text left of the face";
    EXPECT_LE(text.x1, face.x1) << "text right of the face";
    EXPECT_GE(text.y0, face.y0) << "text above the face";
    EXPECT_LE(text.y1, face.y1) << "text below the face";
}

// The console's newest line (a refused chat line's answer) stands above the
// command line's box, border included.
TEST_F(HudLayout, ConsoleLastLineStandsAboveTheCommandLine)
{
    menu_state = MENU_CONSOLE;
    menu_selection = 0;
    console_scroll = 0;
    Image before = draw_frame([] { draw_menu(); });
    print_message("Not connected to server");
    Image after = draw_frame([] { draw_menu(); });
    Bounds line = difference(after, before);
    ASSERT_FALSE(line.empty());
    const WidgetRect &box = console_line.rect;
    ASSERT_GT(box.y1, box.y0);
    // The box's border reaches an eighth of a line above its rectangle.
    int border = (box.y1 - box.y0 + 7) / 8;
    EXPECT_LT(line.y1, box.y0 - border) << "the message line runs into the command line";
}

// Online in warm-up the banner and the viewed rider's own name both show:
// each keeps rows of its own.
TEST_F(HudLayout, WarmupBannerStandsClearOfTheRidersName)
{
    add_rider(2, steady_times(4, 100), RIDER_LOCAL, "12");
    set_running_order({2});
    current_tic = 5000;
    slot_kinds[2] = 1;
    snprintf(net_rider_info[2].name, sizeof net_rider_info[2].name, "%s", "Joe Motocross");

    Image sky = draw_frame([] {});
    Image name = draw_frame([] { draw_race_overlay(2); });
    Image banner = draw_frame([] { draw_warmup_banner(); });
    slot_kinds[2] = 0;
    Image no_name = draw_frame([] { draw_race_overlay(2); });
    net_rider_info[2].name[0] = 0;

    // The name alone: where the overlay with it and without it differ.
    Bounds name_rows = difference(name, no_name);
    Bounds banner_rows = difference(banner, sky);
    ASSERT_FALSE(name_rows.empty());
    ASSERT_FALSE(banner_rows.empty());
    EXPECT_TRUE(banner_rows.y1 < name_rows.y0 || name_rows.y1 < banner_rows.y0)
        << "banner rows " << banner_rows.y0 << " to " << banner_rows.y1 << ", name rows " << name_rows.y0 << " to "
        << name_rows.y1;
}
