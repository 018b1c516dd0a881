// kvpagehost: the page host. kvweb starts it as the web account; nginx hands it, over a Unix
// socket, the requests under an application's path that are not static files, and a pool of
// threads answers them through the application's page module.
#include "PageModuleCache.h"
#include "PageRequest.h"
#include "WebLog.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcgiapp.h>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: kvpagehost SOCKET [THREADS]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3)
        return Usage();
    const std::string socketPath = argv[1];
    const int threads = argc == 3 ? std::max(1, std::min(256, std::atoi(argv[2]))) : 8;

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    if (FCGX_Init() != 0) {
        kvweb::WebLog("page host: FastCGI cannot start");
        return 1;
    }
    // Only this account (which nginx's workers share) may connect.
    ::umask(077);
    ::unlink(socketPath.c_str());
    const int listener = FCGX_OpenSocket(socketPath.c_str(), 128);
    if (listener < 0) {
        kvweb::WebLog("page host: cannot listen on " + socketPath);
        return 1;
    }
    ::umask(007);

    kvweb::PageModuleCache modules;
    std::mutex acceptGuard;
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&] {
            FCGX_Request request;
            FCGX_InitRequest(&request, listener, 0);
            for (;;) {
                int accepted;
                {
                    std::lock_guard lock(acceptGuard);
                    accepted = FCGX_Accept_r(&request);
                }
                if (accepted < 0)
                    break;
                kvweb::ServePageRequest(request, modules);
                FCGX_Finish_r(&request);
            }
        });

    int received = 0;
    sigwait(&stopSignals, &received);
    // Requests in hand finish; waiting accepts wake up and fail.
    FCGX_ShutdownPending();
    ::shutdown(listener, SHUT_RDWR);
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        ::_exit(0);
    }).detach();
    for (std::thread& thread : pool)
        thread.join();
    ::unlink(socketPath.c_str());
    return 0;
}
