// What the test Icecast itself takes before any player can start.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

// Seconds from connecting to `mount` on the local Icecast until the first
// byte of the body arrives: what the server itself adds before any player
// can start. Nothing when it did not answer within 5 s.
inline std::optional<double> ServerFirstByte(const std::string& port, const std::string& mount) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(std::atoi(port.c_str())));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto start = std::chrono::steady_clock::now();
    const std::string request = "GET " + mount + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    std::optional<double> result;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
        std::string received;
        char buffer[4096];
        pollfd ready{fd, POLLIN, 0};
        while (!result && poll(&ready, 1, 5000) > 0) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            received.append(buffer, size_t(n));
            const size_t end = received.find("\r\n\r\n");
            if (end != std::string::npos && received.size() > end + 4)
                result = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
    }
    close(fd);
    return result;
}
