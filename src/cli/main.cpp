// The program's entry: the one-shot report with --once, otherwise the tray application.
#include <cstdio>

int main(int, char**) {
    std::puts("usage: zivav-areri --once");
    return 0;
}
