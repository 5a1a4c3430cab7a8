// The terrain mesh: the node bitmap rebuilt every frame from the camera,
// and the fans that draw the nodes back to front with their composited
// ground textures. A node's edge midpoint is emitted only next to a node
// drawn at its depth or finer, so coarse and fine fans meet without cracks.
#include "render/terrain_mesh.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "platform/log.h"
#include "render/gl_extensions.h"
#include "render/render_settings.h"
#include "render/shaders.h"
#include "render/view_volume.h"
#include "track/terrain.h"

TerrainFanSink terrain_fan_sink;
void *terrain_fan_sink_context;
int terrain_view_culling = 1;

// Per draw: the view volume of GL's matrices, when the nodes are culled to it.
static float view_planes[6][4];
// Set only by draw_terrain, and only when drawing to GL with terrain_view_culling on and
// view_planes_from_matrices succeeds; while it is 0, node_outside_view culls nothing.
static int have_view_planes;

// The eight fan directions (dx, dz), corners at the odd ones.
static const int fan_directions[8][2] = {{0, -1}, {-1, -1}, {-1, 0}, {-1, 1},
                                         {0, 1},  {1, 1},   {1, 0},  {1, -1}};

// Children nearest to farthest for each camera quadrant, and the fan start
// of the quadrant.
static const int child_order[4][4] = {{0, 1, 2, 3}, {1, 3, 0, 2}, {2, 0, 3, 1}, {3, 2, 1, 0}};
// The rotation, in fan directions, that turns the fan starts written in draw_terrain_node for
// quadrant 0 into those for the camera's quadrant q (bit 0: camera column at or past the node
// centre, bit 1: camera row at or past it); the fan helper adds it and masks with 7.
static const int quadrant_start[4] = {0, 6, 2, 4};
// Start and perimeter count of the single fan drawn for a child mask w (bits in near-to-far order)
// that draw_terrain_node's switch leaves to its default case; the other entries are not used. For
// w = 1 (only the nearest child set) in quadrant 0 the fan runs directions 2, 3, ..., 7, 0 and
// leaves out corner 1, which belongs to the nearest child.
static const int partial_start[16] = {0, 2, 0, 2, 0, 4, 0, 4, 6, 0, 0, 2, 6, 6, 0, 0};
static const int partial_count[16] = {0, 7, 0, 5, 0, 5, 0, 3, 7, 0, 5, 3, 5, 3, 3, 0};

// The fans handed to the driver: each fan's vertices (position and texture
// coordinate) once, and its triangles as indices. Fans drawn with the same
// textures gather here and go to the driver in one draw when the textures
// change, the arrays fill or the terrain ends (each fan triangle keeps its
// corners and their order, so the picture is the same as one draw a fan).
enum { FAN_BATCH_FANS = 256, FAN_BATCH_VERTICES = 10 * FAN_BATCH_FANS, FAN_BATCH_INDICES = 3 * 8 * FAN_BATCH_FANS };
// Each row is x, y, z then u, v. draw_terrain points the vertex and texture-coordinate arrays here
// with a stride of five floats, so the indices name rows of this array. One fan has at most ten
// vertices (centre plus nine perimeter points) and eight triangles, which sets the batch sizes.
static float fan_array[FAN_BATCH_VERTICES][5];
// Bound as the colour array, but that array stays disabled, so nothing reads these bytes.
static unsigned char fan_colours[FAN_BATCH_VERTICES][4];
static GLuint fan_indices[FAN_BATCH_INDICES];
// Rows and indices in use; draw_fan_batch sets both back to 0.
static int fan_batch_vertices, fan_batch_indices;

// Per draw: the last bound colour texture and level.
static int bound_texture;
// draw_terrain sets both to -1 so the first fan always binds. With a fan sink they are still kept,
// and bound_texture is the texture handed to the sink.
static int bound_level;

// Nodes of depths 0..depth-1 number (4^depth - 1) / 3, and a node's bit follows them row by row
// within its depth. Example: depth 1, a = 1, b = 1 gives 1 + 1 + 2 = 4; depth 2 starts at 5.
int terrain_node_index(int depth, int a, int b)
{
    return (int)(((1LL << (2 * depth)) - 1) / 3) + a + (b << depth);
}

