/*
 * Draws a progress bar that rewrites its own line on a stream. Work reported through advance adds
 * up, and the clock decides whether the bar is redrawn, so frequent calls stay cheap. Nothing
 * appears during the first second, which keeps short jobs quiet. One mutex guards the state and
 * the output; the functions ending in Locked expect the caller to hold it.
 */
#include "progress.h"

#include <algorithm>
#include <chrono>
#include <unistd.h>

namespace krs::tool {

namespace {

constexpr double kHiddenFor = 1.0;      // seconds before the bar appears
constexpr double kRedrawEvery = 0.1;    // seconds between redraws
constexpr int kBarWidth = 30;

double steadySeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// A total of zero or less becomes 1, so the fraction can be computed without dividing by zero.
Progress::Progress(std::FILE* out, bool show, double total, std::string unit, Clock clock)
    : m_out(out), m_show(show), m_total(total > 0 ? total : 1), m_unit(std::move(unit)),
      m_clock(clock ? std::move(clock) : Clock(steadySeconds))
{
    m_start = m_clock();
}

Progress::~Progress() { finish(); }

void Progress::advance(double amount)
{
    if (!m_show)
        return;
    std::lock_guard<std::mutex> hold(m_lock);
    // The cap keeps the fraction at 1 or below; beyond it, the count of dots in drawLocked would
    // turn negative and wrap to a huge size.
    m_done = std::min(m_total, m_done + amount);
    drawLocked(false);
}

void Progress::note(const std::string& line)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // A visible bar is wiped, the line printed in its place and the bar drawn again below, forced
    // past the redraw interval. The line is printed even when the bar is switched off.
    const bool wasShown = m_shown && !m_finished;
    if (wasShown)
        clearLocked();
    std::fprintf(m_out, "%s\n", line.c_str());
    if (wasShown)
        drawLocked(true);
    std::fflush(m_out);
}

void Progress::finish()
{
    std::lock_guard<std::mutex> hold(m_lock);
    // The destructor calls this too, so a second call must do nothing.
    if (m_finished)
        return;
    m_finished = true;
    if (m_shown) {
        // The completed bar stays on its line.
        std::fprintf(m_out, "\r[%s] 100%%%*s\n", std::string(kBarWidth, '#').c_str(), 40, "");
        std::fflush(m_out);
    }
}

void Progress::clearLocked() { std::fprintf(m_out, "\r%*s\r", kBarWidth + 40, ""); }

void Progress::drawLocked(bool force)
{
    if (m_finished)
        return;
    const double now = m_clock();
    // The delay applies only until the first drawing.
    if (!m_shown && now - m_start < kHiddenFor)
        return;
    if (!force && m_shown && now - m_lastDraw < kRedrawEvery)
        return;
    m_shown = true;
    m_lastDraw = now;
    const double fraction = m_done / m_total;
    const int filled = static_cast<int>(fraction * kBarWidth);
    const double elapsed = now - m_start;
    std::string eta = "";
    if (fraction > 0.01) {
        char text[32];
        // Assumes a steady pace: a quarter done after 10 s gives 10 / 0.25 - 10 = 30 s left. At 1%
        // or less the estimate is left out, as it would swing too much.
        std::snprintf(text, sizeof text, "  %.0f s left", elapsed / fraction - elapsed);
        eta = text;
    }
    std::string count;
    if (!m_unit.empty()) {
        char text[64];
        std::snprintf(text, sizeof text, "  %.0f/%.0f %s", m_done, m_total, m_unit.c_str());
        count = text;
    }
    std::fprintf(m_out, "\r[%s%s] %3d%%%s%s  ",
                 std::string(static_cast<size_t>(filled), '#').c_str(),
                 std::string(static_cast<size_t>(kBarWidth - filled), '.').c_str(),
                 static_cast<int>(fraction * 100), count.c_str(), eta.c_str());
    std::fflush(m_out);
}

// Output redirected to a file or pipe gets no bar.
bool progressWanted(bool quiet) { return !quiet && isatty(STDERR_FILENO) == 1; }

}  // namespace krs::tool
