// Statues and billboards (creation, placement on the ground and past its
// edge, colour prefixes, the two files written and read back) and the
// object grid's binning.
#include "track/objects.h"

#include "bike/shape.h"
#include "render/render_settings.h"
#include "track/track.h"
#include "track/track_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>

// Each test starts from a fresh terrain, an open GL window (the texture checks expect textures to
// load), the track folder "tracks/objects" and the same assets; TearDown frees every object table
// and zeroes both file starts, so no statue, billboard or grid entry carries over to the next
// test.
class Objects : public testing::Test {
protected:
    MemoryTerrain *memory = nullptr;
    GameWindow *window = nullptr;
    void SetUp() override
    {
        // Heights rise 0.25 ft per column and do not change along z; with samples 2 ft apart, as
        // the expected heights below assume, the ground at x = 40 is column 20, so 0.25 * 20 = 5
        // ft.
        memory = new MemoryTerrain(FIXTURE_EXPONENT, 2.0f, [](int c, int) { return 0.25f * c; });
        current_terrain = &memory->terrain;
        window = open_test_gl_window();
        ASSERT_NE(window, nullptr);
        set_track_folder("tracks/objects");
        for (const char *name : {"@red.png", "@tree.png", "@tree_norm.ppm", "@tree.jm"})
            write_game_asset(name);
        // A shape file whose leading count is one sphere; the first test expects it to load with a
        // radius of 6.
        write_file(test_data_dir() + "rock.shp", "1 3 4 0 1 0.5 100 10\n");
    }
    void TearDown() override
    {
        // Statues are freed one by one before their table, because each may own allocations of its
        // own, such as the private shape copy.
        for (int i = 0; i < statue_table.count; i++)
            free_statue(get_statue(i));
        free_growable_array(&statue_table);
        free_billboard_names();
        free_growable_array(&billboard_table);
        free_growable_array(&billboard_draw_slots);
        free_object_grid();
        // FilesRoundTripFromTheirStart moves these starts; left there, a later test would write
        // only from that stale index.
        statue_file_start = billboard_file_start = 0;
        set_track_folder(nullptr);
        close_test_gl_window(window);
        free_shape_cache();
        current_terrain = nullptr;
        delete memory;
    }
    // Written files go under the test home folder, not the data folder the fixture's assets are
    // written to, so they are read back from there.
    static std::string written(const char *name)
    {
        std::string bytes;
        read_file(test_home_dir() + "tracks/objects/" + name, &bytes);
        return bytes;
    }
};

TEST_F(Objects, StatuesStandOnTheGround)
{
    int a = add_statue(40.0f, 1.5f, 30.0f, 0.5f, "@tree.jm", "@tree.png", "@rock.shp");
    EXPECT_EQ(a, 0);
    const Statue *s = get_statue(a);
    EXPECT_NE(s->model, nullptr);
    EXPECT_NE(s->texture, 0);
    EXPECT_EQ(s->normal_texture, 0);   // maps only with normal mapping on
    // The ground under x = 40 (5 ft) plus the 1.5 ft height offset.
    EXPECT_FLOAT_EQ(s->y, 0.25f * 20 + 1.5f);
    EXPECT_EQ(s->yaw_power, 0.0f);
    ASSERT_NE(s->shape, nullptr);
    // load_shape hands back the cached shape, which must differ from the statue's own copy.
    EXPECT_NE(s->shape, load_shape("@rock.shp"));   // a private copy
    EXPECT_FLOAT_EQ(get_shape_radius(s->shape), 6.0f);

    // No model: no textures even with a texture name; a missing shape warns.
    int b = add_statue(10.0f, 0.0f, 10.0f, 4.0f, nullptr, "@tree.png", "@missing.shp");
    const Statue *t = get_statue(b);
    EXPECT_EQ(t->texture, 0);
    EXPECT_EQ(t->shape, nullptr);
    EXPECT_EQ(count_messages("Warning: missing shape file @missing.shp"), 1);
    // A yaw of 4 stands unrotated with a yaw power of 16.
    EXPECT_FLOAT_EQ(t->yaw_power, 16.0f);
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(t->orientation[i], identity[i]);

    // Moved, then placed again.
    Statue *moved = get_statue(a);
    moved->x = 100.0f;
    // place_statue reads the ground again: x = 100 is column 50, so 12.5 + 1.5 = 14 ft.
    place_statue(moved);
    EXPECT_FLOAT_EQ(moved->y, 0.25f * 50 + 1.5f);
}

