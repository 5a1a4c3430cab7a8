// Track files that declare no end: each object reader stops at its record
// bound (or the bytes its records may hold) with one log line naming the
// file, keeps what came before, and a file that ends at the bound is read
// whole without that line; the catalogue's long names are cut likewise.
#include "track/record_bounds.h"

#include "bike/shape.h"
#include "core/file.h"
#include "render/decal_grid.h"
#include "track/decals.h"
#include "track/lighting.h"
#include "track/objects.h"
#include "track/timing.h"
#include "track/track.h"
#include "track/track_fixtures.h"
#include "tests/core/file_fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

std::string repeated(const std::string &record, int count)
{
    std::string text;
    text.reserve(record.size() * (size_t)count);
    for (int i = 0; i < count; i++)
        text += record;
    return text;
}

// Lines of the log that name the file as cut.
int cut_lines(const std::string &log, const std::string &file)
{
    std::string needle = "Track file '" + file + "' cut after ";
    int count = 0;
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
        count++;
    return count;
}

void free_object_tables()
{
    for (int i = 0; i < statue_table.count; i++)
        free_statue(get_statue(i));
    free_growable_array(&statue_table);
    free_billboard_names();
    free_growable_array(&billboard_table);
    free_growable_array(&billboard_draw_slots);
    free_growable_array(&flagger_list);
    free_flare_list();
    free_growable_array(&track_cameras);
    free_shape_cache();
}

void read_object_file(void (*reader)(GameFile *, void (*)(void)), const char *path)
{
    GameFile *file = file_open(path, "rb");
    ASSERT_NE(file, nullptr) << path;
    reader(file, nullptr);
    file_close(file);
}

struct BoundCase {
    const char *name;
    const char *file;          // under the track folder; gzip-compressed when it ends in ".gz"
    std::string text;
    std::function<int()> read; // reads the file, answers the records kept
    int kept;
    bool cut;
};

}  // namespace

// Each reader with a gzip file past its bound and one that ends at it: the
// records kept, and the log line once, naming the file, only for the first.
TEST(RecordBounds, EachObjectFileStopsAtItsBound)
{
    if (!in_fresh_process()) {
        std::string output;
        EXPECT_EQ(run_test_in_fresh_process(&output, 120), 0) << output.substr(0, 4000);
        return;
    }
    // No GL context here: a texture is not kept, so the records name none
    // that loads (each would be read again); the decals' image is cached.
    std::string log = start_log_capture();
    MemoryTerrain memory;
    current_terrain = &memory.terrain;
    set_track_folder("tracks/bounds");
    write_game_asset("@mark.png");
    // A shape as large as a shape may be: its copies fill the bytes a file
    // may hold long before the count.
    std::string spheres = std::to_string((int)SHAPE_MAX_SPHERES) + "\n";
    for (int i = 0; i < SHAPE_MAX_SPHERES; i++)
        spheres += "0 1 0 0.5 1 100 10\n";
    ASSERT_TRUE(write_file(test_data_dir() + "big.shp", spheres));
    // The statue, its shape name and the copy with its own name.
    int64_t shape_copy = sizeof(Statue) + sizeof(CollisionShape) + (int64_t)SHAPE_MAX_SPHERES * sizeof(ShapeSphere) +
                         2 * (int64_t)sizeof "@big.shp";
    int shapes_fit = (int)(RECORD_LIMITS.bytes / shape_copy);

    std::string flagger_head = "[ 1 0 1 ] [ 2 0 2 ] 2 3 0.5\n@mark.png a b c d\n[ 3 0 3 ] 1 1\nx y z w\n";
    auto statues = [] {
        read_object_file(read_statues, "@tracks/bounds/statues");
        return statue_table.count;
    };
    auto billboards = [] {
        read_object_file(read_billboards, "@tracks/bounds/billboards");
        return billboard_table.count;
    };
    auto decals = [&] {
        memory.terrain.texture_mode = 1;
        GameFile *file = file_open("@tracks/bounds/decals", "rb");
        EXPECT_NE(file, nullptr);
        if (file) {
            load_decals(&memory.terrain, file);
            file_close(file);
        }
        int kept = memory.terrain.decals.count;
        free_decal_storage(&memory.terrain);
        return kept;
    };
    auto flaggers = [] {
        read_flaggers("@tracks/bounds/flaggers");
        return flagger_list.count;
    };
    auto flares = [] {
        read_lighting("@tracks/bounds/lighting");
        return flare_list.count;
    };
    auto cameras = [] {
        read_cameras("@tracks/bounds/cameras");
        return track_cameras.count;
    };
    const BoundCase cases[] = {
        {"statues past the count", "statues.gz", repeated("[ 4 0 4 ] 0 null null null\n", RECORD_LIMITS.statues + 5),
         statues, RECORD_LIMITS.statues, true},
        {"statues past the bytes", "statues", repeated("[ 4 0 4 ] 0 null null @big.shp\n", shapes_fit + 5), statues,
         shapes_fit, true},
        {"billboards past the count", "billboards.gz",
         repeated("[ 4 0 4 ] 1 1 null\n", RECORD_LIMITS.billboards + 5), billboards, RECORD_LIMITS.billboards, true},
        // Decals as wide as the terrain: each enters every bucket of the grid.
        {"decals past the count", "decals.gz", repeated("[ 256 256 ] 0 600 1 @mark.png\n", RECORD_LIMITS.decals + 5),
         decals, RECORD_LIMITS.decals, true},
        {"decals at the count", "decals.gz", repeated("[ 256 256 ] 0 600 1 @mark.png\n", RECORD_LIMITS.decals), decals,
         RECORD_LIMITS.decals, false},
        {"flaggers past the count", "flaggers.gz",
         flagger_head + repeated("[ 5 0 5 ] 2 2 0 0 0 0 x y\n", RECORD_LIMITS.flaggers + 5), flaggers,
         RECORD_LIMITS.flaggers, true},
        {"flares past the count", "lighting.gz", repeated("flare_point [ 1 2 3 ]\n", RECORD_LIMITS.flares + 5), flares,
         RECORD_LIMITS.flares, true},
        {"flares at the count", "lighting", repeated("flare_point [ 1 2 3 ]\n", RECORD_LIMITS.flares), flares,
         RECORD_LIMITS.flares, false},
        {"cameras past the count", "cameras.gz", repeated("addcamera 10 5 20\n", RECORD_LIMITS.cameras + 5), cameras,
         RECORD_LIMITS.cameras, true},
    };
    for (const BoundCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = c.file;
        bool gzip = file.size() > 3 && file.compare(file.size() - 3, 3, ".gz") == 0;
        std::string plain = gzip ? file.substr(0, file.size() - 3) : file;
        std::string folder = test_data_dir() + "tracks/bounds/";
        remove((folder + plain).c_str());
        remove((folder + plain + ".gz").c_str());
        ASSERT_TRUE(write_file(folder + file, gzip ? gzip_bytes(c.text) : c.text));
        std::string before = captured_log(log);
        EXPECT_EQ(c.read(), c.kept);
        free_object_tables();
        std::string added = captured_log(log).substr(before.size());
        EXPECT_EQ(cut_lines(added, "@tracks/bounds/" + plain), c.cut ? 1 : 0) << added.substr(0, 2000);
    }
    set_track_folder(nullptr);
    current_terrain = nullptr;
}

