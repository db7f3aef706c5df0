// Placeholder: palette, Scale96, TKlangButton, TKlangSlider, TTimer.
#pragma once
class TKlangButton {};
class TKlangSlider {};
class TTimer {};
