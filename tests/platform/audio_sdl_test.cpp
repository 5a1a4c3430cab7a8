// The SDL driver: what it sends out is what the readback driver mixes from
// the same voices, its options, and a device that stops taking fragments.
#include "platform/audio.h"
#include "platform/audio_sdl.h"
#include "platform/time.h"
#include "support/test_support.h"
#include "tests/platform/audio_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Two voices off the output rate: a looping ramp at the centre and a
// one-shot at the right made from a 11025 Hz recording.
struct TwoVoices {
    AudioVoice *ramp;
    AudioVoice *shot;

    explicit TwoVoices(int handle)
    {
        std::vector<uint8_t> ramp_data(500), shot_data(3000);
        for (int i = 0; i < 500; i++)
            ramp_data[i] = (uint8_t)(200 - i % 150);
        for (int i = 0; i < 3000; i++)
            shot_data[i] = (uint8_t)(i % 2 ? 30 + i % 40 : 220 - i % 50);
        ramp = create_voice(handle, 500, ramp_data.data(), 0);
        shot = create_voice(handle, 3000, shot_data.data(), 11025);
        EXPECT_NE(ramp, nullptr);
        EXPECT_NE(shot, nullptr);
        set_voice_loop(ramp, 1);
        set_voice_rate(ramp, 33075);
        set_voice_volume(shot, 0x6000);
        set_voice_pan(shot, 0x5000);
        set_voice_rate(shot, 15000);
    }
};

std::vector<uint8_t> from_first_sound(const std::vector<uint8_t> &bytes)
{
    size_t i = 0;
    while (i < bytes.size() && bytes[i] == 128)
        i++;
    return std::vector<uint8_t>(bytes.begin() + (long)i, bytes.end());
}

// The readback mix of the same voices; the one-shot starts `late`
// fragments after the ramp (the two plays may straddle a fragment).
std::vector<uint8_t> readback_of_two_voices(int late, int fragments)
{
    ReadbackAudio audio(22050, 22050 / 64);
    TwoVoices voices(audio.handle);
    play_voice(voices.ramp);
    std::vector<uint8_t> out;
    for (int i = 0; i < fragments; i++) {
        if (i == late)
            play_voice(voices.shot);
        std::vector<uint8_t> bytes = audio.mix(1);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    free_voice(voices.ramp);
    free_voice(voices.shot);
    return from_first_sound(out);
}

// How far what was sent follows what was mixed. Where the audio thread was
// starved for longer than its mixahead (a machine too busy to run it), the
// device played silence while its queue was empty: such a gap stands where
// a fragment ends, since whole fragments are queued. A gap is passed over
// when all that was sent after it, for a fragment, is the next fragment, or
// when what was sent ends in it.
struct Followed {
    size_t matched;   // bytes of the mix followed
    int gaps;         // silences passed over
    bool parted;      // stopped where the two differ, not at an end
};

Followed follow_with_gaps(const std::vector<uint8_t> &sent, const std::vector<uint8_t> &mixed, size_t fragment_bytes)
{
    Followed f = {0, 0, false};
    size_t i = 0, j = 0;
    while (i < sent.size() && j < mixed.size()) {
        if (sent[i] == mixed[j]) {
            i++;
            j++;
            continue;
        }
        size_t back = j % fragment_bytes;
        size_t i0 = i - back, j0 = j - back;
        size_t run = 0;
        while (i0 + run < sent.size() && sent[i0 + run] == 128)
            run++;
        if (run > 0 && i0 + run == sent.size()) {
            j = j0;   // what was sent ends in such a silence
            f.gaps++;
            break;
        }
        size_t resume = 0;
        for (size_t gap = 1; gap <= run && !resume; gap++) {
            size_t k = std::min({fragment_bytes, mixed.size() - j0, sent.size() - (i0 + gap)});
            if (k > 0 && std::equal(sent.begin() + (long)(i0 + gap), sent.begin() + (long)(i0 + gap + k),
                                    mixed.begin() + (long)j0))
                resume = gap;
        }
        if (!resume) {
            f.parted = true;
            break;
        }
        i = i0 + resume;
        j = j0;
        f.gaps++;
    }
    f.matched = j;
    return f;
}

TEST(SdlAudioGaps, FollowingPassesOverSilenceOnlyWhereAFragmentEnds)
{
    const size_t fb = 4;
    const std::vector<uint8_t> mixed = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    struct Case {
        std::vector<uint8_t> sent;
        size_t matched;
        int gaps;
        bool parted;
    } cases[] = {
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 12, 0, false},
        {{1, 2, 3, 4, 128, 128, 128, 5, 6, 7, 8, 128, 9, 10, 11, 12}, 12, 2, false},
        // Silence inside a fragment is a fault, not a starved thread.
        {{1, 2, 128, 128, 3, 4, 5, 6}, 2, 0, true},
        // A fragment left out is a fault too.
        {{1, 2, 3, 4, 9, 10, 11, 12}, 4, 0, true},
        {{1, 2, 3, 4, 128, 128, 9, 10, 11, 12}, 4, 0, true},
        // What was sent ends early, or in the silence of a starved thread.
        {{1, 2, 3, 4, 5, 6}, 6, 0, false},
        {{1, 2, 3, 4, 128, 128}, 4, 1, false},
        {{1, 2, 3, 4, 5, 128}, 5, 0, true},
    };
    for (const Case &c : cases) {
        Followed f = follow_with_gaps(c.sent, mixed, fb);
        EXPECT_EQ(f.matched, c.matched);
        EXPECT_EQ(f.gaps, c.gaps);
        EXPECT_EQ(f.parted, c.parted);
    }
}

