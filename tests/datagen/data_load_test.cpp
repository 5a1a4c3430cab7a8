// The generated data read by the game's own readers: every image, model,
// shape, font, bike with its skins, engine sound and the default track load
// without a warning or an error line; the catalogue lists the track from
// the loose files and from the archive alone.
#include "gamedata_fixture.h"

#include "app/bike_setup.h"
#include "app/default_data.h"
#include "app/player_settings.h"
#include "app/track_settings.h"
#include "bike/bike_create.h"
#include "bike/bike_getters.h"
#include "bike/bike_models.h"
#include "bike/physics_world.h"
#include "bike/shape.h"
#include "platform/window.h"
#include "race/race_control.h"
#include "race/robot_table.h"
#include "render/engine_sound.h"
#include "render/font.h"
#include "render/model.h"
#include "render/render_settings.h"
#include "render/shaders.h"
#include "render/sound_table.h"
#include "render/texture.h"
#include "support/render_fixtures.h"
#include "tools/datagen/gen_manifest.h"
#include "tools/datagen/gen_track.h"
#include "track/lighting.h"
#include "track/objects.h"
#include "track/timing.h"
#include "track/track.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

bool ends_with(const std::string &text, const std::string &tail)
{
    // The size check comes first, so a text shorter than the tail never reaches compare with an
    // underflowed offset.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The manifest's digest of a track.
std::string manifest_track_digest(const std::string &folder)
{
    // A missing manifest or track line gives an empty string, which never equals a 40-character
    // digest, so the test fails instead of crashing.
    std::string text;
    read_file(gamedata_dir() + "/manifest.txt", &text);
    std::string key = "track " + folder + " ";
    size_t at = text.find(key);
    // 40 characters are the 20 digest bytes as hex, as hex() below produces them.
    return at == std::string::npos ? std::string() : text.substr(at + key.size(), 40);
}

// Two lowercase hex digits per byte, e.g. bytes {0x0a, 0xff} give "0aff"; two[3] holds both digits
// and the terminator.
std::string hex(const uint8_t *bytes, int n)
{
    std::string out;
    char two[3];
    for (int i = 0; i < n; i++) {
        snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
    }
    return out;
}

// Each test gets the log captured from its start, the loose data folder and a 64x64 window;
// TearDown frees the track, catalogue, track folder, shape cache, fonts and window, so no test
// sees another's state.
struct LoadedData : testing::Test {
    std::string log;
    GameWindow *window = nullptr;
    void SetUp() override
    {
        // Captured before anything loads, so expect_no_problem_lines sees every line the test
        // produces.
        log = capture_log();
        ASSERT_FALSE(gamedata_dir().empty()) << "RUTLINE_GAMEDATA is not set";
        use_game_data(gamedata_dir() + "/data");
        window = open_test_gl_window(64, 64);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override
    {
        free_track();
        free_track_catalogue();
        set_track_folder(nullptr);
        free_shape_cache();
        free_fonts();
        close_test_gl_window(window);
    }
};

}  // namespace

TEST_F(LoadedData, EveryPictureModelShapeAndFontLoadsWithoutAWarning)
{
    const char *const *names = build_file_index();
    ASSERT_NE(names, nullptr);
    int textures = 0, models = 0, shapes = 0;
    // The index ends at a null entry.
    for (const char *const *entry = names; *entry; entry++) {
        std::string name = *entry;
        // Compressed files are loaded by their name without ".gz".
        if (ends_with(name, ".gz"))
            name.resize(name.size() - 3);
        std::string path = "@" + name;
        // Images under tracks/ are skipped except each track's map.png, which is loaded as a
        // texture.
        bool terrain_image = name.find("tracks/") == 0 && !ends_with(name, "/map.png");
        // The digit atlases are read as pixels only, never made textures.
        bool digit_atlas = name == "numbers.png" || name == "numbers-condensed.png";
        if ((ends_with(name, ".png") || ends_with(name, ".ppm")) && !terrain_image && !digit_atlas) {
            EXPECT_NE(load_texture(path.c_str()), 0) << path;
            textures++;
        } else if (ends_with(name, ".jm")) {
            const Model *model = load_model(path.c_str());
            EXPECT_NE(model, nullptr) << path;
            // The rider's skinned meshes keep their nine bones at every level.
            bool skinned = name.find("rider_body") == 0 || name.find("rider_plate") == 0;
            // Walks every level through lower and every mesh of a level through next; for names
            // that are not skinned, the loop condition stops at once.
            for (const Model *level = model; skinned && level; level = level->lower)
                for (const Model *mesh = level; mesh; mesh = mesh->next)
                    EXPECT_EQ(mesh->bone_count, RIDER_BONE_COUNT) << path;
            models++;
        } else if (ends_with(name, ".shp")) {
            EXPECT_NE(load_shape(path.c_str()), nullptr) << path;
            shapes++;
        }
    }
    // Lower bounds on the counts, so an index that misses files fails the test.
    EXPECT_GT(textures, 100);
    EXPECT_GT(models, 80 * 6);
    EXPECT_EQ(shapes, 8);
    // The text font becomes a texture, while the two number fonts keep pixels, matching the digit
    // atlases skipped above.
    load_fonts();
    EXPECT_NE(text_font.texture, 0);
    EXPECT_NE(number_font.pixels, nullptr);
    EXPECT_NE(condensed_number_font.pixels, nullptr);
    expect_no_problem_lines(log);
}

TEST_F(LoadedData, EveryBikeRowAndRobotRowIsBuiltWithItsOwnMeshesSkinsAndSound)
{
    ASSERT_TRUE(create_physics_world());
    load_fonts();
    // Every bike with its own skins; then every robot's skins on its bike.
    for (int row = 0; row < (int)BIKE_MODEL_COUNT + (int)ROBOT_TABLE_ROWS; row++) {
        const RobotRow *robot = row >= BIKE_MODEL_COUNT ? &robot_table[row - BIKE_MODEL_COUNT] : nullptr;
        const char *model = robot ? robot->model : bike_models[row].name;
        // Robots are built on the bike their model aliases to, with their own number and four
        // paints; a plain bike gets number "123" and null paints, and every texture below must
        // still be set.
        BikeState *bike = robot ? create_bike(model_alias(model), 0, 1, robot->number, robot->rider_texture,
                                              robot->helmet_texture, robot->bike_texture, robot->wheel_texture)
                                : create_bike(model, 0, 1, "123", nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(bike, nullptr) << model;
        EXPECT_NE(bike->frame_model, nullptr) << model;
        EXPECT_NE(bike->rider_body_model, nullptr) << model;
        EXPECT_NE(bike->side_plates_model, nullptr) << model;
        EXPECT_NE(bike->front_plate_model, nullptr) << model;
        EXPECT_NE(bike->rider_plate_model, nullptr) << model;
        EXPECT_NE(bike->helmet_model, nullptr) << model;
        EXPECT_NE(bike->bike_texture, 0) << model;
        EXPECT_NE(bike->wheel_texture, 0) << model;
        EXPECT_NE(bike->rider_texture, 0) << model;
        EXPECT_NE(bike->helmet_texture, 0) << model;
        EXPECT_NE(bike->rider_shape, nullptr) << model;
        // Only bike rows 0, 7, 14 and so on load an engine sound, whose table must be named from
        // the bike's class name.
        if (row < BIKE_MODEL_COUNT && row % 7 == 0) {
            load_engine_sound(&engine_sounds[0], bike, nullptr);
            const SoundTable *table = engine_sounds[0].definition.table;
            ASSERT_NE(table, nullptr);
            EXPECT_EQ(std::string(table->name), std::string("@sounds/engine") + bike_models[row].class_name + ".table");
            EXPECT_EQ(engine_sounds[0].definition.taps[0].gain != 0.0f, true) << "the pipe line was read";
            free_engine_sound(&engine_sounds[0]);
        }
        free_bike(bike);
    }
    destroy_physics_world();
    expect_no_problem_lines(log);
}

// The paints the robots wear are the ones the Bike Setup screen offers a
// player on the same bike: every robot's bike, riding gear, helmet and
// wheel paint is a choice of its list, found by the data's own names.
TEST_F(LoadedData, EveryRobotsPaintIsAChoiceOfTheBikeSetupScreen)
{
    // select_option_by_name changes the selected bike, so it is saved here and restored at the
    // end.
    BikeSetup &s = bike_setup;
    int bike_was = s.bike.selected;
    for (int row = 0; row < (int)ROBOT_TABLE_ROWS; row++) {
        const RobotRow *robot = &robot_table[row];
        SCOPED_TRACE(robot->number);
        ASSERT_TRUE(select_option_by_name(&s.bike, model_alias(robot->model))) << robot->model;
        // Fills the paint lists for the bike just selected.
        build_graphics_lists();
        const struct {
            const char *paint;
            const GraphicsChoices *list;
        } worn[] = {{robot->bike_texture, &s.bike_graphics},
                    {robot->rider_texture, &s.riding_gear},
                    {robot->helmet_texture, &s.helmet},
                    {robot->wheel_texture, &s.wheel_graphics}};
        for (const auto &w : worn) {
            // A robot without a paint of this kind is not checked.
            if (!w.paint)
                continue;
            std::vector<std::string> offered;
            for (int i = 0; i < w.list->paths.count; i++) {
                // paths.data holds char pointers; a null entry is the list's "default" choice.
                const char *path = ((const char *const *)w.list->paths.data)[i];
                offered.push_back(path ? path : "default");
            }
            // Matched by the data's names, as the robot table spells them.
            bool listed = std::find(offered.begin(), offered.end(), std::string(w.paint)) != offered.end();
            EXPECT_TRUE(listed) << w.paint << " is not offered for " << selected_choice(&s.bike);
        }
    }
    free_graphics_lists();
    s.bike.selected = bike_was;
}

// On the gate a new player finds himself: no robot wears the riding gear
// or the helmet of the setup a player starts with. Both are compared as
// the game loads them onto the robot's own bike.
TEST_F(LoadedData, NoRobotWearsTheDefaultSetupsGearOrHelmet)
{
    ASSERT_TRUE(create_physics_world());
    BikeSetup &s = bike_setup;
    int bike_was = s.bike.selected;
    free_graphics_lists();   // every list at "default", as a new player has them
    s.riding_gear.wanted[0] = s.helmet.wanted[0] = 0;
    for (int row = 0; row < (int)ROBOT_TABLE_ROWS; row++) {
        const RobotRow *robot = &robot_table[row];
        SCOPED_TRACE(robot->number);
        ASSERT_TRUE(select_option_by_name(&s.bike, model_alias(robot->model))) << robot->model;
        build_graphics_lists();
        // The player's bike uses the same model in slot 0 with the default setup's paints; the
        // robot takes slot 1.
        BikeState *player = create_bike(model_alias(robot->model), 0, 1, "999", player_rider_texture(),
                                        player_helmet_texture(), nullptr, nullptr);
        BikeState *bike = create_bike(model_alias(robot->model), 1, 1, robot->number, robot->rider_texture,
                                      robot->helmet_texture, robot->bike_texture, robot->wheel_texture);
        ASSERT_NE(player, nullptr);
        ASSERT_NE(bike, nullptr);
        // Both names must exist, or the comparisons below would be made against a null name.
        ASSERT_NE(get_rider_texture_name(player), nullptr);
        ASSERT_NE(get_head_texture_name(player), nullptr);
        EXPECT_STRNE(get_rider_texture_name(bike), get_rider_texture_name(player));
        EXPECT_STRNE(get_head_texture_name(bike), get_head_texture_name(player));
        free_bike(bike);
        free_bike(player);
    }
    free_graphics_lists();
    s.bike.selected = bike_was;
}

TEST_F(LoadedData, TheDefaultTrackLoadsWholeWithTheManifestsDigest)
{
    // The catalogue is scanned before the folder is chosen and the track loaded; load_track gives
    // 1 on success.
    ASSERT_TRUE(scan_track_catalogue());
    set_track_folder(DEFAULT_TRACK_FOLDER);
    ASSERT_EQ(load_track(), 1);
    EXPECT_STREQ(current_track.long_name, DEFAULT_TRACK.long_name);
    EXPECT_EQ(hex(current_track.digest, 20), manifest_track_digest(DEFAULT_TRACK_FOLDER));
    // An exponent of 10 means 1 << 10 = 1024 tiles a side, the same formula
    // load_default_track_with_model uses.
    EXPECT_EQ(current_terrain->grid_exponent, 10);
    EXPECT_GE(timing_gate_count, 10);
    EXPECT_GE(start_gate_count, 16);
    EXPECT_LE(start_gate_count, 20);
    // Counts only the entries from statue_file_start on, the same range the loop below checks.
    EXPECT_GT(statue_table.count - statue_file_start, 100);
    EXPECT_GT(billboard_table.count - billboard_file_start, 100);
    EXPECT_GE(flagger_list.count, 3);
    EXPECT_GE(track_cameras.count, 4);
    EXPECT_GT(flare_list.count, 0);
    EXPECT_NE(current_track.map_texture, 0);
    for (int face = 0; face < SKY_TEXTURES; face++)
        EXPECT_NE(sky_textures[face], 0) << "sky texture " << face;
    // Every statue has its model and texture, and none collides.
    for (int i = statue_file_start; i < statue_table.count; i++) {
        const Statue *statue = get_statue(i);
        EXPECT_NE(statue->model, nullptr);
        EXPECT_NE(statue->texture, 0);
        // A null shape means the statue takes part in no collision.
        EXPECT_EQ(statue->shape, nullptr);
    }
    expect_no_problem_lines(log);
}

// The default track's lighting asks for no dynamic lighting: with ground
// shaders chosen and built it keeps its baked shading.
TEST_F(LoadedData, TheDefaultTrackKeepsItsBakedShadingUnderGroundShaders)
{
    // The programs must build before the flags claim shaders are available; together with the
    // settings they make the track load choose ground shaders.
    ASSERT_EQ(build_shader_programs(), 1);
    shader_programs_available = 1;
    ground_shaders_setting = 1;
    terrain_texture_mode_setting = 3;
    ASSERT_TRUE(scan_track_catalogue());
    set_track_folder(DEFAULT_TRACK_FOLDER);
    ASSERT_EQ(load_track(), 1);
    EXPECT_EQ(track_lighting.dynamic_lighting, 0);
    // Terrain texture setting 3 must reach the loaded terrain unchanged.
    EXPECT_EQ(current_terrain->texture_mode, 3);
    EXPECT_EQ(current_terrain->normal_mapping, 0);
    EXPECT_EQ(current_terrain->normal_texels, nullptr);
    // The globals are reset and the programs deleted, so later tests do not inherit ground
    // shaders.
    free_track();
    ground_shaders_setting = 0;
    shader_programs_available = 0;
    delete_shader_programs();
}

// Runs without a fixture or a window, against the packed folder alone, and frees the track,
// catalogue, folder and shape cache itself.
TEST(ArchiveData, TheCatalogueListsTheTrackFromTheArchiveAloneAndItLoads)
{
    std::string log = capture_log();
    ASSERT_FALSE(gamedata_dir().empty());
    use_game_data(gamedata_dir() + "/packed");
    ASSERT_TRUE(scan_track_catalogue());
    // Exactly one track, and it is the default one.
    ASSERT_EQ(track_catalogue.count, 1);
    EXPECT_STREQ(track_catalogue.folders[0], DEFAULT_TRACK_FOLDER);
    EXPECT_STREQ(track_catalogue.long_names[0], DEFAULT_TRACK.long_name);
    set_track_folder(DEFAULT_TRACK_FOLDER);
    ASSERT_EQ(load_track(), 1);
    EXPECT_EQ(hex(current_track.digest, 20), manifest_track_digest(DEFAULT_TRACK_FOLDER));
    EXPECT_GE(start_gate_count, 16);
    free_track();
    free_track_catalogue();
    set_track_folder(nullptr);
    free_shape_cache();
    expect_no_problem_lines(log);
}

// The loose folder must list the same single track as the archive.
TEST(LooseData, TheCatalogueListsEveryShippedTrack)
{
    ASSERT_FALSE(gamedata_dir().empty());
    use_game_data(gamedata_dir() + "/data");
    ASSERT_TRUE(scan_track_catalogue());
    ASSERT_EQ(track_catalogue.count, 1);
    EXPECT_STREQ(track_catalogue.folders[0], DEFAULT_TRACK_FOLDER);
    EXPECT_STREQ(track_catalogue.long_names[0], DEFAULT_TRACK.long_name);
    free_track_catalogue();
}
