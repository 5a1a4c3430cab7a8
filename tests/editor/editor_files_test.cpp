// Save all (every file or none, nothing lost on the way), the undo seen in
// the saved files, and the scene export with hostile names.
#include "editor_fixture.h"

#include "script/track_script.h"
#include "support/render_fixtures.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <sys/stat.h>

namespace {

class EditorFiles : public EditorTrack {
protected:
    // Reads each file a save writes from the home copy of the track folder, so two maps compare
    // the whole saved set byte for byte in one check.
    std::map<std::string, std::string> saved()
    {
        std::map<std::string, std::string> files;
        for (const std::string &name : saved_file_names())
            files[name] = home_file(name.c_str());
        return files;
    }
    // The error_code overload of directory_iterator gives an empty list instead of throwing when
    // the home folder does not exist yet.
    std::vector<std::string> leftovers()
    {
        std::vector<std::string> found;
        std::error_code error;
        for (const auto &entry : std::filesystem::directory_iterator(test_home_dir() + fixture.folder, error))
            if (entry.path().extension() == ".tmp")
                found.push_back(entry.path().filename());
        return found;
    }
};

// Saving, reloading and saving again must give the same bytes in every file, so nothing read from
// the track files is lost or reformatted on the way.
TEST_F(EditorFiles, SaveLoadSaveKeepsEveryByte)
{
    load();
    // Loaded names stay as read: a statue whose model is missing and a
    // tinted billboard whose texture is missing.
    ASSERT_EQ(statue_table.count - statue_file_start, 2);
    ASSERT_EQ(billboard_table.count - billboard_file_start, 2);
    // 7 sets bit 2 among others, so the save is checked to clear exactly that bit (7 & 2 is 2
    // before, 0 after).
    terrain()->change_state = 7;
    ASSERT_EQ(save_all_track_files(), 1);
    EXPECT_STREQ(state()->status, "Saved!");
    EXPECT_EQ(terrain()->change_state & 2, 0);
    std::map<std::string, std::string> first = saved();
    EXPECT_EQ(first["statues"], statues);
    EXPECT_EQ(first["billboards"], billboards);
    EXPECT_EQ(first["timing_gates"], timing);
    // Only edinfo may be empty, because the fixture writes no edinfo to the track folder.
    for (const auto &[name, bytes] : first)
        EXPECT_FALSE(bytes.empty() && name != "edinfo") << name;
    EXPECT_TRUE(leftovers().empty());
    load();
    ASSERT_EQ(save_all_track_files(), 1);
    // The second save, made from files the first one wrote, must match it exactly.
    EXPECT_EQ(saved(), first);
}

// The lap lists here name gate 0 twice against one checkpoint, so the gates are not accepted; Save
// all then writes no home timing_gates and leaves the track folder's file as written.
TEST_F(EditorFiles, UnacceptedTimingGatesAreNotRewritten)
{
    timing = "checkpoints:\n10 [1 0 1] [1 0 0]\nfirstlap:\n0 0\nnormallap:\n0 0\n";
    write_track();
    load();
    ASSERT_EQ(timing_gates_accepted, 0);
    ASSERT_EQ(save_all_track_files(), 1);
    EXPECT_FALSE(file_exists(test_home_dir() + fixture.folder + "/timing_gates"));
    std::string original;
    read_file(track_dir(fixture.folder) + "timing_gates", &original);
    EXPECT_EQ(original, timing);
}

// The save is all or nothing: blocking any one temporary file must fail the whole save and leave
// every earlier saved file as it was.
TEST_F(EditorFiles, AFailedSaveKeepsEveryOldFile)
{
    load();
    ASSERT_EQ(save_all_track_files(), 1);
    std::map<std::string, std::string> before = saved();
    // Edits of the heights, an object and the gradients.
    state()->tool = TOOL_RAISE;
    stroke(200, 200);
    get_statue(statue_file_start)->x = 120.0f;
    editor_new_gradient();
    // Bit 2 of change_state must be set by these edits, or the checks below that it survives a
    // failed save would prove nothing.
    ASSERT_EQ(terrain()->change_state & 2, 2);
    struct Case {
        const char *blocked;
        const char *status;
    } cases[] = {
        {"billboards.tmp", "Can't open 'billboards'"},
        {"terrain.png.tmp", "Can't open 'terrain.png'"},
        {"statues.tmp", "Can't open 'statues'"},
        {"edinfo.tmp", "Can't open 'edinfo'"},
    };
    // Each blocker is removed before the next case, so only one temporary is blocked at a time;
    // the status names the file without its .tmp suffix.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.blocked);
        // A folder stands where the temporary goes.
        std::string blocked = test_home_dir() + fixture.folder + "/" + c.blocked;
        ASSERT_EQ(mkdir(blocked.c_str(), 0755), 0);
        EXPECT_EQ(save_all_track_files(), 0);
        EXPECT_STREQ(state()->status, c.status);
        EXPECT_EQ(terrain()->change_state & 2, 2);
        EXPECT_EQ(saved(), before);
        std::filesystem::remove_all(blocked);
        EXPECT_TRUE(leftovers().empty());
    }
    // Unblocked, the edits are saved.
    EXPECT_EQ(save_all_track_files(), 1);
    // After unblocking, the pending edits are still there to be written, so the files now differ
    // from before.
    EXPECT_NE(saved(), before);
}

