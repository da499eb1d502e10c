#pragma once

#include <future>
#include <system_error>
#include <utility>

namespace zelt::detail {

// Starts `task` on a thread of its own; where no thread can be had, leaves
// it to run on the thread that asks for its result. Either way the caller
// goes on: a run is slower without the thread, never stopped by its lack.
// `task` is copied for the first attempt, so that the second still has it.
template <typename Task> auto startOrDefer(Task task)
{
    try {
        return std::async(std::launch::async, task);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, std::move(task));
    }
}

} // namespace zelt::detail
