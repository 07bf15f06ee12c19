#pragma once
// The server's stdout is read line by line by the tests that start it: every line goes out whole
// and flushed, whichever thread writes it.
#include <string>
#include <string_view>

namespace kiv::testserver {

void out_line(std::string_view line);

// Text from a client, fit to stand in one output line: at most 64 characters, with spaces and
// control characters replaced, so that no client can forge a line of its own.
std::string printable(std::string_view text);

}  // namespace kiv::testserver
