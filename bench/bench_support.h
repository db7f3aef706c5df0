// Small helpers shared by the benchmarks.
#pragma once

#include <gtk/gtk.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <system_error>

// CPU time (user + system) this process has used so far, in seconds.
inline double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A temporary program folder, removed with the object.
struct TBenchFolder {
    TBenchFolder() {
        char pattern[] = "/tmp/kwbench.XXXXXX";
        if (mkdtemp(pattern)) Folder = std::string(pattern) + "/";
    }
    ~TBenchFolder() {
        std::error_code ignored;
        if (!Folder.empty()) std::filesystem::remove_all(Folder, ignored);
    }
    TBenchFolder(const TBenchFolder&) = delete;
    TBenchFolder& operator=(const TBenchFolder&) = delete;
    std::string Folder;
};

// Handles every pending event and paints what waits to be painted.
inline void Flush() {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    gdk_window_process_all_updates();
    gdk_flush();
}
