// Fuzz target "objects": the track folder's "statues" and "billboards"
// files, read into the object tables over a small terrain, then the object
// grid built from them.
#include "fuzz/fuzz_target.h"

#include "core/file.h"
#include "track/objects.h"
#include "track/record_bounds.h"
#include "track/terrain.h"

static void no_progress(void)
{
}

static void free_object_tables(void)
{
    for (int i = 0; i < statue_table.count; i++)
        free_statue(get_statue(i));
    free_growable_array(&statue_table);
    free_billboard_names();
    free_growable_array(&billboard_table);
    free_growable_array(&billboard_draw_slots);
    free_object_grid();
}

static int run(const uint8_t *data, size_t size)
{
    record_limits = FUZZ_RECORD_LIMITS;
    FuzzSplit input = split_selector(data, size);
    int billboards = input.selector & 1;
    int form = input.selector & 4 ? INPUT_RAW_GZIP : input.selector & 2 ? INPUT_GZIPPED : INPUT_PLAIN;
    place_input("fuzz/objects", input.data, input.size, form);
    static Terrain terrain;
    make_small_terrain(&terrain);
    current_terrain = &terrain;
    init_growable_array(&statue_table, sizeof(Statue));
    init_growable_array(&billboard_table, sizeof(Billboard));
    init_growable_array(&billboard_draw_slots, sizeof(int32_t));
    create_object_grid();
    GameFile *file = file_open("@fuzz/objects", "rb");
    if (file) {
        if (billboards)
            read_billboards(file, no_progress);
        else
            read_statues(file, no_progress);
        file_close(file);
    }
    rebuild_object_grid();
    free_object_tables();
    current_terrain = nullptr;
    free_small_terrain(&terrain);
    reset_reader_state();
    return 0;
}

static void make_seeds(std::vector<FuzzSeed> *seeds)
{
    seeds->push_back({"statues", std::string(1, '\0') +
                                     "[ 1 0 1 ] 0 @fuzz/model.jm @fuzz/tile.png @fuzz/box.shp\n"
                                     "[ 1e999 0 1 ] 0 null null @fuzz/box.shp\n"
                                     "[ 2 0 2 ] -1e999 null null null\n"
                                     "[ 3 0 3 ] 4.5 null #ff00ff# null\n"
                                     "[ 600 0 -3 ] 0 null null null\n"
                                     "[ 4 0 4 ] x null null null\n"
                                     "[ 5 0 5 ] 0 null null null\n"});
    seeds->push_back({"statues-gzip", std::string(1, '\2') + "[ 100 0 100 ] 0 null null @fuzz/box.shp\n"});
    seeds->push_back({"billboards", std::string(1, '\1') +
                                        "[ 1 0 1 ] 1 1 @fuzz/tile.png\n"
                                        "[ 2 0 2 ] 1e999 1 @fuzz/tile.png\n"
                                        "[ 3 0 3 ] 1 1 #10203040#\n"
                                        "[ 5 0 5 ] 1 1 null\n"});
    // Files that declare no end: a few kilobytes of gzip holding more
    // records than the target's limits let a file add.
    std::string statues, billboards;
    for (int i = 0; i < FUZZ_RECORD_LIMITS.statues + 16; i++)
        statues += "[ 4 0 4 ] 0 null null null\n";
    // Without a GL context a texture is not kept, so these name none that
    // loads (each would be read again).
    for (int i = 0; i < FUZZ_RECORD_LIMITS.billboards + 16; i++)
        billboards += "[ 4 0 4 ] 1 1 null\n";
    seeds->push_back({"statues-gzip-bomb", std::string(1, '\4') + fuzz_gzip(statues)});
    seeds->push_back({"billboards-gzip-bomb", std::string(1, '\5') + fuzz_gzip(billboards)});
}

RUT_FUZZ_TARGET(objects, run, make_seeds);
