// The way out of start-up: what start-up took is released in reverse, the last taken first.
#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

class wayOut {
public:
    wayOut() = default;
    wayOut(const wayOut&) = delete;
    wayOut& operator=(const wayOut&) = delete;
    ~wayOut() { take(); }

    void add(std::function<void()> action) { actions_.push_back(std::move(action)); }

    // Keeps the object until the way out, which first runs `release` on it and then destroys it.
    template <typename T>
    T& keep(std::unique_ptr<T> object, std::type_identity_t<std::function<void(T&)>> release = {}) {
        T& kept = *object;
        auto held = std::make_shared<std::unique_ptr<T>>(std::move(object));
        add([held, release = std::move(release)] {
            if (release) release(**held);
            held->reset();
        });
        return kept;
    }

    // Runs every registered action once, newest first.
    void take() {
        while (!actions_.empty()) {
            auto action = std::move(actions_.back());
            actions_.pop_back();
            action();
        }
    }

private:
    std::vector<std::function<void()>> actions_;
};
