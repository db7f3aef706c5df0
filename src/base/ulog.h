// The player's lines in the diagnostic log (diag_log.h): off unless
// KLANGWERFT_LOG lists the module (player, recorder, lookback, directory or
// all), redacted and bounded. What the user must know goes to the window.
#pragma once
#include "diag_log.h"

#define PLAYER_LOG(module, format, ...) KW_DIAG("klangwerft", module, format __VA_OPT__(, ) __VA_ARGS__)
