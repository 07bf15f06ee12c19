#pragma once
// The command line as a user meets it: `kiv --help` lists the engine's and the client's options,
// one line each, and an option the client does not know ends the program with a clear message
// before anything starts, instead of running a client that was asked for something else.
//
// Values are never judged here: the option table reads them (an argument after a key that does
// not begin with "--" is that key's value). The Android argument file and the restart's own
// arguments do not pass through here; the option table ignores what it does not know in them.
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace kiv::usage {

// The help text: a usage line, then the engine's and the client's options, one line each.
std::string text();
// The first argument that is written as an option ("--" and a name) but names none of the
// client's options; empty when there is none. The engine's own options are already taken out.
std::string unknown(const std::vector<std::string>& user_args);
// Before start-up: with --help (or -h) the help goes to `out` and the answer is 0; with an
// unknown option a message goes to `err` and the answer is 2; otherwise none, and the client runs.
std::optional<int> check(const std::vector<std::string>& user_args, std::ostream& out, std::ostream& err);

}  // namespace kiv::usage
