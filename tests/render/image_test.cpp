// Image files: PPM/PGM edge cases, raw predicted images, mip chains and
// downsampling, PNG reading and writing, the image cache and name suffixes.
#include "render/image.h"

#include "core/alloc.h"
#include "core/file.h"
#include "core/message.h"
#include "render/render_settings.h"
#include "render/texture.h"
#include "support/png_chunks.h"
#include "support/test_support.h"
#include "tests/core/file_fixtures.h"

#include <gtest/gtest.h>

#include <png.h>

#include <random>

#include <cstdio>
#include <cstring>

// Checks the game's image readers against byte strings written under the test data directory:
// PPM/PGM and raw predicted files, mip chains and downsampling, PNG reading and writing, the image
// cache and suffix replacement. Image holds what a reader fills in and frees its pixels with
// checked_free when it goes out of scope, so refused reads can be checked for a null pointer
// without leaking. read_with writes bytes to one fixed file and runs an open-file reader on it.
// read_grey_both_ways runs the plain grey PNG reader and read_png on the same bytes so their
// answers can be compared.
struct Image {
    uint8_t *pixels = nullptr;
    int width = -7, height = -7, channels = 0;
    ~Image() { checked_free(pixels); }
};

// Reads a file written under the game data with one of the open-file readers.
static int read_with(const std::string &bytes, int (*reader)(GameFile *, uint8_t **, int *, int *), Image *image)
{
    write_file(test_data_dir() + "image.bin", bytes);
    GameFile *file = file_open("@image.bin", "rb");
    // -1 here means the file could not be opened, which no reader returns, so a failed write shows
    // up as a mismatch rather than as a refusal.
    if (!file)
        return -1;
    // Every case reuses image.bin, so each call overwrites the previous case's file before reading
    // it.
    int ok = reader(file, &image->pixels, &image->width, &image->height);
    file_close(file);
    return ok;
}

