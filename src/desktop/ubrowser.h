// Opening a web address in the user's browser. Thread: GUI only.
#pragma once

#include <string>

// Opens `address` through the desktop's default handler (xdg-open, no shell
// involved), or where that is missing through GIO's. False when neither would.
bool OpenInBrowser(const std::string& address);
// A web search for `text`: the search engine's address with the text
// percent-encoded as its query, so nothing in it can change the address.
std::string WebSearchAddress(const std::string& text);
