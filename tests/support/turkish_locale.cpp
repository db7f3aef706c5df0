#include "turkish_locale.h"

#include <cctype>
#include <clocale>
#include <cstdlib>

#include "programs.h"

namespace kwtest {

TurkishLocale::TurkishLocale() {
    const std::string name = "tr_TR.UTF-8";
    std::string err;
    if (ExitCode({"localedef", "-i", "tr_TR", "-f", "UTF-8", (folder_ / name).string()}, nullptr, &err) != 0) {
        error_ = "localedef failed: " + err;
        return;
    }
    setenv("LOCPATH", folder_.Path().c_str(), 1);
    if (std::setlocale(LC_ALL, name.c_str()) == nullptr) {
        error_ = "setlocale(" + name + ") failed";
        return;
    }
    // GTK applies the locale the same way; what matters is the case folding.
    if (std::tolower('I') == 'i') error_ = "the locale is active but folds 'I' to 'i'";
}

TurkishLocale::~TurkishLocale() {
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
}

}  // namespace kwtest
