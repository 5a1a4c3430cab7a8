// Animated textures on llvmpipe: the frame timing read back from the
// texture, no upload while the image stays, custom frames pasted with their
// clip and blend rules, and sequence files refused whole.
#include "render/animated_texture.h"

#include "gl_fixture.h"
#include "render/render_settings.h"
#include "render/texture.h"

#include <cmath>

namespace {

// Gives image k a colour of its own. Red steps by 40, so images 0 to 4 never share one; for
// example k = 1 gives {60, 170, 7, 255}. Only k from 0 to 6 keeps the green term from going
// negative.
std::vector<uint8_t> colour_of(int k)
{
    return {(uint8_t)(40 * k + 20), (uint8_t)(200 - 30 * k), (uint8_t)(k * 7), 255};
}

// A sequence of `images` flat 4x4 J7 images (image k in colour_of(k)).
std::string flat_sequence(const std::string &frames, int count, int images, int tics, int loop)
{
    // The header holds the frame count, image count, tics per frame and loop flag in that order,
    // and the next line lists the frame entries. For example ("0 1 2 3", 4, 4, 8, 1) gives "ANIM1
    // 4 4 8 1\n0 1 2 3\n" followed by four images.
    std::string text = "ANIM1 " + std::to_string(count) + " " + std::to_string(images) + " " +
                       std::to_string(tics) + " " + std::to_string(loop) + "\n" + frames + "\n";
    for (int k = 0; k < images; k++)
        text += raw_image_bytes("J7", 4, 4, 4, flat_pixels(4, 4, 4, colour_of(k)));
    return text;
}

// Fixture on GlTest's context that reads single texels back from texture levels.
struct Animations : GlTest {
    // Textures load at start-up's generation 0, whatever race an earlier
    // test ran.
    void SetUp() override
    {
        texture_generation = 0;
        // A raised debug level makes freeing log lines (FreedWithTheirTexture raises it to count
        // one). Starting at 0 keeps those lines out of the message counts that other tests
        // compare.
        debug_level = 0;
        GlTest::SetUp();
    }
    void TearDown() override
    {
        // Both values are reset again on the way out, so a test that changes them does not pass
        // them on to the next test, even one outside this fixture.
        texture_generation = 0;
        debug_level = 0;
        GlTest::TearDown();
    }
    // The colour of the texture's level; empty when the texture has no
    // such level (deleted).
    std::vector<uint8_t> texel(int id, int level = 0)
    {
        int w = 0, h = 0;
        // A level the texture lacks comes back with a width and height of zero or less, which is
        // how a deleted texture shows up as an empty vector.
        level_size(id, level, &w, &h);
        if (w <= 0 || h <= 0)
            return {};
        // glGetTexImage writes the whole level, so the buffer must hold w * h RGBA texels even
        // though only one is kept.
        std::vector<uint8_t> pixels((size_t)w * h * 4);
        glBindTexture(GL_TEXTURE_2D, (GLuint)id);
        glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        // Only the first texel is returned. The sequences read this way are flat, so that texel
        // stands for the whole level.
        return std::vector<uint8_t>(pixels.begin(), pixels.begin() + 4);
    }
};

} // namespace

