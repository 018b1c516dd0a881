#pragma once
// Runs a job over indexes 0..count-1 on `threads` threads, each index once, and returns the wall
// time in seconds. `makeWorker` is called once per thread and returns that thread's job, so each
// thread keeps its own connection.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

namespace scanbench {

template <typename MakeWorker>
double Concurrently(std::size_t count, int threads, MakeWorker makeWorker)
{
    std::atomic<std::size_t> next{0};
    const auto began = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            auto work = makeWorker();
            for (std::size_t index = next++; index < count; index = next++)
                work(index);
        });
    for (auto& thread : pool)
        thread.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

} // namespace scanbench
