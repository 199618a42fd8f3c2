// One accepted connection as the web service drives it: buffered reads and writes under
// deadlines, and request heads taken whole, so that the guard decides from the head alone.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

using socketHandle = int;
inline constexpr socketHandle noSocket = -1;

// The loopback listener: close-on-exec, with room for a burst of connections in its backlog.
socketHandle listenOnLoopback(int backlog, int& port);

// The next connection, close-on-exec; noSocket when none was taken, with `wait` set when the
// system is short of descriptors or memory and taking the next one should wait a moment.
socketHandle acceptConnection(socketHandle listener, bool& wait);

class connectionStream {
public:
    virtual ~connectionStream() = default;
    using time_point = std::chrono::steady_clock::time_point;

    // From now on reads must finish by `reads`, writes by `writes`.
    virtual void setDeadlines(time_point reads, time_point writes) = 0;

    // Waits until the peer sends something (or has sent it already); false when it did not by
    // `by`, or ended the connection.
    virtual bool awaitRequest(time_point by) = 0;

    enum class headState { complete, ended, cut, tooLarge };
    struct head {
        headState state;
        std::string text;  // the request line and header lines up to the blank line, when complete
    };
    // Takes one request head, read within the read deadline: lines end in "\n", and the head in
    // the first line after the request line that is exactly "\r\n".
    virtual head takeHead(std::size_t limit) = 0;
    // Puts bytes read past a request back, so that the next request starts with them.
    virtual void giveBack(std::string bytes) = 0;

    // What the peer sent, within the read deadline: the byte count, 0 at its end, -1 on timeout or error.
    virtual long read(char* into, std::size_t size) = 0;
    // All of it by the write deadline, or false.
    virtual bool write(const char* from, std::size_t size) = 0;
};

std::unique_ptr<connectionStream> openConnectionStream(socketHandle sock);

// Ends all traffic on the connection at once; blocked reads and writes fail.
void cutConnection(socketHandle sock);

void closeConnection(socketHandle sock);
