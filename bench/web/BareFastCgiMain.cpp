// The web benchmark's baseline: the same page from a bare libfcgi accept loop.
#include "HelloPage.h"

#include <fcgiapp.h>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2 || FCGX_Init() != 0)
        return 2;
    // argv[1] names the socket FCGX_OpenSocket listens on, with a backlog of 128.
    const int listener = FCGX_OpenSocket(argv[1], 128);
    if (listener < 0)
        return 1;
    FCGX_Request request;
    FCGX_InitRequest(&request, listener, 0);
    // The page is fixed, so its header is built once before the loop.
    const std::string head =
        "Status: 200\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(HelloBody.size()) + "\r\n\r\n";
    // One request object is reused for every connection; the loop ends when accepting fails.
    while (FCGX_Accept_r(&request) >= 0) {
        FCGX_PutStr(head.data(), static_cast<int>(head.size()), request.out);
        FCGX_PutStr(HelloBody.data(), static_cast<int>(HelloBody.size()), request.out);
        FCGX_Finish_r(&request);
    }
    return 0;
}
