// The Asio objects that the platform's services wait with (timers, descriptors, signal sets),
// bound to the run loop's io_context executor itself. Asio's own aliases (asio::steady_timer,
// asio::posix::stream_descriptor…) carry the type-erased any_io_executor, whose property
// machinery every file that uses them instantiates again, at a second or more of compile
// time each; a run loop's objects only ever run on its io_context, so nothing is given up.
#pragma once

#include <chrono>

#include <asio/basic_signal_set.hpp>
#include <asio/basic_waitable_timer.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/basic_stream_descriptor.hpp>

namespace zelmora::platform {

using LoopExecutor = asio::io_context::executor_type;
using SteadyTimer =
    asio::basic_waitable_timer<std::chrono::steady_clock,
                               asio::wait_traits<std::chrono::steady_clock>, LoopExecutor>;
using StreamDescriptor = asio::posix::basic_stream_descriptor<LoopExecutor>;
using SignalSet = asio::basic_signal_set<LoopExecutor>;

}  // namespace zelmora::platform
