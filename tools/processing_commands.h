#pragma once

// The commands that process audio, each given its options already taken
// from the command line (command_line.cpp). Each returns the exit status: 0
// done, 1 the work failed; a usage fault found late is thrown as UsageError
// and reported by main with status 2.

#include "cli.h"
#include "demo_signal.h"
#include "graph.h"

#include <optional>
#include <string>
#include <vector>

namespace krs::tool {

// krs convert and krs clean.
struct WorkOptions {
    Conversion conversion;
    CleanUp cleanup;
    std::vector<std::string> inputs;      // IN OUT, or the inputs of a batch
    std::optional<std::string> outDir;    // --out: a batch
    std::optional<std::string> filesFrom; // --files-from LIST ("-": standard input)
    std::optional<Shard> shard;
    unsigned jobs = 0;                    // 0: one per processor this process may use
    bool skipExisting = false;
    bool recursive = false;               // folders with their subfolders
    bool verbose = false;                 // the clean report in detail
    bool carryTags = true;                // --no-tags drops them
};

int convertCommand(const CommonOptions& common, WorkOptions options);
int cleanCommand(const CommonOptions& common, WorkOptions options);

struct PlayOptions {
    PlayJob job;
};
int playCommand(const CommonOptions& common, PlayOptions options);

struct InfoOptions {
    std::vector<std::string> files;
    bool json = false;
};
int infoCommand(const CommonOptions& common, const InfoOptions& options);

struct DemoOptions {
    std::optional<std::string> folder;  // --out; else a temporary folder
    bool keep = false;                  // keep the temporary folder
    DemoRecipe recipe;
};
int demoCommand(const CommonOptions& common, const DemoOptions& options);

// krs formats: the readers, writers and information editors.
int formatsCommand(const CommonOptions& common);

}  // namespace krs::tool
