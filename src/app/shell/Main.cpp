#include <cstdio>

// The window and its start-up sequence replace this banner once they exist.
int main() {
    std::printf("Vantora Ticker %s\n", VANTORA_VERSION);
    return 0;
}
