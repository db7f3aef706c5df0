// Placeholder bodies; replaced by the real implementation.
#include "umain.h"

void TMainForm::ReadStreamInfo() {  }
void TMainForm::PollStreamTitle() {  }
void TMainForm::ShowTitle(const std::string& /*title*/) {  }
void TMainForm::NotifyTitle(const std::string& /*title*/) {  }
std::string ParseStreamTitle(const char*) { return {}; }
std::string GetTagValue(const char*, const std::string&) { return {}; }
std::string CodecName(uint32_t) { return {}; }
