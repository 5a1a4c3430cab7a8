// Fuzz target "net_server": datagrams from clients fed to the race server's
// reader: contacts, client info, acknowledgements of the walk, states,
// restarts, reliable messages (chat, gates, commands and uploads, erosion)
// and acknowledgements, a peer that guesses sessions without sending its
// information, and floods of contacts from many ports of one address. Every
// slot's key is fixed so that inputs get past the contact. The sender byte:
// bits 0, 2 and 3 the sender's port, bit 4 its address (one of two), bit 1
// a server tic first (states, gate batches, reliable sends, new sessions),
// bit 5 the clock a second on first (contacts' waits, silences).
#include "fuzz/fuzz_target.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

#include "net/client.h"
#include "platform/time.h"
#include "tools/race_server/race_server.h"

static const uint32_t FUZZ_KEY = 0x4b455921;

static int run(const uint8_t *data, size_t size)
{
    ServerOptions options;
    default_server_options(&options);
    options.port = 0;
    options.max_riders = 6;
    options.countdown = 0.05;
    options.laps = 1;
    snprintf(options.commands[0], sizeof options.commands[0], "knockout 1 2 3");
    options.command_count = 1;
    options.erode = 3;
    prepare_race_server(&options, FUZZ_KEY);
    double now = (double)clock_milliseconds() * 0.001;
    SocketAddress senders[16];
    for (int i = 0; i < 16; i++) {
        memset(&senders[i], 0, sizeof senders[i]);
        senders[i].length = 16;
        senders[i].address.sin_family = AF_INET;
        senders[i].address.sin_addr.s_addr = htonl(INADDR_LOOPBACK + (uint32_t)(i >> 3));
        senders[i].address.sin_port = htons((uint16_t)(9 + (i & 7)));
    }
    // Each datagram: a sender byte, a length byte pair and its bytes.
    const uint8_t *p = data;
    size_t left = size;
    while (left >= 3) {
        int sender = p[0];
        const SocketAddress *from = &senders[(sender & 1) | (sender >> 1 & 6) | (sender >> 1 & 8)];
        size_t n = (size_t)(p[1] | p[2] << 8) % (NET_DATAGRAM_MAX + 1);
        p += 3;
        left -= 3;
        if (n > left)
            n = left;
        if (sender & 32)
            now += 1.0;
        if (sender & 2)
            run_server_tic_at(now);
        handle_client_datagram_at(p, (int)n, from, now);
        p += n;
        left -= n;
    }
    stop_race_server();
    return 0;
}

static std::string frame(int sender, const std::string &datagram)
{
    std::string out(3, '\0');
    out[0] = (char)sender;
    out[1] = (char)(datagram.size() & 255);
    out[2] = (char)(datagram.size() >> 8);
    return out + datagram;
}

static std::string u32(uint32_t v)
{
    uint8_t b[4];
    put_u32(b, v);
    return std::string((const char *)b, 4);
}

