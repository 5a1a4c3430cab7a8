// The real program under the sanitizers: a race on the generated default
// track, in a window of the size asked for, recorded through the readback
// driver until SIGTERM, then the log's start-up and shutdown steps in order,
// the settings file, the sound and no live block left; and the ways it
// refuses to start.
#include "datagen/gamedata_fixture.h"
#include "program_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xatom.h>

namespace {

enum { TICS_WANTED = 256, BYTES_PER_TIC = 1380, WAIT_SECONDS = 90 };

// The size of the window of process PID on the X server (by the pid SDL
// puts on its window: other tests open windows of the same title at the
// same time); 0 x 0 when there is none.
void find_window_size(Display *display, Window window, Atom pid_atom, pid_t pid, int *width, int *height)
{
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success && data) {
        bool wanted = format == 32 && items == 1 && (pid_t) * (unsigned long *)data == pid;
        XFree(data);
        XWindowAttributes attributes;
        if (wanted && XGetWindowAttributes(display, window, &attributes)) {
            *width = attributes.width;
            *height = attributes.height;
            return;
        }
    }
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return;
    for (unsigned i = 0; i < count && *width == 0; i++)
        find_window_size(display, children[i], pid_atom, pid, width, height);
    if (children)
        XFree(children);
}

// The size of the program's window, read before it is stopped.
void program_window_size(pid_t pid, int *width, int *height)
{
    *width = *height = 0;
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return;
    find_window_size(display, DefaultRootWindow(display), XInternAtom(display, "_NET_WM_PID", False), pid, width,
                     height);
    XCloseDisplay(display);
}

}  // namespace

TEST(Smoke, ARaceRecordsItsSoundAndShutsDownInOrderOnSigterm)
{
    if (gamedata_dir().empty() || !RUTLINE_BINARY[0])
        GTEST_SKIP() << "no generated data or program";
    std::string audio = test_dir() + "/race_audio.raw";
    Child child = start_program("race", gamedata_dir() + "/data",
                                {"--track", "tracks/cinder_hollow", "--lock-fps", "32", "--record-audio", audio,
                                 "--width", "800", "--height", "600"});
    long wanted = (long)TICS_WANTED * BYTES_PER_TIC;
    bool ended = false;
    for (int i = 0; i < WAIT_SECONDS * 10 && file_size(audio) < wanted && !ended; i++) {
        int status;
        ended = waitpid(child.pid, &status, WNOHANG) == child.pid;
        usleep(100000);
    }
    ASSERT_FALSE(ended) << "the program ended early";
    // A size on the command line opens a window of that size, not the screen.
    int width, height;
    program_window_size(child.pid, &width, &height);
    long recorded = file_size(audio);
    kill(child.pid, SIGTERM);
    EXPECT_EQ(wait_exit_status(child.pid, 60), 0);
    ASSERT_GE(recorded, wanted);
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);

    std::string home = test_dir() + "/race_xdg/Rutline/";
    std::vector<std::string> lines = log_lines(home + "lastlog.txt");
    expect_in_order(lines, {"Rutline version 2020-07-12-1524 snapshot", "File index complete", "GL_VENDOR: ",
                            "GL_RENDERER: ", "GL_VERSION: ", "GL_EXTENSIONS: ", "Resetting", "Loading bikes",
                            "Max loading delay was ", "Deallocating bikes", "Finished deallocating bikes",
                            "Freeing memory (1)", "Closing input devices", "Closing audio",
                            "Writing config files", "Freeing memory (2)", "Freeing memory (3)",
                            "Freeing file list", "Freeing memory (4)", "Deleting textures", "Deleting models",
                            "Deleting OpenGL context"});
    std::string config;
    ASSERT_TRUE(read_file(home + "config", &config));
    EXPECT_NE(config.find("track=tracks/cinder_hollow\n"), std::string::npos);

    // The robot's engine: the recording is not silence.
    std::string sound;
    ASSERT_TRUE(read_file(audio, &sound));
    EXPECT_EQ(sound.size() % BYTES_PER_TIC, 0u);
    long loud = 0;
    for (unsigned char byte : sound)
        loud += byte != 128;   // 128 is silence
    EXPECT_GT(loud, (long)sound.size() / 100);

    // The allocation checker lists every block still live on standard error.
    std::string errors;
    read_file(child.errors_path, &errors);
    EXPECT_EQ(errors.find("0x"), std::string::npos) << errors.substr(0, 2000);
}

TEST(Smoke, RefusalsEndWithCodeOne)
{
    if (!RUTLINE_BINARY[0])
        GTEST_SKIP() << "no program";
    std::string empty = test_dir() + "/no_tracks";
    mkdir(empty.c_str(), 0755);
    struct Case {
        const char *name;
        std::string data;
        std::vector<std::string> words;
        std::string message;
    } cases[] = {
        {"empty", empty, {}, "No tracks found\n"},
        {"badoption", empty, {"--lock-fps", "30", "-x"}, "bad option '-x'\n"},
        {"lastvalue", empty, {"--lock-fps"}, "Bad arg for --lock-fps\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Child child = start_program(c.name, c.data, c.words);
        EXPECT_EQ(wait_exit_status(child.pid, 60), 1);
        std::string errors;
        read_file(child.errors_path, &errors);
        EXPECT_EQ(errors.rfind(c.message, 0), 0u) << errors.substr(0, 2000);
        EXPECT_EQ(errors.find("0x"), std::string::npos);
    }
}
