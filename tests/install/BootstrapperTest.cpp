// Bootstrap actions read from build descriptions, selected for the change of
// the component tree, ordered and run by the real /bin/sh.

#include "install/Bootstrapper.h"

#include "common/Termination.h"
#include "common/tinybind.h"
#include "install/EngineFixture.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "support/TimeScale.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

using enginetest::action;
using enginetest::component;
using enginetest::markerAction;
using enginetest::markers;
using enginetest::ProductSpec;
using enginetest::Tree;

namespace {

/// The actions parsed from one bootstrapper element's content.
Bootstrapper::actions_t parse(const std::string& content)
{
    TiXmlDocument document;
    // The line break after the opening tag puts the content at row 2, column 1, the position that
    // the error texts in BadElementsFailWithTheirPosition expect.
    tinybind::parse(document, "<bootstrapper>\n" + content + "\n</bootstrapper>");
    Bootstrapper::actions_t actions;
    Bootstrapper::parseActions(actions, *document.RootElement(), "owner");
    return actions;
}

// The first row leaves out all optional attributes and so shows the defaults: stage execute, order
// 0, operation install, no arch, critical. Only the exact text "false" turns critical off;
// "False", "0" and an empty value leave it on.
TEST(BootstrapActions, AttributesAndTheirDefaults)
{
    struct Case {
        std::string attributes;
        std::string description;
        bool critical;
    } cases[] = {
        {"sequence=\"prep\" exec-cmd=\"true\"",
         "parent_name='owner', sequence='prep', stage='execute', sequence_order='0', operation='install', "
         "exec_cmd='true', m_arch=''",
         true},
        {"sequence=\"post\" stage=\"commit\" sequence-order=\"-7\" operation=\"remove\" arch=\"x86_64\" "
         "critical=\"false\" exec-cmd=\"ls /\"",
         "parent_name='owner', sequence='post', stage='commit', sequence_order='-7', operation='remove', "
         "exec_cmd='ls /', m_arch='x86_64'",
         false},
        {"sequence=\"prep\" critical=\"False\" exec-cmd=\"x\"", "", true},
        {"sequence=\"prep\" critical=\"0\" exec-cmd=\"x\"", "", true},
        {"sequence=\"validate\" critical=\"\" exec-cmd=\"x\"", "", true},
    };
    for (const Case& c : cases) {
        Bootstrapper::actions_t actions = parse(action(c.attributes));
        ASSERT_EQ(actions.size(), 1u) << c.attributes;
        auto* parsed = dynamic_cast<Bootstrapper::Action_ExecCmd*>(actions[0]);
        ASSERT_NE(parsed, nullptr);
        // Rows with an empty description are there for the critical flag alone.
        if (!c.description.empty()) {
            EXPECT_EQ(parsed->describe(), c.description);
        }
        EXPECT_EQ(parsed->critical, c.critical) << c.attributes;
    }
}

// A missing attribute raises tinybind::err, which carries the element's position. A malformed
// order number is reported as a numbered error without a position, so it is checked through
// errorOf instead.
TEST(BootstrapActions, BadElementsFailWithTheirPosition)
{
    struct Case {
        std::string content;
        std::string error;
    } cases[] = {
        {action("sequence=\"prep\""), "There is no attribute 'exec-cmd' in element action (row:2 col:1)"},
        {action("exec-cmd=\"true\""), "There is no attribute 'sequence' in element action (row:2 col:1)"},
    };
    for (const Case& c : cases) {
        try {
            parse(c.content);
            // Reached only when parse returned normally; without it a missing error would pass
            // unnoticed.
            ADD_FAILURE() << "no error for " << c.content;
        } catch (const tinybind::err& e) {
            EXPECT_EQ(e.message, c.error);
        }
    }
    EXPECT_EQ(testsupport::errorOf([] { parse(action("sequence=\"prep\" sequence-order=\"1x\" exec-cmd=\"true\"")); }),
              "0000 Invalid number format.\n");
    // 4294967296 is 2 to the power of 32, one more than 32 bits can hold. It has to be refused,
    // not wrapped round to 0.
    EXPECT_EQ(
        testsupport::errorOf([] { parse(action("sequence=\"prep\" sequence-order=\"4294967296\" exec-cmd=\"true\"")); }),
        "0000 Invalid number format.\n");
}

TEST(BootstrapActions, ReplaceVariableTakesTheFirstOccurrenceOfAClone)
{
    Bootstrapper::actions_t actions =
        parse(action("sequence=\"post-patch\" exec-cmd=\"echo $MICROUPDATE_VERSION $MICROUPDATE_VERSION\""));
    // The clone belongs to the caller, hence the unique_ptr. Replacing in it must leave the
    // original command untouched, so that the same action can be cloned again for another value.
    std::unique_ptr<Bootstrapper::Action> copy = actions[0]->clone();
    copy->replaceVariable("$MICROUPDATE_VERSION", "5-1");
    // A name that does not occur in the command changes nothing and raises no error.
    copy->replaceVariable("$NOT_THERE", "x");
    EXPECT_EQ(static_cast<Bootstrapper::Action_ExecCmd&>(*copy).exec_cmd, "echo 5-1 $MICROUPDATE_VERSION");
    EXPECT_EQ(static_cast<Bootstrapper::Action_ExecCmd*>(actions[0])->exec_cmd,
              "echo $MICROUPDATE_VERSION $MICROUPDATE_VERSION");
}

TEST(BootstrapActions, ComponentActionsJoinBuildActionsByOrderNumber)
{
    // The build lists its actions as 20, 10, 5, so the expected order can only come from sorting
    // by number. At 10 both owners have an action, and the component's c10 goes before the build's
    // b10. The commit action has the default order 0 but still comes last, because stages run one
    // after the other and the order number counts only within a stage.
    Tree tree({ProductSpec{"quarn",
                           component("quarn", "base", markerAction("sequence=\"prep\" sequence-order=\"10\"", "c10")) +
                               component("quarn", "mail", markerAction("sequence=\"prep\" sequence-order=\"5\"", "m5")),
                           markerAction("sequence=\"prep\" sequence-order=\"20\"", "b20") +
                               markerAction("sequence=\"prep\" sequence-order=\"10\"", "b10") +
                               markerAction("sequence=\"prep\" sequence-order=\"5\"", "b5") +
                               markerAction("sequence=\"prep\" stage=\"commit\"", "commit")}});
    tree.load();
    tree.find("quarn", "base").select();
    // The capture has to exist before performActions, whose messages are checked below.
    testsupport::LogCapture log(3);
    EXPECT_TRUE(Bootstrapper::performActions(tree.manager, "prep"));
    // mail is not being installed: its action is not selected.
    EXPECT_EQ(markers(), "b5 c10 b10 b20 commit");
    EXPECT_NE(log.text().find("base: get component specific actions for prep/execute/install\n"), std::string::npos);
    EXPECT_NE(log.text().find("quarn: get build specific actions for prep/execute/install\n"), std::string::npos);
    EXPECT_NE(log.text().find("Bootstrapper has finished action (exec time: "), std::string::npos);
}

TEST(BootstrapActions, AProductThatOnlyLosesComponentsRunsItsBuildsRemoveActions)
{
    // The last argument names the key packages that count as installed, here one for each product.
    // The build's operation follows from what happens to its components: alpha keeps one and gets
    // install, zeta only loses one and gets remove. Component actions stay out on both sides, even
    // zeta-base-remove, whose component is being removed.
    Tree tree({ProductSpec{"alpha", component("alpha", "base", markerAction("sequence=\"post\"", "alpha-base")),
                           markerAction("sequence=\"post\"", "alpha-install")},
               ProductSpec{"zeta",
                           component("zeta", "base",
                                     markerAction("sequence=\"post\"", "zeta-base") +
                                         markerAction("sequence=\"post\" operation=\"remove\"", "zeta-base-remove")),
                           markerAction("sequence=\"post\"", "zeta-install") +
                               markerAction("sequence=\"post\" operation=\"remove\"", "zeta-remove")}},
              {"alpha-base", "zeta-base"});
    tree.load();
    tree.find("zeta", "base").markForRemove();
    EXPECT_TRUE(Bootstrapper::performActions(tree.manager, "post"));
    // alpha keeps its installed component (its build's install actions run),
    // zeta only loses one; no component is being installed.
    EXPECT_EQ(markers(), "alpha-install zeta-remove");
}

// The second action exits with 3 in both rounds. When critical, it ends the execute stage, so
// "last" is skipped, rollback runs in place of commit and the result is false. When not critical,
// the sequence goes on through "last" to commit and the result is true.
TEST(BootstrapActions, ACriticalFailureStopsTheStageAndRollsBack)
{
    struct Case {
        std::string critical;
        bool ok;
        std::string markers;
    } cases[] = {
        {"true", false, "first failing rollback"},
        {"false", true, "first failing last commit"},
    };
    for (const Case& c : cases) {
        // A new tree for each round, since the critical attribute is part of the build description
        // that load reads.
        Tree tree({ProductSpec{"quarn", component("quarn", "base"),
                               markerAction("sequence=\"prep\" sequence-order=\"1\"", "first") +
                                   markerAction("sequence=\"prep\" sequence-order=\"2\" critical=\"" + c.critical + "\"",
                                                "failing", "exit 3") +
                                   markerAction("sequence=\"prep\" sequence-order=\"3\"", "last") +
                                   markerAction("sequence=\"prep\" stage=\"commit\"", "commit") +
                                   markerAction("sequence=\"prep\" stage=\"rollback\"", "rollback")}});
        tree.load();
        tree.find("quarn", "base").select();
        EXPECT_EQ(Bootstrapper::performActions(tree.manager, "prep"), c.ok) << c.critical;
        EXPECT_EQ(markers(), c.markers) << c.critical;
    }
}

// Death by a signal raises an error even though the action is not critical, and neither commit nor
// rollback runs afterwards. A plain exit code, as in the test above, would have let the sequence
// go on.
TEST(BootstrapActions, ACommandKilledByASignalIsNoActionFailure)
{
    // $$ is the shell's own process id, so the shell itself dies by the signal and does not merely
    // return the exit code of a killed child.
    Tree tree({ProductSpec{"quarn", component("quarn", "base"),
                           markerAction("sequence=\"prep\" critical=\"false\"", "killed", "kill -9 $$") +
                               markerAction("sequence=\"prep\" stage=\"commit\"", "commit") +
                               markerAction("sequence=\"prep\" stage=\"rollback\"", "rollback")}});
    tree.load();
    tree.find("quarn", "base").select();
    const std::string raised = testsupport::errorOf([&] { Bootstrapper::performActions(tree.manager, "prep"); });
    EXPECT_NE(raised.find("signal"), std::string::npos) << raised;
    EXPECT_EQ(markers(), "killed");
}

// A bad component action makes load itself throw, so no action of the product runs, not even the
// build's valid one.
TEST(BootstrapActions, LoadingStopsAtABadAction)
{
    struct Case {
        std::string attributes;
        std::string error;
    } cases[] = {
        {"sequence=\"prep\"", "There is no attribute 'exec-cmd' in element action (row:"},
        {"exec-cmd=\"true\"", "There is no attribute 'sequence' in element action (row:"},
        {"sequence=\"prep\" sequence-order=\"1x\" exec-cmd=\"true\"", "Invalid number format."},
    };
    for (const Case& c : cases) {
        Tree tree({ProductSpec{"quarn", component("quarn", "base", action(c.attributes)),
                               markerAction("sequence=\"prep\"", "never")}});
        // Both error types are reduced to their text. If load does not throw, this stays empty and
        // the search below fails the test.
        std::string raised;
        try {
            tree.load();
        } catch (const tinybind::err& e) {
            raised = e.message;
        } catch (const error& e) {
            raised = e.text();
        }
        // A substring is enough here: the expected text stops before the row number, which depends
        // on the layout of the whole build description.
        EXPECT_NE(raised.find(c.error), std::string::npos) << c.attributes << ": " << raised;
        EXPECT_EQ(markers(), "");
    }
}

/// The process ids of the processes whose process group is group.
std::vector<int> processesOfGroup(int group)
{
    std::vector<int> found;
    DIR* proc = opendir("/proc");
    while (dirent* entry = readdir(proc)) {
        // Entries that are not processes, such as "self" or "meminfo", turn into 0 and are
        // skipped.
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0) {
            continue;
        }
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The command name stands in parentheses and may itself contain blanks and parentheses, so
        // the fields are counted from the last one. From "42 (a) b) S 1 42" the rest is "S 1 42":
        // state S, parent 1, group 42.
        const std::string::size_type close = line.rfind(')');
        // A process may end between the directory read and the open; its line is then empty and it
        // is passed over.
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        int parent = 0, pgrp = 0;
        rest >> state >> parent >> pgrp;
        // A zombie has already ended and only waits to be collected, so it does not count as
        // running.
        if (pgrp == group && state != "Z") {
            found.push_back(pid);
        }
    }
    closedir(proc);
    return found;
}

