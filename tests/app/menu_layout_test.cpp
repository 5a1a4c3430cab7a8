// What the menus draw with the generated game data, read back from the
// frame in windows of several shapes: the build stamp stands clear of a
// long list's Next Page bar, the title picture leaves the main menu's
// place plain sky, the other screens' items read over a darkened title,
// and every screen lies inside the window, clear of its edges, in text no
// smaller than the HUD's.
#include "app/hud.h"
#include "app/loading.h"
#include "app/menu.h"
#include "app/race_screen_items.h"
#include "app/race_screens.h"
#include "app/widget_draw.h"
#include "race/series.h"
#include "datagen/gamedata_fixture.h"
#include "render/font.h"
#include "render/gl_extensions.h"
#include "render/overlay.h"
#include "render/scene.h"
#include "render/texture.h"
#include "support/render_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Size {
    int width, height;
};

struct MenuLayout : testing::Test {
    GameWindow *window = nullptr;
    int width = 0, height = 0;

    void SetUp() override
    {
        if (gamedata_dir().empty())
            GTEST_SKIP() << "no generated data";
        use_game_data(gamedata_dir() + "/data");
    }
    // A window of the size with the fonts and the title picture; the test
    // stops (a fatal failure) when there is none.
    void open(Size size)
    {
        close();
        window = open_test_gl_window(size.width, size.height);
        ASSERT_NE(window, nullptr) << "no display";
        width = window_width = size.width;
        height = window_height = size.height;
        set_projection((float)width, (float)height, 90.0f);
        load_fonts();
        title_texture = load_texture("!@title.png");
        ASSERT_NE(title_texture, 0);
    }
    void close()
    {
        if (!window)
            return;
        menu_state = MENU_NONE;
        free_fonts();
        title_texture = 0;
        close_test_gl_window(window);
        window = nullptr;
    }
    void TearDown() override { close(); }

    void clear()
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // The frame's pixels, rows top first.
    std::vector<unsigned char> frame()
    {
        std::vector<unsigned char> rows((size_t)width * height * 3);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        for (int y = 0; y < height; y++)
            glReadPixels(0, height - 1 - y, width, 1, GL_RGB, GL_UNSIGNED_BYTE, &rows[(size_t)y * width * 3]);
        return rows;
    }
    // Pixels of the stamp's grey text (0.75) inside a rectangle.
    int stamp_pixels(const std::vector<unsigned char> &rgb, WidgetRect r)
    {
        int count = 0;
        for (int y = std::max(r.y0, 0); y < std::min(r.y1, height); y++)
            for (int x = std::max(r.x0, 0); x < std::min(r.x1, width); x++) {
                const unsigned char *p = &rgb[((size_t)y * width + x) * 3];
                count += p[0] >= 185 && p[0] <= 197 && p[1] >= 185 && p[1] <= 197 && p[2] >= 185 && p[2] <= 197;
            }
        return count;
    }
};

bool meet(const WidgetRect &a, const WidgetRect &b)
{
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

const Size SIZES[] = {{1280, 720}, {1024, 768}, {1280, 1024}};

// A "Bike" list of 45 choices, the stem and a number each: a chooser of
// three pages.
struct LongList {
    std::vector<std::string> names;
    std::vector<const char *> choices;
    OptionList list;

    explicit LongList(const std::string &stem)
    {
        for (int i = 0; i < 45; i++)
            names.push_back(stem + std::to_string(i));
        for (const std::string &name : names)
            choices.push_back(name.c_str());
        list = {"Bike", choices.data(), (int)choices.size(), 0, {-1, -1, -1, -1}};
    }
};

}  // namespace