// Objects a track places past the edge of the ground stand on the ground
// as it continues from the edge samples: the fixture's edges stand at 0 ft
// (x = 0) and 64 ft (x = 512), level across the edge, so a statue there is
// upright where one on the field leans with its slope.
TEST_F(Objects, PastTheEdgeObjectsStandAtTheEdgeHeight)
{
    // ground is the edge height a case should get: 0 ft for x below 0 and 64 ft (column 256) for x
    // past 512; z past the field changes nothing, since heights do not vary along z.
    struct Case {
        const char *name;
        float x, z, ground;
    } cases[] = {
        {"past the near edge", -20.0f, 30.0f, 0.0f},
        {"just past the far edge", 515.0f, 30.0f, 64.0f},
        {"past the far corner", 600.0f, -50.0f, 64.0f},
    };
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Billboard *b = get_billboard(add_billboard(c.x, 2.0f, c.z, 3.0f, 4.0f, "@red.png"));
        ASSERT_NE(b, nullptr);
        EXPECT_FLOAT_EQ(b->y, c.ground + 2.0f);
        // No model, texture or shape and a yaw of 0, so only the ground decides the orientation.
        const Statue *s = get_statue(add_statue(c.x, 1.5f, c.z, 0.0f, nullptr, nullptr, nullptr));
        ASSERT_NE(s, nullptr);
        EXPECT_FLOAT_EQ(s->y, c.ground + 1.5f);
        for (int i = 0; i < 9; i++)
            EXPECT_NEAR(s->orientation[i], identity[i], 1e-6f) << i;
    }
    // On the field the same statue leans with the ground.
    const Statue *s = get_statue(add_statue(100.0f, 1.5f, 30.0f, 0.0f, nullptr, nullptr, nullptr));
    // On the slope the off-diagonal terms of the orientation grow; at the level edge they stayed
    // at zero.
    EXPECT_GT(std::fabs(s->orientation[1]) + std::fabs(s->orientation[3]), 0.1f);
}

TEST_F(Objects, StatueNormalMapNames)
{
    // A global: it is set back below before the checks that expect it off, and so the next test
    // does not inherit it.
    normal_mapping_enabled = 1;
    for (const char *name : {"@wall-repeat.png", "@wall_spec-repeat.png", "@tree_spec.seq"})
        write_game_asset(name);
    int a = add_statue(1, 0, 1, 0, "@tree.jm", "@tree.png", nullptr);
    EXPECT_EQ(get_statue(a)->normal_texture, load_texture("@tree_norm.ppm"));
    EXPECT_EQ(get_statue(a)->specular_texture, load_texture("@tree_spec.seq"));
    int b = add_statue(1, 0, 1, 0, "@tree.jm", "@wall-repeat.png", nullptr);
    // The _spec marker goes in front of the -repeat suffix, not after it.
    EXPECT_EQ(get_statue(b)->specular_texture, load_texture("@wall_spec-repeat.png"));
    // No map of the texture's own: the model's name is tried.
    EXPECT_EQ(get_statue(b)->normal_texture, load_texture("@tree_norm.ppm"));
    normal_mapping_enabled = 0;
    // The suffix is swapped for the replacement: @wall_norm.png was never written, @tree.png does
    // not end in .jpg, and @tree.jpg becomes the written @tree.png.
    EXPECT_EQ(load_texture_variant("@wall-repeat.png", "-repeat.png", "_norm.png"), 0);
    EXPECT_EQ(load_texture_variant("@tree.png", ".jpg", ".png"), 0);
    EXPECT_EQ(load_texture_variant("@tree.jpg", ".jpg", ".png"), load_texture("@tree.png"));
}

