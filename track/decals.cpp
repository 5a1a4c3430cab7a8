// The "decals" file: textured rectangles laid on the ground, loaded into the
// terrain's decal array and entered into the decal grid.
#include "track/decals.h"

#include <cmath>
#include <cstring>

#include "app/loading.h"
#include "core/alloc.h"
#include "core/file.h"
#include "core/game_file.h"
#include "editor/editor.h"
#include "render/decal_grid.h"
#include "render/image.h"
#include "render/texture.h"
#include "track/record_bounds.h"
#include "track/terrain.h"

// Half sizes along x and z of the box that holds the turned decal: its width lies across and width
// times aspect along. Width 2, aspect 3 and angle 0 give hx 3 and hz 1; at a quarter turn sine is
// 1 and they become 1 and 3.
void decal_half_extents(const Decal *decal, float *hx, float *hz)
{
    float length = decal->width * decal->aspect;
    *hx = fabsf(length * decal->cosine) / 2.0f + fabsf(decal->width * decal->sine) / 2.0f;
    *hz = fabsf(decal->width * decal->cosine) / 2.0f + fabsf(length * decal->sine) / 2.0f;
}

int create_decal_storage(Terrain *terrain)
{
    // Frees first, so a second call drops the old decals and buckets instead of leaking them.
    free_decal_storage(terrain);
    // ok stays 1 only when every array below starts; the buckets and both scratch arrays hold
    // decal indices as ints.
    int ok = init_growable_array(&terrain->decals, sizeof(Decal));
    for (int i = 0; i < DECAL_GRID_SIDE * DECAL_GRID_SIDE; i++)
        ok &= init_growable_array(&terrain->decal_grid.buckets[i], sizeof(int));
    ok &= init_growable_array(&terrain->decal_grid.scratch[0], sizeof(int));
    ok &= init_growable_array(&terrain->decal_grid.scratch[1], sizeof(int));
    return ok;
}

void free_decal_storage(Terrain *terrain)
{
    // Each decal owns its name string, which must be freed before the array goes.
    for (int i = 0; i < terrain->decals.count; i++)
        checked_free(((Decal *)terrain->decals.data)[i].name);
    free_growable_array(&terrain->decals);
    for (int i = 0; i < DECAL_GRID_SIDE * DECAL_GRID_SIDE; i++)
        free_growable_array(&terrain->decal_grid.buckets[i]);
    free_growable_array(&terrain->decal_grid.scratch[0]);
    free_growable_array(&terrain->decal_grid.scratch[1]);
}

const char *get_decal_name(const Decal *decal)
{
    return decal->name;
}

// The companion texture of name with its extension replaced by each tail in turn.
static int load_companion(const char *name, const char *png_tail, const char *ppm_tail)
{
    const char *dot = strrchr(name, '.');
    // Without a dot there is no extension to replace, so there is no companion.
    if (!dot)
        return 0;
    int texture = 0;
    const char *tails[2] = {png_tail, ppm_tail};
    // The png tail is tried first and the ppm one only when that gave no texture.
    for (int i = 0; i < 2 && !texture; i++) {
        char *companion = replace_suffix(name, dot, tails[i]);
        if (companion) {
            texture = load_texture(companion);
            checked_free(companion);
        }
    }
    return texture;
}

int load_decals(Terrain *terrain, GameFile *file)
{
    // Decals from an earlier load are dropped; the loop ends at the first record that does not
    // parse or that the bound refuses, and the function returns 1 either way.
    create_decal_storage(terrain);
    static char name[1024];
    RecordBound bound;
    start_record_bound(&bound, file->name, record_limits.decals);
    for (;;) {
        Decal decal;
        memset(&decal, 0, sizeof decal);
        if (file_scanf(file, "[ %f %f ] %f %f %f %1023s ", &decal.x, &decal.z, &decal.angle,
                       &decal.width, &decal.aspect, name) != 6 ||
            !take_record(&bound))
            break;
        show_loading_spinner("Loading decals");
        // A record with a non-finite number is skipped, but take_record has already counted it
        // against the bound.
        if (!std::isfinite(decal.x) || !std::isfinite(decal.z) || !std::isfinite(decal.angle) ||
            !std::isfinite(decal.width) || !std::isfinite(decal.aspect))
            continue;
        // Texture mode 1 keeps the pixels in memory; any other mode loads a texture.
        if (terrain->texture_mode == 1)
            load_image(name, &decal.image, &decal.image_width, &decal.image_height);
        else
            decal.texture = load_texture(name);
        if (terrain->normal_mapping) {
            decal.normal_texture = load_companion(name, "_tnorm.png", "_tnorm.ppm");
            decal.specular_texture = load_companion(name, "_tspec.png", "_tspec.ppm");
        }
        // Sine and cosine are kept for decal_half_extents.
        decal.sine = sinf(decal.angle);
        decal.cosine = cosf(decal.angle);
        // The editor keeps a decal whose texture failed (undrawn), so that a
        // save writes it back.
        if (!decal.image && !decal.texture && !editor_on)
            continue;
        // The record, its name and its place in every bucket of the grid.
        int64_t bytes = sizeof decal + (int64_t)strlen(name) + 1 + DECAL_GRID_SIDE * DECAL_GRID_SIDE * sizeof(int);
        // Once the file's byte allowance is spent the reading stops, keeping the decals already
        // taken.
        if (!hold_record_bytes(&bound, bytes))
            break;
        decal.name = checked_strdup(name);
        // A failed name copy or append drops this decal and frees its name.
        Decal *slot = decal.name ? (Decal *)append_to_growable_array(&terrain->decals) : nullptr;
        if (slot)
            *slot = decal;
        else
            checked_free(decal.name);
    }
    show_loading_done("Loading decals");
    // The buckets are emptied and filled again from the final array, so every index they hold
    // points into it.
    for (int i = 0; i < DECAL_GRID_SIDE * DECAL_GRID_SIDE; i++)
        terrain->decal_grid.buckets[i].count = 0;
    for (int i = 0; i < terrain->decals.count; i++)
        add_decal_to_grid(terrain, i);
    return 1;
}