// Runs as a signal handler, so it does no more than pass the signal on as a termination request,
// which performActions reports as an error.
void onInterrupt(int signal)
{
    requestTermination(signal);
}

TEST(BootstrapActions, AnInterruptEndsTheRunningActionAndTheSequence)
{
    // Each sleep outlasts the limit on the interrupted run.
    const std::string thirty = std::to_string(static_cast<int>(testsupport::scaled(30)));
    // The shell writes its process id before the first sleep, so the file shows that the action is
    // running. With two sleeps, ending just the first would not be enough: the shell would start
    // the second. The action is not critical, so the interrupt has to stop the sequence by itself
    // and not as an action failure.
    Tree tree({ProductSpec{"quarn", component("quarn", "base"),
                           action("sequence=\"prep\" critical=\"false\" exec-cmd=\"echo $$ &gt; /tmp/action-pid; "
                                  "sleep " + thirty + "; sleep " + thirty + "\"") +
                               markerAction("sequence=\"prep\" stage=\"commit\"", "commit") +
                               markerAction("sequence=\"prep\" stage=\"rollback\"", "rollback")}});
    tree.load();
    tree.find("quarn", "base").select();
    struct sigaction sa = {};
    sa.sa_handler = onInterrupt;
    // The handler must be in place before the thread starts, as SIGINT would otherwise end the
    // whole test program. An earlier termination request is cleared for the same reason of order:
    // it would stop the run before its action started.
    sigaction(SIGINT, &sa, nullptr);
    resetTermination();
    std::thread interrupter([] {
        // If the file does not appear in time, no signal is sent, and the check of the error text
        // fails.
        if (testsupport::waitForFile("/tmp/action-pid", 120)) {
            ::kill(::getpid(), SIGINT);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    const std::string raised = testsupport::errorOf([&] { Bootstrapper::performActions(tree.manager, "prep"); });
    // The time is taken before the join, so that it covers only the interrupted run. The thread is
    // joined before any assertion can leave the test, because destroying a joinable thread ends
    // the program.
    const testing::AssertionResult prompt = testsupport::tookAtMost(25, start, "the interrupted actions");
    interrupter.join();
    EXPECT_EQ(raised, "2221 Interrupted by user\n");
    EXPECT_TRUE(prompt);
    // An interrupt leaves out both commit and rollback.
    EXPECT_EQ(markers(), "");
    const int shell = std::atoi(testsupport::readFile("/tmp/action-pid").c_str());
    // A missing or empty file gives 0, which is no usable group number for the search below.
    ASSERT_GT(shell, 0);
    // The shell's process id serves as the group number, so the shell is expected to lead its own
    // group. The sleeps it started belong to that group too and must be gone as well.
    EXPECT_TRUE(processesOfGroup(shell).empty());
    // The termination request and the handler are process-wide, so both are put back for the tests
    // that follow.
    resetTermination();
    signal(SIGINT, SIG_DFL);
}

}  // namespace