TEST_F(Objects, BillboardColourPrefix)
{
    // A "#rrggbb#" prefix sets the colour with alpha 255 and the rest names the texture; a
    // malformed prefix leaves white and no texture.
    struct Case {
        const char *name;
        uint8_t colour[4];
        bool textured;
    } cases[] = {
        {"#ff0000#@red.png", {255, 0, 0, 255}, true},
        {"#00ff80#@red.png", {0, 255, 128, 255}, true},
        {"#ff00#@red.png", {255, 255, 255, 255}, false},   // second '#' is not the 8th character
        {"#gg0000#@red.png", {255, 255, 255, 255}, false},
        {"@red.png", {255, 255, 255, 255}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every billboard stands at x = 20, column 10, so on 2.5 ft of ground plus its 2 ft
        // offset.
        int index = add_billboard(20.0f, 2.0f, 20.0f, 3.0f, 4.0f, c.name);
        const Billboard *b = get_billboard(index);
        EXPECT_EQ(memcmp(b->colour, c.colour, 4), 0);
        EXPECT_EQ(b->texture != 0, c.textured);
        EXPECT_FLOAT_EQ(b->y, 0.25f * 10 + 2.0f);
    }
    // Each billboard takes two draw slots.
    EXPECT_EQ(billboard_draw_slots.count, 2 * billboard_table.count);
    EXPECT_EQ(get_billboard(add_billboard(0, 0, 0, 1, 1, nullptr))->texture, 0);
}

TEST_F(Objects, FilesRoundTripFromTheirStart)
{
    add_statue(1, 0, 1, 0, "@tree.jm", nullptr, nullptr);     // before the file: never written
    add_billboard(1, 0, 1, 1, 1, "@red.png");
    statue_file_start = statue_table.count;
    billboard_file_start = billboard_table.count;
    add_statue(40.0f, 1.5f, 30.0f, 0.25f, "@tree.jm", "@tree.png", "@rock.shp");
    add_statue(12.0f, -1.0f, 8.0f, 0.0f, nullptr, nullptr, nullptr);
    add_billboard(5, 1, 6, 2, 3, "@red.png");
    add_billboard(5, 1, 6, 2, 3, "#fffffe#@red.png");
    add_billboard(5, 1, 6, 2, 3, "@nothing.png");   // its texture failed: written as read
    ASSERT_EQ(write_statues(), 1);
    ASSERT_EQ(write_billboards(), 1);
    // Position in brackets, then the yaw and the three names with "null" for none, each number
    // printed with six decimals; only records from each file start appear.
    EXPECT_EQ(written("statues"), "[40.000000 1.500000 30.000000] 0.250000 @tree.jm @tree.png @rock.shp\n"
                                  "[12.000000 -1.000000 8.000000] 0.000000 null null null\n");
    EXPECT_EQ(written("billboards"), "[5.000000 1.000000 6.000000] 2.000000 3.000000 @red.png\n"
                                     "[5.000000 1.000000 6.000000] 2.000000 3.000000 #fffffe#@red.png\n"
                                     "[5.000000 1.000000 6.000000] 2.000000 3.000000 @nothing.png\n");

    // Read back: the same records, "null" as none.
    for (int i = 0; i < statue_table.count; i++)
        free_statue(get_statue(i));
    free_billboard_names();
    // Counts are zeroed after the names and statues are freed, so reading appends from index 0
    // into the same storage.
    statue_table.count = billboard_table.count = 0;
    GameFile *file = file_open("@tracks/objects/statues", "rb");
    // No progress callback is needed; nullptr is accepted.
    read_statues(file, nullptr);
    file_close(file);
    file = file_open("@tracks/objects/billboards", "rb");
    read_billboards(file, nullptr);
    file_close(file);
    ASSERT_EQ(statue_table.count, 2);
    // The shape is loaded again from its written name.
    EXPECT_NE(get_statue(0)->shape, nullptr);
    EXPECT_EQ(get_statue(1)->model, nullptr);
    EXPECT_FLOAT_EQ(get_statue(1)->height_offset, -1.0f);
    ASSERT_EQ(billboard_table.count, 3);
    // The prefix #fffffe survives the round trip: blue is 0xfe, 254.
    EXPECT_EQ(get_billboard(1)->colour[2], 254);
    EXPECT_STREQ(get_billboard(2)->texture_name, "@nothing.png");
}

TEST_F(Objects, WritingFailsWhenTheFileCannotBeOpened)
{
    // A plain file where the track folder's parent should be.
    write_file(test_home_dir() + "blocked", "");
    write_file(test_data_dir() + "blocked", "");
    set_track_folder("blocked/objects");
    EXPECT_EQ(write_statues(), 0);
    EXPECT_EQ(write_billboards(), 0);
    // One message each, newline included, naming the file that failed.
    EXPECT_EQ(count_messages("Can't open 'statues'\n"), 1);
    EXPECT_EQ(count_messages("Can't open 'billboards'\n"), 1);
}

// Cells run 0 to 7 along each axis; a point just either side of the middle falls in cells 3 and 4,
// and points off the terrain go to the nearest border cell.
TEST_F(Objects, GridBinsStatuesByTheirShape)
{
    float S = memory->terrain.extent;
    struct Case {
        float x, z, radius;
        int c0, c1, r0, r1;
    } cases[] = {
        {0.5f * S, 0.5f * S, 0.01f * S, 3, 4, 3, 4},
        {-100.0f, 2 * S, 1.0f, 0, 0, 7, 7},   // outside: the nearest border cells
        {0.3f * S, 0.6f * S, 0.0f, 1, 1, 5, 5},
        {0.5f * S, 0.5f * S, S, 0, 7, 0, 7},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(object_grid_cell(c.x - c.radius, S), c.c0);
        EXPECT_EQ(object_grid_cell(c.x + c.radius, S), c.c1);
        EXPECT_EQ(object_grid_cell(c.z - c.radius, S), c.r0);
        EXPECT_EQ(object_grid_cell(c.z + c.radius, S), c.r1);
    }
    // Statue 0 without a shape, 1 with one of radius 6 near the middle.
    add_statue(0.5f * S, 0, 0.5f * S, 0, nullptr, nullptr, nullptr);
    add_statue(0.5f * S - 1.0f, 0, 0.5f * S - 1.0f, 0, nullptr, nullptr, "@rock.shp");
    // The grid is created once, then rebuilt on each pass.
    create_object_grid();
    // A second rebuild must list the same four cells, not add to the first pass's lists.
    for (int pass = 0; pass < 2; pass++) {
        rebuild_object_grid();
        int listed = 0;
        for (int cell = 0; cell < 64; cell++) {
            // Each cell holds int32 statue indices.
            const int32_t *entries = (const int32_t *)object_grid[cell].data;
            for (int i = 0; i < object_grid[cell].count; i++) {
                // Statue 0 has no shape and is never binned; only statue 1 is.
                EXPECT_EQ(entries[i], 1);
                // Cells are numbered row by row, eight to a row.
                int column = cell % 8, row = cell / 8;
                EXPECT_TRUE(column >= 3 && column <= 4 && row >= 3 && row <= 4);
                listed++;
            }
        }
        EXPECT_EQ(listed, 4);   // the radius reaches over the middle lines
    }
}

TEST_F(Objects, TablesThatCannotGrowAddNothing)
{
    // A table whose slots cannot be made: the append fails as when memory
    // runs out, and the index of the last entry (never -1) comes back.
    struct Case {
        const char *name;
        GrowableArray *failing;
        int existing;
    } cases[] = {
        {"empty statue table", &statue_table, 0},
        {"statue table with two", &statue_table, 2},
        {"empty billboard table", &billboard_table, 0},
        {"billboard table with two", &billboard_table, 2},
        {"draw slots", &billboard_draw_slots, 2},
    };
    // TearDown of the previous test freed these tables; they are set up again so the element sizes
    // read below are the real ones.
    init_growable_array(&statue_table, sizeof(Statue));
    init_growable_array(&billboard_table, sizeof(Billboard));
    init_growable_array(&billboard_draw_slots, sizeof(int32_t));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < statue_table.count; i++)
            free_statue(get_statue(i));
        free_billboard_names();
        statue_table.count = billboard_table.count = billboard_draw_slots.count = 0;
        for (int i = 0; i < c.existing; i++) {
            add_statue(1, 0, 1, 0, nullptr, nullptr, "@rock.shp");
            add_billboard(1, 0, 1, 1, 1, "@red.png");
        }
        int element_size = c.failing->element_size;
        // An element size of 0 makes the table's growth fail, standing for memory running out.
        c.failing->element_size = 0;
        // With an empty table the index handed back is 0, not -1.
        int last = c.existing > 0 ? c.existing - 1 : 0;
        if (c.failing == &statue_table) {
            // The shape copy made for it is given back (the leak check sees it).
            EXPECT_EQ(add_statue(5, 0, 5, 0, nullptr, nullptr, "@rock.shp"), last);
        } else {
            EXPECT_EQ(add_billboard(5, 0, 5, 1, 1, "@red.png"), last);
        }
        // Restored before the checks, so the next case can add again.
        c.failing->element_size = element_size;
        EXPECT_EQ(statue_table.count, c.existing);
        EXPECT_EQ(billboard_table.count, c.existing);
        // A failed add of either kind leaves every table as it was, draw slots included.
        EXPECT_EQ(billboard_draw_slots.count, 2 * c.existing);
    }
}

