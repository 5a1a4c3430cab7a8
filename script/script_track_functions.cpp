// The natives of kz that read the terrain and move the track's objects:
// ground height and tile, statue poses and places, billboard places, sizes
// and colours. Script indices count from the first object of the track's
// own files. The tables keep finite numbers only: a move with a value that
// is not finite is refused and changes nothing.
#include "script/script_functions.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "core/alloc.h"
#include "script/script_vm.h"
#include "track/objects.h"
#include "track/terrain.h"

namespace {

// Sizes of the pose buffers for the most parts a statue may have: three floats per part for a
// centre or offset, nine for a rotation. A pose with fewer parts uses only the first 3 × count and
// 9 × count of them.
enum { POSE_CENTRES = 3 * STATUE_POSE_PARTS, POSE_ROTATIONS = 9 * STATUE_POSE_PARTS };

// Stops at the first NaN or infinity. A count of zero or less passes, since the loop never runs.
int all_finite(const float *values, int count)
{
    for (int i = 0; i < count; i++)
        if (!std::isfinite(values[i]))
            return 0;
    return 1;
}

// Any statue of the table: negative script indices reach the statues made
// before the file's.
Statue *statue_argument(duk_context *ctx)
{
    // The sum is taken in long long so that a script index near either int limit cannot overflow.
    // For example, a file start of 10 and a script index of -3 reach statue 7, while -11 gives -1
    // and is refused.
    long long index = (long long)statue_file_start + script_int_argument(ctx, 0, INT_MIN);
    return index >= 0 && index < statue_table.count ? get_statue((int)index) : nullptr;
}

// Only the billboards of the track's file.
Billboard *billboard_argument(duk_context *ctx)
{
    // Negatives are refused before the add, so a script can never reach billboards made before the
    // track's file.
    int i = script_int_argument(ctx, 0, -1);
    if (i < 0)
        return nullptr;
    long long index = (long long)billboard_file_start + i;
    return index < billboard_table.count ? get_billboard((int)index) : nullptr;
}

float ground_height(float x, float z)
{
    const Terrain *terrain = current_terrain;
    // With no terrain or no height field, the ground is at height 0.
    return terrain && terrain->heights ? sample_ground_height(terrain, x, z) : 0.0f;
}

void mark_statues_changed(void)
{
    // With no terrain the move is still kept, but nothing is flagged.
    if (current_terrain)
        current_terrain->change_state = 7;
}

// Cell of a tile-map axis: clamped to the map before it is truncated.
int tile_cell(double coordinate, double tile_size, int tiles)
{
    // The quotient is clamped before the cast, so a huge or infinite coordinate never reaches an
    // int conversion. With tile size 8 and 16 tiles: coordinate 20 gives 2.5, so cell 2; -5 gives
    // cell 0; 1000 gives cell 15.
    double c = coordinate / tile_size;
    if (!(c > 0.0))
        return 0;   // also a NaN
    if (c >= (double)(tiles - 1))
        return tiles - 1;
    return (int)c;
}

uint8_t colour_byte(double v)
{
    // Negative values, zero and NaN give 0. Anything above 1, infinity too, gives 255. In between
    // the value is rounded to nearest, so 0.5 gives floor(128.0), which is 128.
    if (!(v > 0.0))
        return 0;   // also a NaN
    if (v > 1.0)
        v = 1.0;
    return (uint8_t)floor(v * 255.0 + 0.5);
}

}  // namespace

duk_ret_t kz_get_elevation(duk_context *ctx)
{
    // Both coordinates are read as floats before sampling.
    return return_script_number(ctx, ground_height(script_float_argument(ctx, 0), script_float_argument(ctx, 1)));
}

duk_ret_t kz_get_tile_number(duk_context *ctx)
{
    const Terrain *terrain = current_terrain;
    if (!terrain || !terrain->tile_map || !(terrain->cell > 0.0f))
        return return_script_number(ctx, 0);
    int tiles = terrain_tile_side(terrain);
    // Each tile spans two height cells along each axis. The tile map is row-major with
    // terrain_tile_side entries per row.
    double size = 2.0 * terrain->cell;
    int column = tile_cell(script_number_argument(ctx, 0), size, tiles);
    int row = tile_cell(script_number_argument(ctx, 1), size, tiles);
    return return_script_number(ctx, terrain->tile_map[(size_t)row * tiles + column]);
}

duk_ret_t kz_pose_statue(duk_context *ctx)
{
    // Every read first: a getter may throw, and nothing is allocated yet.
    float centres[POSE_CENTRES], offsets[POSE_CENTRES], rotations[POSE_ROTATIONS];
    script_get_floats(ctx, 2, centres, POSE_CENTRES);
    script_get_floats(ctx, 3, offsets, POSE_CENTRES);
    script_get_floats(ctx, 4, rotations, POSE_ROTATIONS);
    // The count is read only after the three arrays, keeping all reads ahead of any change.
    int count = script_int_argument(ctx, 1, 0);
    Statue *statue = statue_argument(ctx);
    // Bounding count by STATUE_POSE_PARTS keeps the finiteness checks and the copies below within
    // the stack buffers.
    if (!statue || count < 1 || count > STATUE_POSE_PARTS || !all_finite(centres, 3 * count) ||
        !all_finite(offsets, 3 * count) || !all_finite(rotations, 9 * count))
        return return_script_number(ctx, 0);
    // Storage is made only for a statue with no pose yet. After that, a pose with a different part
    // count is refused.
    if (statue->pose_count != count) {
        if (statue->pose_count != 0)
            return return_script_number(ctx, 0);   // fixed by the first pose
        float *c = (float *)checked_malloc(sizeof(float) * 3 * count);
        float *t = (float *)checked_malloc(sizeof(float) * 3 * count);
        float *r = (float *)checked_malloc(sizeof(float) * 9 * count);
        // All three blocks are taken before any old one is freed. If an allocation fails, the
        // statue keeps its previous pose and storage.
        if (!c || !t || !r) {
            checked_free(c);
            checked_free(t);
            checked_free(r);
            return return_script_number(ctx, 0);
        }
        checked_free(statue->pose_centres);
        checked_free(statue->pose_offsets);
        checked_free(statue->pose_rotations);
        statue->pose_centres = c;
        statue->pose_offsets = t;
        statue->pose_rotations = r;
        statue->pose_count = count;
    }
    // With the count fixed, a later pose overwrites the same arrays in place.
    memcpy(statue->pose_centres, centres, sizeof(float) * 3 * count);
    memcpy(statue->pose_offsets, offsets, sizeof(float) * 3 * count);
    memcpy(statue->pose_rotations, rotations, sizeof(float) * 9 * count);
    return return_script_number(ctx, 1);
}

