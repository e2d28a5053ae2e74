// SimOptions: the command line of sensor_sim, parsed into what the
// simulator is set up with (see usage() in main.cpp for the options).
//
//   sensor_sim::SimOptions options;
//   std::string error;
//   if (!sensor_sim::parseOptions({"--chunk-size", "8", "--chunk-delay-ms", "5"}, options, error)) ...
//   // options.replies: one good reply of version 103, in pieces of 8 bytes
//   // 5 ms apart
#ifndef TOOLS_SENSOR_SIM_SIMOPTIONS_H
#define TOOLS_SENSOR_SIM_SIMOPTIONS_H

#include "tools/sensor_sim/SensorSimulator.h"

#include <string>
#include <vector>

namespace sensor_sim {

struct SimOptions {
    bool help = false;               // --help: print the usage and stop
    Line line = Line::pty();         // --socket / --device
    std::vector<Reply> replies;      // the script, each reply in its pieces
    Bytes leftover;                  // --leftover; empty when none
    int leftoverDelayMs = 300;       // --leftover-delay-ms
    Pieces leftoverPieces;           // --leftover-chunk-size, --leftover-gap-ms
    int maxQueries = 0;              // 0: no limit
    std::string logPath;             // empty: no log
};

// Every duration option takes at most an hour.
constexpr int kMaxDelayMs = 3600000;

// Parses the arguments after the program name into out. false when one is
// unknown, lacks its value or has a bad one; error then says which, e.g.
// "bad --chunk-delay-ms 3600001", and out is partly filled. --help stops the
// parse with true and out.help set.
bool parseOptions(const std::vector<std::string>& args, SimOptions& out, std::string& error);

}  // namespace sensor_sim

#endif