TEST_F(Objects, RecordsThatAreNotFiniteArePassedOver)
{
    write_file(test_data_dir() + "tracks/objects/statues",
               "[ 1 0 1 ] 0 null null @rock.shp\n"
               "[ 1e999 0 1 ] 0 null null @rock.shp\n"
               "[ 2 0 2 ] -1e999 null null null\n"
               "[ 3 0 3 ] 0 null null null\n"
               "[ 4 0 4 ] x null null null\n"   // not a number: reading stops
               "[ 5 0 5 ] 0 null null null\n");
    // 1e999 overflows to infinity when read, so those records are not finite.
    write_file(test_data_dir() + "tracks/objects/billboards",
               "[ 1 0 1 ] 1 1 @red.png\n"
               "[ 2 0 2 ] 1e999 1 @red.png\n"
               "[ 3 0 3 ] 1 1 @red.png\n");
    int progress = 0;
    // A lambda without captures converts to the plain function pointer read_statues takes, so the
    // counter is reached through a static instead of a capture.
    static int *counter;
    counter = &progress;
    GameFile *file = file_open("@tracks/objects/statues", "rb");
    read_statues(file, [] { (*counter)++; });
    file_close(file);
    // Only the records at x = 1 and x = 3 are kept; the infinite position and the infinite yaw are
    // passed over, and reading stops at the "x".
    ASSERT_EQ(statue_table.count, 2);
    // The callback runs once for each of the four records read before the "x", the passed-over
    // ones included.
    EXPECT_EQ(progress, 4);
    EXPECT_FLOAT_EQ(get_statue(0)->x, 1.0f);
    EXPECT_NE(get_statue(0)->shape, nullptr);
    EXPECT_FLOAT_EQ(get_statue(1)->x, 3.0f);
    file = file_open("@tracks/objects/billboards", "rb");
    read_billboards(file, nullptr);
    file_close(file);
    // The billboard with an infinite width is passed over, so the one at x = 3 becomes index 1.
    ASSERT_EQ(billboard_table.count, 2);
    EXPECT_FLOAT_EQ(get_billboard(1)->x, 3.0f);
}