static int node_bit(const Terrain *terrain, int depth, int a, int b)
{
    return terrain_bit(terrain->lod_node_bits, terrain_node_index(depth, a, b));
}

// Clamping to four grids either side keeps the cast to int in range and the window arithmetic
// small. Example: cell 2.0 and coordinate 7.9 give floor(3.95) = 3.
int terrain_camera_cell(const Terrain *terrain, float coordinate)
{
    double limit = 4.0 * (double)terrain->side;
    double cell = floor((double)coordinate / (double)terrain->cell);
    cell = fmax(cell, -limit);   // a NaN gives the low end
    cell = fmin(cell, limit);
    return (int)cell;
}

void set_terrain_camera(Terrain *terrain, const float *eye, const float *direction)
{
    memcpy(terrain->camera_eye, eye, sizeof terrain->camera_eye);
    memcpy(terrain->camera_direction, direction, sizeof terrain->camera_direction);
}

static int clamp_int(int value, int low, int high)
{
    return value < low ? low : value > high ? high : value;
}

int ground_window_start(const Terrain *terrain, int level, int cell)
{
    int shift = terrain->grid_exponent - level;
    int last = shift >= 0 ? (1 << shift) - TERRAIN_LEVEL_WINDOW : 0;
    int start = ((cell - (1 << level)) >> (level + 1)) - 1;
    return clamp_int(start, 0, last > 0 ? last : 0);
}

// The forced patches: every node of depths 0..N-6 and the first of N-5.
static int forced_node_bits(int exponent)
{
    // Example: exponent 7 gives (16 - 1) / 3 + 1 = 6 bits: the root, the four depth-1 nodes and
    // node 5, the first of depth 2. Exponents 2..4 force only the root.
    if (exponent >= 5)
        return (int)(((1LL << (2 * (exponent - 5))) - 1) / 3) + 1;
    return exponent >= 2 ? 1 : 0;
}

// The 4 x 4 nodes of each depth nearest the camera, widened against the
// finer depth's window so that every finer window keeps a coarse margin.
static void set_camera_windows(Terrain *terrain)
{
    // Runs from the finest depth up to depth 1; the root comes from the forced bits or refinement.
    // The window start uses ground_window_start's rounding, a node of this depth spanning 2^(shift
    // + 1) columns. finer keeps the unwidened window of the depth just done, in that depth's node
    // units.
    int n = terrain->grid_exponent;
    int cx = terrain->camera_cell_x, cz = terrain->camera_cell_z;
    int finer[4] = {0, 0, 0, 0};   // start x, end x, start z, end z
    int have_finer = 0;
    for (int depth = n; depth >= 1; depth--) {
        int shift = n - depth;
        int count = 1 << depth;
        int last = count - 4 > 0 ? count - 4 : 0;
        int t = clamp_int(((cx - (1 << shift)) >> (shift + 1)) - 1, 0, last);
        int v = clamp_int(((cz - (1 << shift)) >> (shift + 1)) - 1, 0, last);
        int x0 = t, x1 = t + 4, z0 = v, z1 = v + 4;
        if (have_finer) {
            // A finer window edge that falls exactly on this window's edge (twice the coarse
            // index) would leave fine nodes next to unset coarse ones, so this side grows by one
            // node. Example: finer start 6 with t = 3 makes x0 = 2.
            if (finer[1] == 2 * (t + 4))
                x1 = t + 5;
            if (finer[0] == 2 * t)
                x0 = t - 1;
            if (finer[3] == 2 * (v + 4))
                z1 = v + 5;
            if (finer[2] == 2 * v)
                z0 = v - 1;
        }
        // Widening can reach past the grid; these clamps keep a and b in 0..count.
        x0 = x0 < 0 ? 0 : x0;
        z0 = z0 < 0 ? 0 : z0;
        x1 = x1 > count ? count : x1;
        z1 = z1 > count ? count : z1;
        for (int b = z0; b < z1; b++)
            for (int a = x0; a < x1; a++)
                terrain_set_bit(terrain->lod_node_bits, terrain_node_index(depth, a, b));
        finer[0] = t;
        finer[1] = t + 4;
        finer[2] = v;
        finer[3] = v + 4;
        have_finer = 1;
    }
}

