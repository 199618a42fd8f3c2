// One accepted connection as the web service drives it: reads and writes under deadlines.
#pragma once

#include <httplib.h>

#include <chrono>
#include <memory>

class connectionStream : public httplib::Stream {
public:
    // From now on reads must finish by `reads`, writes by `writes`.
    virtual void setDeadlines(std::chrono::steady_clock::time_point reads, std::chrono::steady_clock::time_point writes) = 0;
};

std::unique_ptr<connectionStream> openConnectionStream(socket_t sock);

// Waits until the peer sends something; false on timeout, end of stream or a cut connection.
bool waitForRequest(socket_t sock, std::chrono::milliseconds idle);

// Ends all traffic on the connection at once; blocked reads and writes fail.
void cutConnection(socket_t sock);

void closeConnection(socket_t sock);
