// Memory of this test process, for bounds on what an operation may take.
#pragma once

namespace kwtest {

// How far the resident memory of this process peaked above where it was.
class PeakMemory {
public:
    PeakMemory() { Reset(); }
    // Starts measuring anew from the resident size of now.
    void Reset();
    // How far the peak has risen above the resident size at Reset().
    long long GrowthKb() const;

private:
    long long base_kb_ = 0;
};

// A field of /proc/self/status in kB (VmRSS, VmHWM); 0 when missing.
long long StatusKb(const char* field);

}  // namespace kwtest
