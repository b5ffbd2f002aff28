// Times N policy reads of the card in a reader through the card library's exports and prints
// the time per read in microseconds. Used by card-read.sh beside opensc-tool.
//   card_read_bench READER N
#include "slvscrd.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: card_read_bench READER N\n");
        return 2;
    }
    const char* reader = argv[1];
    const int n = std::atoi(argv[2]);
    if (scReadInfo(reader, 1) != 1) {  // warm-up, and proof the card reads
        std::fputs(scGetErrorString(), stderr);
        return 1;
    }
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
        if (scReadInfo(reader, 1) != 1) {
            std::fputs(scGetErrorString(), stderr);
            return 1;
        }
    }
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.1f\n", static_cast<double>(us) / n);
    return 0;
}
