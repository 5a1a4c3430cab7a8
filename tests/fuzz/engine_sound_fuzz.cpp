// Fuzz target "engine_sound": ".braap" engine sound files and the sound
// tables they name (plain, damaged gzip, gzip), with the recordings the
// tables name, loaded into an engine sound that then synthesises 8 frames at
// engine speeds and loads from idle to hostile; the target stops when a
// sample of the ring leaves -16..16 or the firing rate leaves 5..22050 Hz.
#include "fuzz/fuzz_target.h"

#include "render/engine_sound.h"
#include "render/sound_table.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Bits 0 and 1 of the selector: the input form. Bit 2: the input is the
// sound table "@fuzz/snd/fz" that "@fuzz/snd/t.braap" names; else it is
// "@fuzz/snd/fz.braap" itself.
enum { SELECT_TABLE = 4 };

std::string recording(int count, int scale)
{
    std::string bytes;
    for (int i = 0; i < count; i++) {
        int s = (int)(std::sin(i * 0.7) * scale);
        bytes += (char)(s & 0xff);
        bytes += (char)((s >> 8) & 0xff);
    }
    return bytes;
}

void write_sound_fixtures(void)
{
    write_data_file("fuzz/snd/a.raw", recording(8, 32767));
    write_data_file("fuzz/snd/b.raw", recording(1000, 12000));
    write_data_file("fuzz/snd/table", std::string("SOUNDTABLE 2 2\n1000 8000\n0 1\n"
                                                  "0 1 -1 2 @fuzz/snd/a.raw\n-1 4 @fuzz/snd/b.raw\n"
                                                  "-1 1 @fuzz/snd/a.raw\n3 -2 -1 10 @fuzz/snd/b.raw\n"));
    write_data_file("fuzz/snd/t.braap", std::string("soundtable @fuzz/snd/fz\n"));
}

void check_firing_rate(const EngineSound *sound, int frame)
{
    if (!(sound->firing_frequency >= 5.0f && sound->firing_frequency <= 22050.0f)) {
        fprintf(stderr, "engine_sound: frame %d: firing rate %g Hz\n", frame, sound->firing_frequency);
        abort();
    }
}

// Every sample ever written stays in the ring: checked once at the end.
void check_ring(const EngineSound *sound)
{
    for (int i = 0; i < ENGINE_RING; i++)
        if (!(sound->ring[i] >= -16.0f && sound->ring[i] <= 16.0f)) {
            fprintf(stderr, "engine_sound: ring sample %d is %g\n", i, sound->ring[i]);
            abort();
        }
}

int run(const uint8_t *data, size_t size)
{
    FuzzSplit input = split_selector(data, size);
    write_sound_fixtures();
    int table = input.selector & SELECT_TABLE;
    std::string relative = table ? "fuzz/snd/fz" : "fuzz/snd/fz.braap";
    place_input(relative, input.data, input.size, (input.selector & 3) % INPUT_FORMS);
    // The cache's limits 64 times smaller, so that a table past them (the
    // gzip-bomb seed) reaches the refusal within the time an input may take.
    sound_cache_limits = {SOUND_CACHE_LIMITS.recording_samples / 64, SOUND_CACHE_LIMITS.table_entries / 64};

    static EngineSound sound;
    load_engine_sound(&sound, nullptr, table ? "@fuzz/snd/t.x" : "@fuzz/snd/fz.png");
    if (sound.ring) {
        // Idle, the rev limit, a stall, then numbers no engine reaches.
        static const float speeds[][2] = {
            {1000, 0}, {12000, 3}, {6000, -3}, {0, 0.5f}, {-4000, 1}, {1e30f, 1e30f}, {NAN, NAN}, {3000, INFINITY},
        };
        int position = 0;
        for (int frame = 0; frame < 8; frame++) {
            synthesize_engine_samples(&sound, speeds[frame][0], speeds[frame][1], position);
            check_firing_rate(&sound, frame);
            position = (position + 735 * (1 + frame % 3)) & (ENGINE_RING - 1);
        }
        check_ring(&sound);
    }
    free_engine_sound(&sound);
    free_sound_tables();
    sound_cache_limits = SOUND_CACHE_LIMITS;
    remove_data_file(relative);
    remove_data_file(relative + ".gz");
    reset_reader_state();
    return 0;
}

std::string numbers(int count, const char *each)
{
    std::string text;
    for (int i = 0; i < count; i++)
        text += each;
    return text;
}

