/* kwdlopen-probe: loads shared libraries the way the player loads the engine
 * (dlopen, RTLD_LAZY) in a fresh process and prints, per library, the
 * milliseconds the call took and how many objects the process has mapped
 * afterwards. Run by the start-up benchmark.
 *
 *   kwdlopen-probe LIBRARY...
 *
 * Output, one line per library: "<ms> <objects> <path>".
 * Exit code 1 when a library could not be loaded.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <stdio.h>
#include <time.h>

static int count_object(struct dl_phdr_info* info, size_t size, void* count) {
    (void)info;
    (void)size;
    ++*(int*)count;
    return 0;
}

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        double start = now_ms();
        void* library = dlopen(argv[i], RTLD_LAZY);
        double took = now_ms() - start;
        if (!library) {
            fprintf(stderr, "%s\n", dlerror());
            return 1;
        }
        int objects = 0;
        dl_iterate_phdr(count_object, &objects);
        printf("%.3f %d %s\n", took, objects, argv[i]);
    }
    return 0;
}
