// The default track's hollow and its rim as the game loads them: no grass
// face steeper than a bike climbs, no face so steep that the ground's
// flat-laid texture is drawn out past 2:1, and the land a rider can reach
// from the course closed in by rock, from every place of which (and from
// every trackside camera) land hides every edge of the terrain; and the
// ground's tiles meet over the rim without a seam.
#include "default_track_model.h"
#include "gamedata_fixture.h"

#include "platform/window.h"
#include "render/image.h"
#include "render/texture.h"
#include "support/render_fixtures.h"
#include "tools/datagen/gen_track.h"
#include "track/lighting.h"
#include "track/terrain.h"
#include "track/timing.h"

#include <cmath>
#include <array>
#include <cstring>
#include <string>
#include <deque>
#include <map>
#include <vector>

namespace {

struct TheRim : DefaultTrackWithModel {
    Terrain *terrain = nullptr;
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(DefaultTrackWithModel::SetUp());
        terrain = current_terrain;
        ASSERT_NE(terrain, nullptr);
    }

    int cells() const
    {
        return terrain->side - 1;
    }
    const TileInfo *tile_of_cell(int column, int row) const
    {
        return terrain_tile_at(terrain, ((float)column + 0.5f) * terrain->cell, ((float)row + 0.5f) * terrain->cell);
    }
    static bool named(const TileInfo *tile, const char *start)
    {
        return strncmp(tile->name, start, strlen(start)) == 0;
    }
    // Feet up for a foot across on the steeper of the cell's two faces, as
    // the game's own face normals have them.
    float steepness(int column, int row)
    {
        float steepest = 0.0f;
        for (int half = 0; half < 2; half++) {
            const float *n = get_triangle_normal(terrain, 2 * column + half, row);
            steepest = std::fmax(steepest, std::sqrt(std::fmax(0.0f, 1.0f - n[1] * n[1])) / n[1]);
        }
        return steepest;
    }
    // Brightness of a cell seen from afar: the mean of its tile's image
    // (when with_tiles) under the game's shading of the ground there.
    float seen_brightness(int column, int row, bool with_tiles)
    {
        uint8_t shade[3];
        shade_terrain_point(terrain, column, row, shade);
        float light = (float)(shade[0] + shade[1] + shade[2]) / (3.0f * 255.0f);
        if (!with_tiles)
            return light;
        const TileInfo *tile = tile_of_cell(column, row);
        auto known = tile_brightness.find(tile);
        if (known == tile_brightness.end()) {
            uint8_t *image = nullptr;
            int width = 0, height = 0;
            double sum = 0.0;
            EXPECT_TRUE(read_rgba_image(get_texture_name(tile->texture), &image, &width, &height)) << tile->name;
            for (int i = 0; i < width * height; i++)
                sum += image[4 * i] + image[4 * i + 1] + image[4 * i + 2];
            checked_free(image);
            float mean = width * height > 0 ? (float)(sum / (3.0 * 255.0 * width * height)) : 0.0f;
            known = tile_brightness.emplace(tile, mean).first;
        }
        return light * known->second;
    }
    std::map<const TileInfo *, float> tile_brightness;