// Sets a node, then its children, while its refinement value exceeds the squared horizontal
// distance from the eye to the node's centre; height is ignored. A failing node stops the walk, so
// a refined child always has a refined parent. Without lod_error, or with a NaN value, no node
// passes, not even at distance 0.
static void refine_terrain_nodes(Terrain *terrain, int depth, int a, int b)
{
    int n = terrain->grid_exponent;
    int index = terrain_node_index(depth, a, b);
    float value = terrain->lod_error ? terrain->lod_error[index] : 0.0f;
    // h is half the node's side in world units, so (2a + 1)h is its centre.
    float h = (float)(1 << (n - depth)) * terrain->cell;
    float dx = terrain->camera_eye[0] - (float)(2 * a + 1) * h;
    float dz = terrain->camera_eye[2] - (float)(2 * b + 1) * h;
    if (!(value > dx * dx + dz * dz))
        return;
    terrain_set_bit(terrain->lod_node_bits, index);
    if (depth == n)
        return;
    for (int child = 0; child < 4; child++)
        refine_terrain_nodes(terrain, depth + 1, 2 * a + (child & 1), 2 * b + (child >> 1));
}

void build_terrain_node_bitmap(Terrain *terrain)
{
    int n = terrain->grid_exponent;
    // The camera cells must be set before set_camera_windows reads them. ground_vertex_count
    // restarts here because draw_fan adds to it.
    terrain->camera_cell_x = terrain_camera_cell(terrain, terrain->camera_eye[0]);
    terrain->camera_cell_z = terrain_camera_cell(terrain, terrain->camera_eye[2]);
    terrain->ground_vertex_count = 0;
    int nodes = terrain_lod_node_count(n);
    // Clears whole 32-bit words covering every node's bit, so no bit from the last camera
    // survives.
    memset(terrain->lod_node_bits, 0, ((size_t)nodes + 31) / 32 * sizeof(uint32_t));
    int forced = forced_node_bits(n);
    for (int i = 0; i < forced; i++)
        terrain_set_bit(terrain->lod_node_bits, i);
    set_camera_windows(terrain);
    refine_terrain_nodes(terrain, 0, 0, 0);
}

int choose_ground_texture_level(const Terrain *terrain, int depth, int a, int b)
{
    int n = terrain->grid_exponent;
    // Starts at the node's own size level (a tile of level n - depth spans the node exactly) or
    // the detail limit, whichever is coarser, so the node never straddles tiles. Levels are tried
    // from fine to coarse, and the first whose camera window holds the node's origin and is marked
    // valid wins.
    int level = n - depth > ground_detail_limit ? n - depth : ground_detail_limit;
    if (level < 0)
        level = 0;
    // ox and oz are the node's origin in units of two columns, the units that tile indices shift
    // by level.
    int ox = a << (n - depth), oz = b << (n - depth);
    for (; level < TERRAIN_LOD_LEVELS; level++) {
        int u = ground_window_start(terrain, level, terrain->camera_cell_x);
        int w = ground_window_start(terrain, level, terrain->camera_cell_z);
        int c = (ox >> level) - u, r = (oz >> level) - w;
        if (c >= 0 && c < TERRAIN_LEVEL_WINDOW && r >= 0 && r < TERRAIN_LEVEL_WINDOW &&
            terrain->level_valid[level][r][c])
            return level;
    }
    return TERRAIN_LOD_LEVELS;
}

int ground_texture_for_node(const Terrain *terrain, int depth, int a, int b, int level, int layer)
{
    int n = terrain->grid_exponent;
    int ox = a << (n - depth), oz = b << (n - depth);
    if (level < TERRAIN_LOD_LEVELS) {
        int u = ground_window_start(terrain, level, terrain->camera_cell_x);
        int w = ground_window_start(terrain, level, terrain->camera_cell_z);
        // The & 3 keeps c and r inside the 4 x 4 window; for a level from
        // choose_ground_texture_level they are already 0..3.
        int c = ((ox >> level) - u) & 3, r = ((oz >> level) - w) & 3;
        return terrain->level_textures[layer][level][r][c];
    }
    // Past the window levels the node uses its block texture, a block spanning 64 such units (128
    // columns); with no block textures for the layer, 0 unbinds.
    if (!terrain->block_textures[layer])
        return 0;
    int blocks = terrain_block_count(terrain);
    int bx = clamp_int(ox >> 6, 0, blocks - 1), bz = clamp_int(oz >> 6, 0, blocks - 1);
    return terrain->block_textures[layer][bz * blocks + bx];
}

