// The krs tool's speakers command, run in a pseudo-terminal as a person
// would use it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Runs the tool as a child process on a pseudo-terminal. All output gathers in m_seen, and m_mark
// divides what waitFor has already handed out from what it still has to search.
class Terminal {
public:
    explicit Terminal(const char* option)
    {
        int slave = -1;
        if (openpty(&m_master, &slave, nullptr, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
            return;
        }
        // English whatever the machine speaks, so that the texts are known.
        std::vector<std::string> env;
        // The prefix test also drops LANGUAGE, which begins with LANG, so the entry added below
        // alone decides the language.
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("LANG", 0) != 0 && entry.rfind("LC_", 0) != 0)
                env.push_back(entry);
        }
        env.push_back("LANG=C");
        std::vector<char*> envp;
        // These pointers lead into the strings of env, which must not grow or go away before the
        // spawn.
        for (std::string& entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        const std::string krs = std::string(KRS_TEST_MODULE_DIR) + "/../bin/krs";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (int fd : {0, 1, 2})
            posix_spawn_file_actions_adddup2(&actions, slave, fd);
        // The child must not hold the master side, or closing it here would not hang up the
        // terminal.
        posix_spawn_file_actions_addclose(&actions, m_master);
        char* argv[] = {const_cast<char*>(krs.c_str()), const_cast<char*>("speakers"),
                        const_cast<char*>(option), nullptr};
        if (posix_spawn(&m_child, krs.c_str(), &actions, nullptr, argv, envp.data()) != 0)
            ADD_FAILURE() << "cannot run " << krs;
        posix_spawn_file_actions_destroy(&actions);
        // With the parent's copy closed, only the child's side keeps the slave open, so its exit
        // ends the reads on the master.
        close(slave);
    }
    ~Terminal()
    {
        // Once exitStatus has collected the child, its process number may belong to another
        // process and must not be killed.
        if (m_child > 0 && !m_exited) {
            kill(m_child, SIGKILL);
            waitpid(m_child, nullptr, 0);
        }
        if (m_master >= 0)
            close(m_master);
    }

    void type(const std::string& line) { ASSERT_EQ(write(m_master, line.data(), line.size()), static_cast<ssize_t>(line.size())); }

    // Everything shown from the last mark until the text appears.
    std::string waitFor(const std::string& text)
    {
        // This bounds a child that keeps writing without showing the text; a silent one ends the
        // wait sooner, since readSome gives up after a second.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (m_seen.find(text, m_mark) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || !readSome()) {
                ADD_FAILURE() << "never saw \"" << text << "\" in:\n" << m_seen.substr(m_mark);
                return m_seen.substr(m_mark);
            }
        }
        // The mark moves past the match: with "> " found at position 10 it becomes 12, so the next
        // call cannot match the same prompt again.
        const size_t end = m_seen.find(text, m_mark) + text.size();
        std::string shown = m_seen.substr(m_mark, end - m_mark);
        m_mark = end;
        return shown;
    }

    int exitStatus()
    {
        // Output is drained first, so that the child does not block on a full terminal while
        // waitpid waits for it.
        while (readSome()) {
        }
        int status = 0;
        waitpid(m_child, &status, 0);
        m_exited = true;
        // A child ended by a signal gives -1, which no exit code from 0 to 255 can equal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    bool readSome()
    {
        // A second without output returns false just as a hang-up does; callers cannot tell the
        // two apart.
        pollfd p{m_master, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0)
            return poll(&p, 1, 0) >= 0 && false;
        char buffer[4096];
        const ssize_t n = read(m_master, buffer, sizeof buffer);
        if (n <= 0)
            return false;  // the other side has gone
        m_seen.append(buffer, static_cast<size_t>(n));
        return true;
    }

    int m_master = -1;
    pid_t m_child = -1;
    bool m_exited = false;
    std::string m_seen;
    size_t m_mark = 0;
};

TEST(SpeakersTool, EditsTheInputAssignmentInTheTerminal)
{
    Terminal t("--input");
    std::string shown = t.waitFor("> ");
    EXPECT_NE(shown.find("current assignment: 6 channels"), std::string::npos);
    EXPECT_NE(shown.find("Assign type [a: 6ch: LRLsRsCLfe]"), std::string::npos) << shown;
    EXPECT_NE(shown.find("[c: 4]"), std::string::npos);

    // Changing c turns the type to Custom and leaves s with none, which is the incomplete state
    // that ok must refuse next.
    t.type("c 2\n");
    shown = t.waitFor("> ");
    EXPECT_NE(shown.find("[a: Custom]"), std::string::npos) << shown;
    EXPECT_NE(shown.find("[s: none]"), std::string::npos);

    t.type("ok\n");
    shown = t.waitFor("> ");
    EXPECT_NE(shown.find("krs speakers: The speaker assignment is incomplete"), std::string::npos)
        << shown;

    // Giving s an entry completes the assignment, so this time ok ends the command with status 0
    // instead of prompting again.
    t.type("s 4\n");
    t.waitFor("> ");
    t.type("ok\n");
    shown = t.waitFor("second list: 0 1 2 5 4 3");
    EXPECT_NE(shown.find("new assignment: 6 channels"), std::string::npos) << shown;
    EXPECT_EQ(t.exitStatus(), 0);
}

TEST(SpeakersTool, OutputDialogCancelledOrLeft)
{
    // The terminal turns the control character 4, typed at the start of a line, into end of input,
    // so no newline follows it.
    for (const char* leave : {"cancel\n", "\x04"}) {  // Cancel, or the end of input
        SCOPED_TRACE(leave);
        Terminal t("--output");
        const std::string shown = t.waitFor("> ");
        // The output dialog has its lists on the right, under "Output Channel".
        const size_t left = shown.find("Left");
        ASSERT_NE(left, std::string::npos) << shown;
        const size_t list = shown.find("[l: 0]", left);
        ASSERT_NE(list, std::string::npos) << shown;
        // Both searches give the next line break; equal positions mean that the label and its list
        // stand on the same row.
        EXPECT_EQ(shown.find('\n', left), shown.find('\n', list));
        EXPECT_NE(shown.find("(Center)"), std::string::npos) << shown;  // no C in the first record
        EXPECT_NE(shown.find("a: 1) 6ch: LRCLfeLsRs"), std::string::npos);
        // The type is changed first, so that the dialog is left with an edit pending.
        t.type("a 2\n");
        EXPECT_NE(t.waitFor("> ").find("[a: 6ch: LCRLsRsLfe]"), std::string::npos);
        t.type(leave);
        t.waitFor("cancelled");
        EXPECT_EQ(t.exitStatus(), 1);
    }
}

}  // namespace