    // A tile's image (RGBA, TILE_SIDE a side), read once.
    static const int TILE_SIDE = 64;
    const std::vector<uint8_t> &tile_image(const TileInfo *tile)
    {
        auto known = tile_images.find(tile);
        if (known == tile_images.end()) {
            uint8_t *image = nullptr;
            int width = 0, height = 0;
            std::vector<uint8_t> pixels;
            EXPECT_TRUE(read_rgba_image(get_texture_name(tile->texture), &image, &width, &height)) << tile->name;
            if (width == TILE_SIDE && height == TILE_SIDE)
                pixels.assign(image, image + 4 * TILE_SIDE * TILE_SIDE);
            EXPECT_FALSE(pixels.empty()) << tile->name << " is " << width << " x " << height;
            checked_free(image);
            known = tile_images.emplace(tile, std::move(pixels)).first;
        }
        return known->second;
    }
    std::map<const TileInfo *, std::vector<uint8_t>> tile_images;
    // Mean difference of the colour channels (0..255) between two rows of
    // texels of the shown part (the middle 7/8): texels (x, y) + k step of
    // a and b for the shown k.
    static float texel_difference(const std::vector<uint8_t> &a, int ax, int ay, const std::vector<uint8_t> &b,
                                  int bx, int by, int step_x, int step_y)
    {
        const int SHOWN = TILE_SIDE * 7 / 8;
        double sum = 0.0;
        for (int k = 0; k < SHOWN; k++) {
            const uint8_t *p = &a[4 * ((ay + k * step_y) * TILE_SIDE + ax + k * step_x)];
            const uint8_t *q = &b[4 * ((by + k * step_y) * TILE_SIDE + bx + k * step_x)];
            for (int c = 0; c < 3; c++)
                sum += std::abs((int)p[c] - (int)q[c]);
        }
        return (float)(sum / (3.0 * SHOWN));
    }

    float ground(float x, float z) const
    {
        return sample_ground_height(terrain, x, z);
    }

    // Cells a rider reaches from the gate without crossing rock.
    std::vector<char> reachable_cells()
    {
        int n = cells();
        std::vector<char> seen((size_t)n * n, 0);
        const TimingGate &start = timing_gates[0];
        int c0 = (int)(start.x / terrain->cell), r0 = (int)(start.z / terrain->cell);
        std::deque<std::pair<int, int>> queue = {{c0, r0}};
        seen[(size_t)r0 * n + c0] = 1;
        while (!queue.empty()) {
            auto [c, r] = queue.front();
            queue.pop_front();
            const int steps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
            for (const auto &s : steps) {
                int a = c + s[0], b = r + s[1];
                if (a < 0 || b < 0 || a >= n || b >= n || seen[(size_t)b * n + a] || named(tile_of_cell(a, b), "rock"))
                    continue;
                seen[(size_t)b * n + a] = 1;
                queue.push_back({a, b});
            }
        }
        return seen;
    }

    // Whether land stands in the way from the eye to the point, looked at
    // from the point back, where the land that hides it is.
    bool land_between(const float *eye, const float *point) const
    {
        float dx = eye[0] - point[0], dy = eye[1] - point[1], dz = eye[2] - point[2];
        float length = std::hypot(dx, dz);
        int steps = (int)(length / 2.0f);
        for (int i = 1; i < steps; i++) {
            float u = (float)i / (float)steps;
            if (ground(point[0] + dx * u, point[2] + dz * u) > point[1] + dy * u)
                return true;
        }
        return false;
    }

    // Points along the terrain's edges at the height an eye sees them at:
    // the ground there, or the eye's own height where that is higher (a
    // look level or downward past the edge shows what lies below it).
    std::vector<std::array<float, 3>> edge_points(float eye_height) const
    {
        std::vector<std::array<float, 3>> points;
        float e = terrain->extent;
        for (float t = 0.0f; t <= e; t += 32.0f) {
            const float xz[4][2] = {{t, 0.0f}, {t, e}, {0.0f, t}, {e, t}};
            for (const auto &p : xz)
                points.push_back({p[0], std::fmax(ground(p[0], p[1]), eye_height), p[1]});
        }
        return points;
    }

    // The eyes, at each place, that see an edge of the terrain (none is
    // the pass), with the first in words.
    int eyes_seeing_an_edge(const std::vector<std::array<float, 3>> &eyes, std::string *first) const
    {
        int seeing = 0;
        for (const auto &eye : eyes)
            for (const auto &point : edge_points(eye[1])) {
                if (land_between(eye.data(), point.data()))
                    continue;
                if (!seeing++)
                    *first = "from (" + std::to_string(eye[0]) + ", " + std::to_string(eye[1]) + ", " +
                             std::to_string(eye[2]) + ") the edge at (" + std::to_string(point[0]) + ", " +
                             std::to_string(point[2]) + ")";
                break;
            }
        return seeing;
    }
};

}  // namespace