// What the device has written to its file so far, in whole fragments: how
// many are sound (any byte but silence), and whether the last one is.
struct Written {
    int sound;
    bool ends_in_sound;
};

Written look_at_written(const std::string &path, size_t fragment_bytes)
{
    Written w = {0, false};
    std::string file;
    if (!read_file(path, &file))
        return w;
    for (size_t at = 0; at + fragment_bytes <= file.size(); at += fragment_bytes) {
        w.ends_in_sound = file.find_first_not_of('\x80', at) < at + fragment_bytes;
        w.sound += w.ends_in_sound;
    }
    return w;
}

// Waits until the device has written `fragments` fragments of sound and
// the last it wrote is sound too (the audio thread mixes on), as long as a
// busy machine takes; what it saw last.
Written wait_for_sound_in(const std::string &path, size_t fragment_bytes, int fragments)
{
    Written w = {0, false};
    for (uint64_t until = clock_milliseconds() + 20000; clock_milliseconds() < until; sleep_for(0, 10000)) {
        w = look_at_written(path, fragment_bytes);
        if (w.sound >= fragments && w.ends_in_sound)
            break;
    }
    return w;
}

// A reset of a stuck device as the log shows it: the time of its line in
// milliseconds, and the count of fragments written it names.
struct DeviceReset {
    long long ms;
    int fragments;
};

std::vector<DeviceReset> device_resets_in(const std::string &log)
{
    std::vector<DeviceReset> resets;
    std::string text;
    read_file(log, &text);
    const char *const line = "] Audio thread: Timeout on fragment ";
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
        size_t stamp = text.rfind('[', at);
        int h, m, sec, cs, fragments;
        if (stamp != std::string::npos &&
            sscanf(text.c_str() + stamp, "[%d:%d:%d.%d] Audio thread: Timeout on fragment %d", &h, &m, &sec, &cs,
                   &fragments) == 5)
            resets.push_back({((h * 60LL + m) * 60 + sec) * 1000 + cs * 10, fragments});
    }
    return resets;
}

class SdlAudio : public SilentAudioDevices {};

}  // namespace