// After the catalogue is freed, the loaded track is no longer listed, and nothing may be written
// for it.
TEST_F(EditorFiles, OnlyACatalogueTrackIsWritten)
{
    load();
    free_track_catalogue();
    EXPECT_EQ(save_all_track_files(), 0);
    EXPECT_FALSE(file_exists(test_home_dir() + fixture.folder + "/statues"));
}

// Forty tool steps of one stroke are undone by a single undo, so the saved heights and derived
// images match the earlier save.
TEST_F(EditorFiles, StrokeUndoSaveEqualsTheSaveBefore)
{
    load();
    ASSERT_EQ(save_all_track_files(), 1);
    std::map<std::string, std::string> before = saved();
    state()->tool = TOOL_RAISE;
    stroke(200, 200, 40);
    undo_height_edit();
    ASSERT_STREQ(state()->status, "Undo!");
    ASSERT_EQ(save_all_track_files(), 1);
    EXPECT_EQ(saved(), before);
}

// A track script moves, sizes and tints objects while the editor is on: Save
// all writes them as their files have them, never where the script has them
// at that moment, until the editor itself moves one.
TEST_F(EditorFiles, ScriptMovesAreNotSaved)
{
    write_file(track_dir(fixture.folder) + "frills.js",
               "kz.move_statue(0, 120, 1, 230, 2);\n"
               "kz.move_statue_absolute(1, 170, 5, 240, [1, 0, 0, 0, 1, 0, 0, 0, 1]);\n"
               "kz.move_billboard(0, 205, 4, 305);\n"
               "kz.move_billboard_absolute(1, 215, 6, 315);\n"
               "kz.size_billboard(1, 9);\n"
               "kz.color_billboard(1, 0, 0, 1, 1);\n");
    load();
    // The destructor unloads the script even when an ASSERT below returns early.
    struct Unload {
        ~Unload() { unload_track_script(); }
    } unload;
    // The path is freed right after loading the script.
    char *script = track_file_path("/frills.js");
    ASSERT_EQ(load_track_script(script), 1);
    checked_free(script);
    ASSERT_EQ(get_statue(statue_file_start)->x, 120.0f);
    ASSERT_EQ(get_statue(statue_file_start + 1)->z, 240.0f);
    ASSERT_EQ(get_billboard(billboard_file_start)->x, 205.0f);
    ASSERT_EQ(get_billboard(billboard_file_start + 1)->width, 9.0f);
    // The script's moves are live in the tables (checked above), but the save must still write the
    // values read from the files.
    ASSERT_EQ(save_all_track_files(), 1);
    EXPECT_EQ(home_file("statues"), statues);
    EXPECT_EQ(home_file("billboards"), billboards);

    // A copy of the first statue is the file's statue; dragged in the editor,
    // the first statue itself is saved where it now stands.
    set_editor_tool(TOOL_STATUES);
    // With the first statue selected, 'd' at (300, 250) copies it with the file's values: y 0 and
    // rotation 0, not the script's 1 and 2.
    state()->selected_statue = statue_file_start;
    point_at(300, 250);
    editor_key('d', 1);
    // The drag starts at the script's position (120, 230) and moves 10 ft in x and z; the statue
    // is then saved at (130, 1, 240) with rotation 2, so the script's values stand once the editor
    // moves it.
    point_at(120, 230);
    mouse_held = 1;
    editor_key(menu_keys.cursor_left, 1);
    point_at(130, 240);
    apply_editor_tool();
    mouse_held = 0;
    editor_key(menu_keys.cursor_left, 0);
    ASSERT_EQ(get_statue(statue_file_start)->x, 130.0f);
    ASSERT_EQ(save_all_track_files(), 1);
    EXPECT_EQ(home_file("statues"), "[130.000000 1.000000 240.000000] 2.000000 @edit/rock.jm @edit/rock.png null\n"
                                    "[150.000000 0.000000 200.000000] 1.000000 @edit/missing.jm @edit/rock.png null\n"
                                    "[300.000000 0.000000 250.000000] 0.000000 @edit/rock.jm @edit/rock.png null\n");
    // A copy of a tinted billboard is the file's billboard.
    set_editor_tool(TOOL_BILLBOARDS);
    // Clicking at (300, 300) with the tinted billboard selected makes a third billboard, saved
    // with the file's size 2 by 3 and tint, not the script's width 9 or colour.
    state()->selected_billboard = billboard_file_start + 1;
    point_at(300, 300);
    editor_key(menu_keys.cursor_left, 1);
    editor_key(menu_keys.cursor_left, 0);
    ASSERT_EQ(billboard_table.count - billboard_file_start, 3);
    ASSERT_EQ(save_all_track_files(), 1);
    EXPECT_EQ(home_file("billboards"),
              billboards + "[300.000000 0.000000 300.000000] 2.000000 3.000000 #ff8000#@edit/missing.png\n");
}

