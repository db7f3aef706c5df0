// The names of this process's threads, as `top -H` and a debugger show them.
#pragma once

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace kwtest {

inline std::multiset<std::string> ThreadNames() {
    std::multiset<std::string> names;
    std::error_code ignored;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        names.insert(name);
    }
    return names;
}

}  // namespace kwtest
