// Errors are values: a result holds either a value or the text of what went wrong.
#pragma once

#include <string>
#include <utility>
#include <variant>

template <typename T>
class result {
public:
    result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    static result failure(std::string message) { return result(std::in_place_index<1>, std::move(message)); }

    explicit operator bool() const { return v_.index() == 0; }
    const T& value() const { return std::get<0>(v_); }
    T& value() { return std::get<0>(v_); }
    const std::string& error() const { return std::get<1>(v_); }

private:
    template <std::size_t I, typename V>
    result(std::in_place_index_t<I> i, V&& v) : v_(i, std::forward<V>(v)) {}
    std::variant<T, std::string> v_;
};

// Success with nothing to hand back, or the text of what went wrong: `if (!done) ... done.error()`.
template <>
class result<void> {
public:
    result() = default;
    static result failure(std::string message) { return result(std::move(message), 0); }

    explicit operator bool() const { return !failed_; }
    const std::string& error() const { return message_; }

private:
    result(std::string message, int) : failed_(true), message_(std::move(message)) {}
    bool failed_ = false;
    std::string message_;
};
