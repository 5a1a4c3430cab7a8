// The sky over the rim's crest as the player sees it from the rider view on
// the start straight, riding flat out from the gate: the scene with the
// race overlay and the HUD drawn over it as the main loop draws them. Where
// the scene shows sky in the band over the crest, the frame still shows
// that sky, with no shape drawn over it.
#include "app/default_data.h"
#include "app/graphics_settings.h"
#include "app/hud.h"
#include "app/race_overlay.h"
#include "bike/bike_getters.h"
#include "bike/bike_state.h"
#include "core/message.h"
#include "datagen/gamedata_fixture.h"
#include "race/headless_race.h"
#include "race/race_control.h"
#include "race/race_fixture.h"
#include "race/race_state.h"
#include "render/camera_views.h"
#include "render/font.h"
#include "render/gl_extensions.h"
#include "render/overlay.h"
#include "render/scene.h"
#include "starting_state.h"
#include "support/render_fixtures.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

const int WIDTH = 480, HEIGHT = 270, PLAYER = 19;

struct StartStraightSky : testing::Test {
    GameWindow *window = nullptr;
    void SetUp() override
    {
        if (gamedata_dir().empty())
            GTEST_SKIP() << "no generated data";
        use_game_data(gamedata_dir() + "/data");
        window = open_test_gl_window(WIDTH, HEIGHT);
        if (!window)
            GTEST_SKIP() << "no display";
        restore_starting_settings();
        window_width = WIDTH;
        window_height = HEIGHT;
        load_fonts();
    }
    void TearDown() override
    {
        free_race_world();
        free_fonts();
        if (window)
            close_test_gl_window(window);
        restore_starting_settings();
    }
};

}  // namespace

TEST_F(StartStraightSky, NothingButSkyOverTheCrest)
{
    // The gates New Race first offers: the player among robots.
    HeadlessRace race{};
    race.track = DEFAULT_TRACK_FOLDER;
    for (int slot : {17, 18, 20, 21, 22})
        race.slot_codes[slot] = SLOT_ROBOT;
    race.slot_codes[PLAYER] = SLOT_PLAYER;
    race.laps = 3;
    ASSERT_EQ(start_headless_race(&race), 1);
    BikeState *bike = get_slot_bike(PLAYER);
    ASSERT_NE(bike, nullptr);
    followed_slot = PLAYER;
    const dReal *start = dBodyGetPosition(bike->frame_body);
    dVector3 forward;
    dBodyVectorToWorld(bike->frame_body, 0, 0, -1, forward);
    Straight way = {start[0] + forward[0] * 3000.0, start[2] + forward[2] * 3000.0};
    run_headless_tics(race_settings.start_tic - current_tic + 1, nullptr, nullptr);

    std::vector<uint8_t> scene((size_t)WIDTH * HEIGHT * 3), frame(scene.size());
    std::vector<float> depth((size_t)WIDTH * HEIGHT);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    std::string shapes;
    int sky = 0;
    // Six seconds from the drop, a look every quarter second.
    for (int step = 0; step < 24; step++) {
        run_headless_tics(TIC_RATE / 4, flat_out, &way);
        draw_rider_camera_view(get_rider_body(bike), PLAYER);
        glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGB, GL_UNSIGNED_BYTE, scene.data());
        glReadPixels(0, 0, WIDTH, HEIGHT, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
        draw_race_overlay(PLAYER);
        draw_hud(PLAYER, 0, 0);
        glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGB, GL_UNSIGNED_BYTE, frame.data());
        // The band over the crest: from just under the middle of the view
        // to a quarter of its height above, clear of the corners'
        // instruments.
        int drawn = 0, x0 = WIDTH, x1 = -1, y0 = HEIGHT, y1 = -1;
        for (int y = HEIGHT * 45 / 100; y < HEIGHT * 75 / 100; y++)
            for (int x = WIDTH * 15 / 100; x < WIDTH * 85 / 100; x++) {
                size_t i = (size_t)y * WIDTH + x;
                if (depth[i] < 1.0f)
                    continue;   // the ground, a tree or a rider
                sky++;
                if (near_colour(&frame[i * 3], &scene[i * 3], 2))
                    continue;
                drawn++;
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
        if (drawn && shapes.size() < 2000)
            shapes += "at " + std::to_string(step * 0.25 + 0.25) + " s: " + std::to_string(drawn) +
                      " pixels of sky covered, x " + std::to_string(x0) + ".." + std::to_string(x1) + ", y " +
                      std::to_string(y0) + ".." + std::to_string(y1) + "\n";
    }
    EXPECT_TRUE(shapes.empty()) << shapes;
    EXPECT_GT(sky, 24 * WIDTH * HEIGHT / 20) << "the band shows sky";
}
