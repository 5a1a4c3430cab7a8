// Fuzz target "lighting": the track folder's "lighting" file (sun, ambient,
// sky box, lens flares, fog, clip planes) and its "cameras" file, the
// cameras standing on a small terrain.
#include "fuzz/fuzz_target.h"

#include "track/lighting.h"
#include "track/record_bounds.h"
#include "track/terrain.h"

// Bit 0 of the selector picks the cameras reader over the lighting reader; bits 1 and 2 pick how
// the bytes are stored, bit 2 winning.
static int run(const uint8_t *data, size_t size)
{
    // Set on every run so that the limit seeds below meet the same bounds the loop count is built
    // from.
    record_limits = FUZZ_RECORD_LIMITS;
    FuzzSplit input = split_selector(data, size);
    int cameras = input.selector & 1;
    // Worked example: selector 6 has bit 2 set, so raw gzip; selector 2 gives gzipped; selector 1
    // gives plain.
    int form = input.selector & 4 ? INPUT_RAW_GZIP : input.selector & 2 ? INPUT_GZIPPED : INPUT_PLAIN;
    place_input("fuzz/lighting", input.data, input.size, form);
    // One static terrain is rebuilt each run and pointed to by current_terrain for the readers,
    // then freed again below.
    static Terrain terrain;
    make_small_terrain(&terrain);
    current_terrain = &terrain;
    if (cameras)
        read_cameras("@fuzz/lighting");
    else
        read_lighting("@fuzz/lighting");
    // Both lists are freed whichever reader ran, so no flares or cameras carry into the next
    // input.
    free_flare_list();
    free_growable_array(&track_cameras);
    // Cleared before the terrain is freed so the global never points at freed terrain.
    current_terrain = nullptr;
    free_small_terrain(&terrain);
    reset_reader_state();
    return 0;
}

static void make_seeds(std::vector<FuzzSeed> *seeds)
{
    seeds->push_back({"lighting", std::string(1, '\0') +
                                      "sun_vector [ 1 -2 0.5 ]\nsun_color [ 1 0.9 0.8 ]\nambient [ 0.2 0.2 0.3 ]\n"
                                      "global_ambient [ 0.1 0.1 0.1 ]\nnear_plane 0.5\nfar_plane 3000\n"
                                      "dynamic_lighting 1\nfog [ 0.5 0.6 0.7 ] 0.001\n"
                                      "sky_n @fuzz/tile.png\nsky_e @fuzz/decal.ppm\nsky_s x\nsky_w x\nsky_u x\nsky_env x\n"
                                      "flare_point [ 100 200 300 ]\n"
                                      "flare_element [ 0.1 0.2 ] [ 1 1 1 ] 0.5 @fuzz/tile.png\n"
                                      "flare_vector [ 0 1 0 ]\n"
                                      "flare_element [ -0.1 0.2 ] [ 1 0 1 ] 2 @fuzz/decal.ppm\n"});
    // Selector 2: lighting, gzipped.
    seeds->push_back({"lighting-clamps", std::string(1, '\2') + "near_plane 2\nfar_plane 0.1\nnear_plane 1e999\nbogus 1\n"});
    // Selector 1: cameras, plain.
    seeds->push_back({"cameras", std::string(1, '\1') +
                                     "fov 60\naddcamera 10 5 20\naddcamera 30 1 40\n"
                                     "autofovsize -12\nfov -45\naddcamera 1 2\n"
                                     "gate 3 7 300 9\naddcamera 50 0 60\n"
                                     "something else\n"});
    // Files that declare no end: more flares and cameras than the target's
    // limits let a file add.
    std::string flares = "flare_element [ 0.1 0.2 ] [ 1 1 1 ] 0.5 @fuzz/tile.png\n", cameras;
    // Sixteen past each limit, so reading must stop short of the file's end.
    for (int i = 0; i < FUZZ_RECORD_LIMITS.flares + 16; i++)
        flares += "flare_point [ 100 200 300 ]\n";
    for (int i = 0; i < FUZZ_RECORD_LIMITS.cameras + 16; i++)
        cameras += "addcamera 10 5 20\n";
    // Selectors 4 and 5: lighting and cameras read as raw gzip.
    seeds->push_back({"lighting-gzip-bomb", std::string(1, '\4') + fuzz_gzip(flares)});
    seeds->push_back({"cameras-gzip-bomb", std::string(1, '\5') + fuzz_gzip(cameras)});
}

RUT_FUZZ_TARGET(lighting, run, make_seeds);