// Every face of the terrain: grass (plain or in a transition) is no steeper
// than GRASS_SLOPE_LIMIT; no face is drawn out past FACE_STRETCH_LIMIT.
TEST_F(TheRim, NoGrassFaceTooSteepToClimbAndNoFaceStretchedPastTwoToOne)
{
    int n = cells();
    float steepest_grass = 0.0f, steepest = 0.0f;
    int grass_at[2] = {0, 0}, face_at[2] = {0, 0}, rock_faces = 0;
    for (int row = 0; row < n; row++)
        for (int column = 0; column < n; column++) {
            float s = steepness(column, row);
            const TileInfo *tile = tile_of_cell(column, row);
            rock_faces += named(tile, "rock");
            if (named(tile, "grass") && s > steepest_grass) {
                steepest_grass = s;
                grass_at[0] = column, grass_at[1] = row;
            }
            if (s > steepest) {
                steepest = s;
                face_at[0] = column, face_at[1] = row;
            }
        }
    EXPECT_LE(steepest_grass, GRASS_SLOPE_LIMIT * 1.001f)
        << "grass at " << grass_at[0] << ", " << grass_at[1] << " is "
        << std::atan(steepest_grass) * 180.0 / M_PI << " degrees steep";
    EXPECT_LE(std::sqrt(1.0f + steepest * steepest), FACE_STRETCH_LIMIT)
        << "the face at " << face_at[0] << ", " << face_at[1] << " is " << std::atan(steepest) * 180.0 / M_PI
        << " degrees steep";
    // The rim's faces are there, and steep: rock where grass would be.
    EXPECT_GT(rock_faces, 20000);
    EXPECT_GT(steepest, 1.0f);
}

// The land a rider reaches from the gate without crossing rock ends well
// inside the terrain; from a grid over it, at a rider's eye and at a chase
// camera's, and from every trackside camera, land hides every edge.
TEST_F(TheRim, FromWhereARiderReachesAndFromTheCamerasLandHidesTheEdges)
{
    ASSERT_GT(timing_gate_count, 0);
    std::vector<char> reached = reachable_cells();
    int n = cells();
    float nearest_edge = terrain->extent;
    std::vector<std::array<float, 3>> eyes;
    for (int row = 0; row < n; row++)
        for (int column = 0; column < n; column++) {
            if (!reached[(size_t)row * n + column])
                continue;
            float x = (float)column * terrain->cell, z = (float)row * terrain->cell;
            nearest_edge = std::fmin(nearest_edge, std::fmin(std::fmin(x, z), std::fmin(terrain->extent - x, terrain->extent - z)));
            if (row % 48 == 0 && column % 48 == 0)
                for (float height : {5.0f, 15.0f})
                    eyes.push_back({x, ground(x, z) + height, z});
        }
    EXPECT_GT(nearest_edge, 100.0f) << "rideable land runs out to the terrain's edge";
    EXPECT_GT(eyes.size(), 2000u);
    for (int k = 0; k < track_cameras.count; k++) {
        const TrackCamera *camera = &((const TrackCamera *)track_cameras.data)[k];
        eyes.push_back({camera->x, camera->y, camera->z});
    }
    std::string first;
    EXPECT_EQ(eyes_seeing_an_edge(eyes, &first), 0) << first;
}

