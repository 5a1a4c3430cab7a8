// The pieces drawn over a race's view: the track cameras' ticker and lap
// box, the tachometer, the status lines and a menu's screen. In windows
// from 800x600 to 21:9, in every view, with a menu open or closed, each
// piece shown lies inside the window and none covers another; the
// rectangles are the ones the drawing places its pieces by. Where the
// window fits the test's screen, each piece is drawn alone and read back:
// what it draws lies inside its rectangle, clear of the window's edges
// where it does not reach them on purpose.
#include "app/hud.h"
#include "app/main_loop.h"
#include "app/menu.h"
#include "app/race_overlay.h"
#include "app/shell.h"
#include "app/widget_draw.h"
#include "datagen/gamedata_fixture.h"
#include "render/camera_views.h"
#include "render/font.h"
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
#include <vector>

namespace {

struct Size {
    int width, height;
};

// From 4:3 to 21:9; the first three fit the test's screen.
const Size SIZES[] = {{800, 600}, {1024, 768}, {1280, 720}, {1920, 1080}, {2560, 1080}, {3440, 1440}};

struct Piece {
    const char *name;
    WidgetRect rect;
};

std::string describe(const WidgetRect &r)
{
    return "(" + std::to_string(r.x0) + "," + std::to_string(r.y0) + ")-(" + std::to_string(r.x1) + "," +
           std::to_string(r.y1) + ")";
}

// The pieces a view shows in a window, as the drawing decides: the
// instruments in the rider's and chase views while no menu is shown, the
// ticker and lap box over a track camera, each unless a shown menu's
// screen meets it, and two status lines below the ticker's reach.
std::vector<Piece> pieces_shown(int view, int track_camera, Size size, int menu)
{
    int w = size.width, h = size.height;
    std::vector<Piece> pieces;
    if (menu)
        pieces.push_back({"menu screen", menu_screen_rect(w, h)});
    if ((view == VIEW_RIDER || view == VIEW_CHASE) && !menu)
        pieces.push_back({"tachometer", tachometer_rect(w, h)});
    camera_index = track_camera;
    if (view == VIEW_CAMERA && is_broadcast_overlay_shown()) {
        WidgetRect ticker = ticker_strip_rect(w, h), lap_box = lap_box_rect(w, h);
        if (is_hud_panel_clear(ticker, w, h, menu))
            pieces.push_back({"ticker", ticker});
        if (is_hud_panel_clear(lap_box, w, h, menu))
            pieces.push_back({"lap box", lap_box});
    }
    WidgetRect lines = place_hud_lines(h, 0.0f, hud_top_in_view(view), 12.0f, 2);
    if (is_hud_panel_clear(lines, w, h, menu))
        pieces.push_back({"status lines", lines});
    camera_index = -1;
    return pieces;
}

}  // namespace

TEST(HudPieces, EveryPieceLiesInsideTheWindowAndNoneCoversAnother)
{
    struct View {
        const char *name;
        int view, camera;
    } views[] = {{"rider", VIEW_RIDER, -1}, {"chase", VIEW_CHASE, -1}, {"track camera", VIEW_CAMERA, 0},
                 {"free camera", VIEW_CAMERA, -1}};
    int ticker_cases = 0, tachometer_cases = 0;
    for (const Size &size : SIZES)
        for (const View &v : views)
            for (int menu = 0; menu <= 1; menu++) {
                SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + ", " + v.name +
                             (menu ? ", a menu open" : ""));
                std::vector<Piece> pieces = pieces_shown(v.view, v.camera, size, menu);
                for (const Piece &p : pieces) {
                    ticker_cases += !strcmp(p.name, "ticker");
                    tachometer_cases += !strcmp(p.name, "tachometer");
                    EXPECT_TRUE(p.rect.x0 >= 0 && p.rect.y0 >= 0 && p.rect.x1 <= size.width &&
                                p.rect.y1 <= size.height && p.rect.x0 < p.rect.x1 && p.rect.y0 < p.rect.y1)
                        << p.name << " at " << describe(p.rect) << " leaves the window";
                    // The tachometer's ring reaches its face's edge: the face
                    // stands clear of the corner, or the window cuts the ring.
                    if (!strcmp(p.name, "tachometer")) {
                        EXPECT_TRUE(p.rect.x1 <= size.width - size.height / 100 &&
                                    p.rect.y1 <= size.height - size.height / 100)
                            << "the tachometer at " << describe(p.rect) << " reaches the window's corner";
                    }
                }
                for (size_t i = 0; i < pieces.size(); i++)
                    for (size_t j = i + 1; j < pieces.size(); j++)
                        EXPECT_FALSE(rects_meet(pieces[i].rect, pieces[j].rect))
                            << pieces[i].name << " " << describe(pieces[i].rect) << " meets " << pieces[j].name
                            << " " << describe(pieces[j].rect);
            }
    // The ticker shows over a track camera with no menu, the tachometer in
    // the rider's and chase views: every size had both.
    EXPECT_EQ(ticker_cases, (int)std::size(SIZES));
    EXPECT_EQ(tachometer_cases, 2 * (int)std::size(SIZES));
}

