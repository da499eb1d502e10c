#pragma once

#include <future>
#include <memory>
#include <system_error>
#include <utility>

namespace korarc::detail {

// Starts `task` on a thread of its own (std::launch::async), or leaves it to
// run on the thread that asks for its result (std::launch::deferred). Where
// no thread can be had, the task is deferred too: the stream goes on, one
// segment at a time, instead of failing.
template <typename Task> auto startSegmentTask(std::launch policy, Task task)
{
    auto shared = std::make_shared<Task>(std::move(task));
    auto run = [shared]() { return (*shared)(); };
    if (policy == std::launch::async) {
        try {
            return std::async(std::launch::async, run);
        } catch (const std::system_error&) {
            // no thread: deferred below
        }
    }
    return std::async(std::launch::deferred, run);
}

} // namespace korarc::detail
