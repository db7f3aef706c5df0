// Placeholder bodies; replaced by the real implementation.
#include "umain.h"

void TMainForm::StartRecording(::RecordKind /*kind*/) {  }
void TMainForm::StopRecording() {  }
void TMainForm::UpdateRecordLine() {  }
void TMainForm::ToggleRecording() {  }
void TMainForm::DismissActiveOccurrence(const std::string& /*stationUrl*/) {  }
std::string LameCommandLine(const std::string&) { return {}; }
