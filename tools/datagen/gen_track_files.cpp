// Every file of a track folder, from its model: terrain.hf with the 16-bit
// terrain.png (as the editor saves them), shadows.pgm, shadingx2.ppm baked
// with the game's own shade_terrain_point under the lighting written here,
// tileinfo and tilemap, decals, lighting, timing_gates, statues,
// billboards, flaggers, cameras, desc and map.png.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/alloc.h"
#include "track/lighting.h"
#include "track/terrain.h"
#include "tools/datagen/gen_image.h"
#include "tools/datagen/gen_png.h"
#include "tools/datagen/gen_props.h"
#include "tools/datagen/gen_sky.h"
#include "tools/datagen/gen_textures.h"
#include "tools/datagen/gen_track.h"

namespace {

// The lighting every generated track is written with.
const float SUN_COLOUR[3] = {0.95f, 0.9f, 0.8f};
const float AMBIENT[3] = {0.42f, 0.44f, 0.48f};
const float GLOBAL_AMBIENT[3] = {0.3f, 0.3f, 0.32f};
const float FOG_COLOUR[3] = {0.74f, 0.8f, 0.88f};
const float FOG_DENSITY = 0.0004f;

struct TrackWriter {
    DataSet *set;
    TrackModel *track;
    ByteBuffer text;
};

int put(TrackWriter *w, const char *file)
{
    char name[DATA_PATH_MAX];
    snprintf(name, sizeof name, "%s/%s", w->track->design->folder, file);
    int ok = put_buffer_file(w->set, name, &w->text);
    free_buffer(&w->text);
    return ok;
}

int put_gzip(TrackWriter *w, const char *file, const void *bytes, size_t size)
{
    char name[DATA_PATH_MAX];
    snprintf(name, sizeof name, "%s/%s", w->track->design->folder, file);
    return put_gzip_data_file(w->set, name, bytes, size);
}

const CentrePoint *point_at(const TrackModel *track, float s)
{
    float wrapped = fmodf(s, track->length);
    if (wrapped < 0)
        wrapped += track->length;
    int index = (int)(wrapped / CENTRELINE_STEP);
    return &track->points[index < 0 ? 0 : index >= track->count ? track->count - 1 : index];
}

int write_terrain(TrackWriter *w)
{
    TrackModel *t = w->track;
    buffer_printf(&w->text, "%d %f %f %f\n", t->design->grid_exponent, t->design->cell, t->min_height, t->max_height);
    int ok = put(w, "terrain.hf");
    size_t samples = (size_t)t->side * t->side;
    uint16_t *values = (uint16_t *)checked_malloc(samples * sizeof(uint16_t));
    if (!values)
        return 0;
    double range = (double)t->max_height - (double)t->min_height;
    for (size_t i = 0; i < samples; i++) {
        double v = ((double)t->heights[i] - t->min_height) / range * 65535.0 + 0.5;
        values[i] = (uint16_t)(v <= 0.0 ? 0 : v >= 65535.0 ? 65535 : (unsigned)v);
    }
    ByteBuffer png = {};
    ok = ok && encode_png(&png, values, t->side, t->side, PNG_GREY16, nullptr);
    char name[DATA_PATH_MAX];
    snprintf(name, sizeof name, "%s/terrain.png", t->design->folder);
    ok = ok && put_buffer_file(w->set, name, &png);
    free_buffer(&png);
    checked_free(values);
    return ok;
}

int write_shadows_and_shading(TrackWriter *w)
{
    TrackModel *t = w->track;
    int side = t->side;
    size_t samples = (size_t)side * side;
    ByteBuffer pgm = {};
    int ok = buffer_printf(&pgm, "P5\n%d %d\n255\n", side, side) && buffer_append(&pgm, t->light, samples) &&
             put_gzip(w, "shadows.pgm", pgm.data, pgm.size);
    free_buffer(&pgm);
    // The game's shading of every sample, on a terrain record holding just
    // what shading needs: heights, face normals and shadow amounts.
    Terrain terrain;
    memset(&terrain, 0, sizeof terrain);
    terrain.side = side;
    terrain.cell = t->design->cell;
    terrain.grid_exponent = t->design->grid_exponent;
    terrain.heights = t->heights;
    int triangles = 2 * (side - 1) * (side - 1);
    terrain.face_normals = (float *)checked_malloc(sizeof(float) * 3 * (size_t)triangles);
    terrain.triangle_dirty = allocate_terrain_bitmap(triangles, 1);
    terrain.shadows = (uint8_t *)checked_malloc(samples);
    uint8_t *shading = (uint8_t *)checked_malloc(samples * 3);
    ok = ok && terrain.face_normals && terrain.triangle_dirty && terrain.shadows && shading;
    if (ok) {
        for (size_t i = 0; i < samples; i++)
            terrain.shadows[i] = (uint8_t)(255 - t->light[i]);
        TrackLighting saved = track_lighting;
        float length = sqrtf(SUN_DIRECTION[0] * SUN_DIRECTION[0] + SUN_DIRECTION[1] * SUN_DIRECTION[1] +
                             SUN_DIRECTION[2] * SUN_DIRECTION[2]);
        for (int k = 0; k < 3; k++) {
            track_lighting.sun_direction[k] = SUN_DIRECTION[k] / length;
            track_lighting.sun_colour[k] = SUN_COLOUR[k];
            track_lighting.ambient[k] = AMBIENT[k];
        }
        for (int row = 0; row < side; row++)
            for (int column = 0; column < side; column++)
                shade_terrain_point(&terrain, column, row, shading + 3 * ((size_t)row * side + column));
        track_lighting = saved;
        ByteBuffer ppm = {};
        ok = encode_rgb_ppm(&ppm, shading, side, side) && put_gzip(w, "shadingx2.ppm", ppm.data, ppm.size);
        free_buffer(&ppm);
    }
    checked_free(terrain.face_normals);
    checked_free(terrain.triangle_dirty);
    checked_free(terrain.shadows);
    checked_free(shading);
    return ok;
}

int write_tiles(TrackWriter *w)
{
    int ok = encode_tileinfo(&w->text) && put(w, "tileinfo");
    int tiles = 1 << w->track->design->grid_exponent;
    return ok && put_gzip(w, "tilemap", w->track->tile_map, (size_t)tiles * tiles);
}

// The angle a bike faces when it travels along (dx, dz).
float facing_angle(float dx, float dz)
{
    return atan2f(-dx, -dz);
}

int write_decals(TrackWriter *w)
{
    const TrackModel *t = w->track;
    const CentrePoint *gate = point_at(t, t->gate_s);
    // The concrete pad: from the gate back past the second row, across the
    // start area. Its length runs along (cos a, -sin a): across the track.
    float across_x = gate->dz, across_z = -gate->dx;
    float angle = atan2f(-across_z, across_x);
    float depth = 17.0f;
    float cx = gate->x - gate->dx * 5.5f, cz = gate->z - gate->dz * 5.5f;
    buffer_printf(&w->text, "[%f %f] %f %f %f %s\n", cx, cz, angle, depth, (t->design->start_width + 2.0f) / depth,
                  CONCRETE_PAD_TEXTURE);
    return put(w, "decals");
}

int write_lighting(TrackWriter *w)
{
    const float *d = SUN_DIRECTION;
    buffer_printf(&w->text,
                  "sun_vector [ %f %f %f ]\nsun_color [ %g %g %g ]\nambient [ %g %g %g ]\n"
                  "global_ambient [ %g %g %g ]\nfog [ %g %g %g ] %g\nnear_plane 0.5\nfar_plane 6000\n",
                  d[0], d[1], d[2], SUN_COLOUR[0], SUN_COLOUR[1], SUN_COLOUR[2], AMBIENT[0], AMBIENT[1], AMBIENT[2],
                  GLOBAL_AMBIENT[0], GLOBAL_AMBIENT[1], GLOBAL_AMBIENT[2], FOG_COLOUR[0], FOG_COLOUR[1],
                  FOG_COLOUR[2], FOG_DENSITY);
    // The sun's flare: a glow on the sun, rings and spots along the line
    // through the middle of the view.
    struct Element {
        float b, size;
        int texture;
        float colour[3];
    };
    static const Element ELEMENTS[5] = {{1.0f, 0.35f, 0, {1.0f, 0.95f, 0.8f}},
                                        {0.55f, 0.07f, 2, {0.6f, 0.7f, 1.0f}},
                                        {0.2f, 0.12f, 1, {0.5f, 0.8f, 0.6f}},
                                        {-0.35f, 0.05f, 2, {1.0f, 0.7f, 0.5f}},
                                        {-0.8f, 0.18f, 1, {0.6f, 0.6f, 1.0f}}};
    for (const Element &e : ELEMENTS)
        buffer_printf(&w->text, "flare_element [ 0 %g ] [ %g %g %g ] %g %s\n", e.b, e.colour[0], e.colour[1],
                      e.colour[2], e.size, FLARE_TEXTURES[e.texture]);
    buffer_printf(&w->text, "flare_vector [ %f %f %f ]\n", d[0], d[1], d[2]);
    return put(w, "lighting");
}

int write_timing_gates(TrackWriter *w)
{
    const TrackModel *t = w->track;
    const TrackDesign *d = t->design;
    const CentrePoint *gate = point_at(t, t->gate_s);
    float angle = facing_angle(gate->dx, gate->dz);
    buffer_printf(&w->text, "startinggate:\n");
    // Across the start area, piece 0 on the right of the riders.
    for (int k = 0; k < d->gate_pieces; k++) {
        float offset = ((float)k - (float)(d->gate_pieces - 1) * 0.5f) * d->gate_spacing;
        float x = gate->x - gate->dz * offset, z = gate->z + gate->dx * offset;
        buffer_printf(&w->text, "[ %f 0 %f ] %f\n", x, z, angle);
    }
    buffer_printf(&w->text, "checkpoints:\n");
    for (int k = 0; k < t->checkpoint_count; k++) {
        const Checkpoint *c = &t->checkpoints[k];
        buffer_printf(&w->text, "%f [ %f %f %f ] [ %f 0 %f ]\n", c->radius, c->x,
                      track_model_height(t, c->x, c->z), c->z, c->dx, c->dz);
    }
    for (int list = 0; list < 2; list++) {
        buffer_printf(&w->text, list ? "normallap:\n" : "firstlap:\n");
        for (int k = 0; k < t->checkpoint_count; k++)
            buffer_printf(&w->text, "%d%s", k, k + 1 < t->checkpoint_count ? " " : "\n");
    }
    return put(w, "timing_gates");
}

// Stakes and tape along both edges, three feet outside the track: the tape
// runs from each stake to the next, exactly one tape length away.
int write_statues(TrackWriter *w)
{
    const TrackModel *t = w->track;
    int n = t->count;
    for (int side = -1; side <= 1; side += 2) {
        auto edge = [&](int i, float *x, float *z) {
            const CentrePoint *p = &t->points[((i % n) + n) % n];
            float offset = (float)side * (p->width * 0.5f + 3.0f);
            *x = p->x + p->dz * offset;
            *z = p->z - p->dx * offset;
        };
        float px, pz;
        edge(0, &px, &pz);
        float first_x = px, first_z = pz;
        int i = 0;
        while (i < n) {
            // The next point of the edge a tape length away.
            float qx = px, qz = pz;
            int found = 0;
            for (int k = i + 1; k <= n && !found; k++) {
                float ax, az, bx, bz;
                edge(k - 1, &ax, &az);
                edge(k, &bx, &bz);
                if (k == n) {
                    bx = first_x;
                    bz = first_z;
                }
                float db = hypotf(bx - px, bz - pz);
                if (db >= TAPE_SEGMENT_LENGTH) {
                    // Solve |a + (b - a) u - p| = L on the segment.
                    float ex = bx - ax, ez = bz - az, fx = ax - px, fz = az - pz;
                    float A = ex * ex + ez * ez, B = 2 * (ex * fx + ez * fz), C = fx * fx + fz * fz -
                                                                                   TAPE_SEGMENT_LENGTH * TAPE_SEGMENT_LENGTH;
                    float disc = B * B - 4 * A * C;
                    float u = A > 0 && disc >= 0 ? (-B + sqrtf(disc)) / (2 * A) : 1.0f;
                    u = u < 0 ? 0 : u > 1 ? 1 : u;
                    qx = ax + ex * u;
                    qz = az + ez * u;
                    i = k - 1;
                    found = 1;
                }
            }
            // An upright stake; the tape follows the ground's slope.
            buffer_printf(&w->text, "[%f 0 %f] -7 %s %s null\n", px, pz, STAKE_MODEL, STAKE_TEXTURE);
            if (!found)
                break;
            float yaw = atan2f(-(qz - pz), qx - px);
            buffer_printf(&w->text, "[%f 0 %f] %f %s %s null\n", px, pz, yaw, TAPE_MODEL, STAKE_TEXTURE);
            px = qx;
            pz = qz;
        }
    }
    return put(w, "statues");
}

// A tree of the billboards: where it stands, its drawn height, its width as
// a fraction of the height and its kind.
const float CREST_TREE_SPACING = 26.0f;
struct Tree {
    float x, z, height, width_factor;
    int kind;
};

// Whether ground within reach of (x, z) is too steep for a tree to stand
// on (it would stand out of the slope on one side).
int steep_near(const TrackModel *t, float x, float z, float reach)
{
    float cell = t->design->cell;
    int c0 = (int)floorf((x - reach) / cell), c1 = (int)ceilf((x + reach) / cell);
    int r0 = (int)floorf((z - reach) / cell), r1 = (int)ceilf((z + reach) / cell);
    for (int r = r0 < 0 ? 0 : r0; r <= r1 && r < t->side - 1; r++)
        for (int c = c0 < 0 ? 0 : c0; c <= c1 && c < t->side - 1; c++)
            if (cell_steepness(t, c, r) > GRASS_SLOPE_LIMIT * 0.8f)
                return 1;
    return 0;
}

// The trees of a track, the same every time: away from the course, thicker
// in groves and toward the borders, none on steep ground; and a broken row
// along the crest of the rim. The count placed is returned.
int place_trees(const TrackModel *t, Tree *trees, int capacity)
{
    const TrackDesign *d = t->design;
    GenRandom random;
    seed_gen_random(&random, d->seed * 7919ull + 13);
    int placed = 0;
    float centre = t->extent * 0.5f;
    for (int attempt = 0; attempt < d->trees * 200 && placed < d->trees && placed < capacity; attempt++) {
        float x = (float)gen_random_range(&random, 30.0, t->extent - 30.0);
        float z = (float)gen_random_range(&random, 30.0, t->extent - 30.0);
        float r = hypotf(x - centre, z - centre) / centre;
        float grove = (float)fractal_noise(x / 160.0, z / 160.0, d->seed + 99u, 3, 0.5, 0);
        float chance = (0.15f + 0.85f * fminf(1.0f, fmaxf(0.0f, (r - 0.35f) / 0.4f))) * (grove > 0.45f ? 1.0f : 0.15f);
        if (gen_random_unit(&random) > chance)
            continue;
        float lateral;
        int near = nearest_centre_point(t, x, z, 80.0f, &lateral);
        if (near >= 0 && fabsf(lateral) < t->points[near].width * 0.5f + 45.0f)
            continue;
        int kind = gen_random_unit(&random) < 0.6 ? 0 : 1;
        float height = (float)gen_random_range(&random, 22.0, 42.0) * (kind ? 0.8f : 1.0f);
        // The draws are made all the same, so the trees elsewhere stay
        // where they were.
        if (steep_near(t, x, z, 6.0f))
            continue;
        trees[placed++] = {x, z, height, kind ? 0.85f : 0.55f, kind};
    }
    if (!(d->rim_face > 0.0f))
        return placed;
    // Along the crest: out from the middle to the crest's top, then a few
    // feet on, every CREST_TREE_SPACING or so round the rim, with gaps.
    const int steps = (int)(8.0f * centre / CREST_TREE_SPACING);
    for (int k = 0; k < steps && placed < capacity; k++) {
        float a = (float)k * 2.0f * (float)M_PI / (float)steps + (float)gen_random_range(&random, -0.3, 0.3) / (float)steps;
        float dx = cosf(a), dz = sinf(a);
        float back = (float)gen_random_range(&random, 4.0, 34.0);
        int kind = gen_random_unit(&random) < 0.7 ? 0 : 1;
        float height = (float)gen_random_range(&random, 24.0, 46.0) * (kind ? 0.8f : 1.0f);
        float gap = (float)fractal_noise(dx * 6.0 + 40.0, dz * 6.0 + 40.0, d->seed + 101u, 2, 0.5, 0);
        if (gap < 0.38f)
            continue;
        for (float s = centre * 0.5f; s < centre * 1.45f; s += 2.0f) {
            float x = centre + dx * s, z = centre + dz * s;
            RimPlace place;
            rim_place(t, x, z, &place);
            if (place.part != RIM_CREST && place.part != RIM_BEYOND)
                continue;
            x += dx * back;
            z += dz * back;
            if (x > 10.0f && z > 10.0f && x < t->extent - 10.0f && z < t->extent - 10.0f && !steep_near(t, x, z, 4.0f))
                trees[placed++] = {x, z, height, kind ? 0.85f : 0.55f, kind};
            break;
        }
    }
    return placed;
}

const int MAX_TREES = 4096;

int write_billboards(TrackWriter *w)
{
    Tree *trees = (Tree *)checked_malloc(sizeof(Tree) * MAX_TREES);
    if (!trees)
        return 0;
    int count = place_trees(w->track, trees, MAX_TREES);
    // A billboard's two sizes: the drawn height, then the width as a
    // fraction of it.
    for (int i = 0; i < count; i++)
        buffer_printf(&w->text, "[ %f -0.4 %f ] %f %f %s\n", trees[i].x, trees[i].z, trees[i].height,
                      trees[i].width_factor, TREE_TEXTURES[trees[i].kind]);
    checked_free(trees);
    return put(w, "billboards");
}

int write_flaggers(TrackWriter *w)
{
    const TrackModel *t = w->track;
    const TrackDesign *d = t->design;
    const CentrePoint *gate = point_at(t, t->gate_s + 14.0f);
    float half = d->start_width * 0.5f;
    // The starter: in front of the gate, walking off to the side once it drops.
    float ax = gate->x - gate->dz * -(half - 6.0f), az = gate->z + gate->dx * -(half - 6.0f);
    float bx = gate->x - gate->dz * -(half + 10.0f), bz = gate->z + gate->dx * -(half + 10.0f);
    // Marshals 6.5 ft tall and half as wide (their pictures are 1:2), the
    // height first as in the billboards file.
    buffer_printf(&w->text, "[ %f 0 %f ] [ %f 0 %f ] 6.5 0.5 2.5\n", ax, az, bx, bz);
    for (const char *texture : START_FLAGGER_TEXTURES)
        buffer_printf(&w->text, "%s\n", texture);
    // The lap flagger beside the finish line.
    const Checkpoint *finish = &t->checkpoints[t->checkpoint_count - 1];
    float offset = finish->radius + 4.0f;
    buffer_printf(&w->text, "[ %f 0 %f ] 6.5 0.5\n", finish->x + finish->dz * offset, finish->z - finish->dx * offset);
    for (const char *texture : LAP_FLAGGER_TEXTURES)
        buffer_printf(&w->text, "%s\n", texture);
    // Corner marshals at the jumps, watching the checkpoints before and after.
    int placed = 0;
    for (int f = 0; f < d->feature_count && placed < d->corner_flaggers; f++) {
        if (d->features[f].kind == FEATURE_SAND)
            continue;
        float s0, s1;
        feature_span(t, f, &s0, &s1);
        const CentrePoint *p = point_at(t, (s0 + s1) * 0.5f);
        int before = -1, after = -1;
        for (int k = 0; k < t->checkpoint_count; k++) {
            float s = t->checkpoints[k].s;
            if (s <= s0 && (before < 0 || s > t->checkpoints[before].s))
                before = k;
            if (s >= s1 && (after < 0 || s < t->checkpoints[after].s))
                after = k;
        }
        float side = placed % 2 ? 1.0f : -1.0f;
        float out = p->width * 0.5f + 9.0f;
        buffer_printf(&w->text, "[ %f 0 %f ] 6.2 0.5 %d %d -1 -1 %s %s\n", p->x + p->dz * out * side,
                      p->z - p->dx * out * side, before, after, FLAGGER_TEXTURES[0], FLAGGER_TEXTURES[1]);
        placed++;
    }
    return put(w, "flaggers");
}

// Trackside cameras. A camera of the cameras file looks one fixed way
// (along +z, level) until a watcher makes the cameras follow the rider:
// then the camera of the gate the rider rides toward turns after him and
// zooms so that CAMERA_FRAME feet at his distance fill the picture's
// width. So the cameras stand where together they see the whole lap from
// near enough, each gate goes to the camera that sees its stretch best,
// and every camera's fixed view holds some of the course too.
const float CAMERA_FOV = 55.0f;                // degrees, across a 4:3 picture
const float CAMERA_FRAME = 24.0f;              // autofovsize: a rider stands a tenth of the picture high
const float CAMERA_HEIGHTS[2] = {12.0f, 20.0f};
const float CAMERA_CLEARANCE = 25.0f;          // from the track's edge
const float CAMERA_NEAREST = 40.0f;            // nearer, a rider crosses the picture too fast to follow
const float CAMERA_REACH = 320.0f;             // the farthest course it watches
const float CAMERA_GRID = 24.0f;               // feet between the places tried
const float COURSE_STEP = 8.0f;                // feet between the course points looked at
const int MAX_CAMERAS = 9;                     // as many as the camera keys pick
const float TREE_BUCKET = 32.0f;
const float FIXED_VIEW_SHARE = 0.1f;           // of its fixed view's picture, the course at the least

struct CameraView {
    const TrackModel *track;
    const Tree *trees;
    int tree_count;
    int buckets;                // per side
    GrowableArray *tree_cells;  // buckets^2 lists of tree indices
    float tx, ty;               // the fixed view's tangents: a 4:3 picture
};

int build_tree_buckets(CameraView *v)
{
    v->buckets = (int)ceilf(v->track->extent / TREE_BUCKET) + 1;
    size_t count = (size_t)v->buckets * v->buckets;
    v->tree_cells = (GrowableArray *)checked_calloc(count, sizeof(GrowableArray));
    if (!v->tree_cells)
        return 0;
    for (size_t i = 0; i < count; i++)
        if (!init_growable_array(&v->tree_cells[i], sizeof(int)))
            return 0;
    for (int k = 0; k < v->tree_count; k++) {
        // Into every bucket its crown reaches.
        const Tree *tree = &v->trees[k];
        float radius = tree->height * tree->width_factor * 0.5f;
        int a0 = (int)((tree->x - radius) / TREE_BUCKET), a1 = (int)((tree->x + radius) / TREE_BUCKET);
        int b0 = (int)((tree->z - radius) / TREE_BUCKET), b1 = (int)((tree->z + radius) / TREE_BUCKET);
        for (int b = b0 < 0 ? 0 : b0; b <= b1 && b < v->buckets; b++)
            for (int a = a0 < 0 ? 0 : a0; a <= a1 && a < v->buckets; a++) {
                int *slot = (int *)append_to_growable_array(&v->tree_cells[(size_t)b * v->buckets + a]);
                if (!slot)
                    return 0;
                *slot = k;
            }
    }
    return 1;
}

void free_tree_buckets(CameraView *v)
{
    if (!v->tree_cells)
        return;
    for (int i = 0; i < v->buckets * v->buckets; i++)
        free_growable_array(&v->tree_cells[i]);
    checked_free(v->tree_cells);
    v->tree_cells = nullptr;
}

// Whether the point is seen from the eye: neither the ground nor a tree
// stands in the way.
int point_in_sight(const CameraView *v, const float *eye, const float *point)
{
    float dx = point[0] - eye[0], dy = point[1] - eye[1], dz = point[2] - eye[2];
    float length = sqrtf(dx * dx + dz * dz);
    int steps = (int)(length / 4.0f);
    int last_bucket = -1;
    for (int i = 1; i < steps; i++) {
        float u = (float)i / (float)steps;
        float x = eye[0] + dx * u, y = eye[1] + dy * u, z = eye[2] + dz * u;
        if (track_model_height(v->track, x, z) > y - 0.5f)
            return 0;
        int bucket = (int)(z / TREE_BUCKET) * v->buckets + (int)(x / TREE_BUCKET);
        if (bucket == last_bucket || x < 0 || z < 0 || bucket >= v->buckets * v->buckets)
            continue;
        last_bucket = bucket;
        const GrowableArray *cell = &v->tree_cells[bucket];
        for (int k = 0; k < cell->count; k++) {
            const Tree *tree = &v->trees[((const int *)cell->data)[k]];
            float along = ((tree->x - eye[0]) * dx + (tree->z - eye[2]) * dz) / (length * length);
            if (along <= 0.0f || along >= 1.0f)
                continue;
            float ox = eye[0] + dx * along - tree->x, oz = eye[2] + dz * along - tree->z;
            float radius = tree->height * tree->width_factor * 0.5f;
            float top = track_model_height(v->track, tree->x, tree->z) + tree->height;
            if (ox * ox + oz * oz < radius * radius && eye[1] + dy * along < top)
                return 0;
        }
    }
    return 1;
}

// Whether a place may hold a camera: on the terrain, clear of the track,
// of trees and of steep ground, inside the hollow.
int camera_place_allowed(const CameraView *v, float x, float z)
{
    const TrackModel *t = v->track;
    if (x < 40.0f || z < 40.0f || x > t->extent - 40.0f || z > t->extent - 40.0f)
        return 0;
    RimPlace place;
    rim_place(t, x, z, &place);
    if (place.part != RIM_HOLLOW && place.part != RIM_APRON)
        return 0;
    float lateral;
    int near = nearest_centre_point(t, x, z, t->design->start_width + CAMERA_CLEARANCE + 10.0f, &lateral);
    if (near >= 0 && fabsf(lateral) < t->points[near].width * 0.5f + CAMERA_CLEARANCE)
        return 0;
    for (int i = 0; i < v->tree_count; i++)
        if (hypotf(v->trees[i].x - x, v->trees[i].z - z) < 15.0f)
            return 0;
    return !steep_near(t, x, z, 3.0f);
}

// How well a camera at the eye watches a course point: 0 unseen or out of
// reach, 1 from a good distance, less when near (it must turn fast) or
// far (the picture, zoomed, flattens).
float watch_quality(const CameraView *v, const float *eye, const float *point)
{
    float d = hypotf(point[0] - eye[0], point[2] - eye[2]);
    if (d < CAMERA_NEAREST || d > CAMERA_REACH || !point_in_sight(v, eye, point))
        return 0.0f;
    if (d < 70.0f)
        return 0.6f + 0.4f * (d - CAMERA_NEAREST) / (70.0f - CAMERA_NEAREST);
    if (d > 220.0f)
        return 1.0f - 0.4f * (d - 220.0f) / (CAMERA_REACH - 220.0f);
    return 1.0f;
}

// Whether the point lies in the fixed view: ahead along +z, inside the
// picture a level camera looking that way takes.
int in_fixed_view(const CameraView *v, const float *eye, const float *point)
{
    float dx = point[0] - eye[0], dy = point[1] - eye[1], dz = point[2] - eye[2];
    return dz > 20.0f && dx * dx + dz * dz < 300.0f * 300.0f && fabsf(dx) < dz * v->tx * 0.9f &&
           fabsf(dy) < dz * v->ty * 0.9f;
}

// The share of the fixed view's picture a piece of the course
// COURSE_STEP long at the point fills: its area, foreshortened by the
// angle the eye looks down at it, over the solid angle of the picture.
float fixed_view_share(const CameraView *v, const float *eye, const float *point, float width)
{
    float dx = point[0] - eye[0], dy = eye[1] - (point[1] - 3.0f), dz = point[2] - eye[2];
    float d2 = dx * dx + dy * dy + dz * dz;
    float d = sqrtf(d2);
    return width * COURSE_STEP * (fmaxf(dy, 0.0f) / d) / d2 / (4.0f * v->tx * v->ty);
}

struct CameraPlace {
    float x, z, height;
    float *scores;   // one per gate: the share of its stretch watched, weighted
};

// The stretch of gate k: the course a rider rides toward checkpoint k,
// from the checkpoint before it (for the first, the finish line's).
void gate_stretch(const TrackModel *t, int k, float *s0, float *s1)
{
    *s0 = t->checkpoints[(k + t->checkpoint_count - 1) % t->checkpoint_count].s;
    *s1 = t->checkpoints[k].s;
}

int write_cameras(TrackWriter *w)
{
    const TrackModel *t = w->track;
    int gates = t->checkpoint_count;
    Tree *trees = (Tree *)checked_malloc(sizeof(Tree) * MAX_TREES);
    GrowableArray places;
    if (!trees || !init_growable_array(&places, sizeof(CameraPlace))) {
        checked_free(trees);
        return 0;
    }
    float half = CAMERA_FOV * 0.5f * (float)M_PI / 180.0f;
    CameraView view = {t, trees, place_trees(t, trees, MAX_TREES), 0, nullptr, tanf(half), 0.75f * tanf(half)};
    int ok = build_tree_buckets(&view);
    // The course points looked at, a rider's height above the surface.
    int samples = (int)(t->length / COURSE_STEP);
    float min_x = t->extent, max_x = 0.0f, min_z = t->extent, max_z = 0.0f;
    for (int i = 0; i < samples; i++) {
        const CentrePoint *p = point_at(t, (float)i * COURSE_STEP);
        min_x = fminf(min_x, p->x), max_x = fmaxf(max_x, p->x);
        min_z = fminf(min_z, p->z), max_z = fmaxf(max_z, p->z);
    }
    // Every allowed place near the course, at both heights, scored for
    // every gate's stretch.
    for (float z = min_z - 240.0f; ok && z <= max_z + 240.0f; z += CAMERA_GRID)
        for (float x = min_x - 240.0f; ok && x <= max_x + 240.0f; x += CAMERA_GRID) {
            if (!camera_place_allowed(&view, x, z))
                continue;
            for (float height : CAMERA_HEIGHTS) {
                float eye[3] = {x, track_model_height(t, x, z) + height, z};
                float *scores = (float *)checked_calloc((size_t)gates, sizeof(float));
                int *counts = (int *)checked_calloc((size_t)gates, sizeof(int));
                float fixed = 0.0f;
                ok = scores && counts;
                for (int i = 0; ok && i < samples; i++) {
                    const CentrePoint *p = point_at(t, (float)i * COURSE_STEP);
                    float point[3] = {p->x, track_model_height(t, p->x, p->z) + 3.0f, p->z};
                    float quality = watch_quality(&view, eye, point);
                    if (quality > 0.0f && in_fixed_view(&view, eye, point))
                        fixed += fixed_view_share(&view, eye, point, p->width);
                    for (int k = 0; k < gates; k++) {
                        float s0, s1;
                        gate_stretch(t, k, &s0, &s1);
                        if (s1 >= s0 ? p->s >= s0 && p->s < s1 : p->s >= s0 || p->s < s1) {
                            scores[k] += quality;
                            counts[k]++;
                        }
                    }
                }
                for (int k = 0; ok && k < gates; k++)
                    scores[k] = counts[k] ? scores[k] / (float)counts[k] : 0.0f;
                checked_free(counts);
                // Unfollowed, it shows a good stretch of the course ahead.
                if (ok && fixed >= FIXED_VIEW_SHARE) {
                    CameraPlace *place = (CameraPlace *)append_to_growable_array(&places);
                    ok = place != nullptr;
                    if (ok)
                        *place = {x, z, height, scores};
                    else
                        checked_free(scores);
                } else {
                    checked_free(scores);
                }
            }
        }
    // Cameras one at a time, each the place that adds most to how well the
    // chosen ones together watch every gate's stretch.
    CameraPlace *all = (CameraPlace *)places.data;
    int chosen[MAX_CAMERAS], count = 0;
    float *best = (float *)checked_calloc((size_t)gates, sizeof(float));
    ok = ok && best;
    while (ok && count < MAX_CAMERAS) {
        int pick = -1;
        float gain_best = 0.01f;
        for (int c = 0; c < places.count; c++) {
            float gain = 0.0f;
            for (int k = 0; k < gates; k++)
                gain += fmaxf(0.0f, all[c].scores[k] - best[k]);
            if (gain > gain_best) {
                gain_best = gain;
                pick = c;
            }
        }
        if (pick < 0)
            break;
        chosen[count++] = pick;
        for (int k = 0; k < gates; k++)
            best[k] = fmaxf(best[k], all[pick].scores[k]);
    }
    // Each gate to the chosen camera that watches its stretch best; each
    // camera written after its gates.
    for (int n = 0; ok && n < count; n++) {
        const CameraPlace *place = &all[chosen[n]];
        buffer_printf(&w->text, "gate");
        for (int k = 0; k < gates; k++) {
            int owner = 0;
            for (int m = 1; m < count; m++)
                if (all[chosen[m]].scores[k] > all[chosen[owner]].scores[k])
                    owner = m;
            if (owner == n)
                buffer_printf(&w->text, " %d", k);
        }
        buffer_printf(&w->text, "\nfov %g\nautofovsize %g\naddcamera %f %g %f\n", CAMERA_FOV, CAMERA_FRAME, place->x,
                      place->height, place->z);
    }
    for (int c = 0; c < places.count; c++)
        checked_free(all[c].scores);
    free_growable_array(&places);
    checked_free(best);
    free_tree_buckets(&view);
    checked_free(trees);
    return ok && count > 0 && put(w, "cameras");
}

int write_map(TrackWriter *w)
{
    const TrackModel *t = w->track;
    const int S = 256;
    GenImage image;
    if (!create_image(&image, S, S, rgba(0, 0, 0, 0)))
        return 0;
    float scale = (float)S / t->extent;
    // Outline then surface: a quad for every few feet of the line.
    for (int pass = 0; pass < 2; pass++)
        for (int i = 0; i < t->count; i += 2) {
            const CentrePoint *a = &t->points[i], *b = &t->points[(i + 3) % t->count];
            float half = (a->width * 0.5f + (pass ? 0.0f : 5.0f)) * scale;
            half = fmaxf(half, pass ? 1.6f : 2.6f);
            float quad[8] = {a->x * scale + a->dz * half, a->z * scale - a->dx * half,
                             b->x * scale + b->dz * half, b->z * scale - b->dx * half,
                             b->x * scale - b->dz * half, b->z * scale + b->dx * half,
                             a->x * scale - a->dz * half, a->z * scale + a->dx * half};
            fill_polygon(&image, quad, 4, pass ? rgba(0.9f, 0.82f, 0.65f, 1) : rgba(0.1f, 0.08f, 0.06f, 0.9f));
        }
    const CentrePoint *gate = point_at(t, t->gate_s);
    float half = t->design->start_width * 0.5f * scale;
    float gx = gate->x * scale, gz = gate->z * scale;
    stroke_line(&image, gx + gate->dz * half, gz - gate->dx * half, gx - gate->dz * half, gz + gate->dx * half, 2.0f,
                rgba(0.9f, 0.1f, 0.1f, 1));
    ByteBuffer png = {};
    char name[DATA_PATH_MAX];
    snprintf(name, sizeof name, "%s/map.png", t->design->folder);
    int ok = encode_image_png(&png, &image, 4, nullptr) && put_buffer_file(w->set, name, &png);
    free_buffer(&png);
    free_image(&image);
    return ok;
}

}  // namespace

int write_track_files(DataSet *set, TrackModel *track)
{
    TrackWriter w = {set, track, {}};
    int ok = write_terrain(&w) && write_shadows_and_shading(&w) && write_tiles(&w) && write_decals(&w) &&
             write_lighting(&w) && write_timing_gates(&w) && write_statues(&w) && write_billboards(&w) &&
             write_flaggers(&w) && write_cameras(&w) && write_map(&w);
    if (ok) {
        buffer_printf(&w.text, "%s\n", track->design->long_name);
        ok = put(&w, "desc");
    }
    free_buffer(&w.text);
    return ok;
}
