// The platform's command-line rules: how a C run-time splits a command line into arguments and
// how a program name is taken from its front.
#pragma once

#include <string>
#include <vector>

namespace layer {

// Splits like the platform's C run-time: the first argument (the program) ends at its closing
// quote or at the first blank, with no escapes; the others honour quotes, backslashes before
// quotes ("\\\"" and 2n backslashes) and "" inside quotes as a literal quote.
std::vector<std::string> SplitCommandLine(const std::string& line);

// Quotes one argument so that SplitCommandLine gives it back unchanged.
std::string QuoteArgument(const std::string& argument);

// The command line of a program not started by the layer, from its argv.
std::string JoinCommandLine(const std::vector<std::string>& argv);

}  // namespace layer