static void make_seeds(std::vector<FuzzSeed> *seeds)
{
    std::string contact = std::string(1, 0) + std::string(8, '\0') + u32(41) + u32(7) + std::string(4, '\0');
    std::string contact2 = std::string(1, 0) + std::string(8, '\0') + u32(41) + u32(8) + std::string(4, '\0');
    std::string head = std::string(1, 3) + u32(0) + u32(FUZZ_KEY);
    std::string head1 = std::string(1, 3) + u32(1) + u32(FUZZ_KEY);
    auto packet = [](int type, int slot, const std::string &rest) {
        return std::string(1, (char)type) + u32((uint32_t)slot) + u32(FUZZ_KEY) + rest;
    };
    std::string info = std::string(32, '\0') + "cr125\n1\nA";
    // Two riders walk the session, race with states, pass gates, chat and
    // ask for a restart; ticks run between (sender bit 1).
    std::string walk = frame(0, contact) + frame(1, contact2) + frame(0, head + info) + frame(1, head1 + info) +
                       frame(0, packet(5, 0, u32(1))) + frame(1, packet(5, 1, u32(1))) +
                       frame(0, packet(7, 0, u32(1) + u32(1))) + frame(1, packet(7, 1, u32(1) + u32(0))) +
                       frame(0, packet(9, 0, u32(1))) + frame(1, packet(9, 1, u32(1)));
    std::string race = walk;
    for (int tic = 4; tic <= 40; tic += 4) {
        race += frame(2, packet(11, 0, u32(1) + u32((uint32_t)tic) + u32((uint32_t)tic) + std::string(39, 'a')));
        race += frame(3, packet(11, 1, u32(1) + u32((uint32_t)tic) + u32((uint32_t)tic) + std::string(39, 'b')));
    }
    race += frame(2, packet(17, 0, u32(0) + "\x15" + u32(1) + u32(0) + u32(20)));
    race += frame(2, packet(17, 1, u32(0) + "\x13hello"));
    race += frame(2, packet(18, 0, u32(0)));
    race += frame(2, packet(13, 0, std::string(1, 1) + std::string(3, '\0')));
    race += frame(3, packet(13, 1, std::string(1, 1) + std::string(3, '\0')));
    race += frame(2, packet(14, 0, u32(2))) + frame(2, packet(15, 1, ""));
    seeds->push_back({"walk-and-race", race});
    // Chat lines holding control bytes, a NUL, a final line feed and bytes
    // from 0x80 on, one from a rider whose name holds an escape; tics run
    // between.
    const std::string odd = std::string("a\0b\r\n\x1b[31mc\x7f\t\x80\n", 15);
    seeds->push_back({"chat-control-bytes",
                      walk + frame(0, packet(17, 0, u32(0) + "\x13" + odd)) +
                          frame(1, packet(17, 1, u32(0) + std::string(1, 3) + "cr125\n1\n\x1b[31mB")) +
                          frame(3, packet(17, 1, u32(1) + "\x13" + "\x1b[0m\n\n")) + frame(2, packet(18, 0, u32(0)))});
    seeds->push_back({"upload", walk + frame(0, packet(17, 0, u32(0) + "\x18sendfile")) +
                                    frame(0, packet(17, 0, u32(1) + "\x18sendpart -abc")) +
                                    frame(0, packet(17, 0, u32(2) + "\x18namefile ../x"))});
    seeds->push_back({"out-of-order", walk + frame(0, packet(17, 0, u32(2) + "\x13two")) +
                                          frame(0, packet(17, 0, u32(1) + "\x13one")) +
                                          frame(0, packet(17, 0, u32(0) + std::string(1, 3) + "cr250\n2\nB"))});
    seeds->push_back({"contact", frame(0, contact) + frame(0, contact) + frame(1, contact)});
    seeds->push_back({"wrong-protocol", frame(0, std::string(1, 0) + std::string(8, '\0') + u32(40) + u32(7) +
                                                     std::string(4, '\0'))});
    seeds->push_back({"info", frame(0, contact) + frame(0, head + std::string(32, '\0') + "cr125\n1\nA")});
    seeds->push_back({"reliable", frame(0, contact) + frame(0, "\x11" + u32(0) + u32(0) + u32(0) + "\x13hi") +
                                      frame(0, "\x11" + u32(0) + u32(0) + u32(1) + "\x18sendfile")});
    seeds->push_back({"leave", frame(0, contact) + frame(0, "\x0f" + u32(0) + u32(0))});
    // A peer that makes contact and never sends its information guesses the
    // session with syncing and running packets (and contacts again) while a
    // rider asks for restarts; ticks run between.
    std::string rider = frame(1, contact2) + frame(0, contact) + frame(1, head1 + info) +
                        frame(1, packet(5, 1, u32(1))) + frame(1, packet(9, 1, u32(1)));
    for (uint32_t id = 0; id <= 4; id++) {
        rider += frame(2, packet(9, 0, u32(id))) + frame(0, contact);
        rider += frame(2, packet(11, 0, u32(id) + u32(0) + u32(id + 1) + std::string(39, 'p')));
        rider += frame(3, packet(13, 1, std::string(1, 1))) + frame(3, packet(14, 1, u32(id + 1)));
        rider += frame(3, packet(5, 1, u32(id + 1))) + frame(3, packet(9, 1, u32(id + 1)));
    }
    seeds->push_back({"peer-without-information", rider});
    // Contacts from every port of the first address (past its bound), two
    // from the second address filling the server, then one a second from
    // there until the waits are over: new contacts take slots whose peers
    // sent nothing, and one of those peers' information comes too late.
    std::string flood;
    for (int port = 0; port < 8; port++) {
        int sender = (port & 1) | (port & 6) << 1;
        flood += frame(sender, std::string(1, 0) + std::string(8, '\0') + u32(41) + u32(20 + (uint32_t)port) +
                                   std::string(4, '\0'));
    }
    flood += frame(16, contact) + frame(16 | 2 | 1, contact2);
    for (int second = 0; second < 5; second++)
        flood += frame(32 | 16 | 2 | 1, std::string(1, 0) + std::string(8, '\0') + u32(41) +
                                            u32(30 + (uint32_t)second) + std::string(4, '\0'));
    flood += frame(0, head + info) + frame(16, packet(3, 4, info)) + frame(32 | 16 | 2, packet(5, 4, u32(1)));
    seeds->push_back({"contact-flood", flood});
    // Tics, gate indices, message numbers, sessions and slots at their
    // largest after the walk, and an erosion message of the most points.
    const std::string most = u32(0xffffffffu);
    std::string erosion = "\x1b" + u32(1) + "\x01" + std::string(16, '\xff');
    while (erosion.size() + 4 <= (size_t)(RELIABLE_OUT_MAX - RELIABLE_OUT_HEADER))
        erosion += most;
    seeds->push_back({"largest-numbers",
                      walk + frame(2, packet(11, 0, u32(1) + most + most + std::string(39, '\xff'))) +
                          frame(2, packet(17, 0, u32(0) + "\x15" + u32(1) + most + most)) +
                          frame(2, packet(17, 0, u32(1) + "\x15" + u32(1) + u32(0) + most)) +
                          frame(2, packet(17, 0, u32(2) + erosion)) + frame(2, packet(17, 0, most + "\x13" + "far")) +
                          frame(2, packet(18, 0, most)) + frame(2, packet(14, 0, most)) +
                          frame(2, packet(11, -1, u32(1) + u32(8) + u32(8) + std::string(39, 'c'))) +
                          frame(2, packet(9, 0, most))});
}

RUT_FUZZ_TARGET(net_server, run, make_seeds);