TEST_F(SdlAudio, SendsOutTheBytesTheReadbackDriverMixes)
{
    // The two plays as the game makes them, and with the game thread held
    // up between them (a busy machine): meanwhile the audio thread mixes
    // on, up to its mixahead, and the one-shot starts that many fragments
    // later. That fragment is where what was sent first parts from the
    // ramp alone.
    const size_t fragment_bytes = 22050 / 64 * 2;
    // About 2.5 s of sound: an audio thread that stops early never gets there.
    const int sound_fragments = 160;
    setenv("VOKE_OPTIONS", "[dsnd:off][sound-mixahead:500]", 1);
    for (int held_ms : {0, 400}) {
        SCOPED_TRACE("held up " + std::to_string(held_ms) + " ms");
        std::string path = test_dir() + "/disk-audio-" + std::to_string(held_ms) + ".raw";
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
        int handle = open_audio(nullptr);
        ASSERT_NE(handle, 0);
        ASSERT_EQ(active_audio_driver, &sdl_audio_driver);
        int rate, fragment, mixahead;
        get_sdl_audio_layout(&rate, &fragment, &mixahead);
        EXPECT_EQ(mixahead, 32);
        TwoVoices voices(handle);
        play_voice(voices.ramp);
        if (held_ms > 0) {
            EXPECT_GT(wait_for_sound_in(path, fragment_bytes, 1).sound, 0) << "the ramp is never sent";
            sleep_for(0, held_ms * 1000);
        }
        play_voice(voices.shot);
        // The audio thread mixes until the audio closes: sound is seen at
        // the end of what the device wrote just before the close, so any
        // silence it writes after its last sound stands within the few
        // fragments the close takes.
        Written seen = wait_for_sound_in(path, fragment_bytes, sound_fragments);
        close_audio(handle);
        free_voice(voices.ramp);   // their driver has closed: the records go
        free_voice(voices.shot);
        ASSERT_TRUE(seen.sound >= sound_fragments && seen.ends_in_sound)
            << "the audio thread stopped mixing: " << seen.sound << " fragments of sound sent"
            << (seen.ends_in_sound ? "" : ", then only silence");

        std::string file;
        ASSERT_TRUE(read_file(path, &file));
        std::vector<uint8_t> sent = from_first_sound(std::vector<uint8_t>(file.begin(), file.end()));
        int sent_fragments = (int)(sent.size() / fragment_bytes);
        Followed alone = follow_with_gaps(sent, readback_of_two_voices(sent_fragments, sent_fragments), fragment_bytes);
        ASSERT_TRUE(alone.parted) << "the one-shot is not heard";
        int late = (int)(alone.matched / fragment_bytes);
        Followed both = follow_with_gaps(sent, readback_of_two_voices(late, sent_fragments), fragment_bytes);
        EXPECT_FALSE(both.parted) << sent.size() << " bytes sent after the first sound; the mix with the one-shot "
                                  << late << " fragments late agrees for " << both.matched << " of its bytes, "
                                  << both.gaps << " gaps of a starved audio thread passed over";
        EXPECT_GE(both.matched, sound_fragments * fragment_bytes) << "the sound sent is the mix";
        // The device plays silence only once the thread has been held up
        // until all its mixahead has played: no more gaps than the time
        // sent holds half mixaheads.
        EXPECT_LE(both.gaps * mixahead, 2 * sent_fragments)
            << both.gaps << " silences in " << sent_fragments << " fragments sent";
        if (held_ms > 0) {
            EXPECT_GT(late, 0) << "the hold-up shows in what was sent";
        }
    }
}

TEST_F(SdlAudio, OptionsSetRateFragmentAndMixahead)
{
    RUN_TEST_BEFORE_ANY_WINDOW();
    struct Case {
        const char *options;
        int rate, fragment, mixahead;
        const char *log_line;
    } cases[] = {
        {"", 22050, 344, 8, "Waveout mixahead: 125"},
        {"[sound-mixahead:5]", 22050, 344, 1, "Waveout mixahead: 15"},
        {"[sound-mixahead:1000]", 22050, 344, 32, "Waveout mixahead: 500"},
        {"[sound-mixahead:-40]", 22050, 344, 1, "Waveout mixahead: 15"},
        {"[sound-rate:44100]", 44100, 689, 8, "Waveout rate: 44100"},
        {"[sound-rate:4000]", 22050, 344, 8, "Waveout rate: 22050"},
        {"[sound-rate:500000]", 22050, 344, 8, "Waveout rate: 22050"},
        {"[sound-channels:3]", 22050, 344, 8, "Waveout channels: 3"},
    };
    int n = 0;
    for (const Case &c : cases) {
        std::string log = test_dir() + "/options-" + std::to_string(n++) + ".txt";
        std::string err;
        int status = run_in_child([&] {
            setenv("VOKE_LOGFILE", log.c_str(), 1);
            setenv("VOKE_OPTIONS", (std::string("[dsnd:off]") + c.options).c_str(), 1);
            int handle = open_audio(nullptr);
            int rate, fragment, mixahead;
            get_sdl_audio_layout(&rate, &fragment, &mixahead);
            fprintf(stderr, "layout %d %d %d\n", rate, fragment, mixahead);
            close_audio(handle);
            get_sdl_audio_layout(&rate, &fragment, &mixahead);
            fprintf(stderr, "closed %d %d %d\n", rate, fragment, mixahead);
        }, &err);
        EXPECT_EQ(status, 0);
        char expected[80];
        snprintf(expected, sizeof expected, "layout %d %d %d\nclosed 0 0 0\n", c.rate, c.fragment,
                 c.mixahead);
        EXPECT_NE(err.find(expected), std::string::npos) << c.options << ": " << err;
        std::string text;
        ASSERT_TRUE(read_file(log, &text));
        EXPECT_NE(text.find(c.log_line), std::string::npos) << c.options << ": " << text;
        EXPECT_NE(text.find("Audio thread end"), std::string::npos) << text;
    }
}

