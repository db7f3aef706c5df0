#pragma once
// Puts the test process under a Turkish locale (tr_TR.UTF-8), where the C
// library's case folding is not ASCII's: tolower('I') is not 'i'. The locale
// is built with localedef into a private folder (LOCPATH), so the test needs
// the locale sources (package "locales") but no system-wide locale.
// Not thread-safe: create it before the test starts any thread.
#include <string>

#include "temp_folder.h"

namespace kwtest {

class TurkishLocale {
public:
    TurkishLocale();   // on failure Active() is false and Error() says why
    ~TurkishLocale();  // back to the "C" locale
    TurkishLocale(const TurkishLocale&) = delete;
    TurkishLocale& operator=(const TurkishLocale&) = delete;

    bool Active() const { return error_.empty(); }
    const std::string& Error() const { return error_; }

private:
    TempFolder folder_{"kwlocale"};
    std::string error_;
};

}  // namespace kwtest
