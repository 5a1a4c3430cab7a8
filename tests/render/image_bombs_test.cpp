// Image bombs: files that declare a huge image in a few bytes, loaded in a
// child process through the paths a track's files take (textures, the image
// cache, fonts, sequences, links, the terrain's own images), each refused at
// once with a log line naming it and its declared size, while the child's
// peak resident memory is measured.
#include "render/font.h"
#include "render/image.h"
#include "render/texture.h"
#include "support/png_chunks.h"
#include "tests/core/file_fixtures.h"
#include "track/terrain.h"
#include "track/track_fixtures.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// What a refusal may cost: the child's resident memory grows by less than
// this while it loads the file.
const long REFUSAL_MEMORY_KB = 32 * 1024;
// Past this growth the child stops itself (a bomb that is let through would
// take gigabytes of a shared machine).
const long GUARD_MEMORY_KB = 768 * 1024;
// And the CPU time it may take (the child's own, so that a loaded machine
// does not count; the child is also ended after 30 s of wall time).
const double REFUSAL_SECONDS = 1.0;

long status_kb(const char *field)
{
    FILE *f = fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long value = -1;
    size_t length = strlen(field);
    while (fgets(line, sizeof line, f))
        if (!strncmp(line, field, length))
            value = atol(line + length);
    fclose(f);
    return value;
}

double cpu_seconds_now()
{
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return (double)now.tv_sec + now.tv_nsec * 1e-9;
}

long resident_at_start;

void *guard_memory(void *)
{
    for (;;) {
        if (status_kb("VmRSS:") - resident_at_start > GUARD_MEMORY_KB) {
            fprintf(stderr, "stopped: resident memory grew past %ld kB\n", GUARD_MEMORY_KB);
            _exit(3);
        }
        usleep(2000);
    }
    return nullptr;
}

// In the child: the load with its peak growth of resident memory and its
// CPU time written to stderr as "peak <kB> kB <seconds> s".
void measure_load(const std::function<void()> &load)
{
    // The peak starts again from what the child holds now.
    if (FILE *f = fopen("/proc/self/clear_refs", "w")) {
        fputs("5", f);
        fclose(f);
    }
    resident_at_start = status_kb("VmRSS:");
    pthread_t guard;
    pthread_create(&guard, nullptr, guard_memory, nullptr);
    double start = cpu_seconds_now();
    load();
    double elapsed = cpu_seconds_now() - start;
    fprintf(stderr, "peak %ld kB %.3f s\n", status_kb("VmHWM:") - resident_at_start, elapsed);
}

struct Bomb {
    const char *name;
    std::vector<std::pair<std::string, std::string>> files;   // under the game data
    std::function<int()> load;     // the public path; its result is checked against loads
    int loads;                     // what load gives when the file is refused
    std::vector<std::string> log;  // each expected in the log
};

Terrain bomb_terrain;

int load_bomb_terrain()
{
    return load_terrain(&bomb_terrain, "@tracks/bombs", 1);
}

}  // namespace