TEST_F(SdlAudio, AStuckDeviceIsResetWithoutHoldingTheGameUp)
{
    std::string log = test_dir() + "/stuck.txt";
    setenv("VOKE_LOGFILE", log.c_str(), 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (test_dir() + "/stuck.raw").c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "2500", 1);   // the device takes one fragment per 2.5 s
    setenv("VOKE_OPTIONS", "[dsnd:off]", 1);
    int handle = open_audio(nullptr);
    ASSERT_NE(handle, 0);
    int rate, fragment, mixahead;
    get_sdl_audio_layout(&rate, &fragment, &mixahead);
    // After a reset the thread refills its mixahead and waits again; when
    // the next reset finds that refill alone written, the device took
    // nothing between the two, and their interval is the thread's own.
    // Waited for in the log, as long as a busy machine takes.
    std::vector<DeviceReset> resets;
    auto untouched = [&resets, mixahead] {
        for (size_t i = 1; i < resets.size(); i++)
            if (resets[i].fragments - resets[i - 1].fragments == mixahead)
                return i;
        return (size_t)0;
    };
    for (uint64_t until = clock_milliseconds() + 20000; !untouched() && clock_milliseconds() < until;) {
        sleep_for(0, 50000);
        resets = device_resets_in(log);
    }

    uint64_t start = clock_milliseconds();
    uint8_t data[1000];
    for (int i = 0; i < 1000; i++)
        data[i] = (uint8_t)(i * 13);
    AudioVoice *voice = create_voice(handle, 1000, data, 0);
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(play_voice(voice), 1);
    EXPECT_EQ(set_voice_volume(voice, 0x1234), 1);
    EXPECT_EQ(write_voice_data(voice, 10, data, 5), 1);
    get_voice_position(voice);
    free_voice(voice);
    EXPECT_LT(clock_milliseconds() - start, 500u);

    start = clock_milliseconds();
    close_audio(handle);
    EXPECT_LT(clock_milliseconds() - start, 6000u);   // SDL's own wait for its device included

    std::string text;
    ASSERT_TRUE(read_file(log, &text));
    EXPECT_NE(text.find("Audio thread end"), std::string::npos) << text;
    // About one a second: a busy machine makes a reset late, never early.
    std::string seen;
    for (const DeviceReset &r : resets) {
        char one[64];
        snprintf(one, sizeof one, " %lld ms (fragment %d)", r.ms - resets[0].ms, r.fragments);
        seen += one;
    }
    ASSERT_GE(resets.size(), 2u) << text;
    for (size_t i = 1; i < resets.size(); i++)
        EXPECT_GE(resets[i].ms - resets[i - 1].ms, 900) << "resets at" << seen;
    size_t i = untouched();
    ASSERT_GT(i, 0u) << "no two resets with nothing taken between them, resets at" << seen;
    EXPECT_LE(resets[i].ms - resets[i - 1].ms, 1500) << "resets at" << seen;
}

// Audio may open before any window (a fresh process: SDL takes the signals
// only when its events start). SIGINT and SIGTERM stay the game's, so a
// window opened and closed later gives back the default, not SDL's.
TEST_F(SdlAudio, OpeningLeavesTheTerminationSignalsAlone)
{
    RUN_TEST_IN_FRESH_PROCESS();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("VOKE_OPTIONS", "[dsnd:off]", 1);
    struct sigaction action;
    for (int signal_number : {SIGINT, SIGTERM}) {
        sigaction(signal_number, nullptr, &action);
        ASSERT_EQ(action.sa_handler, SIG_DFL) << signal_number;
    }
    int handle = open_audio(nullptr);
    ASSERT_NE(handle, 0);
    ASSERT_EQ(active_audio_driver, &sdl_audio_driver);
    for (int signal_number : {SIGINT, SIGTERM}) {
        sigaction(signal_number, nullptr, &action);
        EXPECT_EQ(action.sa_handler, SIG_DFL) << signal_number;
    }
    close_audio(handle);
}
