// A race-server client written with raw datagrams, for tests on 127.0.0.1:
// it walks in, then sends a state a tic at most once synced, answers new
// sessions, acknowledges messages and notes what the server tells it.
#pragma once

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bike/packed_state.h"
#include "core/socket.h"
#include "net/net_protocol.h"

struct RawRider {
    int fd = open_udp_socket();
    SocketAddress server{};
    uint32_t slot = 160, key = 0, session = 0, tic = 1;
    int synced = 0;
    int ask_restart = 0;                     // asks for a restart with every state
    std::string texts;
    std::string state;                       // the state it sends; its tic byte when empty
    std::vector<std::string> gate_messages;  // bodies of the gate passes relayed to it
    std::set<uint32_t> seen;                 // reliable numbers taken
    std::map<uint32_t, std::string> unacked; // its reliable packets not yet acknowledged
    uint32_t next_number = 0;
    std::set<uint32_t> acked;   // its packets acknowledged
    int steps = 0;
    std::map<int, uint32_t> newest_states;   // slot -> newest state tic relayed to it
    std::set<uint32_t> told_of;              // riders announced to it in this session's walk
    std::chrono::steady_clock::time_point last_state{};
    // The race packet of its session: the gate drop and the race's length
    // in tics; its grid place in that session (160: watching, or not yet
    // told); slot -> newest state tic relayed in that session.
    uint32_t race_session = 0, start_tic = 0, race_length = 0, own_gate = 160;
    std::map<int, uint32_t> session_states;
    // The newest server tic it was sent in each session.
    std::map<uint32_t, uint32_t> server_tics;

    RawRider() = default;
    RawRider(const RawRider &) = delete;
    RawRider &operator=(const RawRider &) = delete;
    ~RawRider()
    {
        if (fd != -1)
            close_socket(fd);
    }
    static std::string u32(uint32_t v)
    {
        uint8_t b[4];
        put_u32(b, v);
        return std::string((const char *)b, 4);
    }
    // The server's tic in its session as it was last told.
    uint32_t server_tic() const
    {
        auto found = server_tics.find(session);
        return found == server_tics.end() ? 0 : found->second;
    }
    // The contact, with the client id given.
    void contact(uint32_t id)
    {
        send(std::string(1, '\0') + std::string(8, '\0') + u32(CLIENT_PROTOCOL) + u32(id) + std::string(4, '\0'));
    }
    // A reliable message to the server, sent again every 64 steps until
    // acknowledged.
    void reliable(int message, const std::string &body)
    {
        uint32_t number = next_number++;
        unacked[number] = head(PACKET_RELIABLE) + u32(number) + std::string(1, (char)message) + body;
        send(unacked[number]);
    }

    void send(const std::string &b) { send_datagram(fd, b.data(), (int)b.size(), &server); }
    std::string head(int type) { return std::string(1, (char)type) + u32(slot) + u32(key); }
    void note_server_tic(const uint8_t *b, int n)
    {
        if (n < TIME_SIZE)
            return;
        uint32_t &newest = server_tics[get_u32(b + 1)];
        newest = std::max(newest, get_u32(b + 5));
    }
    void step()
    {
        uint8_t b[2048];
        SocketAddress from;
        int n;
        while ((n = receive_datagram(fd, b, sizeof b, &from)) >= 0) {
            switch (b[0]) {
            case SERVER_WELCOME:
                slot = get_u32(b + 1);
                key = get_u32(b + 5);
                send(head(CLIENT_SENDING_INFO) + std::string(32, '\0') + "cr125||||\n7\nRaw Rider");
                break;
            case SERVER_RACE:
                // A new session's tics start again: so do those of its states.
                if (get_u32(b + 1) != race_session)
                    tic = 1;
                race_session = session = get_u32(b + 1);
                told_of.clear();
                if (n >= RACE_HEADER_SIZE) {
                    race_length = get_u32(b + 5);
                    start_tic = get_u32(b + 13);
                }
                own_gate = 160;
                session_states.clear();
                send(head(CLIENT_TRACK_ACK) + u32(session));
                break;
            case SERVER_RIDER:
                if (get_u32(b + 1) == session)
                    told_of.insert(get_u32(b + 5));
                send(head(CLIENT_BIKE_ACK) + u32(session) + u32(get_u32(b + 5)));
                break;
            case SERVER_OWN_RIDER:
                if (n >= RIDER_HEADER_SIZE && get_u32(b + 1) == session)
                    own_gate = get_u32(b + 5);
                send(head(CLIENT_SYNCING) + u32(session));
                synced = 1;
                break;
            case SERVER_TIME: note_server_tic(b, n); break;
            case SERVER_STATES:
                note_server_tic(b, n);
                for (uint32_t k = 0; k < get_u32(b + 13) && STATES_HEADER_SIZE + (k + 1) * STATE_RECORD_SIZE <= (uint32_t)n;
                     k++) {
                    const uint8_t *r = b + STATES_HEADER_SIZE + k * STATE_RECORD_SIZE;
                    newest_states[get_u16(r)] = std::max(newest_states[get_u16(r)], get_u32(r + 4));
                    if (get_u32(b + 1) == session)
                        session_states[get_u16(r)] = std::max(session_states[get_u16(r)], get_u32(r + 4));
                }
                break;
            case SERVER_NEW_SESSION:
                session = get_u32(b + 1);
                synced = 0;
                send(head(CLIENT_RESTART) + u32(session));
                break;
            case PACKET_RELIABLE:
                send(head(PACKET_ACK) + u32(get_u32(b + 1)));
                if (!seen.insert(get_u32(b + 1)).second)
                    break;
                if (n > 6 && b[5] == MESSAGE_TEXT)
                    texts += std::string((const char *)b + 6, (size_t)n - 6) + "\n";
                if (n > 6 && b[5] == MESSAGE_GATES)
                    gate_messages.emplace_back((const char *)b + 6, (size_t)n - 6);
                break;
            case PACKET_ACK:
                if (n >= 5) {
                    unacked.erase(get_u32(b + 1));
                    acked.insert(get_u32(b + 1));
                }
                break;
            default: break;
            }
        }
        if (++steps % 64 == 0)
            for (const auto &[number, bytes] : unacked)
                send(bytes);
        // A state a tic at most, as a client sends them: stepped faster (a
        // flood between its steps), its tics would run ahead of the
        // server's and be refused.
        auto now = std::chrono::steady_clock::now();
        if (synced && now - last_state >= std::chrono::microseconds(1000000 / SERVER_TIC_RATE)) {
            last_state = now;
            tic += 1;
            std::string sent = state;
            if (sent.size() != PACKED_STATE_SIZE) {
                sent.assign(PACKED_STATE_SIZE, '\0');
                sent[0] = (char)(tic & 255);
            }
            send(head(CLIENT_RUNNING) + u32(session) + u32(0) + u32(tic) + sent);
            if (ask_restart)
                send(head(SERVER_NOTHING) + "\x01");
        }
    }
};
