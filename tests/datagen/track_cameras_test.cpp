// The default track's trackside cameras as a watcher meets them: each one,
// drawn by the game as it stands when the track loads (looking its fixed
// way), shows a good stretch of the course near enough to follow the
// riders on it. Each frame's depth is read back and every sampled pixel
// turned into the point of the world it shows.
#include "default_track_model.h"
#include "gamedata_fixture.h"

#include "app/default_data.h"
#include "app/track_settings.h"
#include "platform/window.h"
#include "render/camera_views.h"
#include "render/gl_extensions.h"
#include "render/overlay.h"
#include "render/scene.h"
#include "support/render_fixtures.h"
#include "tools/datagen/gen_track.h"
#include "track/lighting.h"
#include "track/track.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

const int WIDTH = 1280, HEIGHT = 720;
const int STEP = 8;                 // pixels between samples, both ways
const float NEAR_ENOUGH = 300.0f;   // feet: a rider there is still a rider

struct TrackCameras : testing::Test {
    GameWindow *window = nullptr;
    TrackModel model = {};
    void SetUp() override
    {
        ASSERT_FALSE(gamedata_dir().empty()) << "RUTLINE_GAMEDATA is not set";
        use_game_data(gamedata_dir() + "/data");
        window = open_test_gl_window(WIDTH, HEIGHT);
        if (!window)
            GTEST_SKIP() << "no display";
        window_width = WIDTH;
        window_height = HEIGHT;
        ASSERT_NO_FATAL_FAILURE(load_default_track_with_model(&model));
    }
    void TearDown() override
    {
        free_default_track_with_model(&model);
        if (window)
            close_test_gl_window(window);
    }

    // The share of the frame (0..1) that shows the course's surface within
    // NEAR_ENOUGH of the eye, for the camera drawn as the game draws it.
    double course_share(const TrackCamera *camera)
    {
        float eye[3] = {camera->x, camera->y, camera->z}, rotation[9];
        camera_matrix_from_angles(rotation, camera->pitch, camera->yaw);
        render_scene(eye, rotation, camera->fov, -1);
        std::vector<float> depth((size_t)WIDTH * HEIGHT);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, WIDTH, HEIGHT, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
        const double n = track_lighting.near_plane, f = track_lighting.far_plane;
        int samples = 0, course = 0;
        for (int py = STEP / 2; py < HEIGHT; py += STEP)
            for (int px = STEP / 2; px < WIDTH; px += STEP) {
                samples++;
                double z = depth[(size_t)py * WIDTH + px];
                if (z >= 1.0)
                    continue;   // sky
                // Along the view: from the depth's projection back to feet.
                double d = 2.0 * n * f / ((f + n) - (2.0 * z - 1.0) * (f - n));
                double right = ((px + 0.5) / WIDTH * 2.0 - 1.0) * view_half_width * d;
                double up = ((py + 0.5) / HEIGHT * 2.0 - 1.0) * view_half_height * d;
                double world[3];
                for (int i = 0; i < 3; i++)
                    world[i] = eye[i] + rotation[3 * i] * right + rotation[3 * i + 1] * up - rotation[3 * i + 2] * d;
                double dx = world[0] - eye[0], dy = world[1] - eye[1], dz = world[2] - eye[2];
                if (dx * dx + dy * dy + dz * dz > (double)NEAR_ENOUGH * NEAR_ENOUGH)
                    continue;
                float lateral;
                int near = nearest_centre_point(&model, (float)world[0], (float)world[2], 40.0f, &lateral);
                course += near >= 0 && std::fabs(lateral) <= model.points[near].width * 0.5f;
            }
        return samples ? (double)course / samples : 0.0;
    }
};

}  // namespace

// Every camera of the cameras file: at least 6% of its picture is the
// course within 300 feet (a camera looking past the course, or at it only
// far off across the hills, shows next to none).
TEST_F(TrackCameras, EachCameraShowsAStretchOfTheCourseNearBy)
{
    ASSERT_GE(track_cameras.count, 4);
    for (int k = 0; k < track_cameras.count; k++) {
        const TrackCamera *camera = &((const TrackCamera *)track_cameras.data)[k];
        SCOPED_TRACE("camera " + std::to_string(k + 1));
        EXPECT_GE(course_share(camera), 0.06) << "at " << camera->x << ", " << camera->y << ", " << camera->z;
    }
}
