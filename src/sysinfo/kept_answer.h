#pragma once
// An answer that never changes while the machine runs but is slow or costly to get: the first good
// one is kept for the life of the process. Until then every caller asks again, with at most one
// question in flight at a time, which each caller awaits only until its own deadline; a question
// that outlives its callers runs to its end and still leaves its answer for the next caller.
#include "handoff/handoff.h"

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace sysinfo {

template <class T>
class KeptAnswer {
public:
    using Result = std::expected<T, std::string>;

    // `ask` runs on a thread of its own; `worthKeeping` says whether a successful answer is kept.
    KeptAnswer(std::function<Result()> ask, std::function<bool(const T&)> worthKeeping)
        : state_(std::make_shared<State>(std::move(ask), std::move(worthKeeping))) {}

    // The kept answer at once; otherwise the answer of the question in flight (asked now when none
    // is), or `lateText` when it has not come by the deadline.
    Result get(std::chrono::steady_clock::time_point deadline, std::string_view lateText) const {
        std::optional<handoff::Handoff<Result>> pending;
        {
            const std::lock_guard guard(state_->lock);
            if (state_->kept) return *state_->kept;
            if (!state_->inFlight) {
                auto started = startQuestion();
                if (!started) return std::unexpected(std::move(started.error()));
                state_->inFlight = std::move(*started);
            }
            pending = state_->inFlight;
        }
        auto answer = pending->waitUntil(deadline);
        if (!answer) return std::unexpected(std::string(lateText));
        return std::move(*answer);
    }

private:
    struct State {
        State(std::function<Result()> askFunction, std::function<bool(const T&)> keepFunction)
            : ask(std::move(askFunction)), worthKeeping(std::move(keepFunction)) {}
        const std::function<Result()> ask;
        const std::function<bool(const T&)> worthKeeping;
        std::mutex lock;
        std::optional<T> kept;
        std::optional<handoff::Handoff<Result>> inFlight; // while a question runs
    };

    // Starts the question; called with the lock held, which the question's end also takes, so the
    // question cannot finish before it is registered as in flight.
    std::expected<handoff::Handoff<Result>, std::string> startQuestion() const {
        handoff::Handoff<Result> answer;
        try {
            std::thread([state = state_, answer] {
                auto result = state->ask();
                {
                    const std::lock_guard guard(state->lock);
                    if (result && state->worthKeeping(*result)) state->kept = *result;
                    state->inFlight.reset();
                }
                answer.give(std::move(result));
            }).detach();
        } catch (const std::system_error& error) {
            return std::unexpected(std::string(error.what()));
        }
        return answer;
    }

    std::shared_ptr<State> state_;
};

} // namespace sysinfo