duk_ret_t kz_move_statue(duk_context *ctx)
{
    Statue *statue = statue_argument(ctx);
    float v[4];
    for (int i = 0; i < 4; i++)
        v[i] = script_float_argument(ctx, 1 + i);
    // Statues with a shape are refused.
    if (!statue || statue->shape || !all_finite(v, 4))
        return return_script_number(ctx, 0);
    // The file's place is kept before the first field changes.
    keep_statue_file_place(statue);
    // A whole copy is taken so that a placement giving a non-finite height, yaw power or
    // orientation can be undone completely.
    Statue before = *statue;
    statue->x = v[0];
    statue->height_offset = v[1];
    statue->z = v[2];
    statue->yaw = v[3];
    statue->yaw_power = statue_yaw_power(v[3]);
    place_statue(statue);
    if (!std::isfinite(statue->y) || !std::isfinite(statue->yaw_power) || !all_finite(statue->orientation, 9)) {
        *statue = before;
        return return_script_number(ctx, 0);
    }
    mark_statues_changed();
    return return_script_number(ctx, 1);
}

duk_ret_t kz_move_statue_absolute(duk_context *ctx)
{
    float matrix[9];
    // The matrix is read before the statue is looked up, matching the read-first order used in
    // kz_pose_statue.
    script_get_floats(ctx, 4, matrix, 9);
    float v[3];
    for (int i = 0; i < 3; i++)
        v[i] = script_float_argument(ctx, 1 + i);
    Statue *statue = statue_argument(ctx);
    if (!statue || statue->shape || !all_finite(v, 3) || !all_finite(matrix, 9))
        return return_script_number(ctx, 0);
    keep_statue_file_place(statue);
    statue->x = v[0];
    statue->y = v[1];
    statue->z = v[2];
    // The script's matrix is read column-major (element row + 3 × column) and stored row-major.
    // Height is taken as given and not placed on the ground.
    for (int row = 0; row < 3; row++)
        for (int column = 0; column < 3; column++)
            statue->orientation[row * 3 + column] = matrix[row + 3 * column];
    mark_statues_changed();
    return return_script_number(ctx, 1);
}

duk_ret_t kz_move_billboard(duk_context *ctx)
{
    Billboard *billboard = billboard_argument(ctx);
    float x = script_float_argument(ctx, 1), height = script_float_argument(ctx, 2),
          z = script_float_argument(ctx, 3);
    if (!billboard || !std::isfinite(x) || !std::isfinite(height) || !std::isfinite(z))
        return return_script_number(ctx, 0);
    // The height is relative to the ground. A huge finite sum can still overflow to infinity, and
    // that move is refused.
    float y = ground_height(x, z) + height;
    if (!std::isfinite(y))
        return return_script_number(ctx, 0);
    keep_billboard_file_place(billboard);
    billboard->x = x;
    billboard->y = y;
    billboard->z = z;
    return return_script_number(ctx, 1);
}

duk_ret_t kz_move_billboard_absolute(duk_context *ctx)
{
    Billboard *billboard = billboard_argument(ctx);
    float v[3];
    for (int i = 0; i < 3; i++)
        v[i] = script_float_argument(ctx, 1 + i);
    if (!billboard || !all_finite(v, 3))
        return return_script_number(ctx, 0);
    keep_billboard_file_place(billboard);
    billboard->x = v[0];
    billboard->y = v[1];
    billboard->z = v[2];
    return return_script_number(ctx, 1);
}

// Only finiteness is checked, so a zero or negative width is stored as given.
duk_ret_t kz_size_billboard(duk_context *ctx)
{
    Billboard *billboard = billboard_argument(ctx);
    float width = script_float_argument(ctx, 1);
    if (!billboard || !std::isfinite(width))
        return return_script_number(ctx, 0);
    keep_billboard_file_place(billboard);
    billboard->width = width;
    return return_script_number(ctx, 1);
}

duk_ret_t kz_color_billboard(duk_context *ctx)
{
    Billboard *billboard = billboard_argument(ctx);
    if (!billboard)
        return return_script_number(ctx, 0);
    keep_billboard_file_place(billboard);
    // The place is kept even though only the colour changes. Each channel is clamped by
    // colour_byte, so no value can be refused.
    for (int i = 0; i < 4; i++)
        billboard->colour[i] = colour_byte(script_number_argument(ctx, 1 + i));
    return return_script_number(ctx, 1);
}
