// The cause of an error the engine chose, on standard error with the module's name.
#pragma once
#include <cstdio>

#define KW_LOG(module, format, ...) std::fprintf(stderr, "kwaudio %s: " format "\n", module __VA_OPT__(, ) __VA_ARGS__)
