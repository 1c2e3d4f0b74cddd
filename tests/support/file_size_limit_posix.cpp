#include "support/file_size_limit.h"

#include <gtest/gtest.h>

#include <csignal>

#include <sys/resource.h>

namespace krs::test {

struct FileSizeLimit::Saved {
    rlimit limit{};
    void (*handler)(int) = SIG_DFL;
};

FileSizeLimit::FileSizeLimit(uint64_t bytes) : m_saved(std::make_unique<Saved>())
{
    EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &m_saved->limit), 0);
    m_saved->handler = std::signal(SIGXFSZ, SIG_IGN);  // a failed write, not a killed process
    rlimit limit = m_saved->limit;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
}

FileSizeLimit::~FileSizeLimit()
{
    setrlimit(RLIMIT_FSIZE, &m_saved->limit);
    std::signal(SIGXFSZ, m_saved->handler);
}

}  // namespace krs::test