static void draw_fan_batch(void)
{
    // The counts reset even when nothing was queued, so the batch always starts empty after a
    // texture change.
    if (fan_batch_indices > 0)
        glDrawElements(GL_TRIANGLES, fan_batch_indices, GL_UNSIGNED_INT, fan_indices);
    fan_batch_vertices = fan_batch_indices = 0;
}

static void bind_terrain_textures(Terrain *terrain, int depth, int a, int b, int level)
{
    int colour = ground_texture_for_node(terrain, depth, a, b, level, 0);
    // A new colour texture or a new level ends the run of fans that share a batch.
    if (colour == bound_texture && level == bound_level)
        return;
    bound_texture = colour;
    bound_level = level;
    if (terrain_fan_sink)
        return;
    // The queued fans still refer to the old texture, so they must be drawn before the binding
    // changes.
    draw_fan_batch();
    glBindTexture(GL_TEXTURE_2D, (GLuint)colour);
    texture_change_count++;
    // Normal and specular maps go on units 1 and 2; unit 0 is made active again so later binds
    // reach the colour texture.
    if (terrain->normal_mapping && gl_entry.glActiveTextureARB) {
        gl_entry.glActiveTextureARB(GL_TEXTURE1_ARB);
        glBindTexture(GL_TEXTURE_2D, (GLuint)ground_texture_for_node(terrain, depth, a, b, level, 1));
        gl_entry.glActiveTextureARB(GL_TEXTURE2_ARB);
        glBindTexture(GL_TEXTURE_2D, (GLuint)ground_texture_for_node(terrain, depth, a, b, level, 2));
        gl_entry.glActiveTextureARB(GL_TEXTURE0_ARB);
    }
}

// The fan's vertices: the centre, then the perimeter from the start
// direction; edge midpoints only beside a neighbour drawn at this depth or
// finer, or at the border.
static int collect_fan(Terrain *terrain, int depth, int a, int b, int start, int count, int level,
                       TerrainFanVertex *out)
{
    // h is half the node's side in columns. Perimeter points sit h away from the centre along each
    // fan direction, and index -1 emits the centre.
    int n = terrain->grid_exponent;
    int h = 1 << (n - depth);
    int centre_column = (2 * a + 1) * h, centre_row = (2 * b + 1) * h;
    int span = 2 << level;
    // Texture coordinates run over the level's tile, 2 << level columns wide, starting from the
    // tile that holds the centre. For a level from choose_ground_texture_level the node lies in
    // one tile, so they stay within 0..1. Example: level 0, h = 1, centre column 3 gives origin 2
    // and coordinates 0, 0.5, 1 for columns 2, 3, 4.
    int origin_column = centre_column & ~(span - 1), origin_row = centre_row & ~(span - 1);
    float scale = 1.0f / (float)span;
    int nodes = 1 << depth;
    int emitted = 0;
    for (int i = -1; i < count; i++) {
        int column = centre_column, row = centre_row;
        if (i >= 0) {
            int k = (start + i) & 7;
            int dx = fan_directions[k][0], dz = fan_directions[k][1];
            // Only edge midpoints are optional. A midpoint is left out when the same-depth
            // neighbour exists but is not set, because that neighbour is covered by a coarser fan
            // with no vertex there. Corners and border midpoints are always kept.
            if (!dx || !dz) {
                int na = a + dx, nb = b + dz;
                if (na >= 0 && nb >= 0 && na < nodes && nb < nodes && !node_bit(terrain, depth, na, nb))
                    continue;
            }
            column += dx * h;
            row += dz * h;
        }
        TerrainFanVertex *v = &out[emitted++];
        v->column = column;
        v->row = row;
        v->position[0] = (float)column * terrain->cell;
        v->position[1] = terrain->heights[(size_t)row * terrain->side + column];
        v->position[2] = (float)row * terrain->cell;
        v->coordinate[0] = (float)(column - origin_column) * scale;
        v->coordinate[1] = (float)(row - origin_row) * scale;
    }
    return emitted;
}

static void draw_terrain_fan_immediate(const TerrainFanVertex *vertices, int count)
{
    glDisableClientState(GL_COLOR_ARRAY);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    glBegin(GL_TRIANGLE_FAN);
    for (int i = 0; i < count; i++) {
        glTexCoord2fv(vertices[i].coordinate);
        glVertex3fv(vertices[i].position);
    }
    glEnd();
}

