#pragma once

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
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

// Segments run at once: `wanted`, or where it is 0 the processor count, at
// most 4.
inline unsigned segmentThreads(unsigned wanted)
{
    return wanted != 0 ? wanted : std::clamp(std::thread::hardware_concurrency(), 1U, 4U);
}

// Waits for the segments already running; deferred ones are dropped unrun.
template <typename Result> void waitForRunningSegments(std::deque<std::future<Result>>& segments)
{
    for (auto& segment : segments) {
        if (segment.wait_for(std::chrono::seconds(0)) != std::future_status::deferred) {
            segment.wait();
        }
    }
    segments.clear();
}

} // namespace korarc::detail