// The rim's rock seen from across the hollow is not one flat band: between
// rock cells a few feet apart, the shading of its relief alone and the
// shading with the stone's own colour both differ by a share of their
// brightness that shows (a smooth face of one stone differs by almost
// nothing).
TEST_F(TheRim, TheRockFaceVariesInShadeAndStoneFromPlaceToPlace)
{
    int n = cells();
    const int APART = 5;
    for (bool with_tiles : {false, true}) {
        SCOPED_TRACE(with_tiles ? "shading and stone" : "shading");
        double difference = 0.0, brightness = 0.0;
        int pairs = 0;
        for (int row = 0; row + APART < n; row += 3)
            for (int column = 0; column + APART < n; column += 3) {
                if (!named(tile_of_cell(column, row), "rock"))
                    continue;
                float here = seen_brightness(column, row, with_tiles);
                for (const auto &step : {std::array<int, 2>{APART, 0}, std::array<int, 2>{0, APART}}) {
                    int c = column + step[0], r = row + step[1];
                    if (!named(tile_of_cell(c, r), "rock"))
                        continue;
                    difference += std::fabs(here - seen_brightness(c, r, with_tiles));
                    brightness += here;
                    pairs++;
                }
            }
        ASSERT_GT(pairs, 5000);
        EXPECT_GT(difference / brightness, with_tiles ? 0.08 : 0.025) << "over " << pairs << " pairs of rock cells";
    }
}

// Where two squares of the rim (apron, face, crest and beyond) meet, the
// colours on either side of their border differ little more than
// neighbouring texels inside a tile do (a seam: more than twice as much,
// and 6 levels over): the squares' looks blend across the border through
// transitions, so no hard-edged square shows at the face.
TEST_F(TheRim, TheRimsTilesMeetWithoutASeam)
{
    const int FIRST = TILE_SIDE / 16, LAST = FIRST + TILE_SIDE * 7 / 8 - 1;
    int tiles = 1 << DEFAULT_TRACK.grid_exponent;
    float square = 2.0f * terrain->cell;
    // How much neighbouring texels inside a tile differ, across its columns
    // and its rows, over the shown part.
    std::map<const TileInfo *, float> inside;
    auto inner = [&](const TileInfo *tile) {
        auto known = inside.find(tile);
        if (known != inside.end())
            return known->second;
        const std::vector<uint8_t> &image = tile_image(tile);
        float sum = 0.0f;
        int count = 0;
        for (int k = FIRST; k < LAST && !image.empty(); k++) {
            sum += texel_difference(image, k, FIRST, image, k + 1, FIRST, 0, 1);
            sum += texel_difference(image, FIRST, k, image, FIRST, k + 1, 1, 0);
            count += 2;
        }
        float mean = count ? sum / (float)count : 0.0f;
        inside.emplace(tile, mean);
        return mean;
    };
    auto on_rim = [&](int i, int j) {
        RimPlace place;
        rim_place(&model, ((float)i + 0.5f) * square, ((float)j + 0.5f) * square, &place);
        return place.part != RIM_HOLLOW;
    };
    int borders = 0, seams = 0;
    std::string first;
    for (int j = 0; j + 1 < tiles; j++)
        for (int i = 0; i + 1 < tiles; i++) {
            if (!on_rim(i, j))
                continue;
            const TileInfo *here = tile_of_cell(2 * i, 2 * j);
            for (int across = 0; across < 2; across++) {
                int a = i + (across ? 0 : 1), b = j + (across ? 1 : 0);
                if (!on_rim(a, b))
                    continue;
                const TileInfo *there = tile_of_cell(2 * a, 2 * b);
                const std::vector<uint8_t> &p = tile_image(here), &q = tile_image(there);
                if (p.empty() || q.empty())
                    return;
                // The last shown texels of this square against the first of
                // the next, along the border.
                float border = across ? texel_difference(p, FIRST, LAST, q, FIRST, FIRST, 1, 0)
                                      : texel_difference(p, LAST, FIRST, q, FIRST, FIRST, 0, 1);
                float usual = 0.5f * (inner(here) + inner(there));
                borders++;
                if (border > 2.0f * usual + 6.0f && !seams++)
                    first = std::string(here->name) + " against " + there->name + " at square " +
                            std::to_string(i) + ", " + std::to_string(j) + (across ? " (+z)" : " (+x)") +
                            ": " + std::to_string(border) + " across the border, " + std::to_string(usual) +
                            " inside";
            }
        }
    EXPECT_GT(borders, 100000);
    EXPECT_EQ(seams, 0) << "of " << borders << " borders; the first: " << first;
}