TEST(ImageBombs, HugeDeclaredSizesAreRefusedBeforeAllocating)
{
    RUN_TEST_BEFORE_ANY_WINDOW();
    const std::string palette = zero_one_bit_png(16384, 16384, true);
    const std::string grey = zero_one_bit_png(16384, 16384, false);
    const std::string grey8 = zero_png(16384, 16384, 8, false);
    ASSERT_LT(palette.size(), 40000u);
    ASSERT_LT(grey.size(), 40000u);
    ASSERT_LT(grey8.size(), 400000u);
    std::string sequence = "ANIM1 1024 1024 1 1\n";
    for (int i = 0; i < 1024; i++)
        sequence += std::to_string(i) + " ";
    for (int i = 0; i < 1024; i++)
        sequence += "\nPNG @bombs/frame.png";
    const std::string tiny = std::string(100, '\x11');
    // A track whose heights come from terrain.png (no raw body).
    const std::string track = "tracks/bombs/";
    const std::string flat_heights = "7 2.0 -1.0 9.0\n";
    const std::string shading = shading_bytes(FIXTURE_SIDE, 64);
    const std::string tiles = std::string(FIXTURE_TILES * FIXTURE_TILES, '\0');
    auto terrain_files = [&](const std::string &hf, const std::string &shading_name, const std::string &shading_file,
                             std::vector<std::pair<std::string, std::string>> more) {
        more.push_back({track + "terrain.hf", hf});
        more.push_back({track + shading_name, shading_file});
        more.push_back({track + "tileinfo", "name dirt\naddtile\n"});
        more.push_back({track + "tilemap", tiles});
        return more;
    };
    Font font;
    const Bomb bombs[] = {
        {"map.png: palette PNG as a texture",
         {{track + "map.png", palette}},
         [] { return load_texture("@tracks/bombs/map.png"); }, 0,
         {"Image '@tracks/bombs/map.png' refused: 16384x16384 declared"}},
        {"ground tile: palette PNG through the image cache",
         {{"bombs/tile.png", palette}},
         [] {
             uint8_t *pixels;
             int width, height;
             return load_image("@bombs/tile.png", &pixels, &width, &height);
         }, 0,
         {"Image '@bombs/tile.png' refused: 16384x16384 declared"}},
        {"font atlas: grey PNG as RGBA",
         {{"bombs/font.png", grey}},
         [&font] {
             font_load(&font, "@bombs/font.png", "0123456789");
             return font.pixels != nullptr;
         }, 0,
         {"Image '@bombs/font.png' refused: 16384x16384 declared"}},
        {"decal: 8-bit grey PNG as a texture",
         {{"bombs/decal.png", grey8}},
         [] { return load_texture("@bombs/decal.png"); }, 0,
         {"Image '@bombs/decal.png' refused: 16384x16384 declared"}},
        {"terrain.png: grey PNG for the heights",
         terrain_files(flat_heights, "shadingx2.ppm", shading, {{track + "terrain.png", grey}}),
         load_bomb_terrain, 1,
         {"Image '@tracks/bombs/terrain.png' refused: 16384x16384 declared"}},
        {"ANIM1: 1024 frames of the palette PNG",
         {{"bombs/flag.seq", sequence}, {"bombs/frame.png", palette}},
         [] { return load_texture("@bombs/flag.seq"); }, 0,
         {"Image '@bombs/frame.png' refused: 16384x16384 declared, more than 16384 a side or 65536 pixels"}},
        {"LINK to the palette PNG",
         {{"bombs/link.png", "LINK @bombs/linked.png\n"}, {"bombs/linked.png", palette}},
         [] { return load_texture("@bombs/link.png"); }, 0,
         {"Image '@bombs/linked.png' refused: 16384x16384 declared"}},
        {"J7 as a texture",
         {{"bombs/huge.j7", "J7 16384 16384\n" + tiny}},
         [] { return load_texture("@bombs/huge.j7"); }, 0,
         {"Image '@bombs/huge.j7' refused: 16384x16384"}},
        {"J6 compressed, as a font",
         {{"bombs/huge.j6.gz", gzip_bytes("J6 20000 20000\n" + tiny)}},
         [&font] {
             font_load(&font, "@bombs/huge.j6", "0123456789");
             return font.pixels != nullptr;
         }, 0,
         {"Image '@bombs/huge.j6' refused: 20000x20000"}},
        {"P6 through the image cache",
         {{"bombs/huge.ppm", "P6 16384 16384 255\n" + tiny}},
         [] {
             uint8_t *pixels;
             int width, height;
             return load_image("@bombs/huge.ppm", &pixels, &width, &height);
         }, 0,
         {"Image '@bombs/huge.ppm' refused: 16384x16384"}},
        {"P3 text as a texture",
         {{"bombs/text.ppm", "P3 16384 16384 255 1 2 3\n"}},
         [] { return load_texture("@bombs/text.ppm"); }, 0,
         {"Image '@bombs/text.ppm' refused: 16384x16384"}},
        {"shadows.pgm: P5",
         terrain_files(flat_heights, "shadingx2.ppm", shading, {{track + "shadows.pgm", "P5 16384 16384 255\n" + tiny}}),
         load_bomb_terrain, 0,
         {"Image '@tracks/bombs/shadows.pgm' refused: 16384x16384"}},
        {"terrain.hf: the largest grid in a few bytes, the shading declares it",
         terrain_files("13 1.0 0.0 1.0\n", "shadingx2.ppm.gz", gzip_bytes("P6 16385 16385 255\n" + tiny), {}),
         load_bomb_terrain, 0,
         {"Image '@tracks/bombs/shadingx2.ppm' refused: 16385x16385 needs"}},
        {"terrain.hf: the largest grid in a few bytes, a small shading",
         terrain_files("13 1.0 0.0 1.0\n", "shadingx2.ppm", shading, {}),
         load_bomb_terrain, 0,
         {"Height field '@tracks/bombs/terrain.hf' refused: 16385 x 16385 samples declared"}},
    };
    for (const Bomb &bomb : bombs) {
        SCOPED_TRACE(bomb.name);
        std::filesystem::remove_all(test_data_dir() + "bombs");
        std::filesystem::remove_all(test_data_dir() + "tracks");
        for (const auto &[name, bytes] : bomb.files)
            ASSERT_TRUE(write_file(test_data_dir() + name, bytes));
        std::string log = start_log_capture();
        remove(log.c_str());
        std::string err;
        int status = run_in_child(
            [&] {
                int result = -1;
                measure_load([&] { result = bomb.load(); });
                fprintf(stderr, "result %d\n", result);
            },
            &err, 30);
        EXPECT_EQ(status, 0) << err;
        long peak = -1;
        double seconds = -1;
        int result = -1;
        sscanf(err.c_str(), "peak %ld kB %lf s\nresult %d", &peak, &seconds, &result);
        printf("%-70s peak %7ld kB  %.3f s\n", bomb.name, peak, seconds);
        EXPECT_GE(peak, 0) << err;
        EXPECT_LT(peak, REFUSAL_MEMORY_KB) << err;
        EXPECT_GE(seconds, 0.0) << err;
        EXPECT_LT(seconds, REFUSAL_SECONDS) << err;
        EXPECT_EQ(result, bomb.loads) << err;
        std::string text = captured_log(log);
        for (const std::string &line : bomb.log)
            EXPECT_NE(text.find(line), std::string::npos) << text;
    }
}