TEST(ImageFiles, PortableFormatEdgeCases)
{
    // The pgm flag picks read_pgm, otherwise read_rgb_image is used; only the leading samples
    // listed in first are compared.
    struct Case {
        const char *name;
        std::string bytes;
        bool pgm;
        int ok;
        std::vector<int> first;   // first samples expected when read
    } cases[] = {
        {"binary", "P6\n2 1\n255\n" + std::string("\x01\x02\x03\xfa\xfb\xfc", 6), false, 1, {1, 2, 3, 250}},
        {"comments", "P6 # size next\n# more\n2 1 255\n" + std::string(6, 'A'), false, 1, {65}},
        {"text scaled", "P3 1 1 15 15 0 7", false, 1, {255, 0, 119}},
        {"text out of range", "P3 1 1 15 99 -3 x", false, 1, {147, 205, 239}},   // 1683, -51, -17 as bytes
        {"text ends early", "P3 2 1 255 7 8", false, 1, {7, 8, 255, 255, 255, 255}},
        {"text stops at a stray byte", "P3 2 1 255 7 x 9 9 9 9", false, 1, {7, 255, 255, 255, 255, 255}},
        {"text sign alone then numbers", "P3 1 1 255 - 5 6", false, 1, {255, 5, 6}},
        {"text sign before a comment", "P3 1 1 255 -# note\n5 6", false, 1, {255, 5, 6}},
        {"sixteen-bit binary", "P6 1 1 65535\n" + std::string("\xff\xff\x80\x00\x00\x01", 6), false, 1, {255, 127, 0}},
        // Binary samples above the maximum count as the maximum (not 510 as a byte).
        {"binary above the maximum", "P6 1 1 100\n" + std::string("\xc8\x32\x64", 3), false, 1, {255, 127, 255}},
        {"sixteen-bit above the maximum", "P6 1 1 1000\n" + std::string("\x07\xd0\x01\xf4\x03\xe8", 6), false, 1,
         {255, 127, 255}},
        {"maximum zero", "P6 1 1 0\n" + std::string(3, 'A'), false, 0, {}},
        {"negative width", "P6 -1 1 255\nAAA", false, 0, {}},
        {"zero height", "P6 1 0 255\n", false, 0, {}},
        {"short data", "P6 2 2 255\n" + std::string(11, 'A'), false, 0, {}},
        {"huge", "P6 100000 100000 255\nAAA", false, 0, {}},
        {"missing number", "P6 2\n", false, 0, {}},
        {"other word", "P5 1 1 255\nA", false, 0, {}},
        {"grey binary", "P5 3 1 255\n" + std::string("\x00\x80\xff", 3), true, 1, {0, 128, 255}},
        {"grey text", "P2 2 1 100 100 50", true, 1, {255, 127}},
        {"grey short", "P5 3 1 255\nAB", true, 0, {}},
        {"grey sixteen-bit", "P5 2 1 1023\n" + std::string("\x03\xff\x01\x00", 4), true, 1, {255, 63}},
        {"grey above the maximum", "P5 2 1 200\n" + std::string("\xff\x64", 2), true, 1, {255, 127}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        // Samples are scaled to 0..255 by value * 255 / maximum, e.g. maximum 15 and sample 7 give
        // 119, and maximum 1023 with sample 256 gives 63. In text images an unreadable token such
        // as 'x' counts as -1, which scales to -17 and is stored as byte 239.
        int ok = read_with(c.bytes, c.pgm ? read_pgm : read_rgb_image, &image);
        EXPECT_EQ(ok, c.ok);
        // A refused read must leave pixels null, which is also what lets the Image destructor run
        // safely.
        if (!ok) {
            EXPECT_EQ(image.pixels, nullptr);
            continue;
        }
        // "other word" is refused here because P5 is not one of the words read_rgb_image accepts.
        for (size_t i = 0; i < c.first.size(); i++)
            EXPECT_EQ(image.pixels[i], c.first[i]) << i;
    }
}

TEST(ImageFiles, TextImageThatEndsEarlyIsNotReadSampleBySample)
{
    // A text image may end early: once no later sample can be read the rest
    // are -1 (byte 255) at once (reading on would take minutes).
    for (const char *tail : {"", " x", " -x"}) {
        // The three tails end the text in three ways: at end of file, at a stray byte, and at a
        // sign followed by a stray byte. Each must stop the reading.
        SCOPED_TRACE(tail);
        Image image;
        ASSERT_EQ(read_with(std::string("P3 512 512 255 1 2 3") + tail, read_rgb_image, &image), 1);
        ASSERT_EQ(image.width, 512);
        ASSERT_EQ(image.height, 512);
        EXPECT_EQ(image.pixels[0], 1);
        EXPECT_EQ(image.pixels[2], 3);
        // 512 * 512 * 3 samples give a last index of 786431.
        size_t last = (size_t)512 * 512 * 3 - 1;
        int other = 0;
        // Stepping by 509 samples spread-out positions instead of every byte. The last index is
        // checked on its own because the stride need not land on it.
        for (size_t i = 3; i <= last; i += 509)
            other += image.pixels[i] != 255;
        EXPECT_EQ(other, 0);
        EXPECT_EQ(image.pixels[last], 255);
    }
}

TEST(ImageFiles, HeadersDeclaringMoreThanTheFileHoldsAreRefused)
{
    // Each header declares an image its file cannot hold (a text image may
    // miss 2^20 samples at most); the next case gives the file what it needs.
    std::string row = std::string(3 * 1000, 'A');
    // The allowance for a text image is 2^20 = 1048576 missing samples. "P2 1024 1024" declares
    // exactly 1048576 samples and gives one, so 1048575 are missing and the read passes. "P3 4096
    // 4096" misses about 50 million and is refused.
    struct Case {
        const char *name;
        std::string bytes;
        bool pgm;
        int ok;
    } cases[] = {
        {"text ends far too early", "P3 4096 4096 255 1 2 3", false, 0},
        {"text grey ends far too early", "P2 8192 8192 255 1 2 3", true, 0},
        {"text just within the allowance", "P2 1024 1024 255 9", true, 1},
        {"binary one byte short", "P6 1000 1 255\n" + row.substr(1), false, 0},
        {"binary whole", "P6 1000 1 255\n" + row, false, 1},
        {"binary wide short", "P6 1000 1 65535\n" + row, false, 0},
        {"grey binary short", "P5 30000 30000 255\nAB", true, 0},
        {"raw short", "J6 1000 1\n" + row.substr(1), false, 0},
        {"raw whole", "J6 1000 1\n" + row, false, 1},
        {"raw huge", "J7 16384 16384\n" + row, false, 0},
    };
    // Binary "P6 1000 1 255" needs 3000 bytes. A maximum of 65535 takes two bytes per sample and
    // needs 6000, so the same 3000-byte row is short.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        EXPECT_EQ(read_with(c.bytes, c.pgm ? read_pgm : read_rgb_image, &image), c.ok);
        // Pixels must be allocated exactly when the read succeeds.
        EXPECT_EQ(image.pixels != nullptr, c.ok == 1);
    }
    // Through gzip the bound is what the compressed bytes can inflate to.
    write_file(test_data_dir() + "image.bin.gz", gzip_bytes("J6 1000 1\n" + row));
    // With the plain file removed, opening "@image.bin" must still succeed (the assert below), so
    // the open falls back to the .gz file.
    remove((test_data_dir() + "image.bin").c_str());
    Image packed;
    GameFile *file = file_open("@image.bin", "rb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(read_rgb_image(file, &packed.pixels, &packed.width, &packed.height), 1);
    file_close(file);
    // 20000 x 20000 is 400 million pixels, past both image bounds, so the read is refused.
    write_file(test_data_dir() + "image.bin.gz", gzip_bytes("J6 20000 20000\n" + row));
    file = file_open("@image.bin", "rb");
    ASSERT_NE(file, nullptr);
    Image refused;
    EXPECT_EQ(read_rgb_image(file, &refused.pixels, &refused.width, &refused.height), 0);
    file_close(file);
}

TEST(ImageFiles, DeclaredSizesStopAtTheImageBound)
{
    // 16384 a side and 64 M pixels: a size within both goes on to the check
    // of what the file holds (this one holds nothing), a larger one is
    // refused for its size.
    std::string log = start_log_capture();
    // The pixel bound is 16384 * 4096 = 67108864. 16384x4096 and 8192x8192 sit exactly on it.
    // 8193x8192 = 67117056 is just over it, and 16385 is over the side bound.
    struct Case {
        int width, height;
        bool within;
    } cases[] = {
        {16384, 4096, true}, {8192, 8192, true}, {1, 16384, true},  {16384, 4097, false},
        {8193, 8192, false}, {16385, 1, false},  {1, 16385, false}, {65536, 65536, false},
    };
    for (const Case &c : cases) {
        std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        SCOPED_TRACE(size);
        Image image;
        // Every case has only three data bytes, so sizes within the bounds still fail, but on the
        // later "needs" check rather than on the declared size.
        EXPECT_EQ(read_with("P6 " + std::to_string(c.width) + " " + std::to_string(c.height) + " 255\nAAA",
                            read_rgb_image, &image), 0);
        // Each search includes the size string, so log lines left by earlier cases cannot satisfy
        // this case.
        std::string text = captured_log(log);
        EXPECT_EQ(text.find("Image '@image.bin' refused: " + size + " declared, more than 16384 a side or "
                            "67108864 pixels") != std::string::npos, !c.within) << text;
        EXPECT_EQ(text.find("Image '@image.bin' refused: " + size + " needs") != std::string::npos, c.within)
            << text;
    }
}

TEST(ImageFiles, PngSidesStopAtTheLargestTexture)
{
    // IMAGE_MAX_SIDE must load, and one pixel more must be refused by both the RGB texture reader
    // and the 16-bit grey reader.
    for (int width : {(int)IMAGE_MAX_SIDE, (int)IMAGE_MAX_SIDE + 1}) {
        SCOPED_TRACE(width);
        std::vector<uint8_t> rgb((size_t)width * 3, 90);
        std::vector<uint16_t> grey((size_t)width, 300);
        ASSERT_EQ(write_png_rgb("@wide_rgb.png", rgb.data(), width, 1), 1);
        ASSERT_EQ(write_png_gray16("@wide_grey.png", grey.data(), width, 1), 1);
        // fits is 1 or 0 to match the readers' return values.
        int fits = width <= IMAGE_MAX_SIDE;
        Image image;
        EXPECT_EQ(load_png_texture_image("@wide_rgb.png", &image.pixels, &image.width, &image.height,
                                         &image.channels, nullptr), fits);
        uint16_t *samples = nullptr;
        int w = 0, h = 0;
        EXPECT_EQ(read_png("@wide_grey.png", &samples, &w, &h), fits);
        checked_free(samples);
    }
}

// The residual bytes of a raw predicted image of the given pixels.
static std::string encode_raw(const char *word, const std::vector<uint8_t> &rgba, int width, int height, int stored)
{
    // The header is the word, then the width and height, then a newline, and the residual bytes
    // follow directly.
    std::string bytes = std::string(word) + " " + std::to_string(width) + " " + std::to_string(height) + "\n";
    auto at = [&](int x, int y, int c) { return (int)rgba[((size_t)y * width + x) * 4 + c]; };
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            for (int c = 0; c < stored; c++) {
                // The prediction is 0 for the first pixel, the left neighbour on the top row, the
                // pixel above in the left column, and otherwise left + above - upper-left clamped
                // to 0..255. For example, left 200, above 200 and upper-left 100 give 300, which
                // is clamped to 255.
                int p = x == 0 && y == 0 ? 0 : y == 0 ? at(x - 1, y, c) : x == 0 ? at(x, y - 1, c)
                        : std::min(255, std::max(0, at(x - 1, y, c) + at(x, y - 1, c) - at(x - 1, y - 1, c)));
                // Each stored byte is the value minus the prediction, mod 256. Only the first
                // stored channels are written: 3 for J6 and 4 for J7.
                bytes += (char)((at(x, y, c) - p) & 255);
            }
    return bytes;
}

TEST(ImageFiles, RawPredictedImages)
{
    // A 5 x 3 image is small enough to trace by hand while still having odd sides.
    int w = 5, h = 3;
    std::vector<uint8_t> rgba((size_t)w * h * 4);
    // Values i * 37 % 251 stay below 251 and differ from their neighbours, so a decoding slip
    // shows up.
    for (size_t i = 0; i < rgba.size(); i++)
        rgba[i] = (uint8_t)(i * 37 % 251);
    auto read_raw = [&](const std::string &bytes, int channels, Image *image) {
        write_file(test_data_dir() + "raw.bin", bytes);
        GameFile *file = file_open("@raw.bin", "rb");
        char word[16];
        // The format word is read first, as the caller of read_raw_image would, and the reader
        // continues from the file position after it.
        file_scanf(file, "%15s", word);
        int ok = read_raw_image(word, file, &image->pixels, &image->width, &image->height, channels);
        file_close(file);
        return ok;
    };
    Image j7, j6, j7as3;
    ASSERT_EQ(read_raw(encode_raw("J7", rgba, w, h, 4), 4, &j7), 1);
    ASSERT_EQ(read_raw(encode_raw("J6", rgba, w, h, 3), 4, &j6), 1);
    // A J7 file read with 3 channels drops the alpha; a J6 file read with 4 channels gets alpha 0.
    ASSERT_EQ(read_raw(encode_raw("J7", rgba, w, h, 4), 3, &j7as3), 1);
    for (int i = 0; i < w * h; i++) {
        for (int c = 0; c < 4; c++)
            ASSERT_EQ(j7.pixels[i * 4 + c], rgba[i * 4 + c]);
        for (int c = 0; c < 3; c++) {
            ASSERT_EQ(j6.pixels[i * 4 + c], rgba[i * 4 + c]);
            ASSERT_EQ(j7as3.pixels[i * 3 + c], rgba[i * 4 + c]);
        }
        ASSERT_EQ(j6.pixels[i * 4 + 3], 0);   // no alpha residual: 0 everywhere
    }
    // The mip chain follows: 2x1 then 1x1, plain averages for 3 channels.
    const uint8_t *level1 = j7as3.pixels + w * h * 3;
    // Red of the top-left 2 x 2 block: rgba values 0, 148, 238 and 135 sum to 521, and 521 >> 2
    // gives 130.
    int expected = (rgba[0] + rgba[4] + rgba[w * 4] + rgba[(w + 1) * 4]) >> 2;
    EXPECT_EQ(level1[0], expected);
    // Short data is refused.
    std::string cut = encode_raw("J6", rgba, w, h, 3);
    Image refused;
    // Dropping a single residual byte is enough to refuse the read.
    EXPECT_EQ(read_raw(cut.substr(0, cut.size() - 1), 3, &refused), 0);
    EXPECT_EQ(refused.pixels, nullptr);
    Image bad_header;
    EXPECT_EQ(read_raw("J6 x", 3, &bad_header), 0);
}

TEST(ImageFiles, MipChainRoomAndDownsampling)
{
    // 5x3 gives 15 pixels plus 2 (2x1) plus 1 (1x1). 8x2 gives 16 + 4 + 2 + 1. Each count is
    // multiplied by the channel count.
    EXPECT_EQ(mip_chain_bytes(5, 3, 3), (size_t)(15 + 2 + 1) * 3);
    EXPECT_EQ(mip_chain_bytes(8, 2, 4), (size_t)(16 + 4 + 2 + 1) * 4);
    EXPECT_EQ(mip_chain_bytes(1, 1, 3), (size_t)3);
    // A zero side, or a side past IMAGE_BUFFER_MAX_SIDE, yields 0 bytes, which callers can use to
    // refuse.
    EXPECT_EQ(mip_chain_bytes(0, 4, 3), (size_t)0);
    EXPECT_EQ(mip_chain_bytes(IMAGE_BUFFER_MAX_SIDE + 1, 1, 3), (size_t)0);

    // Each case is one 2 x 2 RGBA block, reduced with the given flags; the out bytes are the
    // single pixel expected at offset 16.
    struct Case {
        const char *name;
        uint8_t block[16];
        int flags;
        uint8_t out[4];
    } cases[] = {
        {"transparent: plain average", {10, 20, 30, 0, 30, 40, 50, 0, 50, 60, 70, 0, 70, 80, 90, 0}, 0, {40, 50, 60, 0}},
        {"one opaque pixel", {10, 20, 30, 0, 200, 100, 50, 255, 0, 0, 0, 0, 90, 90, 90, 0}, 0, {200, 100, 50, 63}},
        {"maximum alpha", {10, 20, 30, 0, 200, 100, 50, 255, 0, 0, 0, 0, 90, 90, 90, 0}, 1, {200, 100, 50, 255}},
        {"opaque: plain", {0, 0, 0, 255, 4, 8, 12, 255, 8, 8, 8, 255, 0, 0, 0, 255}, 0, {3, 4, 5, 255}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // 20 bytes hold the 16-byte level and the 4-byte level that downsample_image writes after
        // it.
        uint8_t pixels[20];
        memcpy(pixels, c.block, 16);
        downsample_image(pixels, 2, 2, 4, c.flags);
        EXPECT_EQ(memcmp(pixels + 16, c.out, 4), 0)
            << (int)pixels[16] << " " << (int)pixels[17] << " " << (int)pixels[18] << " " << (int)pixels[19];
    }
}

TEST(ImageFiles, GreyPngRoundTripAndEightBitWidening)
{
    std::vector<uint16_t> samples(7 * 3);
    // 20 * 3121 = 62420 keeps every sample within 16 bits.
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] = (uint16_t)(i * 3121);
    ASSERT_EQ(write_png_gray16("@grey.png", samples.data(), 7, 3), 1);
    uint16_t *read = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(read_png("@grey.png", &read, &w, &h), 1);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(memcmp(read, samples.data(), samples.size() * 2), 0);
    checked_free(read);

    // An 8-bit RGB image of grey pixels comes back as v x 257.
    std::vector<uint8_t> rgb(4 * 2 * 3);
    for (int i = 0; i < 8; i++)
        rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = (uint8_t)(i * 30);
    ASSERT_EQ(write_png_rgb("@rgb.png", rgb.data(), 4, 2), 1);
    ASSERT_EQ(read_png("@rgb.png", &read, &w, &h), 1);
    // write_png_rgb stores the bottom row first.
    EXPECT_EQ(read[0], 4 * 30 * 257);
    EXPECT_EQ(read[4 + 3], 3 * 30 * 257);
    checked_free(read);

    // Not a PNG, or missing: 0 and nothing allocated.
    write_file(test_data_dir() + "fake.png", "P6 1 1 255\nAAA");
    read = nullptr;
    EXPECT_EQ(read_png("@fake.png", &read, &w, &h), 0);
    // The same pointer is checked after both calls, so neither refusal may have set it.
    EXPECT_EQ(read_png("@none.png", &read, &w, &h), 0);
    EXPECT_EQ(read, nullptr);
    std::string truncated;
    // The PNG written as "@grey.png" is found under the home directory and cut to half its length
    // under the data directory.
    read_file(test_home_dir() + "grey.png", &truncated);
    write_file(test_data_dir() + "cut.png", truncated.substr(0, truncated.size() / 2));
    EXPECT_EQ(read_png("@cut.png", &read, &w, &h), 0);
}

namespace {

// Reads the file both ways: the plain reader's result, and read_png's.
struct GreyReads {
    int plain = -1, whole = -1;
    std::vector<uint16_t> plain_samples, whole_samples;
};

// Both readers always run. The samples are copied only on success and freed with free_large_block
// either way, and the pointer is reset between the two calls.
GreyReads read_grey_both_ways(const std::string &png)
{
    write_file(test_data_dir() + "plain.png", png);
    GreyReads reads;
    uint16_t *samples = nullptr;
    int w = 0, h = 0;
    reads.plain = read_plain_grey_png("@plain.png", &samples, &w, &h);
    if (reads.plain)
        reads.plain_samples.assign(samples, samples + (size_t)w * h);
    free_large_block(samples);
    samples = nullptr;
    reads.whole = read_png("@plain.png", &samples, &w, &h);
    if (reads.whole)
        reads.whole_samples.assign(samples, samples + (size_t)w * h);
    free_large_block(samples);
    return reads;
}

}  // namespace

// Plain grey PNGs (every filter type, one after another and alone, IDAT cut
// anywhere, widths of one pixel up) are read without libpng to the samples
// written. Anything else is left to libpng (the plain reader gives 0 and
// read_png gives libpng's answer): other chunks, interlacing, a smaller zlib
// window, bytes after the stream, a short or long stream, a bad CRC, filter
// type or check sum, no IEND.
TEST(ImageFiles, PlainGreyPngsAreReadWithoutLibpngAndTheRestWithIt)
{
    // filters lists the row filter types used, and idat_size is the largest IDAT data; the small
    // values are the cases where the stream is cut across many chunks.
    struct Plain {
        int width, height;
        std::vector<int> filters;
        size_t idat_size;
    } plain[] = {
        {5, 4, {0}, 1 << 20},           {5, 7, {0, 1, 2, 3, 4}, 1 << 20}, {1, 6, {4, 3, 2, 1, 0}, 1},
        {64, 9, {2}, 7},                {33, 17, {1}, 100},               {2, 1, {3}, 1 << 20},
        {129, 5, {4}, 8192},            {3, 3, {2, 4}, 2},
    };
    // Each plain case must give the samples written, from both the plain reader and read_png.
    for (auto &p : plain) {
        SCOPED_TRACE(testing::Message() << p.width << " x " << p.height << ", filter " << p.filters[0]
                                        << " first, IDAT of " << p.idat_size);
        GreyPng g;
        g.width = p.width;
        g.height = p.height;
        g.filters = p.filters;
        g.idat_size = p.idat_size;
        std::vector<uint16_t> samples = grey_png_samples(g);
        GreyReads reads = read_grey_both_ways(make_grey_png(g, samples));
        EXPECT_EQ(reads.plain, 1);
        EXPECT_TRUE(reads.plain_samples == samples);
        EXPECT_EQ(reads.whole, 1);
        EXPECT_TRUE(reads.whole_samples == samples);
    }

    GreyPng base;
    base.filters = {0, 1, 2, 3, 4};
    base.height = 6;
    std::vector<uint16_t> samples = grey_png_samples(base);
    // Each variant copies base, changes one thing and encodes the same samples, so only that
    // change separates it from good.
    auto made = [&](void (*change)(GreyPng *)) {
        GreyPng g = base;
        change(&g);
        return make_grey_png(g, samples);
    };
    std::string good = make_grey_png(base, samples);
    // The only IDAT's data starts after the signature, IHDR and its own
    // length and type, and ends 4 bytes (its CRC) before IEND.
    const size_t idat_data = 8 + 25 + 8, idat_end = good.size() - 12 - 4;
    std::string bad_sum = good;
    bad_sum[idat_end - 1] ^= 0x01;   // the Adler-32's last byte, the chunk's CRC mended
    // The IDAT is rebuilt with png_chunk so its CRC matches again, leaving the Adler-32 as the
    // only damage; the signature, IHDR and IEND are kept from good.
    bad_sum = bad_sum.substr(0, idat_data - 8) + png_chunk("IDAT", bad_sum.substr(idat_data, idat_end - idat_data)) +
              good.substr(idat_end + 4);
    std::string bad_crc = good;
    // This flips the last byte of IDAT's CRC.
    bad_crc[idat_end + 3] ^= 0x01;
    // The new IHDR declares 5 x 7 at bit depth 16, grey, with no interlace, while the stream holds
    // 6 rows. Offset 33 skips the old IHDR.
    std::string taller = good.substr(0, 8) +
                         png_chunk("IHDR", png_big_endian(5) + png_big_endian(7) + std::string("\x10\0\0\0\0", 5)) +
                         good.substr(33);
    // libpng_reads: 1 read to the samples written, 0 refused, -1 either.
    struct Other {
        const char *what;
        std::string png;
        int libpng_reads;
    } others[] = {
        {"a text chunk", made([](GreyPng *g) { g->before_idat = png_chunk("tEXt", std::string("a\0b", 3)); }), 1},
        {"a 16 KB window", made([](GreyPng *g) { g->window_bits = 14; }), 1},
        {"bytes after the stream", made([](GreyPng *g) { g->stream_tail = "xyz"; }), -1},
        {"interlaced", made([](GreyPng *g) { g->interlace = 1; }), -1},
        {"a filter type of 5", made([](GreyPng *g) { g->filters = {0, 5}; }), 0},
        {"no IEND", made([](GreyPng *g) { g->end = false; }), 0},
        {"a row short", taller, 0},
        {"the largest grey image's header over this stream",
         good.substr(0, 8) +
             png_chunk("IHDR", png_big_endian(16384) + png_big_endian(4096) + std::string("\x10\0\0\0\0", 5)) +
             good.substr(33),
         0},
        {"a bad IDAT CRC", bad_crc, 0},
        {"a bad check sum", bad_sum, 0},
    };
    // The plain reader must refuse every one of these. libpng's answer is checked only where the
    // case fixes it, and its samples only where it reads.
    for (auto &o : others) {
        SCOPED_TRACE(o.what);
        GreyReads reads = read_grey_both_ways(o.png);
        EXPECT_EQ(reads.plain, 0);
        if (o.libpng_reads >= 0) {
            EXPECT_EQ(reads.whole, o.libpng_reads);
        }
        if (o.libpng_reads == 1) {
            EXPECT_TRUE(reads.whole_samples == samples);
        }
    }
}

TEST(ImageFiles, ColourPngTextureImage)
{
    // A 16-bit grey PNG comes back as 8-bit RGB with its chain.
    std::vector<uint16_t> samples = {0x1234, 0xff00, 0x0000, 0x8000};
    ASSERT_EQ(write_png_gray16("@g16.png", samples.data(), 2, 2), 1);
    Image image;
    char *info = nullptr;
    // A 16-bit grey sample keeps its high byte in each of R, G and B: 0x1234 becomes 0x12.
    ASSERT_EQ(load_png_texture_image("@g16.png", &image.pixels, &image.width, &image.height, &image.channels, &info), 1);
    EXPECT_EQ(image.channels, 3);
    EXPECT_EQ(image.pixels[0], 0x12);
    EXPECT_EQ(image.pixels[3], 0xff);
    // 2x2 takes 12 bytes, so the 1x1 level starts at offset 12: (18 + 255 + 0 + 128) >> 2 = 100.
    EXPECT_EQ(image.pixels[12], (0x12 + 0xff + 0x00 + 0x80) >> 2);   // the 1x1 level
    // Without an .info file next to the PNG, info stays null.
    EXPECT_EQ(info, nullptr);

    // "[mip_custom]" from the ".info" file: a 64 x 96 picture holds its own levels.
    std::vector<uint8_t> rgb(64 * 96 * 3);
    for (int y = 0; y < 96; y++)
        for (int x = 0; x < 64; x++) {
            // Green holds the row counted from the top, red the column, so each level's source
            // rows and columns can be read off its pixels.
            uint8_t *p = &rgb[((size_t)(95 - y) * 64 + x) * 3];   // bottom row first
            p[0] = (uint8_t)x;
            p[1] = (uint8_t)y;
            p[2] = 7;
        }
    ASSERT_EQ(write_png_rgb("@custom.png", rgb.data(), 64, 96), 1);
    // The .info file sits in the home directory beside the written PNG.
    write_file(test_home_dir() + "custom.png.info", "[mip_custom]");
    Image custom;
    ASSERT_EQ(load_png_texture_image("@custom.png", &custom.pixels, &custom.width, &custom.height, &custom.channels,
                                     &info), 1);
    // Level 0 is the top 64 x 64 square; the levels below it sit in the bottom 32 rows, level 1 at
    // columns 0..31 and level 2 beside it.
    EXPECT_EQ(custom.width, 64);
    EXPECT_EQ(custom.height, 64);
    EXPECT_STREQ(info, "[mip_custom]");
    checked_free(info);
    const uint8_t *level1 = custom.pixels + 64 * 64 * 3;
    EXPECT_EQ(level1[0], 0);
    EXPECT_EQ(level1[1], 64);   // rows 64..95, columns 0..31
    // Level 1's last pixel comes from row 95, the bottom row of the picture.
    EXPECT_EQ(level1[(31 * 32 + 31) * 3 + 1], 95);
    const uint8_t *level2 = level1 + 32 * 32 * 3;
    EXPECT_EQ(level2[0], 32);   // rows 64..79, columns 32..47
    EXPECT_EQ(level2[1], 64);
    // Level 2's last red is 47, the last of its columns 32..47.
    EXPECT_EQ(level2[(15 * 16 + 15) * 3], 47);

    // A height that is not divisible: a warning and an ordinary image.
    ASSERT_EQ(write_png_rgb("@odd.png", rgb.data(), 64, 95), 1);
    write_file(test_home_dir() + "odd.png.info", "[mip_custom]");
    Image odd;
    ASSERT_EQ(load_png_texture_image("@odd.png", &odd.pixels, &odd.width, &odd.height, &odd.channels, nullptr), 1);
    EXPECT_EQ(odd.height, 95);
    // 95 rows cannot hold the levels, so the layout is ignored and all 95 rows are kept.
    EXPECT_STREQ(message_log.lines[0], "Warning: Invalid height for custom MIP map in '@odd.png'");
}

TEST(ImageFiles, ImageCache)
{
    write_file(test_data_dir() + "tile.ppm", "P6 2 2 255\n" + std::string(12, '\x40'));
    uint8_t *pixels = nullptr, *again = nullptr;
    int w, h;
    ASSERT_EQ(load_image("@tile.ppm", &pixels, &w, &h), 1);
    EXPECT_EQ(w, 2);
    // Each pixel's alpha is 255 after widening, and byte 4 starts the second pixel.
    EXPECT_EQ(pixels[3], 255);   // RGB widened to RGBA
    EXPECT_EQ(pixels[4], 0x40);
    EXPECT_STREQ(get_image_name(pixels), "@tile.ppm");
    // A name differing only in case returns the cached pointer and logs a warning.
    ASSERT_EQ(load_image("@TILE.ppm", &again, &w, &h), 1);
    EXPECT_EQ(again, pixels);
    EXPECT_STREQ(message_log.lines[0], "Warning: case mismatch on '@TILE.ppm'");
    EXPECT_EQ(load_image("@missing.ppm", &again, &w, &h), 0);
    // A side that is not a power of two becomes one.
    write_file(test_data_dir() + "wide.ppm", "P6 6 3 255\n" + std::string(54, '\x10'));
    // 6 x 3 becomes 4 x 2, the power of two below each side.
    ASSERT_EQ(load_image("!@wide.ppm", &pixels, &w, &h), 1);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 2);
    free_textures(1);
    // After free_textures the pointer no longer maps to a cached name.
    EXPECT_EQ(get_image_name(pixels), nullptr);
}

