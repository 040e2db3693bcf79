#pragma once

#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace corvane::platform {

// The calling thread's nice value: Linux keeps one per thread, and a thread
// starts with the value of the thread that started it.
int threadNiceness();

// Lowers the calling thread's scheduling priority by `step` nice values,
// stopping at the lowest. An unprivileged process cannot raise it again, so
// only a thread made for the purpose should call it.
void lowerThisThreadPriority(int step);

// Runs `work` on a thread of its own, `step` nice values below the caller,
// waits for it, and returns its value or rethrows what it threw. Every thread
// the work starts (an encoder's, a decoder's) runs at the lower priority too;
// the caller's is untouched.
template <typename Work> std::invoke_result_t<Work&> runAtLowerPriority(int step, Work work) {
    using Value = std::invoke_result_t<Work&>;
    std::exception_ptr error;
    if constexpr (std::is_void_v<Value>) {
        std::jthread([&] {
            lowerThisThreadPriority(step);
            try {
                work();
            } catch (...) {
                error = std::current_exception();
            }
        }).join();
        if (error) {
            std::rethrow_exception(error);
        }
    } else {
        std::optional<Value> value;
        std::jthread([&] {
            lowerThisThreadPriority(step);
            try {
                value.emplace(work());
            } catch (...) {
                error = std::current_exception();
            }
        }).join();
        if (error) {
            std::rethrow_exception(error);
        }
        return std::move(*value);
    }
}

} // namespace corvane::platform
