#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

namespace krs::tool {

// A progress bar on one terminal line. It stays hidden for the first second,
// so quick work prints nothing, and redraws at most ten times a second. The
// line fits the terminal's width, read at every redraw, and is drawn afresh
// when the terminal is resized, so it never wraps into a trail of lines.
// Every call may come from any thread.
class Progress {
public:
    using Clock = std::function<double()>;  // seconds, monotonic
    // The terminal's width in columns, and a count that changes when it is
    // resized.
    using Columns = std::function<unsigned()>;
    using Resizes = std::function<unsigned()>;

    // `show` false makes every call but note() do nothing; `total` is the
    // amount that means done, counted in `unit` ("files"; empty: only the
    // percentage is shown).
    Progress(std::FILE* out, bool show, double total, std::string unit, Clock clock = {},
             Columns columns = {}, Resizes resizes = {});
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void advance(double amount);
    // Prints a line of its own (an error, a file skipped) above the bar.
    void note(const std::string& line);
    // Completes the bar if it was shown and leaves the line.
    void finish();

    bool shown() const { return m_shown; }

private:
    void drawLocked(bool force);
    void clearLocked();
    std::string lineLocked(double now, bool complete) const;

    std::FILE* m_out;
    bool m_show;
    double m_total;
    std::string m_unit;
    Clock m_clock;
    Columns m_columns;
    Resizes m_resizes;
    unsigned m_lastResizes = 0;
    std::mutex m_lock;
    double m_start = 0;
    double m_done = 0;
    double m_lastDraw = -1;
    bool m_shown = false;
    bool m_finished = false;
};

// Whether a bar belongs on standard error: it is a terminal and the person
// did not ask for quiet.
bool progressWanted(bool quiet);

}  // namespace krs::tool
