// For tests and benchmarks only: the window's own animation state (ticker,
// spectrum) and the settings a test sets without a player.ini. The program
// never includes this.
#pragma once

#include <array>
#include <cstdint>

#include "umain.h"

class TMainFormTestAccess {
public:
    explicit TMainFormTestAccess(TMainForm& form) : Form(form) {}

    int& TickerWidth() { return Form.FTickerWidth; }
    double& TickerOffset() { return Form.FTickerOffset; }
    int64_t& TickerPause() { return Form.FTickerPause; }
    int64_t& TickerLastTick() { return Form.FTickerLastTick; }
    std::array<float, 48>& SpectrumLevels() { return Form.FSpectrumLevels; }
    int32_t SpectrumTicks() const { return Form.FSpectrumTicks; }
    void SetShowFavourites(bool favourites) { Form.FShowFavourites = favourites; }
    void SetTitelEinblenden(bool announce) { Form.FTitelEinblenden = announce; }

private:
    TMainForm& Form;
};
