// Placeholder: timeshift buffer file and its callbacks.
#pragma once
class TTimeshift {};
struct TTsReader {};