TEST(ImageFiles, ReplaceSuffix)
{
    // result is the name with ending replaced, or null where the name does not end with ending,
    // including an ending longer than the name.
    struct Case {
        const char *name, *ending, *replacement, *result;
    } cases[] = {
        {"rider.png", ".png", "_norm.png", "rider_norm.png"},
        {"rider.ppm", ".png", "_norm.png", nullptr},
        {"a.b.c", ".c", "_tnorm.ppm", "a.b_tnorm.ppm"},
        {"x", "long ending", "y", nullptr},
    };
    for (const Case &c : cases) {
        char *out = replace_suffix(c.name, c.ending, c.replacement);
        if (c.result)
            EXPECT_STREQ(out, c.result);
        else
            EXPECT_EQ(out, nullptr);
        checked_free(out);
        out = replace_name_suffix(c.name, c.ending, c.replacement);
        // replace_name_suffix is only checked for agreeing on which cases give null.
        EXPECT_EQ(out != nullptr, c.result != nullptr);
        checked_free(out);
    }
}

// A 2 x 1 palette PNG (red, green) whose tRNS chunk makes red transparent,
// written with libpng straight to a file under the game data.
static bool write_palette_png(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng jumps back here on an error, and the partial file is closed and reported as failed.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, 2, 1, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[2] = {{255, 0, 0}, {0, 255, 0}};
    png_set_PLTE(png, info, palette, 2);
    png_byte alpha[1] = {0};
    // A single tRNS entry with alpha 0 covers palette index 0 (red); index 1 has no entry, so
    // green stays opaque.
    png_set_tRNS(png, info, alpha, 1, nullptr);
    png_write_info(png, info);
    // One row of palette indices: red, then green.
    png_byte row[2] = {0, 1};
    png_write_row(png, row);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return true;
}

