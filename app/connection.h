// One accepted connection as the web service drives it: buffered reads and writes under
// deadlines, request heads taken whole before the HTTP library reads them, and a hold on writes
// so that nothing is answered before the guard has decided.
#pragma once

#include <httplib.h>

#include <chrono>
#include <memory>
#include <string>

// The loopback listener: close-on-exec, with room for a burst of connections in its backlog.
socket_t listenOnLoopback(int backlog, int& port);

class connectionStream : public httplib::Stream {
public:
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
    // the first line after the request line that is exactly "\r\n", as the HTTP library reads it.
    virtual head takeHead(std::size_t limit) = 0;
    // Puts a taken head back, so that the library reads it next.
    virtual void giveBack(std::string head) = 0;

    // While writes are held they fail and nothing reaches the peer.
    virtual void holdWrites(bool held) = 0;
};

std::unique_ptr<connectionStream> openConnectionStream(socket_t sock);

// Ends all traffic on the connection at once; blocked reads and writes fail.
void cutConnection(socket_t sock);

void closeConnection(socket_t sock);
