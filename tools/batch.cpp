#include "batch.h"

#include "system.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace krs::tool {

namespace fs = std::filesystem;

namespace {

bool isWaveName(const fs::path& path)
{
    std::string ext = utf8Of(path.extension());
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".wav";
}

struct Input {
    std::string path;
    fs::path relative;  // where its output goes under the output folder
};

// A folder stands for its WAVE files in path order (with `recursive`, those
// of its subfolders too, hidden folders left out); anything else stands for
// itself (a missing file fails as its job, with its name).
void addInput(const std::string& input, bool recursive, std::vector<Input>& out)
{
    std::error_code error;
    const fs::path folder = pathOf(input);
    if (!fs::is_directory(folder, error)) {
        out.push_back({input, folder.filename()});
        return;
    }
    std::vector<Input> found;
    auto consider = [&](const fs::directory_entry& entry) {
        std::error_code ignored;
        if (isWaveName(entry.path()) && entry.is_regular_file(ignored) &&
            !utf8Of(entry.path().filename()).starts_with("."))
            found.push_back({utf8Of(entry.path()), entry.path().lexically_relative(folder)});
    };
    if (recursive) {
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
        for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (utf8Of(it->path().filename()).starts_with(".")) {
                std::error_code ignored;
                if (it->is_directory(ignored))
                    it.disable_recursion_pending();
                continue;
            }
            consider(*it);
        }
    } else {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
            consider(entry);
    }
    if (error)
        throw UsageError("cannot read the folder '" + input + "': " + error.message());
    std::sort(found.begin(), found.end(), [](const Input& a, const Input& b) { return a.path < b.path; });
    out.insert(out.end(), found.begin(), found.end());
}

void addList(std::istream& list, bool recursive, std::vector<Input>& out)
{
    std::string line;
    while (std::getline(list, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] != '#')
            addInput(line, recursive, out);
    }
}

// The temporary outputs being written, so that an interrupt removes them
// before the process ends: nothing else of an interrupted batch is left but
// the outputs that were complete.
struct TemporarySlot {
    // Set after path is complete and cleared before the slot is given up, so the handler reads
    // path only while it is stable.
    std::atomic<bool> used{false};
    char path[4096];
};
TemporarySlot g_temporaries[512];

void removeTemporariesAndDie(int signal)
{
    for (TemporarySlot& slot : g_temporaries)
        if (slot.used.load(std::memory_order_acquire))
            sys::unlinkNow(slot.path);
    sys::dieOf(signal);
}

// Tracks a temporary for the length of a job.
class TrackedTemporary {
public:
    explicit TrackedTemporary(const std::string& path)
    {
        static std::once_flag installed;
        std::call_once(installed, [] { sys::onInterrupt(removeTemporariesAndDie); });
        if (path.size() >= sizeof g_temporaries[0].path)
            return;
        std::lock_guard hold(claimLock());
        for (size_t i = 0; i < std::size(g_temporaries) && !m_slot; ++i) {
            if (!claimed()[i]) {
                claimed()[i] = true;
                m_slot = &g_temporaries[i];
            }
        }
        if (m_slot) {
            std::memcpy(m_slot->path, path.c_str(), path.size() + 1);
            m_slot->used.store(true, std::memory_order_release);
        }
    }
    ~TrackedTemporary()
    {
        if (!m_slot)
            return;
        m_slot->used.store(false, std::memory_order_release);
        std::lock_guard hold(claimLock());
        claimed()[static_cast<size_t>(m_slot - g_temporaries)] = false;
    }
    TrackedTemporary(const TrackedTemporary&) = delete;
    TrackedTemporary& operator=(const TrackedTemporary&) = delete;

private:
    static std::mutex& claimLock()
    {
        static std::mutex lock;
        return lock;
    }
    static bool* claimed()
    {
        static bool slots[std::size(g_temporaries)] = {};
        return slots;
    }

    TemporarySlot* m_slot = nullptr;
};

std::string comparable(const std::string& path)
{
    std::error_code error;
    const fs::path canonical = fs::weakly_canonical(pathOf(path), error);
    return utf8Of(error ? fs::absolute(pathOf(path), error).lexically_normal() : canonical);
}

}  // namespace