namespace {

// A frame read back, y counted from the window's top.
struct Frame {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    const unsigned char *at(int x, int y) const { return &rgb[((size_t)(height - 1 - y) * width + x) * 3]; }
};

// The pixels where two frames differ, as a rectangle (x1, y1 past the
// last); x0 = -1 when they do not.
WidgetRect difference(const Frame &a, const Frame &b)
{
    WidgetRect d = {-1, -1, -1, -1};
    for (int y = 0; y < a.height; y++)
        for (int x = 0; x < a.width; x++)
            if (memcmp(a.at(x, y), b.at(x, y), 3)) {
                if (d.x0 < 0) {
                    d = {x, y, x + 1, y + 1};
                    continue;
                }
                d.x0 = std::min(d.x0, x), d.y0 = std::min(d.y0, y);
                d.x1 = std::max(d.x1, x + 1), d.y1 = std::max(d.y1, y + 1);
            }
    return d;
}

bool inside(const WidgetRect &drawn, const WidgetRect &rect)
{
    return drawn.x0 >= rect.x0 && drawn.y0 >= rect.y0 && drawn.x1 <= rect.x1 && drawn.y1 <= rect.y1;
}

struct HudPiecesDrawn : LapFixture {
    GameWindow *window = nullptr;
    Size size = {};

    void SetUp() override
    {
        LapFixture::SetUp();
        if (gamedata_dir().empty())
            GTEST_SKIP() << "no generated data";
        use_game_data(gamedata_dir() + "/data");
        menu_state = MENU_NONE;
        camera_index = -1;
        // Four riders a second apart at each gate, so that the ticker shows
        // gaps; the race has laps to go, so that the lap box shows its lap.
        for (int slot = 1; slot <= 4; slot++)
            add_rider(slot, steady_times(6, 200, 128 * slot), RIDER_ROBOT, std::to_string(slot + 10).c_str());
        set_running_order({1, 2, 3, 4});
        race_settings.final_lap = 3;
        current_tic = 5000;
        // The strip at the moment its third box starts 43 lines in: that
        // box's gap runs to the window's right edge.
        current_time = 10.0;
    }
    void TearDown() override
    {
        close();
        menu_state = MENU_NONE;
        camera_index = -1;
        tach_texture = 0;
        LapFixture::TearDown();
    }
    void open(Size s)
    {
        close();
        window = open_test_gl_window(s.width, s.height);
        ASSERT_NE(window, nullptr) << "no display";
        size = s;
        window_width = s.width;
        window_height = s.height;
        load_fonts();
        tach_texture = load_texture("!@tach.png");
        ASSERT_NE(tach_texture, 0);
    }
    void close()
    {
        if (!window)
            return;
        free_fonts();
        close_test_gl_window(window);
        window = nullptr;
        tach_texture = 0;
    }
    // A frame over a plain ground with the drawing, read back.
    Frame draw(const std::function<void()> &drawing)
    {
        glClearColor(0.3f, 0.45f, 0.8f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        set_projection((float)size.width, (float)size.height, 90.0f);
        begin_draw_step();
        drawing();
        end_draw_step();
        Frame frame;
        frame.width = size.width;
        frame.height = size.height;
        frame.rgb.resize((size_t)size.width * size.height * 3);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, size.width, size.height, GL_RGB, GL_UNSIGNED_BYTE, frame.rgb.data());
        return frame;
    }
    float overlay_lines() const { return 40.0f * (float)size.width / (float)size.height; }
};

}  // namespace

