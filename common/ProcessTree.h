#ifndef COMMON_PROCESSTREE_H
#define COMMON_PROCESSTREE_H

#include <sys/types.h>

#include <cstddef>
#include <vector>

/// A process and everything that descends from it, found through /proc,
/// whatever process group or session each has entered. Package tools start
/// helpers in sessions of their own (apt-get runs dpkg behind a pseudo
/// terminal), where a signal to the command's process group never reaches
/// them; this is how an interrupted command is stopped as a whole.
///
/// The constructor stops every member with SIGSTOP, walking /proc again
/// until a pass finds no new one: a stopped process can neither start
/// another nor end, so nothing escapes between finding and signalling it,
/// and no member's id can pass to a newcomer meanwhile. Members are held
/// through process descriptors where the kernel offers them.
class ProcessTree {
public:
    /// Stops root and its descendants. A root that is gone gives an empty tree.
    explicit ProcessTree(pid_t root);
    /// Lets members that were never signalled go on (SIGCONT); closes the descriptors.
    ~ProcessTree();
    ProcessTree(const ProcessTree&) = delete;
    ProcessTree& operator=(const ProcessTree&) = delete;

    /// Sends signalNumber to every member still alive, then SIGCONT, so
    /// that a stopped member acts on it at once.
    void signal(int signalNumber);

    /// Waits up to milliseconds for every member to end (a zombie has
    /// ended); true when none is left.
    bool waitForEnd(int milliseconds) const;

    /// The ids of the members still alive.
    std::vector<pid_t> alive() const;

    size_t size() const { return members.size(); }

private:
    struct Member {
        pid_t pid;
        unsigned long long startTime;  // tells the member apart from a later process with its id
        int pidFd;                     // -1 where the kernel has no process descriptors
    };

    bool isAlive(const Member& member) const;
    void send(const Member& member, int signalNumber) const;

    std::vector<Member> members;
    bool signalled;
};

/// The live processes whose parent is parent, from one pass over /proc.
std::vector<pid_t> liveChildren(pid_t parent);

#endif
