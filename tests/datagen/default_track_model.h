// The default track loaded from the generated data, with the centreline
// model of its design built beside it, for tests that hold the loaded files
// against the design; and a fixture that loads both over a small window.
#pragma once

#include "gamedata_fixture.h"

#include "app/default_data.h"
#include "bike/shape.h"
#include "platform/window.h"
#include "support/render_fixtures.h"
#include "tools/datagen/gen_track.h"
#include "track/track.h"

#include <gtest/gtest.h>

// Call through ASSERT_NO_FATAL_FAILURE; a window (for the track's textures)
// is the caller's.
inline void load_default_track_with_model(TrackModel *model)
{
    ASSERT_TRUE(scan_track_catalogue());
    set_track_folder(DEFAULT_TRACK_FOLDER);
    ASSERT_EQ(load_track(), 1);
    model->design = &DEFAULT_TRACK;
    int tiles = 1 << DEFAULT_TRACK.grid_exponent;
    model->side = 2 * tiles + 1;
    model->extent = DEFAULT_TRACK.cell * (float)(2 * tiles);
    ASSERT_TRUE(build_track_centreline(model));
}

inline void free_default_track_with_model(TrackModel *model)
{
    free_track_model(model);
    free_track();
    free_track_catalogue();
    set_track_folder(nullptr);
}

// The default track and its model, loaded in SetUp over a window of its
// own (for the track's textures) and freed in TearDown. A fixture that
// draws sets the window's size in its constructor.
struct DefaultTrackWithModel : testing::Test {
    GameWindow *window = nullptr;
    TrackModel model = {};
    int width = 64, height = 64;
    void SetUp() override
    {
        ASSERT_FALSE(gamedata_dir().empty()) << "RUTLINE_GAMEDATA is not set";
        use_game_data(gamedata_dir() + "/data");
        window = open_test_gl_window(width, height);
        ASSERT_NE(window, nullptr);
        ASSERT_NO_FATAL_FAILURE(load_default_track_with_model(&model));
    }
    void TearDown() override
    {
        free_default_track_with_model(&model);
        free_shape_cache();
        close_test_gl_window(window);
    }
};
