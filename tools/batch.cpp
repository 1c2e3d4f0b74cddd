#include "batch.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>
#include <thread>
#include <csignal>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace krs::tool {

namespace fs = std::filesystem;

namespace {

bool isWaveName(const fs::path& path)
{
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".wav";
}

// A folder stands for its WAVE files in name order; anything else stands for
// itself (a missing file fails as its job, with its name).
void addInput(const std::string& input, std::vector<std::string>& out)
{
    std::error_code error;
    if (!fs::is_directory(input, error)) {
        out.push_back(input);
        return;
    }
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(input, error)) {
        std::error_code ignored;
        if (isWaveName(entry.path()) && entry.is_regular_file(ignored) &&
            !entry.path().filename().string().starts_with("."))
            found.push_back(entry.path().string());
    }
    if (error)
        throw UsageError("cannot read the folder '" + input + "': " + error.message());
    std::sort(found.begin(), found.end());
    out.insert(out.end(), found.begin(), found.end());
}

// The temporary outputs being written, so that an interrupt removes them
// before the process ends: nothing else of an interrupted batch is left but
// the outputs that were complete.
struct TemporarySlot {
    std::atomic<bool> used{false};
    char path[4096];
};
TemporarySlot g_temporaries[512];

// Systems without hang-ups (Windows) end a console program with the others.
#ifndef SIGHUP
#define SIGHUP SIGTERM
#endif

void removeTemporariesAndDie(int signal)
{
    for (TemporarySlot& slot : g_temporaries)
        if (slot.used.load(std::memory_order_acquire))
            unlink(slot.path);
    std::signal(signal, SIG_DFL);
    raise(signal);
}

// Tracks a temporary for the length of a job.
class TrackedTemporary {
public:
    explicit TrackedTemporary(const std::string& path)
    {
        static std::once_flag installed;
        std::call_once(installed, [] {
            for (int signal : {SIGINT, SIGTERM, SIGHUP})
                std::signal(signal, removeTemporariesAndDie);
        });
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
    const fs::path canonical = fs::weakly_canonical(path, error);
    return error ? fs::absolute(path, error).lexically_normal().string() : canonical.string();
}

}  // namespace

std::vector<BatchItem> planBatch(const BatchRequest& request)
{
    std::vector<std::string> inputs;
    for (const std::string& input : request.inputs)
        addInput(input, inputs);
    if (request.filesFrom) {
        std::ifstream list(*request.filesFrom);
        if (!list)
            throw UsageError("cannot read the list '" + *request.filesFrom + "'");
        std::string line;
        while (std::getline(list, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty())
                addInput(line, inputs);
        }
    }
    if (inputs.empty())
        throw UsageError("no input files");

    // Every machine of a sharded batch sees the same list, so the i-th item
    // belongs to exactly one shard.
    std::vector<BatchItem> items;
    std::map<std::string, std::string> outputs;  // output -> its input
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (i % request.shard.count != request.shard.index - 1)
            continue;
        BatchItem item{inputs[i], (fs::path(request.outDir) / fs::path(inputs[i]).filename()).string()};
        const std::string key = comparable(item.output);
        if (key == comparable(item.input))
            throw UsageError("'" + item.output + "' would replace its own input");
        const auto [at, added] = outputs.emplace(key, item.input);
        if (!added)
            throw UsageError("'" + at->second + "' and '" + item.input + "' would both write '" +
                             item.output + "'");
        items.push_back(std::move(item));
    }
    return items;
}

std::string temporaryNameFor(const std::string& output)
{
    static std::atomic<unsigned> counter{0};
    const fs::path path(output);
    const std::string name = "." + path.stem().string() + ".partial-" +
                             std::to_string(getpid()) + "-" + std::to_string(counter++) +
                             path.extension().string();
    return (path.parent_path() / name).string();
}

unsigned defaultWorkerCount()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return cores ? cores : 1;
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
            if (skipExisting && fs::exists(item.output, error)) {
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
            if (!cause) {
                fs::rename(temporary, item.output, error);
                if (error)
                    cause = "cannot rename the finished output to '" + item.output +
                            "': " + error.message();
            }
            if (cause) {
                fs::remove(temporary, error);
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
    summary.done = done;
    summary.skipped = skipped;
    summary.failed = failed;
    return summary;
}

}  // namespace krs::tool
