// The cause of an error the engine chose, on standard error with the module's name
// when KLANGWERFT_LOG lists the module (net, hls, source, decode, output, engine,
// api, enc or all); see diag_log.h.
#pragma once
#include "diag_log.h"

#define KW_LOG(module, format, ...) KW_DIAG("kwaudio", module, format __VA_OPT__(, ) __VA_ARGS__)