TEST_F(Animations, FramesFollowTheTics)
{
    // The two sequences differ only in the loop flag; both have four entries of eight tics each.
    write_file(test_data_dir() + "loop.seq", flat_sequence("0 1 2 3", 4, 4, 8, 1));
    write_file(test_data_dir() + "once.seq", flat_sequence("0 1 2 3", 4, 4, 8, 0));
    int loop = load_texture("@loop.seq");
    int once = load_texture("@once.seq");
    ASSERT_NE(loop, 0);
    ASSERT_NE(once, 0);
    EXPECT_STREQ(get_texture_name(loop), "@loop.seq");
    // Before any start or step, the texture already holds the image of entry 0.
    EXPECT_EQ(texel(loop), colour_of(0));
    // Starting returns the texture id it was given, and 0 for an id that has no animation.
    EXPECT_EQ(start_texture_animation(loop, 100), loop);
    EXPECT_EQ(start_texture_animation(once, 100), once);
    EXPECT_EQ(start_texture_animation(12345, 100), 0);
    // The expected entry is (time - start) / tics: modulo four when looping, held at the last
    // entry when not. For example 124 gives 24 / 8 = 3, and 132 gives 4, which wraps to 0 for loop
    // and stays at 3 for once. The time 2000000000 gives 249999987, whose remainder by four is 3.
    struct Case {
        int time, loop_entry, once_entry;
    } cases[] = {
        {100, 0, 0}, {107, 0, 0}, {108, 1, 1}, {110, 1, 1}, {124, 3, 3}, {131, 3, 3},
        {132, 0, 3}, {140, 1, 3}, {2000000000, 2000000000LL - 100 < 0 ? 0 : (int)(((2000000000LL - 100) / 8) % 4), 3},
        {50, 0, 0},   // before the start: entry 0
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.time);
        animate_textures(c.time);
        EXPECT_EQ(texel(loop), colour_of(c.loop_entry));
        // Level 2 checks that stepping replaces the mipmap levels too, not only the base image.
        EXPECT_EQ(texel(loop, 2), colour_of(c.loop_entry));   // every level
        EXPECT_EQ(texel(once), colour_of(c.once_entry));
    }
    // A negative time does nothing; a stopped animation keeps its picture.
    animate_textures(110);
    // After time 110 the loop shows entry 1, and the negative time must leave it there.
    animate_textures(-5);
    EXPECT_EQ(texel(loop), colour_of(1));
    stop_texture_animation(loop);
    // Only loop is stopped. Once keeps stepping, and at 116 it reaches (116 - 100) / 8 = 2.
    animate_textures(116);
    EXPECT_EQ(texel(loop), colour_of(1));
    EXPECT_EQ(texel(once), colour_of(2));
    // A start far in the past subtracts without overflow.
    start_texture_animation(once, -2147483647 - 1);
    // The span here is 4294967295 tics, beyond the range of int, yet the non-looping animation
    // must still land on its last entry, 3.
    animate_textures(2147483647);
    EXPECT_EQ(texel(once), colour_of(3));
}

TEST_F(Animations, NoUploadWhileTheImageStays)
{
    // Five entries over two images, one tic each and looping, so the image changes only at entries
    // 3 and 0.
    write_file(test_data_dir() + "slow.seq", flat_sequence("0 0 0 1 1", 5, 2, 1, 1));
    int id = load_texture("@slow.seq");
    ASSERT_NE(id, 0);
    // The counter is read after loading, so the upload of the first image is not counted.
    long uploads = animation_frame_uploads;
    // At time t the entry is t mod 5, and the count rises only where the image differs from the
    // one shown. That happens at 3 (image 0 to 1), 5 (1 to 0), 8 and 10; times 0 to 2 change
    // nothing.
    int expected[] = {0, 0, 0, 1, 1, 2, 2, 2, 3, 3, 4};   // images 0 0 0 1 1, repeating
    for (int t = 0; t <= 10; t++) {
        animate_textures(t);
        EXPECT_EQ(animation_frame_uploads - uploads, expected[t]) << t;
    }
}