// The fan goes into the batch: its vertices, and its triangles (the centre
// and each pair of perimeter neighbours) as indices; the colour array stays
// off and the colour white from the start of the terrain.
static void draw_terrain_fan_arrays(const TerrainFanVertex *vertices, int count)
{
    // Fewer than three vertices make no triangle, and more than ten would exceed the per-fan room
    // the batch sizes assume.
    if (count < 3 || count > 10)
        return;
    // Flushes first when this fan's vertices or its 3(count - 2) indices would not fit, so a fan
    // is never split between two draws.
    if (fan_batch_vertices + count > FAN_BATCH_VERTICES || fan_batch_indices + 3 * (count - 2) > FAN_BATCH_INDICES)
        draw_fan_batch();
    GLuint first = (GLuint)fan_batch_vertices;
    for (int i = 0; i < count; i++) {
        float *out = fan_array[fan_batch_vertices++];
        memcpy(out, vertices[i].position, 3 * sizeof(float));
        memcpy(out + 3, vertices[i].coordinate, 2 * sizeof(float));
    }
    // The triangles (first, first + i, first + i + 1) are the ones GL_TRIANGLE_FAN would make from
    // the same vertices.
    for (int i = 1; i + 1 < count; i++) {
        fan_indices[fan_batch_indices++] = first;
        fan_indices[fan_batch_indices++] = first + (GLuint)i;
        fan_indices[fan_batch_indices++] = first + (GLuint)i + 1;
    }
}

static void draw_fan(Terrain *terrain, int depth, int a, int b, int start, int count, int level)
{
    // Binding comes first so that bound_texture is current when the sink is called.
    // ground_vertex_count counts perimeter vertices only.
    bind_terrain_textures(terrain, depth, a, b, level);
    TerrainFanVertex vertices[10];
    int emitted = collect_fan(terrain, depth, a, b, start, count, level, vertices);
    terrain->ground_vertex_count += emitted - 1;
    if (terrain_fan_sink)
        terrain_fan_sink(terrain_fan_sink_context, vertices, emitted, level, bound_texture);
    else if (no_vertex_arrays)
        draw_terrain_fan_immediate(vertices, emitted);
    else
        draw_terrain_fan_arrays(vertices, emitted);
}

// 1 when the node's box lies wholly behind the camera plane.
static int node_behind_camera(const Terrain *terrain, int depth, int a, int b)
{
    // Picks, axis by axis, the box corner farthest along the view direction. If even that corner
    // lies behind the plane through the eye, every point of the box does. size is half the node's
    // side in world units.
    const float *d = terrain->camera_direction, *eye = terrain->camera_eye;
    float size = (float)(1 << (terrain->grid_exponent - depth)) * terrain->cell;
    float x = (float)(d[0] >= 0.0f ? 2 * a + 2 : 2 * a) * size;
    float y = d[1] >= 0.0f ? terrain->max_height : terrain->min_height;
    float z = (float)(d[2] >= 0.0f ? 2 * b + 2 : 2 * b) * size;
    return (x - eye[0]) * d[0] + (y - eye[1]) * d[1] + (z - eye[2]) * d[2] < 0.0f;
}

// 1 when the node's box (the terrain's whole height range over its
// square) lies wholly outside the view volume: none of its fans reaches a
// pixel, so they are not sent.
static int node_outside_view(const Terrain *terrain, int depth, int a, int b)
{
    // The box runs from 2a·size to (2a + 2)·size across the node's square, with size half the
    // node's side, and over the terrain's whole height range.
    if (!have_view_planes)
        return 0;
    float size = (float)(1 << (terrain->grid_exponent - depth)) * terrain->cell;
    const float low[3] = {(float)(2 * a) * size, terrain->min_height, (float)(2 * b) * size};
    const float high[3] = {(float)(2 * a + 2) * size, terrain->max_height, (float)(2 * b + 2) * size};
    return box_outside_view(view_planes, low, high, 1.0f);
}