TEST(ImageFiles, PalettePngWithTransparency)
{
    ASSERT_TRUE(write_palette_png(test_data_dir() + "pal.png"));
    // As a texture image: RGBA with the transparent entry's alpha 0.
    Image image;
    ASSERT_EQ(load_png_texture_image("@pal.png", &image.pixels, &image.width, &image.height, &image.channels,
                                     nullptr), 1);
    EXPECT_EQ(image.channels, 4);
    // Red keeps alpha 0 and green alpha 255, four bytes per pixel.
    const uint8_t expected[8] = {255, 0, 0, 0, 0, 255, 0, 255};
    EXPECT_EQ(memcmp(image.pixels, expected, 8), 0);
    // The 2x1 level's 1x1 pixel has alpha (0 + 255) / 2 = 127, and its green is 255 because the
    // transparent red has weight 0.
    EXPECT_EQ(image.pixels[8 + 3], 127);   // the 1x1 level: alpha averaged
    EXPECT_EQ(image.pixels[8 + 1], 255);   // colour weighted by alpha

    // As a height map: grey samples, the 8-bit values widened to 16 bits.
    uint16_t *samples = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(read_png("@pal.png", &samples, &w, &h), 1);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(samples[i] >> 8, samples[i] & 0xff) << i;
    EXPECT_GT(samples[1], samples[0]);   // green weighs more than red
    EXPECT_GT(samples[0], 0);
    checked_free(samples);
}