// The long name: the first line up to TRACK_LONG_NAME_MAX bytes; a longer
// one is cut before a character it would split, with a log line, and the
// rest of the file is not read.
TEST(RecordBounds, LongNamesAreCut)
{
    if (!in_fresh_process()) {
        std::string output;
        EXPECT_EQ(run_test_in_fresh_process(&output, 120), 0) << output.substr(0, 4000);
        return;
    }
    std::string log = start_log_capture();
    std::string fits(TRACK_LONG_NAME_MAX, 'n');
    std::string accented = std::string(TRACK_LONG_NAME_MAX - 1, 'e') + "\xc3\xa9" + "tail";
    struct Case {
        const char *folder;
        std::string desc;
        std::string name;
        bool cut;
    } cases[] = {
        {"tracks/fits", fits + "\nsecond line", fits, false},
        // 16 MB of one letter in 16 KB.
        {"tracks/endless", gzip_bytes(std::string(16 << 20, 'a')), std::string(TRACK_LONG_NAME_MAX, 'a'), true},
        {"tracks/accented", accented, accented.substr(0, TRACK_LONG_NAME_MAX - 1), true},
    };
    for (const Case &c : cases) {
        std::string folder = test_data_dir() + c.folder;
        ASSERT_TRUE(write_file(folder + "/terrain.hf", "x"));
        bool gzip = c.desc.size() > 2 && (unsigned char)c.desc[0] == 0x1f && (unsigned char)c.desc[1] == 0x8b;
        ASSERT_TRUE(write_file(folder + (gzip ? "/desc.gz" : "/desc"), c.desc));
    }
    ASSERT_EQ(scan_track_catalogue(), 1);
    std::string text = captured_log(log);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder);
        int at = -1;
        for (int i = 0; i < track_catalogue.count; i++)
            if (std::string(track_catalogue.folders[i]) == c.folder)
                at = i;
        ASSERT_GE(at, 0);
        EXPECT_EQ(track_catalogue.long_names[at], c.name);
        std::string line = std::string("Track name in '@") + c.folder + "/desc' cut to " +
                           std::to_string(c.name.size()) + " bytes";
        EXPECT_EQ(text.find(line) != std::string::npos, c.cut) << text.substr(0, 2000);
    }
    free_track_catalogue();
}
