// Small textures of the data set: the white colour, the roost clod, lens
// flare elements, flagger billboards, trees, the tape stakes and the
// start gate, the ground tiles with their variants and their grass-dirt
// transitions, the rim's stones with a transition between every pair of
// its looks, and the decals.
#pragma once

#include "tools/datagen/gen_output.h"

// The ground tile kinds in tileinfo order.
enum GroundTile {
    TILE_DIRT, TILE_DIRT_ALT1, TILE_DIRT_ALT2,
    TILE_HARDPACK, TILE_HARDPACK_ALT1,
    TILE_GRASS, TILE_GRASS_ALT1, TILE_GRASS_ALT2,
    TILE_SAND, TILE_SAND_ALT1,
    TILE_TRANSITIONS,    // grass-dirt transitions: TILE_TRANSITIONS + mask - 1, mask 1..14
    // The rim's plain stones: grey rock, the darker, paler and rusty beds
    // and the scree at the face's foot, in RimLook order.
    TILE_ROCK = TILE_TRANSITIONS + 14, TILE_ROCK_DARK, TILE_ROCK_PALE, TILE_ROCK_RUST, TILE_ROCK_SCREE,
    // A transition for every pair of the rim's looks, 14 each.
    TILE_RIM_TRANSITIONS,
    GROUND_TILE_COUNT = TILE_RIM_TRANSITIONS + 15 * 14,
};
enum { TILE_IMAGE_SIZE = 64 };

// The looks the rim's ground shows at a corner of a tile square.
enum RimLook { RIM_LOOK_GRASS, RIM_LOOK_ROCK, RIM_LOOK_DARK, RIM_LOOK_PALE, RIM_LOOK_RUST, RIM_LOOK_SCREE, RIM_LOOKS };

// The texture game path of a tile kind ("@tiles/dirt.png" ...).
void ground_tile_texture(int tile, char *out, int n);
// The tile kind of a grass square whose corners show dirt: bit 3 =
// (-x, -z), 2 = (+x, -z), 1 = (-x, +z), 0 = (+x, +z). No corner is plain
// grass, all four plain dirt.
int transition_tile(int corners);
// The tile kind of a square whose corners (-x, -z), (+x, -z), (-x, +z),
// (+x, +z) show the rim's looks, two at most: a plain tile when all four
// show one (TILE_GRASS for grass), else the pair's transition; -1 when
// more than two looks meet.
int rim_look_tile(const int looks[4]);
// The tileinfo text of every kind: names, textures, friction, rolling
// resistance, roost and erosion values.
int encode_tileinfo(ByteBuffer *out);

int generate_textures(DataSet *set);

// Texture names used by the tracks.
extern const char *const WHITE_TEXTURE;      // "@colors/white.png"
extern const char *const ROOST_TEXTURE;      // "@roost.png"
extern const char *const FLARE_TEXTURES[3];
extern const char *const START_FLAGGER_TEXTURES[5];
extern const char *const LAP_FLAGGER_TEXTURES[4];
extern const char *const FLAGGER_TEXTURES[2];   // standing, waving the yellow flag
extern const char *const TREE_TEXTURES[2];
extern const char *const STAKE_TEXTURE;
extern const char *const CONCRETE_PAD_TEXTURE;