TEST_F(MenuLayout, TheBuildStampStandsClearOfTheNextPageBar)
{
    LongList long_list("bike ");
    OptionList &list = long_list.list;
    for (Size size : SIZES) {
        open(size);
        if (HasFatalFailure())
            return;
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        // The main menu reaches nowhere near the bottom: the stamp stays in
        // the bottom-right corner.
        clear();
        set_menu_state(MENU_MAIN);
        draw_menu();
        EXPECT_EQ(build_stamp_rect.x1, width);
        EXPECT_GE(build_stamp_rect.y1, height);
        EXPECT_GT(stamp_pixels(frame(), build_stamp_rect), 20);

        // A chooser of three pages: its Next Page bar runs along the bottom.
        clear();
        open_chooser(&list, "Choose Bike", set_choice_result);
        draw_menu();
        const WidgetRect *next_page = menu_hover_rects(MENU_CHOOSER)[22];
        ASSERT_GT(next_page->y1, height * 15 / 16);
        WidgetRect stamp = build_stamp_rect;
        for (const WidgetRect *const *r = menu_hover_rects(MENU_CHOOSER); *r; r++)
            EXPECT_FALSE(meet(stamp, **r)) << "item " << r - menu_hover_rects(MENU_CHOOSER);
        std::vector<unsigned char> rgb = frame();
        EXPECT_GT(stamp_pixels(rgb, stamp), 20);
        // The right end of the bar, as wide as the stamp: no stamp there.
        WidgetRect corner = {next_page->x1 - (stamp.x1 - stamp.x0), next_page->y0, next_page->x1, next_page->y1};
        EXPECT_EQ(stamp_pixels(rgb, corner), 0);
    }
}

TEST_F(MenuLayout, TheTitlePictureLeavesTheMainMenusPlacePlainSky)
{
    for (Size size : SIZES) {
        open(size);
        if (HasFatalFailure())
            return;
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        // The title alone, then the menu over it for the buttons' places.
        clear();
        draw_splash_screen("", 0);
        std::vector<unsigned char> title = frame();
        set_menu_state(MENU_MAIN);
        draw_menu();
        // The sky changes only from row to row: each row of each button
        // (with its frame) is one colour in the title alone.
        int border = (int)ceilf(height / 256.0f);
        for (const WidgetRect *const *r = menu_hover_rects(MENU_MAIN); *r; r++) {
            const WidgetRect &item = **r;
            ASSERT_GT(item.x1, item.x0);
            int worst = 0;
            for (int y = std::max(item.y0 - border, 0); y < std::min(item.y1 + border, height); y++) {
                const unsigned char *first = &title[((size_t)y * width + std::max(item.x0 - border, 0)) * 3];
                for (int x = std::max(item.x0 - border, 0); x < std::min(item.x1 + border, width); x++)
                    for (int c = 0; c < 3; c++)
                        worst = std::max(worst, std::abs(title[((size_t)y * width + x) * 3 + c] - first[c]));
            }
            EXPECT_LE(worst, 3) << "something besides sky behind item " << r - menu_hover_rects(MENU_MAIN);
        }
    }
}

// The other screens' items reach over the title's name and sun: the title
// view under them is dark enough everywhere behind their items that their
// light text reads.
TEST_F(MenuLayout, TheTitleIsDarkenedUnderTheOtherScreens)
{
    open(SIZES[0]);
    if (HasFatalFailure())
        return;
    for (int state : {MENU_NEW_RACE, MENU_TIME_TRIAL, MENU_BIKE_SETUP, MENU_GRAPHICS_SOUND, MENU_MULTIPLAYER}) {
        SCOPED_TRACE(state);
        set_menu_state(state);
        clear();
        draw_title_view();
        std::vector<unsigned char> title = frame();
        draw_menu();
        int brightest = 0, items = 0;
        for (const WidgetRect *const *r = menu_hover_rects(state); *r; r++) {
            const WidgetRect &item = **r;
            if (item.x1 <= item.x0)
                continue;
            items++;
            for (int y = std::max(item.y0, 0); y < std::min(item.y1, height); y++)
                for (int x = std::max(item.x0, 0); x < std::min(item.x1, width); x++) {
                    const unsigned char *p = &title[((size_t)y * width + x) * 3];
                    brightest = std::max(brightest, (p[0] * 3 + p[1] * 6 + p[2]) / 10);
                }
        }
        EXPECT_GT(items, 2);
        EXPECT_LE(brightest, 80);
    }
    // The main menu's place is plain sky: the title there stays as it is.
    set_menu_state(MENU_MAIN);
    clear();
    draw_title_view();
    std::vector<unsigned char> main_title = frame();
    clear();
    draw_splash_screen("", 0);
    EXPECT_EQ(main_title, frame());
}