// Each case reopens the file with "wb", so the text read back holds only that case's identifier.
TEST(PovNames, IdentifiersAndSceneStrings)
{
    struct IdCase {
        const char *name;
        const char *identifier;
    } ids[] = {
        {"@models/big-rock.jm", "_big_rock"}, {"9x.png", "_9x"},   {"a.b.c", "a_b"},  {"", ""},
        {"dir/9a", "_9a"},                    {"@", ""},          {"\"#\\.x", "___"}, {"plain", "plain"},
    };
    std::string path = test_data_dir() + "ids.txt";
    for (const IdCase &c : ids) {
        GameFile *file = file_open(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        pov_identifier(file, c.name);
        file_close(file);
        std::string text;
        read_file(path, &text);
        EXPECT_EQ(text, c.identifier) << c.name;
    }
    struct TextureCase {
        const char *name;
        const char *clean;   // null: left out
    } textures[] = {
        {"@tex/a-b_c.png", "tex/a-b_c.png"}, {"a\\b.ppm", "a/b.ppm"}, {"a\"b.png", nullptr}, {"a#b.png", nullptr},
        {"a\x01" "b.png", nullptr},          {"a b.png", nullptr},     {"@@x.png", nullptr},  {"", ""},
    };
    for (const TextureCase &c : textures) {
        char out[64];
        // A texture name is kept only when the call returns nonzero; out is compared only then.
        // Quotes, '#', control bytes, spaces and a doubled '@' are rejected, a leading '@' is
        // dropped and backslashes become slashes.
        int safe = pov_safe_texture_name(c.name, out, sizeof out);
        EXPECT_EQ(safe, c.clean != nullptr) << c.name;
        if (c.clean && safe) {
            EXPECT_STREQ(out, c.clean);
        }
    }
}

TEST_F(EditorFiles, ExportWithoutStatuesWritesBillboardsAndGround)
{
    statues = "";
    write_track();
    load();
    ASSERT_EQ(editor_key('p', 1), 1);
    EXPECT_STREQ(state()->status, "Pov!");
    char ground[256];
    // The height field is scaled by the terrain's height range and raised by its minimum, both
    // formatted the way the export prints them.
    snprintf(ground, sizeof ground, "\tscale <512.000000,%f,512.000000>\n\ttranslate <0,%f,0>\n}\n",
             terrain()->max_height - terrain()->min_height, terrain()->min_height);
    EXPECT_EQ(home_file("track.pov"), std::string("#declare billboards = union {\n}\n"
                                                  "#declare ground = height_field {\n\tpng \"terrain.png\"\n"
                                                  "\tscale <1, 1, -1>\n\ttranslate <0, 0, 1>\n") +
                                          ground);
    // A folder where the scene goes: the status says so.
    std::filesystem::remove(test_home_dir() + fixture.folder + "/track.pov");
    // A folder in place of track.pov makes the export fail with a status naming the file.
    ASSERT_EQ(mkdir((test_home_dir() + fixture.folder + "/track.pov").c_str(), 0755), 0);
    EXPECT_EQ(export_pov_scene(), 0);
    EXPECT_STREQ(state()->status, "Can't open 'track.pov'");
}

TEST_F(EditorFiles, ExportDeclaresEachModelOnceAndClosesEveryString)
{
    // A GL window is opened so the statue models can load.
    GameWindow *window = open_test_gl_window();
    ASSERT_NE(window, nullptr);
    write_game_asset("@edit/rock.jm");
    write_game_asset("@edit/rock.png");
    write_game_asset("@edit/q\"#.png");
    statues = "[100.000000 0.000000 200.000000] 0.000000 @edit/rock.jm @edit/rock.png null\n"
              "[150.000000 0.000000 200.000000] 1.000000 @edit/rock.jm @edit/q\"#.png null\n"
              "[150.000000 0.000000 250.000000] 1.000000 @edit/missing.jm @edit/rock.png null\n";
    write_track();
    load();
    ASSERT_EQ(export_pov_scene(), 1);
    std::string scene = home_file("track.pov");
    free_track();
    close_test_gl_window(window);
    // Two statues share rock.jm, so it is declared once and used twice; the statue with the
    // missing model adds no object.
    size_t declared = 0, objects = 0;
    for (size_t at = 0; (at = scene.find("#declare _rock = ", at)) != std::string::npos; at++)
        declared++;
    for (size_t at = 0; (at = scene.find("\tobject {\n\t\t_rock\n", at)) != std::string::npos; at++)
        objects++;
    EXPECT_EQ(declared, 1u);
    EXPECT_EQ(objects, 2u);
    EXPECT_NE(scene.find("image_map { png \"edit/rock.png\"} }"), std::string::npos);
    // The texture name with a quote and '#' must not reach the scene at all.
    EXPECT_EQ(scene.find("q\""), std::string::npos);
    EXPECT_NE(scene.find("#declare statues = union {\n"), std::string::npos);
    // Every line holds an even number of quotes.
    size_t start = 0;
    while (start < scene.size()) {
        // On the last line find gives npos, so substr takes the rest and start jumps to the end,
        // ending the loop.
        size_t end = scene.find('\n', start);
        std::string line = scene.substr(start, end - start);
        EXPECT_EQ(std::count(line.begin(), line.end(), '"') % 2, 0) << line;
        start = end == std::string::npos ? scene.size() : end + 1;
    }
}

} // namespace
