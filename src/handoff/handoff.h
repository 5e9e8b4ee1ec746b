#pragma once
// One result handed from the thread that makes it to whoever waits for it: a thread that may
// block until a deadline, or a coroutine that holds no thread meanwhile (`awaiting.h`). The pool's
// work, the volume calls and the answers kept for the life of the process all meet their callers
// through it.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace handoff {

using Clock = std::chrono::steady_clock;

// Copies share one slot, so the giving thread and the waiting ones may each hold their own.
template <class T>
class Handoff {
public:
    Handoff() : state_(std::make_shared<State>()) {}

    // Once. Every waiter is woken, on this thread, after the value is in place.
    void give(T value) const {
        std::vector<std::move_only_function<void()>> wakes;
        {
            const std::scoped_lock lock(state_->lock);
            state_->value.emplace(std::move(value));
            wakes = std::exchange(state_->wakes, {});
        }
        state_->given.notify_all();
        for (auto& wake : wakes) wake();
    }

    bool ready() const {
        const std::scoped_lock lock(state_->lock);
        return state_->value.has_value();
    }

    // Calls `wake` once the value is given: at once, on this thread, if it is already.
    void onGiven(std::move_only_function<void()> wake) const {
        {
            const std::scoped_lock lock(state_->lock);
            if (!state_->value) {
                state_->wakes.push_back(std::move(wake));
                return;
            }
        }
        wake();
    }

    // Blocks the calling thread until the value is given or the deadline passes; a copy of the
    // value, or none when it came too late.
    std::optional<T> waitUntil(Clock::time_point deadline) const {
        std::unique_lock lock(state_->lock);
        if (!state_->given.wait_until(lock, deadline, [&] { return state_->value.has_value(); })) return std::nullopt;
        return *state_->value;
    }

    // A copy of the value; only once it is given.
    T get() const {
        const std::scoped_lock lock(state_->lock);
        return *state_->value;
    }

    // The value itself, moved out; only once it is given, and only by its one reader.
    T take() const {
        const std::scoped_lock lock(state_->lock);
        return std::move(*state_->value);
    }

private:
    struct State {
        std::mutex lock;
        std::condition_variable given;
        std::optional<T> value;
        std::vector<std::move_only_function<void()>> wakes; // until the value is given
    };
    std::shared_ptr<State> state_;
};

} // namespace handoff