static void draw_terrain_node(Terrain *terrain, int depth, int a, int b)
{
    // A culled node takes its whole subtree with it.
    if (node_behind_camera(terrain, depth, a, b) || node_outside_view(terrain, depth, a, b))
        return;
    int n = terrain->grid_exponent;
    int level = choose_ground_texture_level(terrain, depth, a, b);
    int children[4], mask = 0;
    // mask bit i is set when child i (x offset i & 1, z offset i >> 1) is set; at the finest depth
    // it stays 0 and the node is drawn as one full fan.
    if (depth < n)
        for (int i = 0; i < 4; i++) {
            children[i] = i;
            if (node_bit(terrain, depth + 1, 2 * a + (i & 1), 2 * b + (i >> 1)))
                mask |= 1 << i;
        }
    if (mask == 0) {
        // Start 1 with nine points runs directions 1..7, 0 and 1 again, which closes the fan: at
        // most ten vertices and eight triangles.
        draw_fan(terrain, depth, a, b, 1, 9, level);
        return;
    }
    int h = 1 << (n - depth);
    int centre_column = (2 * a + 1) * h, centre_row = (2 * b + 1) * h;
    // q is the camera's quadrant relative to the node centre and order lists the children nearest
    // first. w renumbers the set children so that bit 0 is the nearest (A) and bit 3 the farthest
    // (D).
    int q = (terrain->camera_cell_x >= centre_column ? 1 : 0) | (terrain->camera_cell_z >= centre_row ? 2 : 0);
    const int *order = child_order[q];
    int s = quadrant_start[q];
    int w = 0;
    for (int i = 0; i < 4; i++)
        if (mask & (1 << order[i]))
            w |= 1 << i;
    auto recurse = [&](int which) {
        int child = children[order[which]];
        draw_terrain_node(terrain, depth + 1, 2 * a + (child & 1), 2 * b + (child >> 1));
    };
    auto fan = [&](int start, int count) { draw_fan(terrain, depth, a, b, start & 7, count, level); };
    enum { A, B, C, D };
    // Each branch draws far before near: farther children come before the fans over nearer parts,
    // and the nearest child A comes last. The fans leave out exactly the quadrants that set
    // children draw.
    switch (w) {
    case 15:
        recurse(D);
        recurse(C);
        recurse(B);
        recurse(A);
        break;
    case 2:
        fan(s + 3, 4);
        recurse(B);
        fan(s, 4);
        break;
    case 4:
        fan(s + 4, 4);
        recurse(C);
        fan(s - 1, 4);
        break;
    case 6:
        fan(s + 4, 3);
        recurse(B);
        recurse(C);
        fan(s, 3);
        break;
    // Only the nearest and farthest children are set. The two other quadrants get one three-point
    // fan each (a corner between two midpoints), drawn between D and A.
    case 9:
        recurse(D);
        fan(s - 2, 3);
        fan(s + 2, 3);
        recurse(A);
        break;
    default:
        // When the farthest child is set it is drawn before the fan; otherwise the fan, which then
        // covers the far quadrant, comes first. The partial tables give the single fan around the
        // children that are not set.
        if (w & 8) {
            recurse(D);
            if (w & 4)
                recurse(C);
            if (w & 2)
                recurse(B);
            fan(partial_start[w] + s, partial_count[w]);
        } else {
            fan(partial_start[w] + s, partial_count[w]);
            if (w & 4)
                recurse(C);
            if (w & 2)
                recurse(B);
        }
        if (w & 1)
            recurse(A);
        break;
    }
}