std::vector<BatchItem> planBatch(const BatchRequest& request)
{
    std::vector<Input> inputs;
    for (const std::string& input : request.inputs)
        addInput(input, request.recursive, inputs);
    if (request.filesFrom) {
        if (*request.filesFrom == "-") {
            addList(request.standardInput ? *request.standardInput : std::cin, request.recursive, inputs);
        } else {
            std::ifstream list(pathOf(*request.filesFrom));
            if (!list)
                throw UsageError("--files-from: cannot read the list '" + *request.filesFrom + "'");
            addList(list, request.recursive, inputs);
        }
    }
    if (inputs.empty())
        throw UsageError("no input files (give files, folders or --files-from LIST)");

    // The faults are those of the whole batch: every shard checks the whole
    // list, so a clash between items of different shards stops them all
    // instead of one shard's output overwriting another's.
    std::vector<BatchItem> all;
    std::map<std::string, std::string> outputs;  // output -> its input
    for (const Input& input : inputs) {
        BatchItem item{input.path, utf8Of(pathOf(request.outDir) / input.relative)};
        const std::string key = comparable(item.output);
        if (key == comparable(item.input))
            throw UsageError("'" + item.output + "' would replace its own input");
        const auto [at, added] = outputs.emplace(key, item.input);
        if (!added)
            throw UsageError("'" + at->second + "' and '" + item.input + "' would both write '" +
                             item.output + "'");
        all.push_back(std::move(item));
    }
    // Every machine of a sharded batch sees the same list, so the i-th item
    // belongs to exactly one shard.
    std::vector<BatchItem> items;
    for (size_t i = 0; i < all.size(); ++i) {
        if (i % request.shard.count == request.shard.index - 1)
            items.push_back(std::move(all[i]));
    }
    return items;
}

std::string safeHostName(std::string_view host)
{
    constexpr size_t kLongest = 32;
    std::string safe;
    for (const char c : host.substr(0, kLongest)) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        safe.push_back(plain ? c : '_');
    }
    return safe.empty() ? "unknown" : safe;
}

namespace {

// What this host's partial outputs are named from, before PID-N.EXT.
const std::string& partialPrefix()
{
    static const std::string prefix = ".krs-partial-" + safeHostName(sys::hostName()) + "-";
    return prefix;
}

}  // namespace

std::string temporaryNameFor(const std::string& output)
{
    static std::atomic<unsigned> counter{0};
    const fs::path path = pathOf(output);
    const std::string name = partialPrefix() + std::to_string(sys::processId()) + "-" + std::to_string(counter++) +
                             utf8Of(path.extension());
    return utf8Of(path.parent_path() / pathOf(name));
}

unsigned defaultWorkerCount() { return sys::usableProcessors(); }

size_t removeStalePartials(const std::string& folder)
{
    const std::string& prefix = partialPrefix();
    size_t removed = 0;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(pathOf(folder), error)) {
        const std::string name = utf8Of(entry.path().filename());
        if (!name.starts_with(prefix))
            continue;
        // HOST-PID-N.EXT: the host has no '-', so the number follows it.
        const std::string rest = name.substr(prefix.size());
        const size_t dash = rest.find('-');
        if (dash == 0 || dash == std::string::npos || dash > 9 ||
            rest.find_first_not_of("0123456789") != dash)
            continue;
        const long pid = std::stol(rest.substr(0, dash));
        if (pid == sys::processId() || !sys::processIsGone(pid))
            continue;
        std::error_code ignored;
        std::error_code regular;
        if (entry.is_regular_file(regular) && fs::remove(entry.path(), ignored))
            ++removed;
    }
    return removed;
}

BatchSummary runBatch(const std::vector<BatchItem>& items, unsigned workers, bool skipExisting,
                      Progress& progress, const BatchJob& job)
{
    BatchSummary summary;
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0}, skipped{0}, failed{0};
    auto work = [&] {
        for (size_t i = next++; i < items.size(); i = next++) {
            const BatchItem& item = items[i];
            std::error_code error;
            if (skipExisting && fs::exists(pathOf(item.output), error)) {
                ++skipped;
                progress.advance(1);
                continue;
            }
            const std::string temporary = temporaryNameFor(item.output);
            const TrackedTemporary tracked(temporary);
            double reported = 0;
            auto advance = [&](double amount) {
                amount = std::min(amount, 1 - reported);
                if (amount <= 0)
                    return;
                reported += amount;
                progress.advance(amount);
            };
            std::optional<std::string> cause;
            try {
                cause = job(item, temporary, advance);
            } catch (const std::exception& e) {
                cause = e.what();
            }
            if (!cause && !sys::replaceFile(temporary, item.output))
                cause = "cannot rename the finished output to '" + item.output +
                        "': " + sys::lastFailure().words;
            if (cause) {
                sys::removeFile(temporary);
                ++failed;
                progress.note("krs: " + item.input + ": " + *cause);
            } else {
                ++done;
            }
            advance(1);
        }
    };
    if (workers == 0)
        workers = defaultWorkerCount();
    workers = static_cast<unsigned>(std::min<size_t>(workers, std::max<size_t>(items.size(), 1)));
    std::vector<std::thread> threads;
    for (unsigned w = 1; w < workers; ++w)
        threads.emplace_back(work);
    work();
    for (std::thread& thread : threads)
        thread.join();
    summary.workers = workers;
    summary.done = done;
    summary.skipped = skipped;
    summary.failed = failed;
    return summary;
}

}  // namespace krs::tool