// Every screen at its fullest (every list row filled, both page buttons,
// a series' standings table) in the window shapes a player uses, from
// 800x600 to 21:9: each item, its border included, inside the window and
// clear of every edge, one unit (a line of text) at least as high as the
// HUD's line (but the console's), and nothing drawn at all in a strip
// along each edge but the build stamp.
TEST_F(MenuLayout, EveryScreenLiesInsideTheWindowClearOfItsEdges)
{
    LongList long_list("choice number ");
    OptionList &list = long_list.list;
    const std::vector<const char *> &choices = long_list.choices;

    // A series of eight riders, three rounds, one of them run: the table
    // below its standings' buttons.
    static SeriesRound rounds[3] = {};
    for (int r = 0; r < 3; r++) {
        rounds[r].name = "Opening Round";
        for (int i = 0; i < SERIES_PLACES; i++) {
            rounds[r].points[i] = i < 8 ? 25 - 3 * i : 0;
            rounds[r].positions[i] = i;
        }
    }
    SeriesEvent event = {};
    event.title = "Cinder Hollow Cup";
    event.rounds = rounds;
    event.round_count = 3;
    event.rounds_played = 1;
    event.rider_count = 7;
    for (int i = 0; i < 7; i++)
        event.rider_numbers[i] = 21 + 7 * i;

    const Size sizes[] = {{800, 600}, {1024, 768}, {1280, 720}, {2560, 1080}};
    for (Size size : sizes) {
        open(size);
        if (HasFatalFailure())
            return;
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        // The strip along each edge that nothing may reach.
        const int side = width / 100, top = height / 100;
        const int hud_line = (int)((float)height / HUD_LINES);

        for (int state : {MENU_MAIN, MENU_NEW_RACE, MENU_CHOOSER, MENU_PLAYBACK_RACE, MENU_POINTS_SERIES,
                          MENU_SERIES_STANDINGS, MENU_TIME_TRIAL, MENU_BIKE_SETUP, MENU_SUSPENSION_GEARING,
                          MENU_ADVANCED_STABILITY, MENU_CONTROLS, MENU_GRAPHICS_SOUND, MENU_ADVANCED_GRAPHICS,
                          MENU_MULTIPLAYER, MENU_CONSOLE, MENU_LEAVE_TRACK, MENU_EXIT}) {
            SCOPED_TRACE("state " + std::to_string(state));
            // The window as the screen's own dimming leaves it, nothing on it.
            clear();
            begin_draw_step();
            begin_menu_view();
            if (state == MENU_CONSOLE)
                draw_window_quad(0.0f, 0.0f, 0.0f, 0.75f);
            else
                draw_menu_backdrop();
            end_menu_view();
            end_draw_step();
            std::vector<unsigned char> ground = frame();

            set_menu_state(state);
            if (state == MENU_CHOOSER)
                open_chooser(&list, "Choose Bike", set_choice_result);
            for (int i = 0; i < LIST_PAGE_ROWS; i++) {
                race_items.demo_rows[i].label = choices[i];
                race_items.series_rows[i].label = choices[20 + i];
            }
            series_list.events = &event;
            series_list.count = 60;
            series_page = 1;
            chosen_series = 0;
            clear();
            draw_menu();
            std::vector<unsigned char> rgb = frame();
            series_list.events = nullptr;
            series_list.count = 0;
            series_page = 0;

            int items = 0;
            for (const WidgetRect *const *r = menu_hover_rects(state); *r; r++) {
                const WidgetRect &item = **r;
                SCOPED_TRACE("item " + std::to_string(r - menu_hover_rects(state)));
                EXPECT_GT(item.x1, item.x0) << "not drawn";
                if (item.x1 <= item.x0)
                    continue;
                items++;
                // Items are framed a border beyond their rectangles.
                int border = (int)ceilf(WIDGET_BORDER * (float)(item.y1 - item.y0));
                EXPECT_GE(item.x0 - border, side);
                EXPECT_LE(item.x1 + border, width - side);
                EXPECT_GE(item.y0 - border, top);
                EXPECT_LE(item.y1 + border, height - top);
                // The console's fifty history lines make its line a little
                // lower than the HUD's; every other screen's text is not.
                if (state != MENU_CONSOLE) {
                    EXPECT_GE(item.y1 - item.y0, hud_line) << "text smaller than the HUD's";
                }
            }
            if (state != MENU_EXIT && state != MENU_LEAVE_TRACK) {
                EXPECT_GT(items, 0);
            }

            // The strips: as the dimming left them, but for the stamp.
            WidgetRect stamp = state == MENU_CONSOLE ? WidgetRect{-1, -1, -1, -1} : build_stamp_rect;
            int drawn = 0, first_x = -1, first_y = -1;
            for (int y = 0; y < height; y++)
                for (int x = 0; x < width; x++) {
                    bool strip = x < side || x >= width - side || y < top || y >= height - top;
                    bool in_stamp = stamp.x0 <= x && x < stamp.x1 && stamp.y0 <= y && y < stamp.y1;
                    size_t at = ((size_t)y * width + x) * 3;
                    if (strip && !in_stamp && memcmp(&rgb[at], &ground[at], 3) != 0 && drawn++ == 0)
                        first_x = x, first_y = y;
                }
            EXPECT_EQ(drawn, 0) << "drawn at the window's edge, first at " << first_x << "," << first_y;
        }
    }
    for (int i = 0; i < LIST_PAGE_ROWS; i++)
        race_items.demo_rows[i].label = race_items.series_rows[i].label = nullptr;
    chosen_series = -1;
}

