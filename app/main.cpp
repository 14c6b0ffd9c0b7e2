#include <cstdio>

int main(int argc, char** argv) {
    std::printf("Usage: stampwright [PICTURE]\n");
    return 0;
}