TEST_F(Animations, SequencesWithPngFramesAreReducedToTheFrameLimit)
{
    write_file(test_data_dir() + "big.png", png_bytes(512, 512, 3, pattern_pixels(512, 512, 3)));
    write_file(test_data_dir() + "big2.png", png_bytes(512, 512, 3, pattern_pixels(512, 512, 3, 5)));
    // Both images are 512 by 512 with three channels. The frame list starts with image 1, and the
    // first PNG line has extra spaces around the name.
    write_file(test_data_dir() + "big.seq", "ANIM1 2 2 4 1\n1 0\nPNG  @big.png  \nPNG @big2.png\n");
    int id = load_texture("@big.seq");
    ASSERT_NE(id, 0);
    const AnimatedTexture *a = find_animation(id);
    ASSERT_NE(a, nullptr);
    // The 512-pixel PNG is reduced to 256 on load and keeps its three channels.
    EXPECT_EQ(a->images[0].width, 256);
    EXPECT_EQ(a->images[0].channels, 3);
    // The current image follows the first frame entry, which is 1 here.
    EXPECT_EQ(a->current_image, 1);
    int w, h;
    level_size(id, 0, &w, &h);
    // The uploaded level has the reduced width, not the file's width.
    EXPECT_EQ(w, 256);
    // No non-power-of-two warning and no reduction message for animations.
    EXPECT_EQ(message_log.next_line, 0) << message_lines_text();
}

TEST_F(Animations, SequenceFilesAreRefusedWhole)
{
    // j7_wide has j7's channels but twice its width, for the size mismatch. rgb.png has three
    // channels against j7's four, for the depth mismatch.
    std::string j7 = raw_image_bytes("J7", 4, 4, 4, flat_pixels(4, 4, 4, {1, 2, 3, 4}));
    std::string j7_wide = raw_image_bytes("J7", 8, 4, 4, flat_pixels(8, 4, 4, {1, 2, 3, 4}));
    write_file(test_data_dir() + "rgb.png", png_bytes(4, 4, 3, pattern_pixels(4, 4, 3)));
    // Cases with a null message must fail without logging anything; the others must log that
    // message as their first new line.
    struct Case {
        const char *what;
        std::string text;
        const char *message;   // or null
    } cases[] = {
        {"tics per frame 0", "ANIM1 1 1 0 1\n0\n" + j7, nullptr},
        {"negative tics", "ANIM1 1 1 -3 1\n0\n" + j7, nullptr},
        {"frame entry past the images", "ANIM1 2 1 4 1\n0 1\n" + j7, nullptr},
        {"negative frame entry", "ANIM1 1 1 4 1\n-1\n" + j7, nullptr},
        {"no frames", "ANIM1 0 1 4 1\n" + j7, nullptr},
        {"absurd frame count", "ANIM1 2000000000 1 4 1\n0\n", nullptr},
        {"absurd image count", "ANIM1 1 2000000000 4 1\n0\n", nullptr},
        {"short header", "ANIM1 1 1 4\n", nullptr},
        {"short frame list", "ANIM1 3 1 4 1\n0 0", nullptr},
        {"missing image", "ANIM1 1 2 4 1\n0\n" + j7, nullptr},
        {"other word", "ANIM1 1 1 4 1\n0\nJ6 4 4\n", "Error reading .seq frame 0"},
        {"broken J7", "ANIM1 1 2 4 1\n0\n" + j7 + "J7 4 4\nab", "Error reading .seq frame 1"},
        {"PNG without a name line", "ANIM1 1 1 4 1\n0\nPNG", "EOF while reading .seq"},
        {"PNG that cannot be read", "ANIM1 1 1 4 1\n0\nPNG @nope.png\n", "Can't read @nope.png"},
        {"sizes differ", "ANIM1 1 2 4 1\n0\n" + j7 + j7_wide, "Width/height mismatch reading .seq"},
        {"channels differ", "ANIM1 1 2 4 1\n0\n" + j7 + "PNG @rgb.png\n", "Depth mismatch reading .seq"},
    };
    // Every refused file must leave the animation table at this count, so no half-built animation
    // survives a failed load.
    int animations = animated_texture_table.count;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int before = message_log.next_line;
        write_file(test_data_dir() + "bad.seq", c.text);
        EXPECT_EQ(load_texture("@bad.seq"), 0);
        EXPECT_EQ(animated_texture_table.count, animations);
        if (c.message) {
            ASSERT_GT(message_log.next_line, before);
            // Only the first line this load wrote is compared; more lines may follow it.
            EXPECT_STREQ(message_log.lines[before], c.message);
        } else {
            EXPECT_EQ(message_log.next_line, before) << message_lines_text();
        }
    }
}

