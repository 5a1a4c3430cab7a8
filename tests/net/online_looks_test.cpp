// Two game clients on the race server, each a process of its own: one
// changes its helmet through the Bike Setup screen's chooser while
// connected, and when both ask for a restart the server walks the other
// through the riders again with the new helmet.
#include "tools/race_server/race_server.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "app/bike_setup.h"
#include "app/frame_pacing.h"
#include "app/menu.h"
#include "app/player_settings.h"
#include "app/settings.h"
#include "app/stock_shapes.h"
#include "core/file.h"
#include "core/message.h"
#include "net/client.h"
#include "race/race_control.h"
#include "race/race_fixture.h"
#include "race/race_state.h"
#include "server_child.h"

namespace {

const double TEST_SECONDS = 60;

double monotonic_seconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

std::string changed_path()
{
    return test_dir() + "/helmet_changed";
}

// The helmet through the keys of the Bike Setup screen: Enter on
// "Helmet" opens the chooser, whose rows follow "Cancel" and "Previous
// Page"; Enter on "red", then Escape closes the menu.
void choose_red_helmet()
{
    set_menu_state(MENU_BIKE_SETUP);
    menu_selection = 7;
    menu_key(menu_keys.enter);
    for (int i = 0; i < 3; i++)
        menu_key(menu_keys.down);
    menu_key(menu_keys.enter);
    menu_event(menu_keys.esc, 1);
}

// Client 0 changes its helmet once it races; client 1 only watches for
// riders. Both ask for a restart while the session of the change lasts,
// and report what they hold once they race in the next one.
[[noreturn]] void run_looks_client(int index, int port, const std::string &report_path)
{
    setenv("XDG_DATA_HOME", (test_dir() + "/client" + std::to_string(index)).c_str(), 1);
    reset_file_layer();
    build_graphics_lists();
    menu_keys.up = 1001, menu_keys.down = 1002, menu_keys.enter = 1003, menu_keys.esc = 1006;
    menu_state = MENU_NONE;
    // Whatever an earlier test of this process left of a connection.
    if (net_socket != -1)
        close_connection();
    fake_lag = 0.0f, fake_loss = 0;
    set_connect_target(("127.0.0.1:" + std::to_string(port)).c_str());

    LoopClock clock{};
    clock.last_frame_time = wall_clock_seconds();
    PacingMode mode = {0.0f, 0, 1};
    uint32_t changed_in = 0;   // the session in which the change was acknowledged
    double next_ask = 0;
    std::ostringstream report;
    int done = 0;
    double give_up = monotonic_seconds() + TEST_SECONDS - 10;
    while (!done && monotonic_seconds() < give_up) {
        double step = pace_frame(&clock, &mode);
        if (net_socket != -1)
            step *= catch_up_factor(TIC_LENGTH * ((double)server_tic_estimate - current_tic - 1),
                                    current_tic < race_settings.start_tic);
        advance_loop_time(&clock, step);
        double tic_time;
        while (!done && next_due_tic(&clock, &tic_time)) {
            run_net_client();
            if (server_tic_estimate > 0)
                race_tic();
            if (client_state != CLIENT_RUNNING)
                continue;
            if (index == 0 && !changed_in && !file_exists(changed_path())) {
                if (menu_state == MENU_NONE && selected_graphics_path(&bike_setup.helmet) == nullptr)
                    choose_red_helmet();
                // Sent and taken by the server.
                if (!client_info_changed && outgoing_packet_count() == 0) {
                    changed_in = session_id;
                    // Renamed into place whole, so the other client never
                    // reads it half written.
                    write_file(changed_path() + ".part", std::to_string(changed_in));
                    rename((changed_path() + ".part").c_str(), changed_path().c_str());
                }
            }
            std::string text;
            if (!read_file(changed_path(), &text))
                continue;
            char *end = nullptr;
            unsigned long parsed = strtoul(text.c_str(), &end, 10);
            if (end == text.c_str())
                continue;
            uint32_t change = (uint32_t)parsed;
            if (session_id > change) {
                report << "slot " << own_slot << "\nhelmet " << (player_helmet_texture() ? player_helmet_texture() : "-")
                       << "\n";
                for (int slot = 0; slot < NET_NO_SLOT; slot++)
                    if (slot != own_slot && net_rider_info[slot].model[0])
                        report << "rider " << slot << " " << net_rider_info[slot].helmet_texture << "-\n";
                done = 1;
            } else if (session_id == change && monotonic_seconds() >= next_ask) {
                send_restart_request();
                next_ask = monotonic_seconds() + 1.0;
            }
        }
    }
    if (!done) {
        report << "timed out in state " << client_state << ", session " << session_id << "; messages:\n";
        for (int i = 1; i <= MESSAGE_LINES; i++) {
            const char *line = message_log.lines[(message_log.next_line + i) % MESSAGE_LINES];
            if (line[0] && !strstr(line, "Can't load"))
                report << line << "\n";
        }
    }
    write_file(report_path, report.str());
    _exit(0);
}

struct OnlineLooks : RaceWorld {
    std::vector<pid_t> children;
    int stock_models = stock_models_ok;
    void SetUp() override
    {
        RaceWorld::SetUp();
        stock_models_ok = 1;
    }
    void TearDown() override
    {
        for (pid_t pid : children) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        stock_models_ok = stock_models;
        RaceWorld::TearDown();
        remove((test_data_dir() + "rider_head-red.png").c_str());
        reset_file_layer();
    }
};

}  // namespace

TEST_F(OnlineLooks, AHelmetChosenWhileConnectedReachesTheOtherRider)
{
    ASSERT_TRUE(write_file(test_data_dir() + "rider_head-red.png", "x"));
    // The index as the files are now: the track and the helmet in it.
    reset_file_layer();
    scan_track_catalogue();
    ServerOptions o;
    default_server_options(&o);
    snprintf(o.track, sizeof o.track, "%s", RACE_TRACK);
    o.countdown = 120;   // the riders wait at the gate
    int port = -1;
    pid_t server = start_server_child(o, &port);
    ASSERT_GT(server, 0);
    children.push_back(server);
    ASSERT_GT(port, 0);

    std::string paths[2];
    pid_t clients[2];
    for (int i = 0; i < 2; i++) {
        paths[i] = test_dir() + "/looks_report" + std::to_string(i);
        clients[i] = fork();
        if (clients[i] == 0)
            run_looks_client(i, port, paths[i]);
        ASSERT_GT(clients[i], 0);
        children.push_back(clients[i]);
    }
    for (pid_t pid : clients) {
        int status = -1;
        for (int i = 0; i < TEST_SECONDS * 100 && waitpid(pid, &status, WNOHANG) != pid; i++)
            usleep(10000);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "client status " << status;
    }

    std::string changer, other;
    ASSERT_TRUE(read_file(paths[0], &changer));
    ASSERT_TRUE(read_file(paths[1], &other));
    int slot = -1;
    ASSERT_EQ(sscanf(changer.c_str(), "slot %d\n", &slot), 1) << changer;
    ASSERT_NE(changer.find("\nhelmet @rider_head-red.png\n"), std::string::npos) << changer;
    // The other rider holds the new helmet of that slot.
    EXPECT_NE(other.find("rider " + std::to_string(slot) + " @rider_head-red.png-\n"), std::string::npos)
        << "the other client holds:\n" << other;
}