void make_seeds(std::vector<FuzzSeed> *seeds)
{
    const std::string braap = "pipe 5 0.9182072 -0.85 0 15\nminrpm 1000\nlowtorque -2.5\nhightorque 2.5\n"
                              "bias 0 25 -25 # a rough idle\nscale 1 1.02 0.98\nsoundtable @fuzz/snd/table\n";
    seeds->push_back({"braap", std::string(1, '\0') + braap});
    seeds->push_back({"braap-raw-gzip", std::string(1, '\1') + fuzz_gzip(braap)});
    seeds->push_back({"braap-gzip", std::string(1, '\2') + braap});
    seeds->push_back({"braap-hostile-numbers",
                      std::string(1, '\0') + "pipe 1e30 1e30 1e30 -7 99\nminrpm 1e30\nlowtorque nan\n"
                                             "hightorque -inf\nbias -1e30 1e30\nscale 1e38 -1e38\n"
                                             "\tsoundtable\t@fuzz/snd/table  \npipe 2\n"});
    seeds->push_back({"braap-lists-past-100",
                      std::string(1, '\0') + "bias " + numbers(150, "3 ") + "\nscale " + numbers(150, "1.01 ") + "\n"});
    seeds->push_back({"braap-missing-table", std::string(1, '\0') + "soundtable @fuzz/snd/none\nminrpm 0\n"});
    // A braap past its bound of lines.
    seeds->push_back({"braap-gzip-bomb",
                      std::string(1, '\1') + fuzz_gzip(numbers(8192, "soundtable @fuzz/snd/table\n") + "minrpm 0\n")});

    const std::string head = "SOUNDTABLE 2 2\n1000 8000\n0 1\n";
    const std::string table = head + "0 1 -1 2 @fuzz/snd/a.raw\n-1 4 @fuzz/snd/b.raw\n"
                                     "-1 1.9 @fuzz/snd/a.raw\n5 -4 2147483647 -2147483648 -1 10 @fuzz/snd/b.raw\n";
    seeds->push_back({"table", std::string(1, '\4') + table});
    seeds->push_back({"table-raw-gzip", std::string(1, '\5') + fuzz_gzip(table)});
    seeds->push_back({"table-gzip", std::string(1, '\6') + table});
    seeds->push_back({"table-bad-period",
                      std::string(1, '\4') + "SOUNDTABLE 1 1\n0\n0\n-1 0 @fuzz/snd/a.raw\n"});
    seeds->push_back({"table-one-cell-short-recording",
                      std::string(1, '\4') + "SOUNDTABLE 1 1\n0\n0\n-1 8 @fuzz/snd/a.raw\n"});
    // Sides and counts far past what the file holds.
    seeds->push_back({"table-declares-2147483647-rows", std::string(1, '\4') + "SOUNDTABLE 2147483647 2\n0 1\n0 1\n"});
    seeds->push_back({"table-declares-256-by-256",
                      std::string(1, '\4') + "SOUNDTABLE 256 256\n" + numbers(256, "100 ") + "\n" +
                          numbers(256, "0.5 ") + "\n-1 1 @fuzz/snd/a.raw\n"});
    seeds->push_back({"table-map-past-65536",
                      std::string(1, '\5') +
                          fuzz_gzip("SOUNDTABLE 1 1\n0\n0\n" + numbers(65537, "1 ") + "-1 2 @fuzz/snd/a.raw\n")});
    // Every cell of a 4 x 4 table with a full firing map: a million
    // entries in a few kilobytes of gzip.
    std::string full = "SOUNDTABLE 4 4\n" + numbers(4, "100 ") + "\n" + numbers(4, "0.5 ") + "\n";
    std::string map = numbers(65535, "1 ") + "-1 2 @fuzz/snd/a.raw\n";
    for (int cell = 0; cell < 16; cell++)
        full += map;
    seeds->push_back({"table-maps-gzip-bomb", std::string(1, '\5') + fuzz_gzip(full)});
    // One recording under many names, each kept as a recording of its own.
    std::string aliases = "SOUNDTABLE 1 64\n0\n" + numbers(64, "0.5 ") + "\n";
    for (int i = 0; i < 64; i++)
        aliases += "-1 1 @fuzz/snd" + std::string((size_t)i + 1, '/') + "b.raw\n";
    seeds->push_back({"table-recording-aliases", std::string(1, '\4') + aliases});
}

}  // namespace

RUT_FUZZ_TARGET(engine_sound, run, make_seeds);
