// One reader per user session: a lock only one process can hold, and a socket the reader listens on
// so that a later start can ask it to bring its window forward.
#pragma once

#include <functional>
#include <memory>
#include <string>

class instanceLock {
public:
    enum class role { reader, secondInstance, failed };

    // Takes the lock in `folder` (created private when it is missing); the kernel frees it however the process ends.
    static std::unique_ptr<instanceLock> claim(const std::string& folder);
    ~instanceLock();

    role holder() const { return role_; }

    // Second instance: asks the reader to present its window. Nothing happens when no reader answers.
    void askReaderToPresent() const;

    // Reader: from now on the UI thread calls `present` (with the asker's startup id) for each request.
    void onPresentRequest(std::function<void(const std::string&)> present);

private:
    struct asker;
    instanceLock() = default;
    static int acceptAskers(int fd, unsigned condition, void* self);
    static int readAsker(int fd, unsigned condition, void* self);
    static void dropAsker(asker* a);

    role role_ = role::failed;
    int lockFd_ = -1;
    int listenFd_ = -1;
    unsigned listenWatch_ = 0;
    std::string socketPath_;
    std::function<void(const std::string&)> present_;
    std::vector<std::unique_ptr<asker>> askers_;
};
