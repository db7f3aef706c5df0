// Keeps the library targets non-empty while sources are added.
