#include <stdio.h>

int main(int argc, char **argv) {
    (void)argc;
    (void)argv;
    puts("updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]");
    return 0;
}
