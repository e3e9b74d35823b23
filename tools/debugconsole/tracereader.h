#pragma once
// The viewer's reading of the wizard's trace packets, apart from the socket: one reader per
// sender connection takes each packet (16-bit sender id, 32-bit dwData little-endian, the data)
// and gives the lines it completes, in UTF-8.
#include <cstddef>
#include <string>
#include <vector>

class TraceReader {
public:
    // The lines this packet completes: "[name] connected" for a hello, "[name] disconnected" for a
    // goodbye, the collected pieces for a line end; none for a packet shorter than its header.
    // `goodbye` tells whether the packet was a goodbye.
    std::vector<std::string> Take(const unsigned char* packet, size_t size, bool* goodbye = nullptr);
    static constexpr size_t kHeaderSize = 6;

private:
    std::string name_;
    std::string line_;
};
