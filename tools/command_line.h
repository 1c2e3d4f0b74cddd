#pragma once

namespace krs::tool {

// Takes the command line apart, runs the command it names and returns the
// exit status: 0 done, 1 the work failed, 2 a usage error (one line on
// standard error naming the option or argument and the rule it broke).
int runKrs(int argc, char** argv);

}  // namespace krs::tool
