/*
 * Runs the simulator's single-threaded loop: it polls, accepts clients, cuts their bytes into
 * request lines, passes those to the application and queues the replies. A permission request sets
 * its client to waiting until a timer, the terminal or the fixed policy produces a response; that
 * client's later lines stay buffered and are served right after the answer. Pending answers refer
 * to clients by ID, not by pointer. Trouble with a client only marks it dead or closed for
 * reading, and closeFinished removes it at the end of the turn, so references and iterators stay
 * valid while requests are being served.
 */
#include "Server.hpp"

#include "TirvelControl/Services/Files.hpp"
#include "TirvelControl/Services/Platform.hpp"
#include "TirvelControl/Services/Text.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

namespace tirvel::sim {

namespace {

// Requests are small; a line this long is a mistake or an attack, and buffering it further only
// costs memory.
constexpr std::size_t longestLine = 64u << 20;
// A client this far behind has stopped reading; dropping it keeps its backlog from growing
// without end.
constexpr std::size_t longestBacklog = 4u << 20;
// One client's burst is read in slices, so that a huge line does not starve the others.
constexpr std::size_t chunkSize = 64u << 10;
// Sixteen reads of 64 KiB let one client take in at most 1 MiB per turn before the others get
// theirs.
constexpr int chunksPerTurn = 16;

// The asking agent's name as the console shows it.
std::string who(const std::string& agent) {
    return agent.empty() ? "the request" : printable(agentTitle(agent));
}

}  // namespace

// The policy is read from the member options_, since the parameter has been moved from by then.
// This relies on options_ being declared before policy_.
Server::Server(Application application, Options options, Descriptors descriptors)
    : application_(std::move(application)),
      options_(std::move(options)),
      policy_(options_.permission.value_or(Policy::none)),
      fds_(descriptors),
      chunk_(chunkSize) {}

// Closes the client sockets only; the descriptors passed to the constructor are left open.
Server::~Server() {
    for (auto& [id, client] : clients_) {
        ::close(client.fd);
    }
}

void Server::say(std::string_view text) {
    std::string line(text);
    line += '\n';
    files::writeAll(fds_.console, line);
}

// Adds no line feed, unlike say, because prompts must leave the cursor behind them.
void Server::tell(std::string_view text) {
    if (fds_.terminal >= 0) {
        files::writeAll(fds_.terminal, text);
    }
}

// Gives poll the milliseconds until the earliest timer or the end of an accept pause, or -1 to
// wait without limit when there is neither.
int Server::timeout() const {
    auto now = Clock::now();
    std::optional<Clock::time_point> next;
    for (const auto& timer : timers_) {
        next = next ? std::min(*next, timer.due) : timer.due;
    }
    if (acceptPausedUntil_ > now) {
        next = next ? std::min(*next, acceptPausedUntil_) : acceptPausedUntil_;
    }
    if (!next) {
        return -1;
    }
    // Rounding up avoids waking too early: 0.4 ms left becomes 1, where 0 would make the loop spin
    // until the timer is due. An overdue timer gives 0. A wait cut off at 60,000 just leads to
    // another turn with a new calculation.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

void Server::run() {
    std::vector<pollfd> polled;
    std::vector<std::uint64_t> polledIDs;
    for (;;) {
        polled.clear();
        polledIDs.clear();
        // The first three entries have fixed places, so client number n of polledIDs is at
        // polled[n + 3]. An unused entry keeps its place with descriptor -1, which poll ignores.
        polled.push_back({fds_.stop, POLLIN, 0});
        bool listening = Clock::now() >= acceptPausedUntil_;
        polled.push_back({listening ? fds_.listener : -1, POLLIN, 0});
        // The terminal is watched only while a card is waiting, so input that has ended does not
        // wake the loop over and over.
        polled.push_back({!asking_.empty() ? fds_.terminal : -1, POLLIN, 0});
        for (auto& [id, client] : clients_) {
            short events = 0;
            // A socket at end of input stays readable, so asking for POLLIN again would keep poll
            // from ever sleeping. POLLHUP and POLLERR are reported without being requested.
            if (!client.readClosed) {
                events |= POLLIN;
            }
            if (client.sent < client.output.size()) {
                events |= POLLOUT;
            }
            polled.push_back({client.fd, events, 0});
            polledIDs.push_back(id);
        }
        int ready = ::poll(polled.data(), static_cast<nfds_t>(polled.size()), timeout());
        if (ready < 0 && errno != EINTR) {
            say("tirvel-sim: poll failed; stopping.");
            return;
        }
        if (ready > 0) {
            // Stopping comes first and is immediate: output still queued for clients is not sent.
            if (polled[0].revents != 0) {
                return;
            }
            if (polled[1].revents != 0) {
                accept();
            }
            if (polled[2].revents != 0) {
                readTerminal();
            }
            for (std::size_t at = 0; at < polledIDs.size(); ++at) {
                short events = polled[at + 3].revents;
                auto found = clients_.find(polledIDs[at]);
                if (events == 0 || found == clients_.end() || found->second.dead) {
                    continue;
                }
                Client& client = found->second;
                if ((events & POLLOUT) != 0) {
                    flush(client);
                }
                // A hang-up goes through receive first, because complete requests may still be
                // unread. Once reading has ended, a hang-up means that nobody is left to take the
                // answer.
                if ((events & (POLLIN | POLLHUP | POLLERR)) != 0 && !client.readClosed) {
                    receive(found->first, client);
                } else if ((events & (POLLHUP | POLLERR)) != 0) {
                    client.dead = true;
                }
            }
        }
        // Timers also run when poll timed out or was interrupted. Closing comes last, so it sees
        // every client marked during this turn.
        fireTimers();
        closeFinished();
    }
}

void Server::accept() {
    // Empties the queue of pending connections. The loop ends when the non-blocking listener
    // reports that nothing is left.
    for (;;) {
        int fd = ::accept(fds_.listener, nullptr, nullptr);
        if (fd < 0) {
            // An interrupted call or a connection that was dropped while queued says nothing about
            // the next one, so the loop goes on.
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // The pending connection stays readable; poll would report it at once, again and again.
                say("tirvel-sim: out of descriptors; waiting before accepting more.");
                acceptPausedUntil_ = Clock::now() + std::chrono::milliseconds(100);
            }
            return;
        }
        if (!UnixSocket::peerIsCurrentUser(fd)) {
            say("Refused a connection from another user.");
            ::close(fd);
            continue;
        }
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        // No time-outs: the descriptor does not block. What is left is the no-SIGPIPE option.
        UnixSocket::configure(fd, 0, 0);
        Client client;
        client.fd = fd;
        // IDs only count up, whereas the system reuses descriptor numbers, so a late answer cannot
        // reach a newer client by mistake.
        clients_.emplace(nextID_++, std::move(client));
    }
}

void Server::receive(std::uint64_t id, Client& client) {
    for (int turn = 0; turn < chunksPerTurn; ++turn) {
        ssize_t got = ::read(client.fd, chunk_.data(), chunk_.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        if (got <= 0) {
            // Bytes after the last line feed are half a request; the client can no longer complete it.
            client.readClosed = true;
            break;
        }
        client.input.append(std::string_view(chunk_.data(), static_cast<std::size_t>(got)));
        // A short read suggests the socket is empty for now, which saves a read that would most
        // likely fail. Should more have arrived, poll reports it on the next turn.
        if (static_cast<std::size_t>(got) < chunk_.size()) {
            break;
        }
    }
    // Runs after end of input too, so a client may send its requests, shut down its writing side
    // and still get replies.
    serveLines(id, client);
    // Measured after complete lines were served, so normally just an unfinished line counts. For a
    // waiting client, the lines held back count as well.
    if (!client.readClosed && client.input.count() > longestLine) {
        send(client, ControlCoding::line(ControlResponse::failure("Request too long.")));
        // Closing for reading instead of marking the client dead lets the failure message go out
        // before closeFinished removes it.
        client.readClosed = true;
        client.input = LineBuffer();
    }
}

void Server::serveLines(std::uint64_t id, Client& client) {
    // Both conditions are checked again for each line, since serving one can start a wait or find
    // the connection broken.
    while (!client.waiting && !client.dead) {
        auto line = client.input.nextLine();
        if (!line) {
            return;
        }
        serve(id, client, *line);
    }
}

void Server::serve(std::uint64_t id, Client& client, const std::string& line) {
    if (fds_.log >= 0) {
        files::writeAll(fds_.log, line);
        files::writeAll(fds_.log, "\n");
    }
    auto request = ControlCoding::decode<ControlRequest>(line);
    if (!request) {
        send(client, ControlCoding::line(ControlResponse::failure("Unreadable request.")));
        return;
    }
    auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    auto outcome = application_.handle(request.value(), now);
    if (outcome.note) {
        say(*outcome.note);
    }
    // The event goes to the other subscribers before the sender gets its own reply. A client that
    // subscribes with this request is not sent it as a broadcast, and receives the active event
    // instead.
    if (outcome.event) {
        broadcast(*outcome.event, id);
    }
    if (outcome.subscribes) {
        client.subscriber = true;
        send(client, ControlCoding::line(application_.activeEvent()));
    }
    if (outcome.response) {
        send(client, ControlCoding::line(*outcome.response));
    }
    // Comes last, because an immediate answer serves the client's next lines from within this
    // call.
    if (outcome.permission) {
        client.agent = request->agent.value_or("");
        startAnswer(id, client, *outcome.permission);
    }
}

void Server::startAnswer(std::uint64_t id, Client& client, const AgentPermission& permission) {
    std::string shown = card(permission, client.agent);
    // On the terminal that asks, a card shows right above its own question, not while another waits.
    if (policy_ != Policy::ask || !fds_.terminalIsConsole) {
        files::writeAll(fds_.console, shown);
    }
    client.waiting = true;
    if (policy_ == Policy::ask) {
        asking_.push_back({id, Interview(permission), std::move(shown)});
        // While typed answers are being taken, the terminal loop shows the next card itself.
        if (asking_.size() == 1 && !takingAnswers_) {
            present();
        }
        return;
    }
    ControlResponse response;
    if (policy_ == Policy::none) {
        // A success without a decision: tirvelctl prints no hook reply, and the agent asks its user.
        response.ok = true;
    } else {
        // Choices and plan approval are passed whatever the request is, as reply keeps only what
        // fits its action.
        response =
            reply(permission, policy_ == Policy::allow ? PermissionAnswer::allowed : PermissionAnswer::denied,
                  options_.choices ? *options_.choices : firstOptions(permission), options_.plan);
    }
    if (options_.delay.count() > 0) {
        timers_.push_back({id, Clock::now() + options_.delay, std::move(response)});
        return;
    }
    answer(id, response);
}

// Each decided answer passes through here. The client is looked up by ID, and if it is gone
// nothing happens.
void Server::answer(std::uint64_t id, const ControlResponse& response) {
    auto found = clients_.find(id);
    if (found == clients_.end()) {
        return;
    }
    Client& client = found->second;
    say("Answered " + who(client.agent) + ": " + replyText(response));
    send(client, ControlCoding::line(response));
    // Must be cleared before serveLines, which does nothing for a waiting client. Lines that
    // arrived during the wait would otherwise stay unserved.
    client.waiting = false;
    serveLines(id, client);
}

void Server::present() {
    if (asking_.empty()) {
        return;
    }
    const Asking& front = asking_.front();
    tell(front.card);
    tell(front.interview.prompt());
}

void Server::readTerminal() {
    ssize_t got = ::read(fds_.terminal, chunk_.data(), chunk_.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
        return;
    }
    if (got <= 0) {
        // End of input or a terminal that hung up: nobody is there to allow anything, so refuse.
        tell("\n");
        // Answering may serve a buffered request that joins asking_. With the flag set its card is
        // not shown, and this loop refuses it too.
        takingAnswers_ = true;
        while (!asking_.empty()) {
            Asking asked = std::move(asking_.front());
            asking_.pop_front();
            ControlResponse denied;
            denied.ok = true;
            denied.decision = PermissionAnswer::denied;
            answer(asked.client, denied);
        }
        takingAnswers_ = false;
        return;
    }
    typed_.append(std::string_view(chunk_.data(), static_cast<std::size_t>(got)));
    takingAnswers_ = true;
    // One read may bring several lines: "y" and "1" together settle the decision and the first
    // question. An unfinished line stays in typed_ for the next read.
    while (!asking_.empty()) {
        auto line = typed_.nextLine();
        if (!line) {
            break;
        }
        auto response = asking_.front().interview.take(*line);
        if (!response) {
            tell(asking_.front().interview.prompt());
            continue;
        }
        // The ID is copied because removing the front entry destroys it.
        std::uint64_t client = asking_.front().client;
        asking_.pop_front();
        answer(client, *response);
        present();
    }
    takingAnswers_ = false;
    if (asking_.empty()) {
        // Typing ahead of the next request would answer a card nobody has seen.
        typed_ = LineBuffer();
    }
}

void Server::fireTimers() {
    auto now = Clock::now();
    // Due timers are moved out before any is answered, because an answer can serve a further
    // request that adds to timers_ and would invalidate an iterator into it. The stable partition
    // keeps due answers in the order they were queued.
    std::vector<Timer> due;
    auto split =
        std::stable_partition(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.due > now; });
    std::move(split, timers_.end(), std::back_inserter(due));
    timers_.erase(split, timers_.end());
    for (const auto& timer : due) {
        answer(timer.client, timer.response);
    }
}

void Server::send(Client& client, std::string_view bytes) {
    if (client.dead) {
        return;
    }
    client.output.append(bytes);
    flush(client);
    // Checked after flush, so only what the socket did not take counts towards the 4 MiB.
    if (!client.dead && client.output.size() - client.sent > longestBacklog) {
        say("Dropped a client that stopped reading.");
        client.dead = true;
    }
}

void Server::flush(Client& client) {
    while (client.sent < client.output.size()) {
        ssize_t written = ::send(client.fd, client.output.data() + client.sent,
                                 client.output.size() - client.sent, platform::sendFlags());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        if (written <= 0) {
            client.dead = true;
            return;
        }
        client.sent += static_cast<std::size_t>(written);
    }
    if (client.sent == client.output.size()) {
        client.output.clear();
        // Written bytes are cut off only once they exceed 64 KiB and half the buffer, so the rest
        // is not moved after each small write. With 120,000 of 200,000 bytes sent, 80,000 move to
        // the front; with 70,000 sent, nothing moves yet.
        client.sent = 0;
    } else if (client.sent > chunkSize && client.sent * 2 > client.output.size()) {
        client.output.erase(0, client.sent);
        client.sent = 0;
    }
}

void Server::broadcast(const ControlEvent& event, std::uint64_t except) {
    std::string line = ControlCoding::line(event);
    for (auto& [id, client] : clients_) {
        if (client.subscriber && id != except) {
            send(client, line);
        }
    }
}

void Server::closeFinished() {
    for (auto it = clients_.begin(); it != clients_.end();) {
        Client& client = it->second;
        bool drained = client.sent >= client.output.size();
        // A dead client goes at once, unsent output included. One that merely stopped sending
        // stays until its answer is given and its output is written.
        if (!client.dead && !(client.readClosed && !client.waiting && drained)) {
            ++it;
            continue;
        }
        std::uint64_t id = it->first;
        // Pending answers are removed along with the client, so neither a timer nor a card
        // outlives it.
        std::erase_if(timers_, [&](const Timer& timer) { return timer.client == id; });
        if (client.waiting) {
            say("Withdrawn: " + who(client.agent) + " went away before the answer.");
        }
        // Has to be noted before the erase, which may put another card at the front. Half-typed
        // input was meant for the withdrawn card, so it is thrown away before the next one is
        // shown.
        bool onTerminal = !asking_.empty() && asking_.front().client == id;
        std::erase_if(asking_, [&](const Asking& asked) { return asked.client == id; });
        if (onTerminal) {
            tell("\nThat request was withdrawn.\n");
            typed_ = LineBuffer();
            present();
        }
        ::close(client.fd);
        it = clients_.erase(it);
    }
}

}  // namespace tirvel::sim