void draw_terrain(Terrain *terrain)
{
    // Nothing is drawn without heights, without a node bitmap, or with a grid exponent below 1.
    if (!terrain || !terrain->heights || !terrain->lod_node_bits || terrain->grid_exponent < 1)
        return;
    // With a fan sink, no GL call is made here or below, but the bitmap is still rebuilt.
    int gl = terrain_fan_sink == nullptr;
    bound_texture = -1;
    bound_level = -1;
    have_view_planes = 0;
    if (gl && terrain_view_culling) {
        float projection[16], model_view[16];
        // The view volume comes from the matrices current at this call, so they must be set for
        // the frame before draw_terrain.
        glGetFloatv(GL_PROJECTION_MATRIX, projection);
        glGetFloatv(GL_MODELVIEW_MATRIX, model_view);
        have_view_planes = view_planes_from_matrices(projection, model_view, view_planes);
    }
    if (gl && !no_vertex_arrays) {
        // The array pointers are set once per draw at fan_array's first row, so the absolute
        // indices of draw_terrain_fan_arrays stay valid across flushes.
        glVertexPointer(3, GL_FLOAT, 5 * sizeof(float), fan_array[0]);
        glTexCoordPointer(2, GL_FLOAT, 5 * sizeof(float), fan_array[0] + 3);
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, fan_colours);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glDisableClientState(GL_COLOR_ARRAY);
        glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
        fan_batch_vertices = fan_batch_indices = 0;
    }
    build_terrain_node_bitmap(terrain);
    int normal_mapped = gl && terrain->normal_mapping && gl_entry.glActiveTextureARB;
    if (gl) {
        glDisable(GL_BLEND);
        if (normal_mapped) {
            bind_shader_slot(SHADER_TERRAIN);
            gl_entry.glActiveTextureARB(GL_TEXTURE1_ARB);
            glEnable(GL_TEXTURE_2D);
            gl_entry.glActiveTextureARB(GL_TEXTURE2_ARB);
            glEnable(GL_TEXTURE_2D);
            gl_entry.glActiveTextureARB(GL_TEXTURE0_ARB);
        }
        glEnable(GL_TEXTURE_2D);
        // GL_DECAL takes the colour from the texture, so the white colour set above does not tint
        // it.
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
    }
    draw_terrain_node(terrain, 0, 0, 0);
    if (gl) {
        // The last batch is drawn only here, before the texture state is undone.
        if (!no_vertex_arrays)
            draw_fan_batch();
        if (normal_mapped) {
            bind_shader_slot(SHADER_FIXED);
            gl_entry.glActiveTextureARB(GL_TEXTURE2_ARB);
            glBindTexture(GL_TEXTURE_2D, 0);
            glDisable(GL_TEXTURE_2D);
            gl_entry.glActiveTextureARB(GL_TEXTURE1_ARB);
            glBindTexture(GL_TEXTURE_2D, 0);
            glDisable(GL_TEXTURE_2D);
            gl_entry.glActiveTextureARB(GL_TEXTURE0_ARB);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        glDisable(GL_TEXTURE_2D);
        if (!no_vertex_arrays) {
            glDisableClientState(GL_VERTEX_ARRAY);
            glDisableClientState(GL_TEXTURE_COORD_ARRAY);
            glDisableClientState(GL_COLOR_ARRAY);
        }
    }
    // The stamp moves on once per draw and wraps from INT_MAX to 1 instead of overflowing.
    terrain->current_stamp = terrain->current_stamp == INT_MAX ? 1 : terrain->current_stamp + 1;
}

// Walks the drawn nodes; a node drawn inside its parent's fan must not
// border a set node of the next depth.
static int check_node(const Terrain *terrain, int depth, int a, int b)
{
    // Called only for the root or for children of set nodes. An unset node is then covered by its
    // parent's fan. A set node one depth finer that borders the node's 2 x 2 child block has a
    // corner at the midpoint of the shared edge, where the covering fan has no vertex: that is a
    // crack.
    int n = terrain->grid_exponent;
    if (!node_bit(terrain, depth, a, b)) {
        if (depth >= n)
            return 0;
        // The eight finer positions that border the 2 x 2 block, two on each side.
        static const int around[8][2] = {{-1, 0}, {-1, 1}, {2, 0}, {2, 1}, {0, -1}, {1, -1}, {0, 2}, {1, 2}};
        int count = 2 << depth;
        for (int i = 0; i < 8; i++) {
            int fa = 2 * a + around[i][0], fb = 2 * b + around[i][1];
            if (fa >= 0 && fb >= 0 && fa < count && fb < count && node_bit(terrain, depth + 1, fa, fb))
                return 1;
        }
        return 0;
    }
    if (depth == n)
        return 0;
    int found = 0;
    for (int child = 0; child < 4; child++)
        found |= check_node(terrain, depth + 1, 2 * a + (child & 1), 2 * b + (child >> 1));
    return found;
}

int terrain_check_cracks(const Terrain *terrain)
{
    // reported keeps the message to one per run; later cracks still return 1.
    static int reported;
    if (!terrain || !terrain->lod_node_bits)
        return 0;
    int found = check_node(terrain, 0, 0, 0);
    if (found && !reported) {
        reported = 1;
        log_printf("Found a crack!\n");
    }
    return found;
}
