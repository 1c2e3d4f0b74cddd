#include "progress.h"

#include "system.h"

#include <algorithm>
#include <chrono>

namespace krs::tool {

namespace {

constexpr double kHiddenFor = 1.0;      // seconds before the bar appears
constexpr double kRedrawEvery = 0.1;    // seconds between redraws
constexpr int kWidestBar = 30;
constexpr int kNarrowestBar = 5;
constexpr unsigned kAssumedColumns = 80;

double steadySeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

Progress::Progress(std::FILE* out, bool show, double total, std::string unit, Clock clock, Columns columns,
                   Resizes resizes)
    : m_out(out), m_show(show), m_total(total > 0 ? total : 1), m_unit(std::move(unit)),
      m_clock(clock ? std::move(clock) : Clock(steadySeconds)),
      m_columns(columns ? std::move(columns)
                        : Columns([] { return sys::terminalColumns().value_or(kAssumedColumns); })),
      m_resizes(resizes ? std::move(resizes) : Resizes(sys::terminalResizes))
{
    m_start = m_clock();
    if (m_show)
        m_lastResizes = m_resizes();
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
    if (m_finished)
        return;
    m_finished = true;
    if (m_shown) {
        // The completed bar stays on its line.
        m_done = m_total;
        clearLocked();
        std::fprintf(m_out, "%s\n", lineLocked(m_clock(), true).c_str());
        std::fflush(m_out);
    }
}

// Back to the start of the line and erase it, whatever was there.
void Progress::clearLocked() { std::fputs("\r\x1b[K", m_out); }

std::string Progress::lineLocked(double now, bool complete) const
{
    // One column is left free: a line that fills the last one wraps on
    // some terminals.
    const int room = static_cast<int>(std::max(m_columns(), 12u)) - 1;
    const double fraction = m_done / m_total;
    char percent[16];
    std::snprintf(percent, sizeof percent, " %3d%%", static_cast<int>(fraction * 100));
    std::string count;
    if (!m_unit.empty()) {
        char text[64];
        std::snprintf(text, sizeof text, "  %.0f/%.0f %s", m_done, m_total, m_unit.c_str());
        count = text;
    }
    std::string eta;
    const double elapsed = now - m_start;
    if (!complete && fraction > 0.01) {
        char text[32];
        std::snprintf(text, sizeof text, "  %.0f s left", elapsed / fraction - elapsed);
        eta = text;
    }
    // What does not fit goes, the least needed first.
    auto barRoom = [&] { return room - 2 - static_cast<int>(std::string(percent).size() + count.size() + eta.size()); };
    if (barRoom() < kNarrowestBar)
        eta.clear();
    if (barRoom() < kNarrowestBar)
        count.clear();
    const int width = std::clamp(barRoom(), 1, kWidestBar);
    const int filled = std::clamp(static_cast<int>(fraction * width), 0, width);
    std::string line = "[" + std::string(static_cast<size_t>(filled), '#') +
                       std::string(static_cast<size_t>(width - filled), '.') + "]" + percent + count + eta;
    if (static_cast<int>(line.size()) > room)
        line.resize(static_cast<size_t>(std::max(room, 0)));
    return line;
}

void Progress::drawLocked(bool force)
{
    if (m_finished)
        return;
    const double now = m_clock();
    if (!m_shown && now - m_start < kHiddenFor)
        return;
    const unsigned resizes = m_resizes();
    const bool resized = resizes != m_lastResizes;
    m_lastResizes = resizes;
    if (!force && !resized && m_shown && now - m_lastDraw < kRedrawEvery)
        return;
    m_shown = true;
    m_lastDraw = now;
    clearLocked();
    std::fputs(lineLocked(now, false).c_str(), m_out);
    std::fflush(m_out);
}

bool progressWanted(bool quiet) { return !quiet && sys::errorIsTerminal(); }

}  // namespace krs::tool
