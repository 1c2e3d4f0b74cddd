#pragma once

// Batches: which inputs a run takes and where each output goes, and a pool
// of workers that runs one job per input. Outputs are written under a
// temporary name beside their final place and renamed only when complete,
// so an interrupted batch never leaves a half file under a final name.

#include "cli.h"
#include "progress.h"

#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krs::tool {

struct BatchItem {
    std::string input;
    std::string output;
};

struct BatchRequest {
    std::vector<std::string> inputs;        // files, or folders (their .wav files)
    // A list, one path a line; "-" is standard input. Empty lines and lines
    // that begin with '#' are skipped.
    std::optional<std::string> filesFrom;
    std::string outDir;                     // created when missing
    Shard shard;
    bool recursive = false;                 // folders with their subfolders
    std::istream* standardInput = nullptr;  // for "-": std::cin when null
};

// The items of this run, in a stable order (inputs as given, a folder's
// files by path), cut to the shard. A folder's file goes to the same place
// under outDir as it has under the folder (with recursive, subfolders and
// all). The command line's faults are usage errors, found in the whole list
// whatever the shard: a list that cannot be read, two inputs that would
// write one output, an output that would replace its own input.
std::vector<BatchItem> planBatch(const BatchRequest& request);

// Removes the partial outputs in `folder` that a process of this host left
// when it died: those whose name carries this host and the number of a
// process that is gone. Partials of other hosts (shards on other machines
// may share the folder) and of live processes stay. Returns how many went.
size_t removeStalePartials(const std::string& folder);

// The name a job writes to before its output is complete: hidden, in the
// output's folder (so the rename stays on one file system), unique to the
// process and the call, and with the output's extension, which is what
// picks the writer. It is ".krs-partial-HOST-PID-N.EXT": short whatever the
// output's name (which it does not contain), so it fits wherever the output
// fits, and it names the host and process that write it, so that partials
// left by a process that died can be told from those being written.
std::string temporaryNameFor(const std::string& output);

// A host name as it appears in temporary names: letters, digits and '_'
// (anything else becomes '_'), at most 32 characters, "unknown" when empty.
std::string safeHostName(std::string_view host);

// One job: writes item.input's result to `temporary` and reports progress
// as fractions of the whole job (they add up to at most 1). Returns the
// cause of a failure in words, or nothing on success.
using BatchJob = std::function<std::optional<std::string>(
    const BatchItem& item, const std::string& temporary,
    const std::function<void(double)>& advance)>;

struct BatchSummary {
    unsigned workers = 0;  // threads that ran the jobs
    size_t done = 0;
    size_t skipped = 0;
    size_t failed = 0;
};

// Runs the jobs on `workers` threads (0: one per processor this process may
// run on). A
// failing job is reported on `progress` as "krs: INPUT: cause" and the
// others go on. With skipExisting an item whose output exists is left
// alone.
BatchSummary runBatch(const std::vector<BatchItem>& items, unsigned workers, bool skipExisting,
                      Progress& progress, const BatchJob& job);

unsigned defaultWorkerCount();

}  // namespace krs::tool