TEST_F(Animations, TheImagesOfASequenceShareTheBudgetOfOneImage)
{
    // Each image is decoded whole before it is reduced: 1024 images may have
    // 65536 pixels each, two may be far larger.
    write_file(test_data_dir() + "wide.png", png_bytes(512, 256, 3, pattern_pixels(512, 256, 3)));
    // 512 x 256 is 131072 pixels and 256 x 256 is 65536. With 1024 images the allowed share per
    // image falls between the two, while with two images each may take 131072.
    write_file(test_data_dir() + "square.png", png_bytes(256, 256, 3, pattern_pixels(256, 256, 3)));
    struct Case {
        const char *what;
        int images;
        const char *first_frames;
        bool loads;
        const char *message;   // or null
    } cases[] = {
        {"two images of 131072 pixels", 2, "PNG @wide.png\nPNG @wide.png\n", true, nullptr},
        {"1024 images of 131072 pixels", 1024, "PNG @wide.png\n", false, "Can't read @wide.png"},
        // The first image passes; the load ends at the missing second one.
        {"1024 images of 65536 pixels", 1024, "PNG @square.png\nPNG @nope.png\n", false, "Can't read @nope.png"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int before = message_log.next_line;
        write_file(test_data_dir() + "shared.seq",
                   "ANIM1 1 " + std::to_string(c.images) + " 4 1\n0\n" + c.first_frames);
        int id = load_texture("@shared.seq");
        // Only success or failure is checked, since the id's value is not known in advance.
        EXPECT_EQ(id != 0, c.loads);
        if (c.message) {
            ASSERT_GT(message_log.next_line, before);
            EXPECT_STREQ(message_log.lines[before], c.message);
        }
        free_textures(1);
    }
}

namespace {

// 64x64 images whose pixels name their place: red x * 4, green y * 4,
// blue the image, alpha 255.
std::string placed_sequence(int images)
{
    // One frame entry, showing image 0, followed by the images.
    std::string text = "ANIM1 1 " + std::to_string(images) + " 4 1\n0\n";
    for (int k = 0; k < images; k++) {
        std::vector<uint8_t> pixels((size_t)64 * 64 * 4);
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 64; x++) {
                uint8_t *p = &pixels[((size_t)y * 64 + x) * 4];
                // x and y are below 64, so x * 4 and y * 4 fit in a byte, and each pixel's red and
                // green give its column and row.
                p[0] = (uint8_t)(x * 4);
                p[1] = (uint8_t)(y * 4);
                // Blue holds the image index, so a pasted pixel also tells which image it came
                // from.
                p[2] = (uint8_t)k;
                p[3] = 255;
            }
        text += raw_image_bytes("J7", 64, 64, 4, pixels);
    }
    return text;
}

} // namespace

