#pragma once

// The socket side of tirvel-sim: one poll(2) loop over the listening socket, every client, the
// terminal that answers permission requests and a stop descriptor. No threads: a client that is slow
// to read, sends half a line or waits for a permission answer never holds up another.

#include "Simulator.hpp"
#include "TirvelControl/Protocol/UnixSocket.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace tirvel::sim {

class Server {
public:
    struct Descriptors {
        int listener = -1;  // non-blocking
        int stop = -1;      // readable once the process should stop
        int console = 2;    // notes and cards
        int log = -1;       // every request line, or -1
        int terminal = -1;  // where --permission ask asks, or -1
        bool terminalIsConsole = false;
    };

    Server(Application application, Options options, Descriptors descriptors);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Serves until the stop descriptor becomes readable. Options without a policy give no decision.
    void run();

private:
    using Clock = std::chrono::steady_clock;

    struct Client {
        int fd = -1;
        LineBuffer input;
        std::string output;
        std::size_t sent = 0;  // bytes of `output` already written
        bool subscriber = false;
        bool readClosed = false;
        bool waiting = false;  // a permission request is being answered; later lines wait for it
        bool dead = false;
        std::string agent;  // of the permission request being answered
    };
    struct Timer {
        std::uint64_t client;
        Clock::time_point due;
        ControlResponse response;
    };
    struct Asking {
        std::uint64_t client;
        Interview interview;
        std::string card;
    };

    void accept();
    void receive(std::uint64_t id, Client& client);
    void serveLines(std::uint64_t id, Client& client);
    void serve(std::uint64_t id, Client& client, const std::string& line);
    void startAnswer(std::uint64_t id, Client& client, const AgentPermission& permission);
    void answer(std::uint64_t id, const ControlResponse& response);
    void send(Client& client, std::string_view bytes);
    void flush(Client& client);
    void broadcast(const ControlEvent& event, std::uint64_t except);
    void present();
    void readTerminal();
    void fireTimers();
    void closeFinished();
    void say(std::string_view text);
    void tell(std::string_view text);
    int timeout() const;

    Application application_;
    Options options_;
    Policy policy_;  // the options' policy, or no decision when none was chosen
    Descriptors fds_;
    std::map<std::uint64_t, Client> clients_;
    std::uint64_t nextID_ = 1;
    std::vector<Timer> timers_;
    std::deque<Asking> asking_;  // the front one is on the terminal
    LineBuffer typed_;
    bool takingAnswers_ = false;
    std::vector<char> chunk_;
    Clock::time_point acceptPausedUntil_{};
};

}  // namespace tirvel::sim
