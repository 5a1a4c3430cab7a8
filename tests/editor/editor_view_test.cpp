// The editor view read back: the brush outline as a circle and as a
// capsule, drawn only where the brush acts and never over the tool panel's
// buttons, and the panel's hidden items never hovered.
#include "editor_fixture.h"

#include "app/track_settings.h"
#include "render/scene.h"
#include "support/render_fixtures.h"

#include <GL/gl.h>

#include <vector>

namespace {

struct TextureModeGuard {
    int mode = terrain_texture_mode_setting;
    ~TextureModeGuard() { terrain_texture_mode_setting = mode; }
};

class EditorView : public EditorTrack {
protected:
    GameWindow *window = nullptr;
    void SetUp() override
    {
        EditorTrack::SetUp();
        window = open_test_gl_window(512, 512);
        ASSERT_NE(window, nullptr);
        window_width = window_height = 512;
        set_projection(512.0f, 512.0f, 90.0f);
    }
    void TearDown() override
    {
        EditorTrack::TearDown();
        close_test_gl_window(window);
    }
    // 1 when a white pixel lies within one pixel of (x, y) from the top left.
    bool white_near(int x, int y)
    {
        unsigned char pixels[3 * 3 * 4];
        glReadPixels(x - 1, window_height - 1 - y - 1, 3, 3, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        for (int i = 0; i < 9; i++)
            if (pixels[4 * i] > 250 && pixels[4 * i + 1] > 250 && pixels[4 * i + 2] > 250)
                return true;
        return false;
    }
    // One tile kind, a plain red image.
    void write_red_tile_track()
    {
        std::string red = "P6\n16 16\n255\n";
        for (int i = 0; i < 16 * 16; i++)
            red += std::string("\xff\x00\x00", 3);
        write_file(test_home_dir() + "tiles/red.ppm", red);
        fixture.tileinfo = "name red\ntexture @tiles/red.ppm\naddtile\n";
        write_track();
    }
    // Pixels of the tile swatch's colour in the panel's strip: full red, or
    // full blue.
    int swatch_pixels(bool red)
    {
        int count = 0;
        for (int y = 0; y < window_height; y++) {
            unsigned char row[150 * 4];
            glReadPixels(0, y, 150, 1, GL_RGBA, GL_UNSIGNED_BYTE, row);
            for (int x = 0; x < 150; x++) {
                const unsigned char *p = row + 4 * x;
                count += red ? p[0] > 200 && p[1] < 60 && p[2] < 60 : p[0] < 60 && p[1] < 60 && p[2] > 200;
            }
        }
        return count;
    }
};

TEST_F(EditorView, BrushOutlineCircleAndCapsule)
{
    load();
    set_editor_tool(TOOL_RAISE);
    radius_slider.value = 40.0;   // 20 ft: 40 pixels
    focus_slider.value = 0.0;     // no inner circle
    point_at(300, 260);           // pixel (344, 264)
    draw_editor_view();
    EXPECT_TRUE(white_near(344 + 40, 264));
    EXPECT_TRUE(white_near(344, 264 - 40));
    EXPECT_FALSE(white_near(344 + 20, 264));   // no focus circle inside
    EXPECT_FALSE(white_near(344, 264));
    // With Focus the inner circle is drawn too.
    focus_slider.value = 0.5;
    draw_editor_view();
    EXPECT_TRUE(white_near(344 + 20, 264));
    // With an anchor 60 ft to the left: a capsule round both ends.
    focus_slider.value = 0.0;
    state()->anchor_x = 240;
    state()->anchor_z = 260;
    draw_editor_view();
    EXPECT_TRUE(white_near(344 + 40, 264));       // beyond the cursor
    EXPECT_TRUE(white_near(224 - 40, 264));       // beyond the anchor
    EXPECT_TRUE(white_near(284, 264 - 40));       // the straight side between them
    EXPECT_FALSE(white_near(284, 264));
}

// The pointer over the panel: the rings stay off the tool buttons, which
// look as they do with the brush far out on the map. Beside the panel, or
// with a stroke begun on the map dragged over it, the rings still show on
// the map and stop at the panel's edge.
TEST_F(EditorView, BrushRingsStayOffTheToolPanel)
{
    load();
    set_editor_tool(TOOL_RAISE);
    radius_slider.value = 100.0;
    focus_slider.value = 0.5;
    // The last tool button ends 192 pixels down, inside 170 pixels of panel.
    auto pointer = [&](int x, int y) {
        cursor_x = x;
        cursor_y = y;
        update_editor_hover();
        draw_editor_view();
    };
    auto buttons = [&] {
        std::vector<unsigned char> pixels;
        for (const MenuItem &item : editor_tool_items) {
            const WidgetRect &r = item.rect;
            for (int y = r.y0; y < r.y1; y++) {
                unsigned char row[512 * 4];
                glReadPixels(r.x0, window_height - 1 - y, r.x1 - r.x0, 1, GL_RGBA, GL_UNSIGNED_BYTE, row);
                pixels.insert(pixels.end(), row, row + (r.x1 - r.x0) * 4);
            }
        }
        return pixels;
    };
    draw_editor_view();   // lays the panel out for the hit tests
    ASSERT_EQ(editor_tool_items[15].rect.y1, 192);
    ASSERT_EQ(editor_tool_items[0].rect.x0, 4);

    // Far out on the map: the rings around the pointer, none near the panel.
    pointer(400, 300);
    ASSERT_EQ(state()->hovered_item, -1);
    EXPECT_TRUE(white_near(400 + 100, 300) || white_near(400 - 100, 300));
    EXPECT_TRUE(white_near(400 - 50, 300));
    std::vector<unsigned char> plain = buttons();

    // On the panel's ground left of the buttons, rings of that size would
    // cross every button row around it.
    pointer(2, 100);
    ASSERT_EQ(state()->hovered_item, 39);
    EXPECT_TRUE(buttons() == plain) << "brush rings over the tool buttons";
    // Over a button itself.
    pointer(90, 104);
    ASSERT_EQ(state()->hovered_item, 8);
    pointer(90, 8);
    ASSERT_EQ(state()->hovered_item, 0);
    pointer(2, 100);
    EXPECT_TRUE(buttons() == plain) << "brush rings over the tool buttons";

    // Just right of the panel the brush acts: the rings show on the map and
    // stop at the panel.
    pointer(180, 100);
    ASSERT_EQ(state()->hovered_item, -1);
    EXPECT_TRUE(white_near(180 + 100, 100));
    EXPECT_TRUE(white_near(180 + 50, 100));
    EXPECT_TRUE(buttons() == plain) << "brush rings over the tool buttons";

    // A stroke begun on the map and dragged over the panel still acts: its
    // rings show on the map side only.
    cursor_x = 180;
    cursor_y = 100;
    update_editor_hover();
    mouse_held = 1;
    ASSERT_EQ(editor_key(menu_keys.cursor_left, 1), 1);
    radius_slider.value = 128.0;
    pointer(60, 100);
    ASSERT_EQ(state()->hovered_item, 39);
    EXPECT_TRUE(white_near(60 + 128, 100));
    EXPECT_TRUE(buttons() == plain) << "brush rings over the tool buttons";
    mouse_held = 0;
    editor_key(menu_keys.cursor_left, 0);
}

TEST_F(EditorView, HiddenItemsAreNeverHovered)
{
    load();
    set_editor_tool(TOOL_RAISE);
    draw_editor_view();
    // The tool buttons are shown; the billboard, gradient and decal items are not.
    EXPECT_GT(editor_tool_items[0].rect.x1, editor_tool_items[0].rect.x0);
    for (WidgetRect *rect : {&billboard_spacing_slider.rect, &new_gradient_item.rect, &tile_slider.rect,
                             &decal_spacing_slider.rect, &level_list.rect})
        EXPECT_EQ(rect->x0, -1);
    for (int y = 0; y < window_height; y += 4)
        for (int x = 0; x < window_width; x += 4) {
            cursor_x = x;
            cursor_y = y;
            update_editor_hover();
            int item = state()->hovered_item;
            ASSERT_TRUE(item < 22 || item == 39) << item << " at " << x << "," << y;
        }
    // A press on the panel's background belongs to the panel.
    cursor_x = 5;
    cursor_y = window_height - 5;
    update_editor_hover();
    EXPECT_EQ(state()->hovered_item, 39);
    mouse_held = 1;
    EXPECT_EQ(editor_key(menu_keys.cursor_left, 1), 0);
    EXPECT_EQ(state()->press, 39 | PANEL_PRESS);
}

// The Tilemap Edit panel shows the chosen kind's swatch however the ground
// is drawn: from tile images in memory as from tile textures.
TEST_F(EditorView, TileSwatchInEveryTextureMode)
{
    write_red_tile_track();
    TextureModeGuard guard;
    for (int mode : {1, 2, 3}) {
        SCOPED_TRACE(mode);
        terrain_texture_mode_setting = mode;
        load();
        const TileInfo *tile = &terrain()->tiles[0];
        ASSERT_TRUE(mode == 1 ? tile->image != nullptr : tile->texture != 0);
        set_editor_tool(TOOL_TILEMAP);
        tile_slider.value = 0;
        draw_editor_view();
        // Full red only where the swatch is: the ground under the panel is dimmed.
        EXPECT_GE(swatch_pixels(true), 28 * 28);   // 4 units of 8 pixels a side
    }
}

// A track freed while the editor is off still takes its tile swatch with
// it: the next track's tile image, come to the same address with another
// picture, shows its own.
TEST_F(EditorView, TileSwatchForgottenWithTheTrackFreedEditorOff)
{
    write_red_tile_track();
    TextureModeGuard guard;
    terrain_texture_mode_setting = 1;   // tiles as images in memory
    load();
    set_editor_tool(TOOL_TILEMAP);
    tile_slider.value = 0;
    draw_editor_view();
    ASSERT_GE(swatch_pixels(true), 28 * 28);

    uint8_t *image = terrain()->tiles[0].image;
    editor_on = 0;
    free_track();
    // The loader's image cache hands the same pixels to the next load of
    // the name: they now hold another picture.
    for (int i = 0; i < 16 * 16; i++) {
        image[4 * i] = 0;
        image[4 * i + 1] = 0;
        image[4 * i + 2] = 255;
        image[4 * i + 3] = 255;
    }
    ASSERT_EQ(load_track(), 1);
    ASSERT_EQ(track_terrain.tiles[0].image, image);
    editor_on = 1;
    draw_editor_view();
    EXPECT_GE(swatch_pixels(false), 28 * 28);
    EXPECT_EQ(swatch_pixels(true), 0);
}

} // namespace