TEST(ImageFiles, DamagedFilesAreReadWholeOrRefused)
{
    // Small good files of every format, then the same with bits flipped,
    // cut short or with bytes added: each read either gives an image of a
    // size within the limits, with every byte of it there, or nothing.
    std::vector<uint8_t> rgb(5 * 4 * 3);
    std::vector<uint16_t> grey(5 * 4);
    for (size_t i = 0; i < rgb.size(); i++)
        rgb[i] = (uint8_t)(i * 41);
    for (size_t i = 0; i < grey.size(); i++)
        grey[i] = (uint16_t)(i * 2999);
    ASSERT_EQ(write_png_rgb("@good_rgb.png", rgb.data(), 5, 4), 1);
    ASSERT_EQ(write_png_gray16("@good_grey.png", grey.data(), 5, 4), 1);
    std::string png_rgb, png_grey;
    ASSERT_TRUE(read_file(test_home_dir() + "good_rgb.png", &png_rgb));
    ASSERT_TRUE(read_file(test_home_dir() + "good_grey.png", &png_grey));
    // 60 bytes fill a 5 x 4 RGB body. The 20-, 18- and 16-byte cuts match the P5, J6 and J7 sizes.
    std::string body(60, 'q');
    const std::string seeds[] = {
        "P6\n5 4\n255\n" + body,
        "P3 2 2 1000 1 2 3 4 5 6 7 8 9 10 11 999\n",
        "P5 # grey\n5 4 255\n" + body.substr(0, 20),
        "P2 2 2 15 1 2 3 4\n",
        "J6 3 2\n" + body.substr(0, 18),
        "J7 2 2\n" + body.substr(0, 16),
        png_rgb,
        png_grey,
    };
    // The fixed seed makes the damaged files repeat from run to run.
    std::mt19937 random(20260);
    int read_whole = 0;
    // i % 8 picks the seed and i / 8 % 5 the reader, so over 320 iterations each reader meets each
    // seed 8 times.
    for (int i = 0; i < 320; i++) {
        SCOPED_TRACE(i);
        std::string bytes = seeds[i % 8];
        // Damage is either 1 to 3 bit flips, a cut to a shorter length, or 1 to 16 added bytes.
        switch (random() % 3) {
        case 0:
            for (int flips = 1 + random() % 3; flips > 0; flips--)
                bytes[random() % bytes.size()] ^= (char)(1 << random() % 8);
            break;
        case 1:
            bytes.resize(random() % bytes.size());
            break;
        default:
            for (int more = 1 + random() % 16; more > 0; more--)
                bytes += (char)random();
        }
        write_file(test_data_dir() + "damaged.img", bytes);
        uint8_t *pixels = nullptr;
        uint16_t *samples = nullptr;
        int width = 0, height = 0, channels = 0;
        size_t size = 0;
        int ok = 0;
        // size is the number of bytes each reader allocates: the mip chain for texture readers,
        // one byte per pixel for PGM, four for RGBA and two per 16-bit sample.
        switch (i / 8 % 5) {
        case 0: {
            GameFile *file = file_open("@damaged.img", "rb");
            ASSERT_NE(file, nullptr);
            ok = read_rgb_image(file, &pixels, &width, &height);
            file_close(file);
            size = mip_chain_bytes(width, height, 3);
            break;
        }
        case 1: {
            GameFile *file = file_open("@damaged.img", "rb");
            ASSERT_NE(file, nullptr);
            ok = read_pgm(file, &pixels, &width, &height);
            file_close(file);
            size = (size_t)width * height;
            break;
        }
        case 2:
            ok = load_png_texture_image("@damaged.img", &pixels, &width, &height, &channels, nullptr);
            size = mip_chain_bytes(width, height, channels);
            break;
        case 3:
            ok = read_rgba_image("@damaged.img", &pixels, &width, &height);
            size = (size_t)width * height * 4;
            break;
        default:
            ok = read_png("@damaged.img", &samples, &width, &height);
            pixels = (uint8_t *)samples;
            size = (size_t)width * height * 2;
        }
        // A refused read must not leave an allocation behind.
        if (!ok) {
            EXPECT_EQ(pixels, nullptr);
            continue;
        }
        ASSERT_NE(pixels, nullptr);
        EXPECT_GE(width, 1);
        EXPECT_GE(height, 1);
        EXPECT_LE((long)width * height, IMAGE_MAX_PIXELS);
        // mip_chain_bytes gives 0 for sizes out of range, so a positive size shows the reported
        // sides are usable.
        ASSERT_GT(size, 0u);
        // The sanitizer checks that the whole image was allocated.
        volatile uint8_t last = pixels[size - 1];
        (void)last;
        checked_free(pixels);
        read_whole++;
    }
    // Additions after the end and flips in the samples leave files that read.
    EXPECT_GE(read_whole, 20);
}
