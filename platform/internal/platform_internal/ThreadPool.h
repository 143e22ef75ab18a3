// The platform's pool of worker threads, which one call spreads its work on.
//
// A call hands parallelFor a number of tasks; the calling thread runs tasks
// itself and up to threadsForCall() - 1 workers join it. Tasks are claimed
// in order of their index, but may finish in any order and on any thread, so
// a result must not depend on which thread ran a task or how many there
// were: split work into pieces whose bounds do not depend on the number of
// threads (fixed band heights, fixed strip widths), each with its own
// scratch memory.
//
// Workers charge the pixel memory they make to the calling thread's account
// (see PixelMemory.h). A parallelFor inside a task runs its tasks inline on
// that thread, so nested calls never wait for workers that are busy with
// their parents. Several threads may call at once; they share the workers.
#pragma once

#include <cstddef>
#include <functional>

namespace tamsel::threads {

// The least a piece of work spread on the pool covers, in bytes of pixels:
// below it, waking a worker costs more than the piece saves.
inline constexpr std::size_t kLeastPieceBytes = std::size_t{64} << 10;

// Threads a call made on the calling thread may use: the thread's own
// allowance if set (TamselSetCallingThreadThreadCount), else the global
// count (TamselSetThreadCount); 1 inside a task.
std::size_t threadsForCall() noexcept;

// The threads that have an allowance of their own now
// (TamselSetCallingThreadThreadCount): the callers that a host runs side by
// side, each of which the block cache keeps room for.
std::size_t callersWithOwnAllowance() noexcept;

// Runs task(i) for every i in [0, count) and returns when all have finished.
// When tasks throw, the tasks not yet started are skipped and the first exception
// is rethrown on the calling thread once no task is running.
void parallelFor(std::size_t count, const std::function<void(std::size_t)>& task);

}  // namespace tamsel::threads