TEST_F(Animations, PastesClipToTheFrame)
{
    write_file(test_data_dir() + "placed.seq", placed_sequence(2));
    int id = load_texture("@placed.seq");
    ASSERT_NE(id, 0);
    const AnimatedTexture *a = find_animation(id);
    // Pasting returns 0 until a custom frame has been begun.
    EXPECT_EQ(paste_custom_texture_frame(id, 0, 0, 0, 0, 0, 1, 1), 0);   // nothing begun
    ASSERT_EQ(begin_custom_texture_frame(id), 1);
    // Positions and sizes are fractions of the 64-pixel image and frame. For example, "cut by the
    // far side" starts at source x 0.75 * 64 = 48 and destination x 0.5 * 64 = 32 for 32 pixels.
    // The source ends at 64, so only destination 32 to 48 is written, taken from source 48.
    struct Case {
        const char *what;
        int image;
        float sx, sy, dx, dy, w, h;
        int pasted;
        int x0, y0, x1, y1, from_x, from_y;   // destination rectangle and its source corner
    } cases[] = {
        {"whole", 1, 0, 0, 0, 0, 1, 1, 1, 0, 0, 64, 64, 0, 0},
        {"source left of the image", 0, -0.25f, 0, 0, 0, 1, 1, 1, 16, 0, 64, 64, 0, 0},
        {"destination left of the frame", 0, 0, 0, -0.25f, 0, 1, 1, 1, 0, 0, 48, 64, 16, 0},
        {"source above", 0, 0, -0.5f, 0, 0, 1, 1, 1, 0, 32, 64, 64, 0, 0},
        {"a quarter", 0, 0.5f, 0.5f, 0, 0, 0.25f, 0.25f, 1, 0, 0, 16, 16, 32, 32},
        {"cut by the far side", 0, 0.75f, 0, 0.5f, 0, 0.5f, 1, 1, 32, 0, 48, 64, 48, 0},
        {"halves round down", 0, 0.5f / 64, 1.5f / 64, 0, 0, 2.0f / 64, 2.0f / 64, 1, 0, 0, 2, 2, 0, 1},
        {"source past the image", 0, 1.0f, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0},
        {"destination past the frame", 0, 0, 0, 0, 1.2f, 1, 1, 0, 0, 0, 0, 0, 0, 0},
        {"no width", 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},
        {"clipped away", 0, -2, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0},
        {"NaN", 0, NAN, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0},
        {"huge", 0, 0, 0, 0, 0, 1e30f, 1, 0, 0, 0, 0, 0, 0, 0},
        {"huge negative", 0, -1e30f, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0},
        {"image index = count", 2, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0},
        {"negative image index", -1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case begins the frame again. The expected zeros outside the pasted rectangle show
        // that beginning clears the frame to transparent black.
        ASSERT_EQ(begin_custom_texture_frame(id), 1);
        EXPECT_EQ(paste_custom_texture_frame(id, c.image, c.sx, c.sy, c.dx, c.dy, c.w, c.h), c.pasted);
        int wrong = 0;
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 64; x++) {
                const uint8_t *p = a->custom_frame + ((size_t)y * 64 + x) * 4;
                // A case that pastes nothing expects the whole frame to stay cleared.
                bool inside = c.pasted && x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
                uint8_t expected[4] = {0, 0, 0, 0};
                if (inside) {
                    // The source pixel is the source corner plus the offset into the destination
                    // rectangle, encoded as placed_sequence encodes it.
                    expected[0] = (uint8_t)((c.from_x + x - c.x0) * 4);
                    expected[1] = (uint8_t)((c.from_y + y - c.y0) * 4);
                    expected[2] = (uint8_t)c.image;
                    expected[3] = 255;
                }
                // Mismatches are counted rather than asserted per pixel, so a wrong case fails
                // once, not 4096 times.
                wrong += memcmp(p, expected, 4) != 0;
            }
        EXPECT_EQ(wrong, 0);
    }
    // An id with no animation returns 0.
    EXPECT_EQ(paste_custom_texture_frame(999, 0, 0, 0, 0, 0, 1, 1), 0);
}