// A name longer than its row, in the demo list and in a chooser (both draw
// list rows): it is cut to the row, and the row shows it to its end; the
// other rows and the rest of the screen are drawn as without it.
TEST_F(MenuLayout, ALongNameIsCutToItsRow)
{
    std::string long_name;
    while (long_name.size() < 200)
        long_name += "a long demo name " + std::to_string(long_name.size()) + " ";
    long_name.resize(200);
    LongList long_list("bike ");
    OptionList &list = long_list.list;

    for (Size size : {Size{800, 600}, Size{1920, 1080}}) {
        open(size);
        if (HasFatalFailure())
            return;
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        for (int state : {MENU_PLAYBACK_RACE, MENU_CHOOSER}) {
            SCOPED_TRACE("state " + std::to_string(state));
            MenuItem *row = state == MENU_CHOOSER ? &chooser_rows[1] : &race_items.demo_rows[1];
            // The screen with the row's label given, its pixels and the row.
            auto draw_with = [&](const char *label, WidgetRect *rect) {
                set_menu_state(state);
                if (state == MENU_CHOOSER)
                    open_chooser(&list, "Choose Bike", set_choice_result);
                for (int i = 0; i < LIST_PAGE_ROWS; i++)
                    race_items.demo_rows[i].label = long_list.choices[i];
                row->label = label;
                clear();
                draw_menu();
                *rect = row->rect;
                return frame();
            };
            WidgetRect plain_rect, cut_rect;
            std::vector<unsigned char> plain = draw_with("", &plain_rect);
            std::vector<unsigned char> cut = draw_with(long_name.c_str(), &cut_rect);
            EXPECT_EQ(cut_rect.x1, plain_rect.x1);
            ASSERT_GT(cut_rect.x1, cut_rect.x0);
            int border = (int)ceilf(WIDGET_BORDER * (float)(cut_rect.y1 - cut_rect.y0));
            int right = cut_rect.x1 + border + 1;
            int beyond = 0, tail = 0;
            for (int y = 0; y < height; y++)
                for (int x = 0; x < width; x++) {
                    size_t at = ((size_t)y * width + x) * 3;
                    bool differs = memcmp(&cut[at], &plain[at], 3) != 0;
                    bool on_row = y >= cut_rect.y0 - border && y < cut_rect.y1 + border;
                    if (differs && (!on_row || x >= right))
                        beyond++;
                    // The last eighth of the row: the cut name reaches it.
                    if (differs && on_row && x >= cut_rect.x1 - (cut_rect.x1 - cut_rect.x0) / 8 && x < right)
                        tail++;
                }
            EXPECT_EQ(beyond, 0) << "drawn off the row";
            EXPECT_GT(tail, 0) << "the row's end is empty";
        }
    }
    for (int i = 0; i < LIST_PAGE_ROWS; i++)
        race_items.demo_rows[i].label = nullptr;
}
