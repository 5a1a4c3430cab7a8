// The race server program as a player starts it from the build: "--help"
// prints its usage and ends with status 0; without "--track" it serves the
// game data's default track, found as the game finds its data (KZ_HOME),
// and a joining client is sent that track.
#include "core/socket.h"
#include "datagen/gamedata_fixture.h"
#include "net/net_protocol.h"
#include "program_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <poll.h>
#include <string>
#include <vector>

#ifndef RUT_RACE_SERVER_BINARY
#define RUT_RACE_SERVER_BINARY ""
#endif

namespace {

struct ServerProgram {
    pid_t pid = -1;
    int out = -1;   // its standard output
};

// Ends the server on every way out of the test: stopped, waited for, its
// output closed (kept open until then, so that it never writes into a
// closed pipe).
struct ServerStop {
    ServerProgram *server;
    ~ServerStop()
    {
        if (server->pid > 0) {
            kill(server->pid, SIGTERM);
            wait_exit_status(server->pid, 30);
        }
        if (server->out >= 0)
            close(server->out);
    }
};

// Starts the server with the arguments and the game data folder; its
// standard output comes through a pipe, standard error goes to a file.
ServerProgram start_server_program(const std::vector<std::string> &words, const std::string &data)
{
    ServerProgram server;
    int fds[2];
    if (pipe(fds) != 0)
        return server;
    std::vector<std::string> arguments = {RUT_RACE_SERVER_BINARY};
    arguments.insert(arguments.end(), words.begin(), words.end());
    std::vector<char *> argv;
    for (std::string &word : arguments)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::string home = test_dir() + "/server_xdg";
    int err = open((test_dir() + "/server_stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    fflush(nullptr);
    server.pid = fork();
    if (server.pid == 0) {
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        setenv("KZ_HOME", data.c_str(), 1);
        dup2(fds[1], 1);
        dup2(err, 2);
        close(fds[0]);
        execv(RUT_RACE_SERVER_BINARY, argv.data());
        _exit(127);
    }
    close(fds[1]);
    close(err);
    server.out = fds[0];
    return server;
}

const int SERVER_START_SECONDS = 240;

// What the server writes until the text holds the ending (or its output
// ends, or the seconds pass).
std::string read_output_until(int fd, const std::string &ending, int seconds)
{
    std::string text;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (text.find(ending) == std::string::npos && std::chrono::steady_clock::now() < end) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buffer[4096];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, (size_t)n);
    }
    return text;
}

std::string u32(uint32_t v)
{
    uint8_t b[4];
    put_u32(b, v);
    return std::string((const char *)b, 4);
}

// The next datagram of the type from the server within the seconds ("" when
// none came).
std::string receive_type(int fd, int type, int seconds)
{
    for (int i = 0; i < seconds * 100; i++) {
        uint8_t b[NET_DATAGRAM_MAX + 1];
        SocketAddress from;
        int n = receive_datagram(fd, b, sizeof b, &from);
        if (n > 0 && b[0] == type)
            return std::string((const char *)b, (size_t)n);
        if (n < 0)
            usleep(10000);
    }
    return "";
}

}  // namespace

TEST(RaceServerProgram, PrintsItsUsageAndServesTheDefaultTrack)
{
    if (gamedata_dir().empty() || !RUT_RACE_SERVER_BINARY[0])
        GTEST_SKIP() << "no generated data or server program";
    std::string data = gamedata_dir() + "/packed";

    ServerProgram help = start_server_program({"--help"}, data);
    ServerStop help_stop{&help};
    ASSERT_GT(help.pid, 0);
    std::string usage = read_output_until(help.out, "\n  --help", 30);
    EXPECT_EQ(wait_exit_status(help.pid, 30), 0);
    help.pid = -1;
    EXPECT_EQ(usage.rfind("usage: rut_race_server", 0), 0u) << usage;
    for (const char *option : {"--port N", "--track FOLDER", "default tracks/cinder_hollow", "--laps N"})
        EXPECT_NE(usage.find(option), std::string::npos) << option << " not in:\n" << usage;

    ServerProgram server = start_server_program({"--port", "0"}, data);
    ServerStop server_stop{&server};
    ASSERT_GT(server.pid, 0);
    // Loading the track takes the sanitized server some 25 s of processor
    // time over its threads: a loaded machine stretches that several times.
    std::string started = read_output_until(server.out, "\n", SERVER_START_SECONDS);
    int port = 0;
    char track[128] = "";
    ASSERT_EQ(sscanf(started.c_str(), "Race server on port %d, track %127s", &port, track), 2) << started;
    EXPECT_STREQ(track, "tracks/cinder_hollow");

    // A client makes contact and sends its information: the race packet
    // names the default track.
    int fd = open_udp_socket();
    ASSERT_NE(fd, -1);
    SocketAddress to;
    ASSERT_TRUE(resolve_address(&to, ("127.0.0.1:" + std::to_string(port)).c_str(), 0));
    std::string contact = std::string(1, (char)CLIENT_CONTACTING) + std::string(8, '\0') + u32(CLIENT_PROTOCOL) +
                          u32(5) + std::string(4, '\0');
    send_datagram(fd, contact.data(), (int)contact.size(), &to);
    std::string welcome = receive_type(fd, SERVER_WELCOME, 10);
    ASSERT_GE(welcome.size(), (size_t)WELCOME_SIZE);
    std::string info = std::string(1, (char)CLIENT_SENDING_INFO) + welcome.substr(1, 8) + std::string(32, '\0') +
                       "cr125||||\n7\nRider";
    send_datagram(fd, info.data(), (int)info.size(), &to);
    std::string race = receive_type(fd, SERVER_RACE, 10);
    close_socket(fd);
    ASSERT_GT(race.size(), (size_t)RACE_HEADER_SIZE);
    EXPECT_EQ(race.substr(RACE_HEADER_SIZE), "tracks/cinder_hollow");

    kill(server.pid, SIGTERM);
    EXPECT_EQ(wait_exit_status(server.pid, 30), 0);
    server.pid = -1;
}