TEST_F(Animations, PastesBlendByAlpha)
{
    // Four flat images with alpha 255, 128, 0 and 64.
    const std::vector<uint8_t> colours[] = {
        {100, 100, 100, 255}, {200, 50, 0, 128}, {9, 9, 9, 0}, {255, 0, 0, 64}};
    std::string text = "ANIM1 1 4 4 1\n0\n";
    for (const auto &c : colours)
        text += raw_image_bytes("J7", 4, 4, 4, flat_pixels(4, 4, 4, c));
    write_file(test_data_dir() + "blend.seq", text);
    int id = load_texture("@blend.seq");
    ASSERT_NE(id, 0);
    const AnimatedTexture *a = find_animation(id);
    // The expected values fit source-over blending. For "partial over partial" the alpha is 64 +
    // 128 * 191 / 255 ≈ 159.9, kept as 159, and red is (255 * 64 + 200 * 95.9) / 159.9 ≈ 222. For
    // "half over opaque" red is (200 * 128 + 100 * 127) / 255 ≈ 150.
    struct Case {
        const char *what;
        std::vector<int> images;   // pasted in order over a cleared frame
        uint8_t expected[4];
    } cases[] = {
        {"over nothing: copied", {1}, {200, 50, 0, 128}},
        {"half over opaque", {0, 1}, {150, 74, 49, 255}},
        {"transparent over opaque: kept", {0, 2}, {100, 100, 100, 255}},
        {"transparent over nothing: copied", {2}, {9, 9, 9, 0}},
        {"opaque over anything: copied", {1, 0}, {100, 100, 100, 255}},
        {"partial over partial", {1, 3}, {222, 29, 0, 159}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(begin_custom_texture_frame(id), 1);
        for (int image : c.images)
            ASSERT_EQ(paste_custom_texture_frame(id, image, 0, 0, 0, 0, 1, 1), 1);
        // Flat images blend to a flat frame, so the first pixel stands for all of them.
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(a->custom_frame[k], c.expected[k]) << k;
    }
    // Ending uploads the frame with its chain; the image index stays.
    ASSERT_EQ(begin_custom_texture_frame(id), 1);
    ASSERT_EQ(paste_custom_texture_frame(id, 3, 0, 0, 0, 0, 1, 1), 1);
    // Ending returns 1 for an animation with a begun frame.
    EXPECT_EQ(end_custom_texture_frame(id), 1);
    EXPECT_EQ(a->current_image, 0);
    EXPECT_EQ(texel(id), std::vector<uint8_t>({255, 0, 0, 64}));
    EXPECT_EQ(texel(id, 2), std::vector<uint8_t>({255, 0, 0, 64}));
    // Both calls return 0 for an id with no animation.
    EXPECT_EQ(end_custom_texture_frame(999), 0);
    EXPECT_EQ(begin_custom_texture_frame(999), 0);
}

TEST_F(Animations, FreedWithTheirTexture)
{
    write_file(test_data_dir() + "a.seq", flat_sequence("0 1", 2, 2, 4, 1));
    write_file(test_data_dir() + "b.seq", flat_sequence("1 0", 2, 2, 4, 1));
    int a = load_texture("@a.seq");   // generation 0
    texture_generation = 1;
    // Loaded at generation 1, later than a.
    int b = load_texture("@b.seq");
    ASSERT_NE(find_animation(b), nullptr);
    // b holds a begun custom frame when it is freed.
    begin_custom_texture_frame(b);
    texture_generation = 2;
    // Level 1 makes the free log the deletion line counted below.
    debug_level = 1;
    // With the generation at 2, free_textures(0) removes b's animation but keeps a's, which was
    // loaded at generation 0.
    free_textures(0);
    debug_level = 0;
    EXPECT_NE(find_animation(a), nullptr);
    EXPECT_EQ(find_animation(b), nullptr);
    char line[64];
    snprintf(line, sizeof line, "deleting anim 1 for tid %d", b);
    // Exactly one deletion line must be logged for b.
    EXPECT_EQ(count_message(line), 1);
    animate_textures(10);   // the remaining one still steps
    // With entries "0 1" at four tics each, time 10 gives 10 / 4 = 2, which is entry 0. Time 4
    // then gives entry 1, so stepping may also go back in time.
    EXPECT_EQ(texel(a), colour_of(0));
    animate_textures(4);
    EXPECT_EQ(texel(a), colour_of(1));
}