// Each piece drawn alone lies inside its rectangle. The tachometer's face
// stands clear of the window's right and bottom edges; the ticker reaches
// across the window's top on purpose, and the lap box to its right edge.
TEST_F(HudPiecesDrawn, EachPieceDrawsInsideItsRectangle)
{
    for (const Size &s : {SIZES[0], SIZES[1], SIZES[2]}) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        ASSERT_NO_FATAL_FAILURE(open(s));
        Frame bare = draw([] {});
        float lines = overlay_lines();
        WidgetRect ticker = difference(draw([lines] { draw_ticker(lines); }), bare);
        WidgetRect lap_box = difference(draw([lines] { draw_lap_box(lines); }), bare);
        // The pit board stands in the left half: the right half holds the
        // tachometer alone.
        Frame instruments = draw([] { draw_race_overlay(2); });
        for (int y = 0; y < s.height; y++)
            memcpy(instruments.rgb.data() + (size_t)y * s.width * 3, bare.rgb.data() + (size_t)y * s.width * 3,
                   (size_t)(s.width / 2) * 3);
        WidgetRect tachometer = difference(instruments, bare);
        ASSERT_GE(ticker.x0, 0);
        ASSERT_GE(lap_box.x0, 0);
        ASSERT_GE(tachometer.x0, 0);
        EXPECT_TRUE(inside(ticker, ticker_strip_rect(s.width, s.height)))
            << describe(ticker) << " outside " << describe(ticker_strip_rect(s.width, s.height));
        EXPECT_TRUE(inside(lap_box, lap_box_rect(s.width, s.height)))
            << describe(lap_box) << " outside " << describe(lap_box_rect(s.width, s.height));
        EXPECT_TRUE(inside(tachometer, tachometer_rect(s.width, s.height)))
            << describe(tachometer) << " outside " << describe(tachometer_rect(s.width, s.height));
        // What the tachometer draws is inset from the corner: its ring shows whole.
        EXPECT_LE(tachometer.x1, s.width - s.height / 100) << "the tachometer reaches the right edge";
        EXPECT_LE(tachometer.y1, s.height - s.height / 100) << "the tachometer reaches the bottom edge";
        // The drawn lap box and ticker share no pixel.
        EXPECT_FALSE(rects_meet(ticker, lap_box)) << "ticker " << describe(ticker) << ", lap box " << describe(lap_box);
    }
}

// Watching from a track camera, Escape opens a menu: the frame over the
// menu's screen is the menu's alone, nothing of the ticker under its
// title. Beside the menu in a wide window the lap box still shows.
TEST_F(HudPiecesDrawn, TheTickerStandsAsideForAMenu)
{
    camera_index = 0;
    for (const Size &s : {SIZES[0], SIZES[2]}) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        ASSERT_NO_FATAL_FAILURE(open(s));
        menu_state = MENU_NEW_RACE;
        menu_selection = 0;
        Frame menu = draw([] { draw_menu(); });
        Frame both = draw([] {
            draw_broadcast_overlay();
            draw_menu();
        });
        WidgetRect screen = menu_screen_rect(s.width, s.height);
        int under = 0;
        for (int y = std::max(screen.y0, 0); y < std::min(screen.y1, s.height); y++)
            for (int x = std::max(screen.x0, 0); x < std::min(screen.x1, s.width); x++)
                under += memcmp(menu.at(x, y), both.at(x, y), 3) != 0;
        EXPECT_EQ(under, 0) << "pixels of the ticker or lap box show through the menu's screen";
        WidgetRect shown = difference(both, menu);
        WidgetRect lap_box = lap_box_rect(s.width, s.height);
        if (rects_meet(lap_box, screen)) {
            EXPECT_LT(shown.x0, 0) << "the lap box shows under the menu at " << describe(shown);
        } else {
            EXPECT_TRUE(shown.x0 >= 0 && inside(shown, lap_box)) << "beside the menu only the lap box shows";
        }
        menu_state = MENU_NONE;
    }
}
