// The suite's misbehaving broker as a program, for the checks under Wine:
// fakebroker huge SECONDS prints its URL, then serves for SECONDS or until killed, sending each
// client a PUBLISH that says it is 256 MB.
#include "fakebroker.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char** argv)
{
    if (argc != 3 || std::strcmp(argv[1], "huge") != 0) {
        std::fprintf(stderr, "usage: fakebroker huge SECONDS\n");
        return 2;
    }
    FakeBroker broker(FakeBroker::Act::HugeHeader, "wine-1");
    QString error;
    if (!broker.start(&error)) {
        std::fprintf(stderr, "fakebroker: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("%s\n", qPrintable(broker.url()));
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[2])));
    return 0;
}
