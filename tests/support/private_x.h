// Runs tests of this binary again under a private Xvfb with a chosen
// resolution (for checks at 96 and 144 dpi whatever the shared server uses).
// The tests to run there are named DISABLED_..., so the ordinary run skips
// them; the child runs them with --gtest_also_run_disabled_tests.
#pragma once

#include <string>

struct TPrivateX {
    int Dpi = 96;
    std::string Screen = "1600x1400";  // width x height in pixels
    bool WindowManager = false;         // runs openbox and waits until it manages the screen
};

// Starts Xvfb with -dpi `dpi` and Xft.dpi set, runs this binary with
// --gtest_filter=`filter`, stops the server. True when the child passed;
// `output` gets the child's output. Gives up after `timeout_s`.
bool RunUnderPrivateX(const TPrivateX& server, const std::string& filter, std::string& output,
                      int timeout_s = 120);
bool RunUnderPrivateX(int dpi, const std::string& filter, std::string& output, int timeout_s = 120);
// The resolution of the private server in a child run, 0 otherwise.
int PrivateXDpi();
