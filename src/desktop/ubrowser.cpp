// Opening web addresses; see ubrowser.h.
#include "ubrowser.h"

#include <gtk/gtk.h>

#include "ulog.h"

namespace {

const char* const SearchEngine = "https://duckduckgo.com/?q=";

}  // namespace

bool OpenInBrowser(const std::string& address) {
    // The desktop's opener knows the user's browser on every desktop; GIO's
    // own handlers are the way where it is missing.
    GError* error = nullptr;
    gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(address.c_str()), nullptr};
    if (g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) return true;
    g_clear_error(&error);
    if (gtk_show_uri(nullptr, address.c_str(), GDK_CURRENT_TIME, &error)) return true;
    PLAYER_LOG("player", "cannot open %s: %s", address.c_str(), error != nullptr ? error->message : "?");
    g_clear_error(&error);
    return false;
}

std::string WebSearchAddress(const std::string& text) {
    // Every byte but the unreserved ones is encoded: no '&', '#' or space
    // of a title reaches the address as itself.
    gchar* query = g_uri_escape_string(text.c_str(), nullptr, FALSE);
    std::string address = std::string(SearchEngine) + (query != nullptr ? query : "");
    g_free(query);
    return address;
}
